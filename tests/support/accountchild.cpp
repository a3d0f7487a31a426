/*
 * Runs a test's function in a forked child that has given up root. The constructor forks, and the
 * child never leaves it: its paths end in _exit, so it runs none of the parent's destructors or
 * exit handlers. The parent keeps the pid, which wait() polls and forgets once the child is
 * reaped; the destructor kills and reaps a child whose pid is still held.
 */
#include "accountchild.h"

#include "openway.h"

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace testsupport {

namespace {

struct Account
{
    uid_t uid;
    gid_t gid;
};

Account account(const char *name, uid_t fallback)
{
    if (const passwd *entry = getpwnam(name))
        return { entry->pw_uid, entry->pw_gid };
    return { fallback, static_cast<gid_t>(fallback) };
}

} // namespace

AccountChild::AccountChild(uid_t uid, gid_t gid, const std::function<int()> &work,
                           const std::vector<std::string> &reachable)
{
    m_pid = fork();
    // A failed fork returns here too; its pid of -1 makes wait() answer -1 at once and the
    // destructor do nothing.
    if (m_pid != 0)
        return;
    // Comes before the drop, as unshare and mount need root. MS_PRIVATE keeps the child's mounts
    // out of the parent's namespace.
    if (!reachable.empty()
        && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)
            || !openTheWay(reachable, uid, gid).empty()))
        _exit(127);
    // The user goes last: after setuid the process could no longer change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || getuid() != uid
        || geteuid() != uid)
        _exit(127);
    _exit(work());
}

AccountChild::~AccountChild()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

int AccountChild::wait(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(m_pid, &status, WNOHANG);
        if (ended == m_pid)
            break;
        // On a timeout the pid is kept, so a later wait() can still collect the child.
        if (ended < 0 || std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A reaped pid may be reused, so the destructor must not signal it.
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uid_t AccountChild::nobody()
{
    return account("nobody", 65534).uid;
}

gid_t AccountChild::nobodyGroup()
{
    return account("nobody", 65534).gid;
}

uid_t AccountChild::daemon()
{
    return account("daemon", 1).uid;
}

gid_t AccountChild::daemonGroup()
{
    return account("daemon", 1).gid;
}

std::string AccountChild::named(uid_t uid)
{
    const passwd *entry = getpwuid(uid);
    const std::string number = "uid " + std::to_string(uid);
    return entry ? "account \"" + std::string(entry->pw_name) + "\" (" + number + ")"
                 : "account " + number;
}

} // namespace testsupport
