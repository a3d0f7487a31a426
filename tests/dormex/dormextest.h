#pragma once

// Test support of the shutdown service: power commands that only record their calls, and a
// user session for the client command. Nothing here ever powers off or hibernates the machine.

#include "tests/support/envguard.h"
#include "tests/support/waitfor.h"

#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zephruntest {
class Installation;
}

namespace dormextest {

// Points the power commands of the machine settings at a script that appends "poweroff" or
// "hibernate" to a file and ends with the exit code the test chose for that action. A "systemctl"
// that records its call and fails comes first on PATH, so a power command that fell back to its
// default is seen and does nothing. The system's hibernation support is read from a file of the
// test.
class PowerRecorder
{
public:
    // Adds the [POWER] section to the installation's machine settings.
    explicit PowerRecorder(zephruntest::Installation &install);
    // The same for any installation: the script and its records go in dir, the [POWER] section
    // is given to addMachineSettings.
    PowerRecorder(const std::string &dir,
                  const std::function<bool(const std::string &)> &addMachineSettings);
    ~PowerRecorder();

    bool isValid() const { return m_valid; }
    // The words of the calls so far: "poweroff", "hibernate", or "systemctl ..." for a default.
    std::vector<std::string> calls() const;
    int count(const std::string &call) const;
    // When each call was made, in ms of the wall clock; written after the call's word.
    std::vector<std::int64_t> times() const;
    // Waits until the call has been made that many times in all.
    bool waitFor(const std::string &call, int times = 1, int timeoutMs = 15000) const;
    void setExitCode(const std::string &call, int code);
    // The first that many calls (counted since the last clear) end with exit code 1.
    void setFailures(const std::string &call, int times);
    // Forgets the calls so far.
    void clear();
    void setHibernateSupported(bool supported);
    // The environment a program of the suite needs to use these commands (PATH).
    std::string path() const { return m_path; }

private:
    std::string m_dir;
    std::string m_path;
    bool m_valid = false;
    std::unique_ptr<testsupport::EnvGuard> m_pathGuard;
};

// The session the client command runs in: the test's own user, or "nobody" when the test runs
// as root (commands are never run as root). Its folder is writable by that user.
class SessionUser
{
public:
    SessionUser();
    ~SessionUser(); // restores the system's session finder

    bool isValid() const { return m_dir.isValid(); }
    // A file in the user's folder.
    std::string file(const std::string &name) const;
    static std::string read(const std::string &path);
    uid_t uid() const { return m_uid; }
    // From now on there is no graphical session.
    void leave();
    // logind's state of this user's active graphical session on that display, written below
    // the user's folder: the folder that stands for "/" to a program of the suite started by
    // the test (qel::System::SessionRootVariable); empty when it could not be written.
    std::string writeLogindState(const std::string &display) const;

private:
    QTemporaryDir m_dir;
    uid_t m_uid = 0;
};

// Looks every intervalMs: a condition that reads a long log is looked at less often.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 15000,
                      int intervalMs = 20)
{
    return testsupport::waitFor(condition, timeoutMs, intervalMs);
}

} // namespace dormextest
