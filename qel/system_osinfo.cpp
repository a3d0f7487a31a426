// The operating-system description, from the kernel (uname) and os-release(5).
#include "system.h"

#include "exception.h"
#include "lookup.h"
#include "osinfo.h"
#include "system_p.h"

#include <cerrno>
#include <sstream>

namespace qel {

// Each word has to equal a table entry exactly. With ID "linuxmint" and ID_LIKE "ubuntu debian",
// the first word matches nothing and "ubuntu" gives 4. When no word is known the result is 7.
int System::platformCode(const std::string &id, const std::string &idLike)
{
    static const struct
    {
        const char *id;
        int code;
    } families[] = {
        { "rhel", 3 },   { "fedora", 3 },    { "centos", 3 }, { "debian", 4 },
        { "ubuntu", 4 }, { "slackware", 5 }, { "gentoo", 6 },
    };
    // The distribution itself first, then the ones it says it is like, in their order.
    std::istringstream words(id + " " + idLike);
    std::string word;
    while (words >> word) {
        for (const auto &family : families) {
            if (word == family.id)
                return family.code;
        }
    }
    return 7;
}

// Matches by prefix and the first hit wins, so a longer name must stand before its own prefix:
// "x86_64" before "x86", "sparc64" before "sparc", "arm64" before "arm". That way "armv7l" gives 9
// and "ppc64le" gives 8, while an unknown or empty name gives 0.
int System::architectureCode(const std::string &machine)
{
    static const struct
    {
        const char *prefix;
        int code;
    } machines[] = {
        { "x86_64", 2 }, { "amd64", 2 }, { "i386", 1 }, { "i486", 1 },    { "i586", 1 },
        { "i686", 1 },   { "x86", 1 },   { "ia64", 3 }, { "sparc64", 5 }, { "sparc", 4 },
        { "mips", 6 },   { "alpha", 7 }, { "ppc", 8 },  { "powerpc", 8 }, { "aarch64", 10 },
        { "arm64", 10 }, { "arm", 9 },
    };
    for (const auto &m : machines) {
        if (machine.compare(0, std::string(m.prefix).size(), m.prefix) == 0)
            return m.code;
    }
    return 0;
}

bool System::is64BitOs(const std::string &machine)
{
    // "alpha" and "s390x" are 64-bit machines without "64" in their names.
    return machine.find("64") != std::string::npos || machine == "alpha" || machine == "s390x";
}

OsInfo System::osInfo()
{
    utsname uts {};
    if (uname(&uts) != 0)
        throw SystemException("Error in GetVersionEx(): " + lastErrorText(), ErrorCode::System);
    std::string osRelease = detail::readTextFile("/etc/os-release");
    // An unreadable file and an empty one look the same here, and both lead to the second path. If
    // that gives nothing either, the description rests on uname alone.
    if (osRelease.empty())
        osRelease = detail::readTextFile("/usr/lib/os-release");
    return osInfo(uts, osRelease);
}

OsInfo System::osInfo(const utsname &uts, const std::string &osRelease)
{
    const auto release = detail::parseKeyValues(osRelease);
    const std::string sysname = uts.sysname;
    const std::string machine = uts.machine;
    OsInfo info;
    info.name = valueOr(release, "NAME");
    if (info.name.empty())
        info.name = sysname;
    info.version = valueOr(release, "VERSION_ID");
    info.fullName = valueOr(release, "PRETTY_NAME");
    // Without PRETTY_NAME the text is put together from name and version, such as "Foo 12", or
    // just "Foo" when there is no version, so no blank trails.
    if (info.fullName.empty())
        info.fullName = info.version.empty() ? info.name : info.name + " " + info.version;
    info.build = uts.release;
    // The os-release IDs count only on a Linux kernel; under another kernel name the platform is
    // 13.
    info.platform = sysname == "Linux"
        ? platformCode(valueOr(release, "ID"), valueOr(release, "ID_LIKE"))
        : 13;
    info.architecture = architectureCode(machine);
    info.bit64Flag = is64BitOs(machine);
    return info;
}

} // namespace qel
