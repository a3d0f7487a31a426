/*
 * Checks OsInfo as a plain record: its defaults, its text form, the names and families derived
 * from its codes, and its copy and clear operations. Values go in through a small derived struct
 * and are read back through the public getters, so the tests do not depend on the machine they run
 * on.
 */
#include "qel/osinfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The record has no setters: qel::System fills it. A test fills it the same way, from a
// derived class.
struct FilledOsInfo : qel::OsInfo
{
    // Sets five of the ten fields and leaves the others at their defaults. The 64-bit flag is
    // independent of the architecture code, so a record can hold code 1 (x86) and still be 64-bit,
    // as the Windows 7 case below does.
    FilledOsInfo(int arch, int plat, const std::string &full, const std::string &pack, bool is64)
    {
        architecture = arch;
        platform = plat;
        fullName = full;
        servicePack = pack;
        bit64Flag = is64;
    }
    // Fills the five fields the constructor leaves alone. With both applied no field keeps its
    // default, so a copy that forgets a field shows up as a difference.
    FilledOsInfo &all()
    {
        serverFlag = true;
        name = "Debian GNU/Linux";
        version = "12.5";
        build = "6.1.0";
        servicePackVersion = "1.2";
        return *this;
    }
};

} // namespace

TEST(OsInfo, DefaultRecord)
{
    const qel::OsInfo info;
    EXPECT_EQ(info.getArchitecture(), 0);
    EXPECT_EQ(info.getPlatform(), 0);
    EXPECT_EQ(info.getArchitectureName(), "unknown");
    EXPECT_EQ(info.getPlatformName(), "Unknown OS Platform");
    // Code 0 belongs to no family, not even Unix, although other codes without a name do count as
    // Unix.
    EXPECT_FALSE(info.isWindows() || info.isUnix() || info.isLinux() || info.isBsd()
                 || info.isSolaris() || info.isMacOSX());
    EXPECT_FALSE(info.isServer());
    EXPECT_FALSE(info.is64Bit());
    // A record with the 64-bit flag unset reports 32 bits even when the architecture is unknown,
    // so is32Bit() does not prove that the record was filled.
    EXPECT_TRUE(info.is32Bit());
    EXPECT_EQ(info.toString(), "");
    EXPECT_EQ(info.toStdString(), "");
    // The joined text is empty only if each of the six strings is.
    EXPECT_EQ(info.getName() + info.getFullName() + info.getVersion() + info.getBuild()
                  + info.getServicePack() + info.getServicePackVersion(),
              "");
}

TEST(OsInfo, Text)
{
    struct Case
    {
        FilledOsInfo info;
        // The parts are joined with ", ": the full name, the service pack if there is one, and "64
        // bits" if the flag is set. A 32-bit system gets no width at all, so "Windows 2000" stands
        // alone.
        const char *text;
    };
    const Case cases[] = {
        { FilledOsInfo(2, 4, "Debian 12", "", true), "Debian 12, 64 bits" },
        { FilledOsInfo(1, 2, "Windows 7 Professional", "Service Pack 1", true),
          "Windows 7 Professional, Service Pack 1, 64 bits" },
        { FilledOsInfo(1, 2, "Windows XP Home Edition", "Service Pack 3", false),
          "Windows XP Home Edition, Service Pack 3" },
        { FilledOsInfo(1, 2, "Windows 2000", "", false), "Windows 2000" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.info.toString(), c.text);
}

TEST(OsInfo, CodesNamesAndFamilies)
{
    struct Case
    {
        int platform;
        const char *name;
        // More than one can hold: the Linux codes 3 to 7, macOS 8, Solaris 9 and the BSD codes 10
        // to 12 are Unix too. Codes 14 and -1 have no name but still count as Unix, so a new
        // non-Unix platform code needs care in isUnix().
        bool onWindows, onUnix, onLinux, onBsd, onSolaris, onMac;
    };
    const Case cases[] = {
        { 0, "Unknown OS Platform", false, false, false, false, false, false },
        { 1, "Microsoft Windows 32 Platform", true, false, false, false, false, false },
        { 2, "Microsoft Windows NT Platform", true, false, false, false, false, false },
        { 3, "RedHat GNU/Linux Based Distro", false, true, true, false, false, false },
        { 4, "Debian GNU/Linux Based Distro", false, true, true, false, false, false },
        { 5, "Slackware GNU/Linux Based Distro", false, true, true, false, false, false },
        { 6, "Gentoo GNU/Linux Based Distro", false, true, true, false, false, false },
        { 7, "GNU/Linux Distro", false, true, true, false, false, false },
        { 8, "Apple MacOSX/Darwin Platform", false, true, false, false, false, true },
        { 9, "Sun/Oracle Solaris Based Unix", false, true, false, false, true, false },
        { 10, "FreeBSD Based Unix", false, true, false, true, false, false },
        { 11, "NetBSD Based Unix", false, true, false, true, false, false },
        { 12, "OpenBSD Based Unix", false, true, false, true, false, false },
        { 13, "Unix/POSIX OS Platform", false, true, false, false, false, false },
        { 14, "Unknown OS Platform", false, true, false, false, false, false },
        { -1, "Unknown OS Platform", false, true, false, false, false, false },
    };
    for (const Case &c : cases) {
        // Adds the platform code to failure messages, because the checks below do not print which
        // case they belong to.
        SCOPED_TRACE(c.platform);
        const FilledOsInfo info(0, c.platform, "", "", false);
        EXPECT_EQ(info.getPlatform(), c.platform);
        EXPECT_EQ(info.getPlatformName(), c.name);
        EXPECT_EQ(info.isWindows(), c.onWindows);
        EXPECT_EQ(info.isUnix(), c.onUnix);
        EXPECT_EQ(info.isLinux(), c.onLinux);
        EXPECT_EQ(info.isBsd(), c.onBsd);
        EXPECT_EQ(info.isSolaris(), c.onSolaris);
        EXPECT_EQ(info.isMacOSX(), c.onMac);
    }

    // The index is the architecture code. The last entry, 11, lies one past the highest named code
    // and must fall back to "unknown"; the loop bound below has to grow with this array.
    const char *architectures[] = { "unknown", "x86",   "amd64", "ia64", "sparc", "sparc64",
                                    "mips",    "alpha", "ppc",   "arm",  "arm64", "unknown" };
    for (int code = 0; code <= 11; ++code)
        EXPECT_EQ(FilledOsInfo(code, 0, "", "", false).getArchitectureName(), architectures[code]);
    // A negative code must give the fallback name too, not be used as an index.
    EXPECT_EQ(FilledOsInfo(-3, 0, "", "", false).getArchitectureName(), "unknown");
}

TEST(OsInfo, CopyAndClear)
{
    FilledOsInfo source(2, 4, "Debian 12 (bookworm)", "none", true);
    source.all();

    // Compares all ten fields through the getters. The checks do not stop at the first difference,
    // so one run lists each field that was lost. A field added to OsInfo has to be added here as
    // well.
    auto expectSame = [](const qel::OsInfo &a, const qel::OsInfo &b) {
        EXPECT_EQ(a.getArchitecture(), b.getArchitecture());
        EXPECT_EQ(a.getPlatform(), b.getPlatform());
        EXPECT_EQ(a.isServer(), b.isServer());
        EXPECT_EQ(a.is64Bit(), b.is64Bit());
        EXPECT_EQ(a.getFullName(), b.getFullName());
        EXPECT_EQ(a.getName(), b.getName());
        EXPECT_EQ(a.getVersion(), b.getVersion());
        EXPECT_EQ(a.getBuild(), b.getBuild());
        EXPECT_EQ(a.getServicePack(), b.getServicePack());
        EXPECT_EQ(a.getServicePackVersion(), b.getServicePackVersion());
    };

    // Only the OsInfo part of the source is copied, which loses nothing because FilledOsInfo adds
    // no fields.
    const qel::OsInfo constructed(source);
    expectSame(constructed, source);
    // Fixed values, so that the comparison above cannot pass merely because both records are
    // empty.
    EXPECT_TRUE(constructed.isServer());
    EXPECT_EQ(constructed.getServicePackVersion(), "1.2");

    qel::OsInfo copied;
    // copy() has to return the target itself, not a temporary, so that calls can be chained.
    EXPECT_EQ(&copied.copy(source), &copied);
    expectSame(copied, source);
    qel::OsInfo assigned;
    assigned = source;
    expectSame(assigned, source);

    copied.clear();
    expectSame(copied, qel::OsInfo());
    // The source is untouched by the copies and the clear.
    EXPECT_EQ(source.getFullName(), "Debian 12 (bookworm)");
}
