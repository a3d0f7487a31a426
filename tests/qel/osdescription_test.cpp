/*
 * Checks how System turns uname fields and os-release text into an OsInfo record with numeric
 * platform and architecture codes. One test runs the whole conversion on hand-made kernel data,
 * two tables check the code mappings alone, and the last test reads the real machine, so it passes
 * on a Linux host only.
 */
#include "qel/osinfo.h"
#include "qel/system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/utsname.h>

using qel::OsInfo;
using qel::System;

namespace {

utsname kernel(const char *sysname, const char *release, const char *machine)
{
    // The zero fill supplies the terminators: strncpy writes none when the source is as long as
    // the limit, so the last byte of each array has to be 0 already.
    utsname uts {};
    strncpy(uts.sysname, sysname, sizeof uts.sysname - 1);
    strncpy(uts.release, release, sizeof uts.release - 1);
    strncpy(uts.machine, machine, sizeof uts.machine - 1);
    return uts;
}

} // namespace

TEST(OsDescriptionTest, FromKernelAndOsRelease)
{
    const std::string debian = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                               "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n";
    const OsInfo info = System::osInfo(kernel("Linux", "6.1.0-18-amd64", "x86_64"), debian);
    EXPECT_EQ(info.getName(), "Debian GNU/Linux");
    EXPECT_EQ(info.getFullName(), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(info.getVersion(), "12");
    // The build is the kernel release, while the version above comes from VERSION_ID.
    EXPECT_EQ(info.getBuild(), "6.1.0-18-amd64");
    EXPECT_EQ(info.getServicePack(), "");
    EXPECT_EQ(info.getServicePackVersion(), "");
    EXPECT_EQ(info.getPlatform(), 4);
    EXPECT_TRUE(info.isLinux());
    EXPECT_EQ(info.getArchitecture(), 2);
    EXPECT_TRUE(info.is64Bit());
    EXPECT_FALSE(info.isServer());
    // The service pack is empty, so its part and its comma are left out of the text.
    EXPECT_EQ(info.toString(), "Debian GNU/Linux 12 (bookworm), 64 bits");

    // Without os-release the kernel names the system.
    const OsInfo bare = System::osInfo(kernel("Linux", "5.10.0", "armv7l"), "");
    EXPECT_EQ(bare.getName(), "Linux");
    EXPECT_EQ(bare.getFullName(), "Linux");
    // No distribution ID is known here, which gives 7, the general Linux code.
    EXPECT_EQ(bare.getPlatform(), 7);
    EXPECT_EQ(bare.getArchitecture(), 9);
    EXPECT_TRUE(bare.is32Bit());
    const OsInfo noPretty = System::osInfo(kernel("Linux", "6.6", "aarch64"),
                                           "NAME=Gentoo\nVERSION_ID=2.14\nID=gentoo\n");
    // With no PRETTY_NAME the full name is put together from NAME and VERSION_ID. Values without
    // quotes are read as well.
    EXPECT_EQ(noPretty.getFullName(), "Gentoo 2.14");
    EXPECT_EQ(noPretty.getPlatform(), 6);
    EXPECT_EQ(System::osInfo(kernel("FreeBSD", "14.0", "amd64"), "").getPlatform(), 13);
}

TEST(OsDescriptionTest, PlatformCodes)
{
    struct Case
    {
        const char *id;
        // A space-separated list of parent distributions, used when the id has no code of its own:
        // "linuxmint" gets 4 through "debian" in its list, while "opensuse-leap" finds no match
        // and stays at 7.
        const char *idLike;
        int code;
    } cases[] = {
        { "debian", "", 4 },
        { "ubuntu", "debian", 4 },
        { "linuxmint", "ubuntu debian", 4 },
        { "fedora", "", 3 },
        { "rocky", "rhel centos fedora", 3 },
        { "slackware", "", 5 },
        { "gentoo", "", 6 },
        { "arch", "", 7 },
        { "", "", 7 },
        { "opensuse-leap", "suse opensuse", 7 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(System::platformCode(c.id, c.idLike), c.code) << c.id;
}

TEST(OsDescriptionTest, ArchitectureCodes)
{
    struct Case
    {
        const char *machine;
        int code;
        // Kept apart from the code because one does not follow from the other: riscv64 has the
        // unknown code 0 yet is 64-bit, and ppc and ppc64le share code 8.
        bool bit64;
    } cases[] = {
        { "x86_64", 2, true },   { "i686", 1, false },   { "i386", 1, false },
        { "aarch64", 10, true }, { "armv7l", 9, false }, { "armv6l", 9, false },
        { "ppc64le", 8, true },  { "ppc", 8, false },    { "mips64", 6, true },
        { "mips", 6, false },    { "sparc64", 5, true }, { "alpha", 7, true },
        { "ia64", 3, true },     { "riscv64", 0, true }, { "s390x", 0, true },
        { "", 0, false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(System::architectureCode(c.machine), c.code) << c.machine;
        EXPECT_EQ(System::is64BitOs(c.machine), c.bit64) << c.machine;
    }
}

TEST(OsDescriptionTest, ThisMachine)
{
    utsname uts {};
    ASSERT_EQ(uname(&uts), 0);
    const OsInfo info = System::osInfo();
    EXPECT_EQ(info.getBuild(), uts.release);
    EXPECT_TRUE(info.isLinux());
    EXPECT_FALSE(info.getName().empty());
    // The expected value goes through the same mapping, so this shows that osInfo() uses the
    // running kernel's machine field; the mapping itself is checked by the table above.
    EXPECT_EQ(info.getArchitecture(), System::architectureCode(uts.machine));
}
