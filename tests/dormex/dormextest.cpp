/*
 * Stands in for the power commands and the session lookup, so that shutdown tests can run on a
 * live machine. The scripts and the test share nothing but small files in one folder: the setters
 * write what a script reads when it is next called, and the query methods read back what the
 * scripts appended. Both classes also change process-wide state (PATH, the power state file, the
 * session finder), so they must outlive the service under test.
 */
#include "dormextest.h"

#include "tests/zephrun/zephruntest.h"

#include "qel/system.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dormextest {

namespace {

bool writeScript(const std::string &path, const std::string &text)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.c_str()) < 0)
        return false;
    // Closing flushes Qt's write buffer, so the whole text is in the file before it becomes
    // executable.
    file.close();
    return chmod(path.c_str(), 0755) == 0;
}

bool writeText(const std::string &path, const std::string &text)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.c_str()) >= 0;
}

// Appends its word to "calls" and the time to "calls.times"; fails while the call has not been
// made more often than "failures.<word>" says, then ends with the code in "exitcode.<word>".
const char RecordScript[] = R"sh(echo "$1" >> "${dir}calls"
date +%s%3N >> "${dir}calls.times"
made=$(grep -cx "$1" "${dir}calls")
[ "$made" -le "$(cat "${dir}failures.$1" 2>/dev/null || echo 0)" ] && exit 1
exit $(cat "${dir}exitcode.$1" 2>/dev/null || echo 0)
)sh";

} // namespace

PowerRecorder::PowerRecorder(zephruntest::Installation &install)
    : PowerRecorder(install.scratchDir() + "power/", [&install](const std::string &text) {
        return install.addMachineSettings(text);
    })
{ }

// The names below are appended to dir as it stands, so it must end in a slash. An early return
// leaves m_valid false and PATH unchanged.
PowerRecorder::PowerRecorder(const std::string &dir,
                             const std::function<bool(const std::string &)> &addMachineSettings)
    : m_dir(dir)
{
    const std::string bin = m_dir + "bin/";
    if (!QDir().mkpath(QString::fromStdString(bin)))
        return;
    // The chain stops at the first failure, so the settings never name a script that was not
    // written. The word after "record" reaches the script as $1 and becomes the line in "calls".
    const std::string calls = m_dir + "calls";
    const bool written
        = writeScript(m_dir + "record", "#!/bin/sh\ndir='" + m_dir + "'\n" + RecordScript)
        && writeScript(bin + "systemctl",
                       "#!/bin/sh\necho \"systemctl $*\" >> '" + calls + "'\nexit 1\n")
        && addMachineSettings("[POWER]\nPOWEROFF=" + m_dir + "record poweroff\nHIBERNATE=" + m_dir
                              + "record hibernate\nREBOOT=" + m_dir + "record reboot\n");
    if (!written)
        return;
    const char *path = std::getenv("PATH");
    // The old PATH stays behind the stub's folder because the scripts still need grep, date and
    // cat.
    m_path = bin + ":" + (path ? path : "/usr/bin:/bin");
    m_pathGuard = std::make_unique<testsupport::EnvGuard>("PATH", m_path);
    setHibernateSupported(false);
    m_valid = true;
}

PowerRecorder::~PowerRecorder()
{
    qel::System::setPowerStateFile(std::string());
}

std::vector<std::string> PowerRecorder::calls() const
{
    std::vector<std::string> lines;
    for (const QString &line :
         QString::fromStdString(SessionUser::read(m_dir + "calls")).split('\n')) {
        if (!line.isEmpty())
            lines.push_back(line.toStdString());
    }
    return lines;
}

// The "systemctl" stub writes no time, so an entry pairs with the same index of calls() only while
// no default command was called.
std::vector<std::int64_t> PowerRecorder::times() const
{
    std::vector<std::int64_t> result;
    for (const QString &line :
         QString::fromStdString(SessionUser::read(m_dir + "calls.times")).split('\n')) {
        if (!line.isEmpty())
            result.push_back(line.toLongLong());
    }
    return result;
}

int PowerRecorder::count(const std::string &call) const
{
    const std::vector<std::string> made = calls();
    // Whole lines are compared: "systemctl poweroff" does not count as "poweroff".
    return int(std::count(made.begin(), made.end(), call));
}

bool PowerRecorder::waitFor(const std::string &call, int times, int timeoutMs) const
{
    return waitUntil([&] { return count(call) >= times; }, timeoutMs);
}

void PowerRecorder::setExitCode(const std::string &call, int code)
{
    writeText(m_dir + "exitcode." + call, std::to_string(code) + "\n");
}

// The script appends its word before counting, so with times = 1 the first call counts 1 and
// fails, while the second counts 2 and goes on to the code of setExitCode().
void PowerRecorder::setFailures(const std::string &call, int times)
{
    writeText(m_dir + "failures." + call, std::to_string(times) + "\n");
}

// The failure count starts over as well, since the script counts the lines of "calls"; the chosen
// exit codes and failure limits stay.
void PowerRecorder::clear()
{
    QFile::remove(QString::fromStdString(m_dir + "calls"));
    QFile::remove(QString::fromStdString(m_dir + "calls.times"));
}

void PowerRecorder::setHibernateSupported(bool supported)
{
    writeText(m_dir + "state", supported ? "freeze mem disk\n" : "freeze mem\n");
    qel::System::setPowerStateFile(m_dir + "state");
}

SessionUser::SessionUser()
{
    if (!m_dir.isValid())
        return;
    m_uid = geteuid() == 0 ? 65534 : geteuid();
    // The folder is the session user's to write in, also when that is not the test's user.
    chmod(m_dir.path().toUtf8().constData(), 0777);
    qel::System::UserSession session;
    session.uid = m_uid;
    if (const passwd *entry = getpwuid(m_uid)) {
        session.gid = entry->pw_gid;
        session.userName = entry->pw_name;
        session.home = entry->pw_dir;
    } else {
        session.gid = m_uid;
    }
    session.environment = { "DISPLAY=:7" };
    // The session is captured by value because the finder is called long after this constructor
    // has returned.
    qel::System::setSessionFinder([session] { return std::optional(session); });
}

SessionUser::~SessionUser()
{
    qel::System::setSessionFinder(nullptr);
}

std::string SessionUser::file(const std::string &name) const
{
    return m_dir.filePath(QString::fromStdString(name)).toStdString();
}

// A missing file reads as empty, which lets tests poll for output that a command has yet to write.
std::string SessionUser::read(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readAll().toStdString();
}

std::string SessionUser::writeLogindState(const std::string &display) const
{
    const std::string root = file("logind");
    const std::string state = root + "/run/systemd/";
    const std::string uid = std::to_string(m_uid);
    // The seat names session c1 as active and the file of c1 holds its display, so both must be
    // written for the root to be returned.
    const bool written = QDir().mkpath(QString::fromStdString(state + "seats"))
        && QDir().mkpath(QString::fromStdString(state + "sessions"))
        && writeText(state + "seats/seat0", "ACTIVE=c1\nACTIVE_UID=" + uid + "\n")
        && writeText(state + "sessions/c1",
                     "UID=" + uid + "\nACTIVE=1\nTYPE=x11\nDISPLAY=" + display + "\n");
    return written ? root : std::string();
}

// Nothing here puts the session back: a test that needs one again must create a new SessionUser.
void SessionUser::leave()
{
    qel::System::setSessionFinder([] { return std::optional<qel::System::UserSession>(); });
}

} // namespace dormextest
