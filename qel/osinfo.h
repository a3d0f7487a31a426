/*
 * Describes an operating system by numeric codes, flags and texts that callers read through
 * getters. Two macro lists pair each code with its name, and the source file expands them into
 * switch cases, so a new entry is enough for the name lookup. The family tests compare against
 * code numbers written out in the source file, so a new platform code must be checked against
 * those as well.
 */
#pragma once

#include "object.h"

#include <string>

namespace qel {

// Processor architecture codes and their names.
#define QEL_OS_ARCHITECTURES(X)                                                                    \
    X(1, "x86")                                                                                    \
    X(2, "amd64")                                                                                  \
    X(3, "ia64")                                                                                   \
    X(4, "sparc")                                                                                  \
    X(5, "sparc64")                                                                                \
    X(6, "mips")                                                                                   \
    X(7, "alpha")                                                                                  \
    X(8, "ppc")                                                                                    \
    X(9, "arm")                                                                                    \
    X(10, "arm64")

// Platform codes and their names; the family tests group them.
#define QEL_OS_PLATFORMS(X)                                                                        \
    X(1, "Microsoft Windows 32 Platform")                                                          \
    X(2, "Microsoft Windows NT Platform")                                                          \
    X(3, "RedHat GNU/Linux Based Distro")                                                          \
    X(4, "Debian GNU/Linux Based Distro")                                                          \
    X(5, "Slackware GNU/Linux Based Distro")                                                       \
    X(6, "Gentoo GNU/Linux Based Distro")                                                          \
    X(7, "GNU/Linux Distro")                                                                       \
    X(8, "Apple MacOSX/Darwin Platform")                                                           \
    X(9, "Sun/Oracle Solaris Based Unix")                                                          \
    X(10, "FreeBSD Based Unix")                                                                    \
    X(11, "NetBSD Based Unix")                                                                     \
    X(12, "OpenBSD Based Unix")                                                                    \
    X(13, "Unix/POSIX OS Platform")

// The operating system the program runs on. qel::System fills it.
class OsInfo : public Object
{
public:
    OsInfo();
    OsInfo(const OsInfo &other);
    // Assignment and the copy constructor both go through copy(), so the fields are listed in one
    // place.
    OsInfo &operator=(const OsInfo &other);
    ~OsInfo() override;

    // The full name, then the service pack and ", 64 bits" where they apply.
    std::string toString() const override;
    // Sets the codes to 0, the flags to false and the texts to empty, the same state a new object
    // has.
    virtual void clear();
    virtual OsInfo &copy(const OsInfo &other);
    virtual int getArchitecture() const;
    // Looked up from the architecture code; a code outside the list, 0 included, gives "unknown".
    virtual std::string getArchitectureName() const;
    virtual int getPlatform() const;
    // Looked up from the platform code; a code outside the list gives "Unknown OS Platform".
    virtual std::string getPlatformName() const;
    // True for codes 1 and 2.
    virtual bool isWindows() const;
    // Every known platform that is not Windows.
    virtual bool isUnix() const;
    virtual bool isLinux() const;
    // True for codes 10 to 12; Darwin, code 8, is not counted here and has its own test.
    virtual bool isBsd() const;
    virtual bool isSolaris() const;
    virtual bool isMacOSX() const;
    virtual std::string getName() const;
    // The name followed by the edition.
    virtual std::string getFullName() const;
    // Major and minor joined by ".".
    virtual std::string getVersion() const;
    virtual std::string getBuild() const;
    // Empty when there is none; toString() then leaves it out.
    virtual std::string getServicePack() const;
    virtual std::string getServicePackVersion() const;
    virtual bool isServer() const;
    virtual bool is64Bit() const;
    // Derived from the 64-bit flag, so exactly one of the two tests is true.
    virtual bool is32Bit() const;

protected:
    // Lets System write the fields directly, as there are no public setters.
    friend class System;

    // A code from QEL_OS_ARCHITECTURES; 0 is not in the list and means not set.
    int architecture = 0;
    // A code from QEL_OS_PLATFORMS, with 0 for not set; the family tests rest on this value alone.
    int platform = 0;
    bool serverFlag = false;
    bool bit64Flag = false;
    // The text toString() starts with; it is stored separately, so changing the short name does
    // not change it.
    std::string fullName;
    std::string name;
    std::string version;
    std::string build;
    std::string servicePack;
    std::string servicePackVersion;
};

} // namespace qel
