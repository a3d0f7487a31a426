/*
 * Stores and reports the facts about an operating system. The constructors go through clear() and
 * copy(), which list the fields one by one, so a new field has to be added to both. The name
 * lookups and family tests work from the numeric codes alone and never look at the texts.
 */
#include "osinfo.h"

namespace qel {

OsInfo::OsInfo()
{
    // A virtual call inside a constructor runs this class's own clear(), not an override in a
    // derived class.
    clear();
}

OsInfo::OsInfo(const OsInfo &other)
    : Object()
{
    copy(other);
}

OsInfo &OsInfo::operator=(const OsInfo &other)
{
    return copy(other);
}

OsInfo::~OsInfo() = default;

std::string OsInfo::toString() const
{
    // With all parts set the text reads like "Name, Pack, 64 bits"; an empty service pack leaves
    // out its comma too.
    std::string text = fullName;
    if (!servicePack.empty())
        text += ", " + servicePack;
    if (is64Bit())
        text += ", 64 bits";
    return text;
}

void OsInfo::clear()
{
    architecture = 0;
    platform = 0;
    serverFlag = false;
    bit64Flag = false;
    fullName.clear();
    name.clear();
    version.clear();
    build.clear();
    servicePack.clear();
    servicePackVersion.clear();
}

OsInfo &OsInfo::copy(const OsInfo &other)
{
    architecture = other.architecture;
    platform = other.platform;
    serverFlag = other.serverFlag;
    bit64Flag = other.bit64Flag;
    fullName = other.fullName;
    name = other.name;
    version = other.version;
    build = other.build;
    servicePack = other.servicePack;
    servicePackVersion = other.servicePackVersion;
    return *this;
}

int OsInfo::getArchitecture() const
{
    return architecture;
}

std::string OsInfo::getArchitectureName() const
{
    switch (architecture) {
// Turns each list entry into a case: X(2, "amd64") becomes case 2 returning "amd64". A code listed
// twice would not compile.
#define QEL_OS_ARCHITECTURE_NAME(Code, Name)                                                       \
    case Code:                                                                                     \
        return Name;
        QEL_OS_ARCHITECTURES(QEL_OS_ARCHITECTURE_NAME)
#undef QEL_OS_ARCHITECTURE_NAME
    default:
        return "unknown";
    }
}

int OsInfo::getPlatform() const
{
    return platform;
}

std::string OsInfo::getPlatformName() const
{
    switch (platform) {
#define QEL_OS_PLATFORM_NAME(Code, Name)                                                           \
    case Code:                                                                                     \
        return Name;
        QEL_OS_PLATFORMS(QEL_OS_PLATFORM_NAME)
#undef QEL_OS_PLATFORM_NAME
    default:
        return "Unknown OS Platform";
    }
}

bool OsInfo::isWindows() const
{
    return platform == 1 || platform == 2;
}

bool OsInfo::isUnix() const
{
    // Code 0, the state after clear(), is neither Windows nor Unix.
    return !isWindows() && platform != 0;
}

bool OsInfo::isLinux() const
{
    // Codes 3 to 7 are the Linux entries of the platform list, from the RedHat family to the
    // general one. The range relies on them staying next to each other.
    return platform >= 3 && platform <= 7;
}

bool OsInfo::isBsd() const
{
    return platform >= 10 && platform <= 12;
}

bool OsInfo::isSolaris() const
{
    return platform == 9;
}

bool OsInfo::isMacOSX() const
{
    return platform == 8;
}

std::string OsInfo::getName() const
{
    return name;
}

std::string OsInfo::getFullName() const
{
    return fullName;
}

std::string OsInfo::getVersion() const
{
    return version;
}

std::string OsInfo::getBuild() const
{
    return build;
}

std::string OsInfo::getServicePack() const
{
    return servicePack;
}

std::string OsInfo::getServicePackVersion() const
{
    return servicePackVersion;
}

bool OsInfo::isServer() const
{
    return serverFlag;
}

bool OsInfo::is64Bit() const
{
    return bit64Flag;
}

bool OsInfo::is32Bit() const
{
    // The plain opposite of the 64-bit flag, so a cleared object answers true.
    return !is64Bit();
}

} // namespace qel
