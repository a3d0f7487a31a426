// Power actions: each runs a command from the machine settings, so the way the machine powers
// off, restarts or hibernates is the administrator's choice.
#include "system.h"

#include "exception.h"
#include "settings.h"
#include "string.h"
#include "system_p.h"

#include <mutex>
#include <sstream>

namespace qel {

namespace {

const char *const PowerKey = "HKEY_LOCAL_MACHINE\\Software\\Tavrell";
// The commands return once the action is under way; one that hangs is ended (SIGTERM, then
// SIGKILL after the grace period) and given up on.
const unsigned DefaultCommandTimeoutMs = 120000;
const unsigned DefaultGraceMs = 5000;

// Guards both times as a pair, so that a running action never combines a new timeout with an old
// grace period.
std::mutex g_timeoutMutex;
unsigned g_commandTimeoutMs = DefaultCommandTimeoutMs;
unsigned g_graceMs = DefaultGraceMs;

// Whole seconds are shown as seconds: 120000 gives "120 s", 1500 gives "1500 ms".
std::string durationText(unsigned ms)
{
    return ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
}

// What sets one power action apart: the settings entry that may replace its command, the command
// used without one, and the start of its error messages.
struct PowerAction
{
    const char *setting;
    const char *defaultCommand;
    const char *errorPrefix;
};

const PowerAction PowerOff { "POWER/POWEROFF", "systemctl poweroff -i",
                             "Error in ExitWindowsEx(): " };
const PowerAction Reboot { "POWER/REBOOT", "systemctl reboot -i", "Error in ExitWindowsEx(): " };
const PowerAction Hibernate { "POWER/HIBERNATE", "systemctl hibernate",
                              "Error in SetSuspendState() " };

std::mutex g_stateFileMutex;
std::string g_stateFile;

std::string powerStateFile()
{
    std::lock_guard<std::mutex> lock(g_stateFileMutex);
    return g_stateFile.empty() ? "/sys/power/state" : g_stateFile;
}

// Looks the command up at each action and keeps nothing between calls. A missing or empty entry
// selects the default.
std::string commandOf(const PowerAction &action)
{
    Settings settings;
    settings.openRegistry(PowerKey);
    const std::string command = settings.value(action.setting, "").toStdString();
    return command.empty() ? action.defaultCommand : command;
}

// Runs one action from settings lookup to exit code. It returns only when the command ended with
// 0; a bad command line, a failed start, a timeout and another exit code all become a
// SystemException with the action's prefix.
void run(const PowerAction &action)
{
    const std::string command = commandOf(action);
    // Always throws, so the code after a call to it can count on the check having passed.
    auto fail = [&](const std::string &text) {
        throw SystemException(action.errorPrefix + text, ErrorCode::System);
    };
    std::vector<std::string> words;
    try {
        words = System::splitCommandLine(command);
    } catch (const Exception &e) {
        fail(String::inDoubleQuotes(command) + ": " + e.getMessage());
    }
    // A command of blanks alone passes the empty test in commandOf but yields no words, and
    // spawnProgram needs at least one.
    if (words.empty())
        fail(String::inDoubleQuotes(command) + ": empty command.");
    unsigned timeoutMs, graceMs;
    {
        // Copied out so that the lock is not held while the command runs, which can take minutes.
        std::lock_guard<std::mutex> lock(g_timeoutMutex);
        timeoutMs = g_commandTimeoutMs;
        graceMs = g_graceMs;
    }
    pid_t pid = 0;
    // The group of its own is what lets endProcess below signal the command together with its
    // children.
    if (const int error = detail::spawnProgram(words, pid, true))
        fail(System::errorText(error));
    const ProcessHandle process(pid, detail::openPidfd(pid));
    const int code = System::waitProcess(process, timeoutMs);
    // -1 can't be mistaken for an exit code, since those are 0 or greater.
    if (code == -1) {
        detail::endProcess(process, graceMs, true);
        fail(String::inDoubleQuotes(command) + " did not end within " + durationText(timeoutMs)
             + ".");
    }
    if (code != 0)
        fail(String::inDoubleQuotes(command) + " ended with exit code " + std::to_string(code)
             + ".");
}

} // namespace

bool System::canSuspendToDisk()
{
    // The file lists the supported states as words, for example "freeze mem disk". An unreadable
    // file gives no words and so counts as no support.
    std::istringstream states(detail::readTextFile(powerStateFile()));
    std::string state;
    while (states >> state) {
        if (state == "disk")
            return true;
    }
    return false;
}

void System::enableShutdownPrivilege()
{
    // Nothing to enable: the right to power off comes from running as root, or from the
    // system's policy for the configured command.
}

bool System::suspendToDisk()
{
    if (!canSuspendToDisk())
        throw SystemException("Error: Suspend to Disk not supported.", ErrorCode::System);
    enableShutdownPrivilege();
    run(Hibernate);
    // Failure is reported by exception only; the result is never false.
    return true;
}

bool System::shutdown()
{
    enableShutdownPrivilege();
    run(PowerOff);
    return true;
}

bool System::reboot()
{
    enableShutdownPrivilege();
    run(Reboot);
    return true;
}

void System::setPowerCommandTimeout(unsigned timeoutMs, unsigned graceMs)
{
    std::lock_guard<std::mutex> lock(g_timeoutMutex);
    g_commandTimeoutMs = timeoutMs ? timeoutMs : DefaultCommandTimeoutMs;
    // A timeout of 0 restores both defaults and ignores the graceMs passed with it.
    g_graceMs = timeoutMs ? graceMs : DefaultGraceMs;
}

void System::setPowerStateFile(const std::string &path)
{
    std::lock_guard<std::mutex> lock(g_stateFileMutex);
    g_stateFile = path;
}

} // namespace qel
