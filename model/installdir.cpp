#include "installdir.h"

#include "qel/file.h"
#include "qel/settings.h"
#include "qel/system.h"
#include "qel/variant.h"

#include <QtGlobal>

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
    for (const auto &source : { registeredDir, programDir, currentDir }) {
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
