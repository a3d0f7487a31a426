/*
 * Collects a child process's exit status exactly once, either in poll() or when the last shared
 * handle goes away. The ended flag records that the status was taken; after that the pid may
 * belong to another process and must not be waited on.
 */
#include "processhandle.h"

#include <cerrno>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qel {

namespace {

// A normal exit gives its own code; a program killed by signal 9 gives 128 + 9 = 137.
int exitCodeOf(const siginfo_t &info)
{
    if (info.si_code == CLD_EXITED)
        return info.si_status;
    return 128 + info.si_status;
}

} // namespace

ProcessHandle::ProcessHandle(pid_t pid, int pidfd)
    : m_child(std::make_shared<Child>())
{
    m_child->pid = pid;
    m_child->pidfd.reset(pidfd);
}

ProcessHandle::Child::~Child()
{
    pidfd.reset();
    if (ended || pid <= 0)
        return;
    // Zeroed because waitid with WNOHANG also returns 0 while the child runs; a matching si_pid
    // shows that it was really reaped.
    siginfo_t info {};
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG) == 0 && info.si_pid == pid)
        return;
    // Still running: wait for it off the caller's thread, so it is reaped when it ends.
    const pid_t orphan = pid;
    try {
        std::thread([orphan] {
            siginfo_t status {};
            while (waitid(P_PID, id_t(orphan), &status, WEXITED) != 0 && errno == EINTR) { }
        }).detach();
    } catch (...) {
        // No thread to be had: the child is left to init when this process ends.
    }
}

pid_t ProcessHandle::pid() const
{
    return m_child ? m_child->pid : 0;
}

int ProcessHandle::pidfd() const
{
    return m_child ? m_child->pidfd.get() : -1;
}

bool ProcessHandle::poll(int &exitCode, bool &ended) const
{
    if (!m_child) {
        errno = EINVAL;
        return false;
    }
    // Copies of the handle share the child, so the lock keeps two threads from both collecting its
    // status.
    std::lock_guard<std::mutex> lock(m_child->mutex);
    if (!m_child->ended) {
        siginfo_t info {};
        int rc;
        while ((rc = waitid(P_PID, id_t(m_child->pid), &info, WEXITED | WNOHANG)) != 0
               && errno == EINTR) { }
        if (rc != 0)
            return false;
        if (info.si_pid == m_child->pid) {
            m_child->ended = true;
            m_child->exitCode = exitCodeOf(info);
        }
    }
    ended = m_child->ended;
    // Stays 0 until the program has ended, so callers must look at ended first.
    exitCode = m_child->exitCode;
    return true;
}

std::string ProcessHandle::toString() const
{
    return "ProcessHandle: {pid=" + std::to_string(pid()) + "}";
}

} // namespace qel
