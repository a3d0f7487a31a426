#include "installdir.h"

#include "qel/file.h"
#include "qel/settings.h"
#include "qel/system.h"
#include "qel/variant.h"

#include <QtGlobal>

#include <dlfcn.h>
#include <link.h>

namespace kestravon {

namespace {

// The folder decides which libraries services running as root load: one that anybody but root
// or this user could change could be made to hold anybody's code.
bool isTrustedDir(const std::string &path)
{
    std::string reason;
    if (qel::File::isTrusted(path, &reason))
        return true;
    qWarning("Installation directory \"%s\" ignored: %s.", path.c_str(), reason.c_str());
    return false;
}

std::string registeredDir()
{
    try {
        qel::Settings registry;
        registry.openRegistry("HKEY_LOCAL_MACHINE\\Software\\Tavrell");
        registry.beginGroup("KESTRAVON");
        return registry.value("PATH").toStdString();
    } catch (...) {
        return std::string();
    }
}

std::string programDir()
{
    try {
        return qel::File::directory(qel::System::executableFilename());
    } catch (...) {
        return std::string();
    }
}

// The folder of the file this code was linked into, as it was loaded (the path the loader
// opened, links not followed: libraries are opened as installation + name): a library's own
// folder, so that a library loaded by a program of another folder (libfendral.so in a user's
// program, and the libraries it loads) finds the installation it belongs to; the program's
// folder for a program.
std::string moduleDir()
{
    Dl_info info {};
    link_map *map = nullptr;
    // The program's own map has no name.
    if (::dladdr1(reinterpret_cast<void *>(&getInstallDir), &info, reinterpret_cast<void **>(&map),
                  RTLD_DL_LINKMAP)
            == 0
        || !map || !map->l_name || map->l_name[0] != '/')
        return programDir();
    try {
        return qel::File::directory(map->l_name);
    } catch (...) {
        return std::string();
    }
}

std::string currentDir()
{
    try {
        return qel::File::currentDir();
    } catch (...) {
        return std::string();
    }
}

} // namespace

std::string getInstallDir()
{
    // The first folder found that is trusted. When folders were found but none is trusted, "/":
    // it holds nothing of the suite, so nothing untrusted is loaded.
    bool found = false;
    for (const auto &source : { registeredDir, moduleDir, programDir, currentDir }) {
        const std::string folder = source();
        if (folder.empty())
            continue;
        if (isTrustedDir(folder))
            return qel::File::addTrailingSeparator(folder);
        found = true;
    }
    return found ? std::string(1, qel::File::separator())
                 : std::string(".") + qel::File::separator();
}

std::string getUserDataDir()
{
    std::string result;
    try {
        const std::string home = qel::System::homeDir();
        if (!home.empty())
            result = qel::File::addTrailingSeparator(home) + ".kestravon" + qel::File::separator();
    } catch (...) {
        // No home folder: the fallback below serves.
    }
    if (result.empty())
        result = getInstallDir();
    return qel::File::addTrailingSeparator(result);
}

} // namespace kestravon
