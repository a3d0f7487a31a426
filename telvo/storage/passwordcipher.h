#pragma once

#include <string>

namespace kestravon {

// Keeps the SMTP passwords of the mail settings out of the database in the clear: AES-256-GCM
// with a random key of this computer, made at first use and kept in a file readable by its
// owner only, in the base folder of the registry stand-in (KESTRAVON_REGISTRY_DIR, default
// /etc/kestravon/registry/). The protected form is Prefix followed by base64 of nonce,
// ciphertext and tag; a value without the prefix is a plain password. A key file of another
// account, or one that other accounts may read, is refused and never replaced.
class PasswordCipher
{
public:
    static const char *const Prefix;
    static const char *const KeyFileName;

    // Where the key is kept.
    static std::string keyFile();
    // Whether there is a key file (usable or not).
    static bool keyExists();
    // The protected form of a password; an empty password stays empty and needs no key. A key
    // file that cannot be made or read throws qel::FileException (-3201).
    static std::string protect(const std::string &plain);
    // The plain password of a protected value; any other value as it is. A missing or
    // unreadable key file throws qel::FileException (-3201), a value the key does not open
    // qel::DataException (-330).
    static std::string unprotect(const std::string &stored);
    static bool isProtected(const std::string &stored);
};

} // namespace kestravon
