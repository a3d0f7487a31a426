#include "installdir.h"

#include "qel/application.h"
#include "qel/file.h"
#include "qel/settings.h"
#include "qel/system.h"
#include "qel/variant.h"

#include <QtGlobal>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestravon {

namespace {

// The folder decides which libraries services running as root load: one that others than its
// owner may write to could be made to hold anybody's code.
bool writableByOthers(const std::string &path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::string registeredDir()
{
    try {
        qel::Settings registry;
        registry.openRegistry("HKEY_LOCAL_MACHINE\\Software\\Tavrell");
        registry.beginGroup("KESTRAVON");
        const std::string path = registry.value("PATH").toStdString();
        if (!path.empty() && writableByOthers(path)) {
            qWarning("Installation directory \"%s\" is writable by others than its owner: "
                     "ignored.",
                     path.c_str());
            return std::string();
        }
        return path;
    } catch (...) {
        return std::string();
    }
}

std::string homeDir()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry;
    passwd *found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc == 0 && found && found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    const char *home = std::getenv("HOME");
    return home ? home : "";
}

} // namespace

std::string getInstallDir()
{
    std::string result = registeredDir();
    if (result.empty()) {
        try {
            result = qel::File::directory(qel::System::executableFilename());
        } catch (...) { }
    }
    if (result.empty()) {
        try {
            result = qel::File::currentDir();
        } catch (...) { }
    }
    if (result.empty())
        result = std::string(".") + qel::File::separator();
    return qel::File::addTrailingSeparator(result);
}

std::string getUserDataDir()
{
    std::string result;
    try {
        const std::string home = homeDir();
        if (!home.empty())
            result = qel::File::addTrailingSeparator(home) + ".kestravon" + qel::File::separator();
    } catch (...) { }
    if (result.empty())
        result = getInstallDir();
    return qel::File::addTrailingSeparator(result);
}

} // namespace kestravon
