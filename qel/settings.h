#pragma once

#include "object.h"
#include "variant.h"

#include <string>
#include <vector>

class QSettings;

namespace qel {

// A settings store over one INI file, or over one registry key. Registry keys live in INI files
// below a base folder (KESTRAVON_REGISTRY_DIR, default /etc/kestravon/registry/): the key
// HKEY_LOCAL_MACHINE\Software\Tavrell is the file HKEY_LOCAL_MACHINE/Software/Tavrell.ini, its
// subkeys are sections and its values keys. A registry file that File::isTrusted does not trust
// (writable by anyone but its owner, owned by another user, or in such a folder) reads as empty
// and cannot be written.
class Settings : public Object
{
public:
    Settings();
    ~Settings() override;
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;

    virtual void openRegistry(const char *key);
    virtual void openRegistry(const std::string &key);
    // A missing file reads as empty and is created on the first write. A null codec keeps Qt's
    // default INI encoding.
    virtual void openFile(const char *filename, const char *codec = nullptr);
    virtual void openFile(const std::string &filename, const std::string &codec);
    // Writes pending changes; a write that fails throws IOException (the store is closed anyway).
    virtual void close();
    virtual bool isOpen() const;
    // The file opened (for a registry key, its stand-in file); empty before the first open.
    const std::string &fileName() const { return m_fileName; }
    virtual std::vector<std::string> childGroups() const;
    virtual void beginGroup(const char *name);
    virtual void beginGroup(const std::string &name);
    virtual void endGroup();
    virtual std::string group() const;
    virtual std::vector<std::string> childKeys() const;
    virtual void setValue(const char *key, const Variant &value);
    virtual void setValue(const std::string &key, const Variant &value);
    // Throws NotFoundException when the key is absent.
    virtual Variant value(const char *key) const;
    virtual Variant value(const std::string &key) const;
    // Never throws.
    virtual Variant value(const char *key, const Variant &defaultValue) const;
    virtual Variant value(const std::string &key, const Variant &defaultValue) const;

    // The INI file that stands in for a registry key. A key with a "." or ".." part throws
    // InvalidArgumentException (-202): it would name a file outside the base folder.
    static std::string registryFileName(const std::string &key);
    // The base folder of the registry stand-in, ending with a separator.
    static std::string registryDir();

private:
    void open(const std::string &fileName, const char *codec, bool registry);
    void checkOpen() const;

    QSettings *m_settings = nullptr;
    std::string m_fileName;
    bool m_registry = false;
    bool m_untrusted = false;
    std::string m_distrust; // why the stand-in is not trusted
    bool m_written = false;
};

} // namespace qel
