#pragma once

#include "object.h"

#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace qel {

// One shared library, opened by path with its own static state (RTLD_LOCAL) and kept mapped
// after unload (RTLD_NODELETE), so objects it handed out stay valid.
class LibLoader : public Object
{
public:
    LibLoader();
    ~LibLoader() override;

    LibLoader(const LibLoader &) = delete;
    LibLoader &operator=(const LibLoader &) = delete;

    std::string toString() const override;
    // The address of an export of the loaded library itself; a name that the platform finds
    // only in one of the library's dependencies counts as missing. An address found is kept
    // until the library is unloaded: the platform's look-up walks every loaded object, and the
    // programs call exports on every tick and request.
    virtual void *symbol(const char *name);
    // Releases a held library first, even when the new path proves invalid.
    virtual void load(const char *path);
    virtual void load(const std::string &path);
    virtual void unload();
    virtual bool isLoaded() const;
    virtual std::string getFilename() const;
    virtual void *getHandle() const;

private:
    void *m_handle = nullptr;
    std::string m_filename;
    // Guards the addresses only: load and unload are not called while exports are.
    std::shared_mutex m_symbolsMutex;
    std::map<std::string, void *, std::less<>> m_symbols;
};

} // namespace qel
