#pragma once

#include "object.h"
#include "processhandle.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/utsname.h>
#include <vector>

namespace qel {

class OsInfo;

// Operating-system services: error texts, clocks, sleeps, the program's own path, the system
// description, power actions and starting programs. Every operation is static.
class System : public Object
{
public:
    System();
    ~System() override;

    // errno of the calling thread; read it before anything else can change it.
    static unsigned int lastError();
    // The system's text for an errno value.
    static std::string errorText(int code);
    static std::string lastErrorText();

    // Milliseconds since boot, suspend included, cut to 32 bits: it wraps after about 49.7 days,
    // so a duration is always the unsigned difference of two ticks.
    static uint32_t tickCount();
    // Microseconds of the monotonic clock.
    static uint64_t tickCountUs();
    static void sleep(int ms);
    static void usleep(uint64_t us);

    static bool isAdmin();
    // 2: this platform runs the programs as services.
    static int platformId();
    static std::string executableFilename();
    // The effective user's home directory from the user database, else $HOME; "" when neither
    // names one.
    static std::string homeDir();
    // Needs qel/osinfo.h at the call site. Each call fills a record of its own.
    static OsInfo osInfo();
    // The same from given kernel facts and os-release text (see os-release(5)).
    static OsInfo osInfo(const utsname &uts, const std::string &osRelease);
    // Platform code of an os-release ID and ID_LIKE.
    static int platformCode(const std::string &id, const std::string &idLike);
    // Architecture code and width of a kernel machine name (uname -m).
    static int architectureCode(const std::string &machine);
    static bool is64BitOs(const std::string &machine);

    // Power actions run the commands of the [POWER] section of the machine settings (see README,
    // "Power commands").
    static bool canSuspendToDisk();
    static void enableShutdownPrivilege();
    static bool suspendToDisk();
    static bool shutdown();
    static bool reboot();

    // Starting programs. The command line is split into words the way a shell splits them
    // (quotes, backslash escapes) and run directly, without a shell. The show mode has no meaning
    // here and is accepted for the callers' sake.
    static ProcessHandle exec(const char *cmdline, int show);
    static ProcessHandle exec(const std::string &cmdline, int show);
    static int execAndWait(const char *cmdline, int show, int timeoutMs);
    static int execAndWait(const std::string &cmdline, int show, int timeoutMs);
    // Runs "/bin/sh -c <cmdline>" as the user of the active graphical session; the handle is that
    // shell, so its exit code is the command's.
    static ProcessHandle execAsUser(const char *cmdline, int show);
    static ProcessHandle execAsUser(const std::string &cmdline, int show);
    static int execAsUserAndWait(const char *cmdline, int show, int timeoutMs);
    static int execAsUserAndWait(const std::string &cmdline, int show, int timeoutMs);
    // The exit code (128 + signal for a killed program), or -1 when the program still runs after
    // timeoutMs; 0 does not wait, 0xFFFFFFFF waits until the end.
    static int waitProcess(const ProcessHandle &process, unsigned int timeoutMs);

    // The words of a command line, split with the shell's quote rules. Throws
    // InvalidArgumentException for an unterminated quote.
    static std::vector<std::string> splitCommandLine(const std::string &cmdline);

    // The user session that execAsUser runs commands in.
    struct UserSession
    {
        uid_t uid = 0;
        gid_t gid = 0;
        std::string userName;
        std::string home;
        // "NAME=value" entries the command needs to reach the desktop (DISPLAY, XAUTHORITY,
        // XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS).
        std::vector<std::string> environment;
    };
    using SessionFinder = std::function<std::optional<UserSession>()>;
    // The active graphical session of seat0, from logind's state below root + "/run/systemd" and
    // the session leader's environment below root + "/proc"; none when there is no such session.
    static std::optional<UserSession> activeUserSession(const std::string &root = std::string());

    // Test hooks. An empty finder restores the logind one; an empty path restores
    // /sys/power/state. A power command still running after timeoutMs is sent SIGTERM, and
    // SIGKILL graceMs later (defaults 120 s and 5 s, restored by a timeoutMs of 0). Without a
    // finder, the environment variable below names the folder that stands for "/" in the
    // logind lookup, for a program whose copy of this class a test cannot reach.
    static constexpr const char *SessionRootVariable = "KESTRAVON_SESSION_ROOT";
    static void setSessionFinder(SessionFinder finder);
    static void setTickCountOffset(uint32_t offsetMs);
    static void setPowerStateFile(const std::string &path);
    static void setPowerCommandTimeout(unsigned timeoutMs, unsigned graceMs);
};

} // namespace qel
