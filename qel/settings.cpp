/*
 * Reads and writes INI files through QSettings, either a file named by path or one derived from a
 * registry key. Both kinds of opening first close the current store, then go through open(), which
 * makes the QSettings object and records what close() will need. Changes made by setValue() only
 * mark the store as written; close() syncs them and turns a failure into an exception. Reads and
 * writes work relative to the group entered with beginGroup() and left with endGroup().
 */
#include "settings.h"

#include "exception.h"
#include "file.h"
#include "string.h"
#include "utf8.h"

#include <QRegExp>
#include <QSettings>
#include <QTextCodec>
#include <QtGlobal>

#include <cstdlib>
#include <new>
#include <sys/stat.h>

namespace qel {

namespace {

const char *const DefaultRegistryDir = "/etc/kestravon/registry/";

std::vector<std::string> toStdList(const QStringList &list)
{
    std::vector<std::string> result;
    for (const QString &item : list)
        result.push_back(item.toStdString());
    return result;
}

// Creates the missing folders above a stand-in file as the settings store would, but writable
// by their owner only whatever the umask, so that the stand-in stays trusted.
void makeRegistryFolders(const std::string &fileName)
{
    // Recursion climbs until it meets an existing folder or runs out of path, then creates folders
    // from the outermost inwards. With /etc/x present, /etc/x/a/b/K.ini creates /etc/x/a first and
    // /etc/x/a/b second.
    const size_t slash = fileName.rfind('/');
    const std::string folder
        = slash == std::string::npos ? std::string() : fileName.substr(0, slash);
    struct stat st;
    if (folder.empty() || stat(folder.c_str(), &st) == 0)
        return;
    makeRegistryFolders(folder);
    // The chmod is needed because mkdir applies the umask: under 077 a request for 0755 yields
    // 0700. It runs only after a successful mkdir, so a folder that was already there keeps its
    // mode. A failed mkdir is not reported here; it shows up as a failed sync in close().
    if (mkdir(folder.c_str(), 0755) == 0)
        chmod(folder.c_str(), 0755);
}

} // namespace

Settings::Settings() = default;

Settings::~Settings()
{
    // An exception that leaves a destructor ends the program, so a failed write becomes a warning
    // here. Callers that must know whether their changes reached the disk have to call close()
    // themselves.
    try {
        close();
    } catch (const Exception &e) {
        qWarning("%s", e.getMessage().c_str());
    }
}

std::string Settings::registryDir()
{
    const char *env = getenv("KESTRAVON_REGISTRY_DIR");
    // A variable that is set but empty counts as unset, so path has at least one character and
    // back() below is valid. The environment is read on each call, so a change applies from the
    // next registry open.
    std::string path = env && *env ? env : DefaultRegistryDir;
    if (path.back() != '/')
        path += '/';
    return path;
}

std::string Settings::registryFileName(const std::string &key)
{
    const std::string path = registryDir();
    // Either slash separates parts and empty parts vanish, so \A\\B/C becomes A/B/C.ini below the
    // base folder.
    const QStringList parts
        = QString::fromStdString(key).split(QRegExp(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
    // A key names a file below the base folder, never one elsewhere.
    for (const QString &part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            throw InvalidArgumentException("Invalid \"key\" argument: \"" + key + "\".",
                                           ErrorCode::InvalidArgument);
    }
    return path + parts.join('/').toStdString() + ".ini";
}

void Settings::openRegistry(const char *key)
{
    if (!key || !*key)
        throw InvalidArgumentException("Empty \"key\" argument.", ErrorCode::InvalidArgument);
    // The name is worked out before close(), so a key that is refused leaves the current store
    // open and unchanged.
    const std::string fileName = registryFileName(key);
    close();
    open(fileName, "UTF-8", true);
}

void Settings::openRegistry(const std::string &key)
{
    // Forwards to the virtual pointer form, so overriding that one changes both. An empty string
    // is refused there.
    openRegistry(key.c_str());
}

void Settings::openFile(const char *filename, const char *codec)
{
    if (!filename || !*filename)
        throw InvalidArgumentException("Empty \"filename\" argument.", ErrorCode::InvalidArgument);
    close();
    open(filename, codec, false);
}

void Settings::openFile(const std::string &filename, const std::string &codec)
{
    // c_str() is never null, so this form cannot ask for the default encoding that a null codec
    // keeps.
    openFile(filename.c_str(), codec.c_str());
}

void Settings::open(const std::string &fileName, const char *codec, bool registry)
{
    // An untrusted stand-in decides nothing: the store gets no file, so it reads as empty and
    // its writes fail.
    std::string reason;
    const bool untrusted = registry && !File::isTrusted(fileName, &reason);
    struct stat st;
    // The warning is limited to a file that exists; without one there is no content being ignored.
    if (untrusted && stat(fileName.c_str(), &st) == 0)
        qWarning("Registry file \"%s\" ignored: %s.", fileName.c_str(), reason.c_str());
    try {
        m_settings = new QSettings(untrusted ? QString() : QString::fromStdString(fileName),
                                   QSettings::IniFormat);
    } catch (...) {
        m_settings = nullptr;
        throw OutOfMemoryException("Error creating \"Settings\" object.", ErrorCode::OutOfMemory);
    }
    // The real path is kept even when the store was given no file, so that the messages in close()
    // can name it. It also outlives close(), which leaves fileName() usable afterwards.
    m_fileName = fileName;
    m_registry = registry;
    m_untrusted = untrusted;
    m_distrust = reason;
    // Reset here and not in close(), so each store starts without pending changes.
    m_written = false;
    if (codec) {
        QTextCodec *textCodec = QTextCodec::codecForName(codec);
        if (!textCodec) {
            delete m_settings;
            m_settings = nullptr;
            throw InvalidArgumentException(std::string("Invalid codec: \"") + codec + "\".",
                                           ErrorCode::InvalidArgument);
        }
        // The codec has to be set before the first key is read, since it decides how the file's
        // bytes are decoded.
        m_settings->setIniCodec(textCodec);
    }
}

void Settings::close()
{
    if (!m_settings)
        return;
    QSettings::Status status = QSettings::NoError;
    // Deleting a QSettings also flushes it but gives no status, hence the explicit sync. The
    // folders must exist before it, or QSettings would create them with modes of its own.
    if (m_written) {
        if (m_registry && !m_untrusted)
            makeRegistryFolders(m_fileName);
        m_settings->sync();
        status = m_settings->status();
    }
    // The store is released before any of the throws below, so it counts as closed even after a
    // failure and a second close() returns at once.
    delete m_settings;
    m_settings = nullptr;
    if (!m_written)
        return;
    // Tested before the status, because the cause lies in the refused file and m_distrust holds
    // the reason.
    if (m_untrusted)
        throw IOException("Error writing settings file \"" + m_fileName + "\": " + m_distrust
                              + " and is ignored.",
                          ErrorCode::IO);
    if (status != QSettings::NoError)
        throw IOException("Error writing settings file \"" + m_fileName + "\": "
                              + (status == QSettings::AccessError ? "it cannot be written."
                                                                  : "it is not a settings file."),
                          ErrorCode::IO);
    // Keep our own stand-in trusted whatever the umask made of it.
    struct stat st;
    // The mask clears the write bits of group and others and leaves the rest: 0664 becomes 0644,
    // while 0600 stays as it is.
    if (m_registry && stat(m_fileName.c_str(), &st) == 0)
        chmod(m_fileName.c_str(), st.st_mode & 07755);
}

bool Settings::isOpen() const
{
    return m_settings != nullptr;
}

// Guards the calls that cannot give a meaningful answer without a store. The listing calls,
// group() and the value() form with a default return empty results or the default instead.
void Settings::checkOpen() const
{
    if (!m_settings)
        throw FileNotOpenException("Error: file not opened.", ErrorCode::FileNotOpen);
}

std::vector<std::string> Settings::childGroups() const
{
    return m_settings ? toStdList(m_settings->childGroups()) : std::vector<std::string>();
}

void Settings::beginGroup(const char *name)
{
    checkOpen();
    // A null name enters nothing, and then passes the check below only at the top level, where
    // group() is empty. Entering B while inside A gives the group A/B, which differs from B and
    // throws.
    if (name)
        m_settings->beginGroup(Utf8::toQString(name));
    // Only a group entered at the top level under its own name passes.
    if (group() != String::orEmpty(name))
        throw NotFoundException("Error: group not found.", ErrorCode::NotFound);
}

void Settings::beginGroup(const std::string &name)
{
    beginGroup(name.c_str());
}

void Settings::endGroup()
{
    checkOpen();
    m_settings->endGroup();
}

std::string Settings::group() const
{
    return m_settings ? m_settings->group().toStdString() : std::string();
}

std::vector<std::string> Settings::childKeys() const
{
    return m_settings ? toStdList(m_settings->childKeys()) : std::vector<std::string>();
}

void Settings::setValue(const char *key, const Variant &value)
{
    checkOpen();
    m_settings->setValue(Utf8::toQString(key), value.toQVariant());
    // Without this flag close() would skip the sync and its error checks.
    m_written = true;
}

void Settings::setValue(const std::string &key, const Variant &value)
{
    setValue(key.c_str(), value);
}

Variant Settings::value(const char *key) const
{
    checkOpen();
    const QVariant result = m_settings->value(Utf8::toQString(key));
    // An invalid QVariant means that the key is absent, which keeps it apart from a key stored
    // with an empty text.
    if (!result.isValid())
        throw NotFoundException("Error: key not found.", ErrorCode::NotFound);
    return Variant(result);
}

Variant Settings::value(const std::string &key) const
{
    return value(key.c_str());
}

Variant Settings::value(const char *key, const Variant &defaultValue) const
{
    if (!m_settings)
        return defaultValue;
    return Variant(m_settings->value(Utf8::toQString(key), defaultValue.toQVariant()));
}

Variant Settings::value(const std::string &key, const Variant &defaultValue) const
{
    return value(key.c_str(), defaultValue);
}

} // namespace qel
