/*
 * Turns a mail password into text for storage and back with AES-256-GCM, under a 32-byte key kept
 * in a file of its own. protect creates that file when it is missing, while unprotect only reads
 * it, since a new key could not open old values. Both load libcrypto at first need and get the key
 * through readKey, which refuses a file by its owner, mode or size. Trouble with the key file
 * raises a FileException, a failed encryption or decryption a DataException.
 */
#include "passwordcipher.h"

#include "clientreadable.h"

#include "qel/exception.h"
#include "qel/libloader.h"
#include "qel/settings.h"
#include "qel/system.h"

#include <QByteArray>
#include <QDir>

#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kestravon {

// Stored values are recognised by this text alone: with another prefix here, those already stored
// would be returned as if they were plain passwords.
const char *const PasswordCipher::Prefix = "{aes256gcm}";
const char *const PasswordCipher::KeyFileName = "telvo.key";

namespace {

const int KeySize = 32;
// 12 bytes is the default nonce length of GCM in libcrypto, so the calls below set no length.
const int NonceSize = 12;
const int TagSize = 16;

// The functions of libcrypto the cipher calls. The library is loaded on the first use: most
// runs keep no mail password, and a library linked in costs every start its mapped pages
// (about 1.4 MB).
#define KES_CRYPTO_FUNCTIONS(X)                                                                    \
    X(EVP_CIPHER_CTX_new)                                                                          \
    X(EVP_CIPHER_CTX_free)                                                                         \
    X(EVP_CIPHER_CTX_ctrl)                                                                         \
    X(EVP_EncryptInit_ex)                                                                          \
    X(EVP_EncryptUpdate)                                                                           \
    X(EVP_EncryptFinal_ex)                                                                         \
    X(EVP_DecryptInit_ex)                                                                          \
    X(EVP_DecryptUpdate)                                                                           \
    X(EVP_DecryptFinal_ex)                                                                         \
    X(EVP_aes_256_gcm)                                                                             \
    X(RAND_bytes)

#define KES_TEXT(value) #value
#define KES_SONAME(name, version) name ".so." KES_TEXT(version)

struct Crypto
{
#define KES_CRYPTO_POINTER(name) decltype(&::name) name = nullptr;
    KES_CRYPTO_FUNCTIONS(KES_CRYPTO_POINTER)
#undef KES_CRYPTO_POINTER
};

// Throws when the library or one of its functions is missing; the next use tries again.
const Crypto &crypto()
{
    static const Crypto functions = [] {
        // Static, so the library stays loaded as long as the pointers are used, and a retry after
        // a missing function does not load it again.
        static qel::LibLoader library;
        if (!library.isLoaded())
            library.load(KES_SONAME("libcrypto", OPENSSL_SHLIB_VERSION));
        Crypto loaded;
#define KES_CRYPTO_RESOLVE(name)                                                                   \
    loaded.name = reinterpret_cast<decltype(&::name)>(library.symbol(#name));
        KES_CRYPTO_FUNCTIONS(KES_CRYPTO_RESOLVE)
#undef KES_CRYPTO_RESOLVE
        return loaded;
    }();
    return functions;
}

// Key bytes that are wiped when they go.
struct Key
{
    unsigned char bytes[KeySize];
    // Runs on exceptions too. explicit_bzero is used because a plain memset of a dying object may
    // be optimised away.
    ~Key() { explicit_bzero(bytes, sizeof bytes); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext cipherContext(const Crypto &c)
{
    return CipherContext(c.EVP_CIPHER_CTX_new(), c.EVP_CIPHER_CTX_free);
}

[[noreturn]] void keyFileError(const char *action, const std::string &path, const std::string &why)
{
    throw qel::FileException(std::string("Error ") + action + " password key file \"" + path
                                 + "\": " + why,
                             qel::ErrorCode::File);
}

[[noreturn]] void undecryptable(const std::string &path)
{
    throw qel::DataException("Error decrypting password: it does not match the key file \"" + path
                                 + "\".",
                             qel::ErrorCode::Data);
}

std::string modeText(mode_t mode)
{
    char text[8];
    // The mask drops the file type: 0100644 prints as 0644.
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// False when the file does not exist; any other failure throws.
bool readKey(const std::string &path, Key &key)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return false;
        keyFileError("reading", path, qel::System::errorText(error));
    }
    // A key that others may read protects nothing, and one of another account may be theirs to
    // change: neither is used, nor replaced. Root's key may be read by its group: the mail
    // service's account reads the passwords through it.
    struct stat info;
    // Asked of the open descriptor, so the checks apply to the very file that is read below.
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        keyFileError("reading", path, qel::System::errorText(error));
    }
    const bool owner = info.st_uid == ::geteuid() || info.st_uid == 0;
    // Root's key passes with mode 0640 and fails with 0660 or 0644; the key of another account
    // running this passes with 0600 and fails with 0640.
    if (!owner || (info.st_mode & (info.st_uid == 0 ? 027 : 077)) != 0) {
        ::close(fd);
        keyFileError("reading", path,
                     !owner ? "refused: it belongs to another user"
                            : "refused: other users may read or change it (mode "
                             + modeText(info.st_mode) + ")");
    }
    unsigned char extra;
    const ssize_t got = ::read(fd, key.bytes, KeySize);
    const int error = errno;
    // One byte more is asked for so that a longer file is refused: 33 bytes give 32 and then 1.
    const ssize_t more = got == KeySize ? ::read(fd, &extra, 1) : 0;
    ::close(fd);
    if (got < 0)
        keyFileError("reading", path, qel::System::errorText(error));
    if (got != KeySize || more != 0)
        keyFileError("reading", path, "not a key of 32 bytes");
    return true;
}

void loadKey(Key &key)
{
    const std::string path = PasswordCipher::keyFile();
    if (!readKey(path, key))
        keyFileError("reading", path, qel::System::errorText(ENOENT));
}

// Written whole under a temporary name and then linked into place, so that a crash never
// leaves a partial key and two writers agree on the first one.
void writeKey(const std::string &path)
{
    QDir().mkpath(QString::fromStdString(qel::Settings::registryDir()));
    std::string temp = path + ".XXXXXX";
    // Fills in the X's in place. The file is made beside the target, as a hard link cannot cross
    // file systems, and with mode 0600.
    const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0)
        keyFileError("creating", path, qel::System::lastErrorText());
    // The mail service reads the passwords through the key too.
    ClientReadable::share(fd);
    Key key;
    // A short write counts as failure, and fsync comes before the link so that the final name does
    // not stand for bytes not yet on disk.
    bool written = crypto().RAND_bytes(key.bytes, KeySize) == 1
        && ::write(fd, key.bytes, KeySize) == KeySize && ::fsync(fd) == 0;
    int error = errno;
    ::close(fd);
    // link, unlike rename, does not replace an existing file: EEXIST means another writer was
    // first, and its key stands.
    if (written && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        written = false;
        error = errno;
    }
    ::unlink(temp.c_str());
    if (!written)
        keyFileError("creating", path, qel::System::errorText(error));
}

void loadOrCreateKey(Key &key)
{
    const std::string path = PasswordCipher::keyFile();
    if (readKey(path, key))
        return;
    writeKey(path);
    // Read back rather than taken from writeKey, since the file in place may hold another writer's
    // key.
    loadKey(key);
}

} // namespace

std::string PasswordCipher::keyFile()
{
    // Joined without a separator: the directory text has to end with a slash.
    return qel::Settings::registryDir() + KeyFileName;
}

bool PasswordCipher::keyExists()
{
    struct stat info;
    // lstat does not follow a link, so a link to nothing counts as existing; the key's contents
    // and mode are not looked at.
    return ::lstat(keyFile().c_str(), &info) == 0;
}

bool PasswordCipher::isProtected(const std::string &stored)
{
    return stored.compare(0, std::char_traits<char>::length(Prefix), Prefix) == 0;
}

std::string PasswordCipher::protect(const std::string &plain)
{
    // An empty password stays empty and needs neither library nor key.
    if (plain.empty())
        return plain;
    const Crypto &c = crypto();
    Key key;
    loadOrCreateKey(key);
    // Nonce, text and tag lie one after the other: 8 characters give 12 + 8 + 16 = 36 bytes, which
    // are 48 characters of Base64 after the prefix.
    QByteArray sealed(NonceSize + int(plain.size()) + TagSize, '\0');
    auto *nonce = reinterpret_cast<unsigned char *>(sealed.data());
    unsigned char *text = nonce + NonceSize;
    unsigned char *tag = text + plain.size();
    CipherContext context = cipherContext(c);
    int length = 0;
    int tail = 0;
    // Each call draws a new nonce, which GCM needs under one key, so equal passwords give
    // different texts. The tag can be read only after the final step.
    const bool ok = context && c.RAND_bytes(nonce, NonceSize) == 1
        && c.EVP_EncryptInit_ex(context.get(), c.EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1
        && c.EVP_EncryptUpdate(context.get(), text, &length,
                               reinterpret_cast<const unsigned char *>(plain.data()),
                               int(plain.size()))
            == 1
        && c.EVP_EncryptFinal_ex(context.get(), text + length, &tail) == 1
        && c.EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TagSize, tag) == 1;
    if (!ok)
        throw qel::DataException("Error encrypting password.", qel::ErrorCode::Data);
    return Prefix + sealed.toBase64().toStdString();
}

std::string PasswordCipher::unprotect(const std::string &stored)
{
    if (!isProtected(stored))
        return stored;
    const Crypto &c = crypto();
    Key key;
    loadKey(key);
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(stored.substr(std::char_traits<char>::length(Prefix))),
        QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &sealed = *decoded;
    // 28 bytes are an empty text with its nonce and tag; anything less has no room for both.
    if (!decoded || sealed.size() < NonceSize + TagSize)
        undecryptable(keyFile());
    const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.constData());
    const unsigned char *text = nonce + NonceSize;
    const int textSize = sealed.size() - NonceSize - TagSize;
    std::string plain(std::size_t(textSize), '\0');
    auto *out = reinterpret_cast<unsigned char *>(&plain[0]);
    CipherContext context = cipherContext(c);
    int length = 0;
    int tail = 0;
    // The tag has to be set before the final step, which compares it: a wrong key or a changed
    // byte fails there, when out already holds decrypted bytes.
    const bool ok = context
        && c.EVP_DecryptInit_ex(context.get(), c.EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1
        && c.EVP_DecryptUpdate(context.get(), out, &length, text, textSize) == 1
        && c.EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TagSize,
                                 const_cast<unsigned char *>(text + textSize))
            == 1
        && c.EVP_DecryptFinal_ex(context.get(), out + length, &tail) == 1;
    if (!ok) {
        // Whatever was decrypted before the failure is wiped, not returned.
        explicit_bzero(&plain[0], plain.size());
        undecryptable(keyFile());
    }
    return plain;
}

} // namespace kestravon
