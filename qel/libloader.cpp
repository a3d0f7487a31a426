/*
 * Loads one shared library with dlopen and hands out the addresses of its exports. load fills the
 * handle and the filename, symbol looks names up through that handle and remembers the addresses,
 * and unload clears all three. Failures are thrown as exceptions carrying the loader's own
 * message. A load must succeed before symbol can be used.
 */
#include "libloader.h"

#include "exception.h"
#include "string.h"

#include <mutex>

#include <dlfcn.h>
#include <link.h>

namespace qel {

namespace {

// dlerror() of the call just made; "" when it reported nothing.
std::string takeDlError()
{
    // Reading dlerror() also clears it, so a second call would lose the message.
    return String::orEmpty(dlerror());
}

} // namespace

LibLoader::LibLoader() = default;

LibLoader::~LibLoader()
{
    unload();
}

std::string LibLoader::toString() const
{
    return m_filename.empty() ? "Lib: <unloaded>" : "Lib: <" + m_filename + ">";
}

void *LibLoader::symbol(const char *name)
{
    if (!name || !*name)
        throw InvalidArgumentException("Empty symbol name.", ErrorCode::InvalidArgument);
    if (!m_handle)
        throw LibraryLoadException("Library not loaded. Can't find symbol name "
                                       + String::inDoubleQuotes(name) + ".",
                                   ErrorCode::LibraryLoad);
    {
        // Known names need a shared lock alone, so threads can look them up at once. The lock is
        // released before the slow search below.
        std::shared_lock<std::shared_mutex> lock(m_symbolsMutex);
        const auto known = m_symbols.find(std::string_view(name));
        if (known != m_symbols.end())
            return known->second;
    }
    // Drops an error left by an earlier call, which would otherwise be taken for a failure of this
    // dlsym.
    dlerror();
    void *address = dlsym(m_handle, name);
    std::string error = takeDlError();
    if (error.empty()) {
        // dlsym also searches the library's dependencies (libc, Qt, ...): only a symbol that
        // lies in the library itself is one of its exports.
        Dl_info info;
        link_map *owner = nullptr;
        link_map *library = nullptr;
        // dladdr1 gives the link map of the object that holds the address and dlinfo that of the
        // handle; equal pointers mean the same library.
        if (!address || !dladdr1(address, &info, reinterpret_cast<void **>(&owner), RTLD_DL_LINKMAP)
            || dlinfo(m_handle, RTLD_DI_LINKMAP, &library) != 0 || owner != library)
            error = m_filename + ": undefined symbol: " + name;
    }
    if (!error.empty())
        throw LibraryLoadException("Can't find symbol name " + String::inDoubleQuotes(name) + ": "
                                       + error,
                                   ErrorCode::LibraryLoad);
    std::unique_lock<std::shared_mutex> lock(m_symbolsMutex);
    // Two threads may miss the same name and both arrive here; emplace keeps the first entry, and
    // both found the same address.
    m_symbols.emplace(name, address);
    return address;
}

void LibLoader::load(const char *path)
{
    unload();
    if (!path || !*path)
        throw InvalidArgumentException("Empty library filename.", ErrorCode::InvalidArgument);
    dlerror();
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // and not a later call.
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle)
        throw LibraryLoadException("Error loading library " + String::inDoubleQuotes(path) + ": "
                                       + takeDlError(),
                                   ErrorCode::LibraryLoad);
    // Set after dlopen has succeeded, so a failed load leaves the object unloaded.
    m_handle = handle;
    m_filename = path;
}

void LibLoader::load(const std::string &path)
{
    load(path.c_str());
}

void LibLoader::unload()
{
    {
        // Addresses must go with their library; otherwise symbol would answer from the old one
        // after the next load. With nothing loaded, the whole call changes nothing.
        std::unique_lock<std::shared_mutex> lock(m_symbolsMutex);
        m_symbols.clear();
    }
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
    m_filename.clear();
}

bool LibLoader::isLoaded() const
{
    return m_handle != nullptr;
}

std::string LibLoader::getFilename() const
{
    return m_filename;
}

void *LibLoader::getHandle() const
{
    return m_handle;
}

} // namespace qel
