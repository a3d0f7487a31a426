#pragma once

#include <string>

#include <sys/types.h>

namespace kestravon {

// Keeps a second instance of a program from running: an exclusive flock on a lock file, held
// until release or the end of the process (the kernel drops it however the process ends). The
// file is this program's account's and readable by no one else, in a folder that no account
// but root and that one may write: flock works on any descriptor, so whoever could open the
// file could hold the lock. A file found otherwise (an older release's, open to all) is renamed
// aside to "<name>.stale" and a new one made: a descriptor opened on it holds nothing.
class InstanceLock
{
public:
    enum class Result { Acquired, Held, Failed };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Held: another process holds the lock; holder() is what it wrote into the file. Failed:
    // the file could not be opened, renamed aside or locked, or its folder is open to another
    // account; errorText() says why. Once the lock is taken the
    // file holds owner (who holds it, for the next one to tell), in place of what it held.
    Result acquire(const std::string &path, const std::string &owner = std::string());
    void release();
    // For a program run by root that its unit runs under an account of its own: a file and a
    // folder of that account (which only root runs programs as) are the program's as well, so
    // a start by hand and the unit's keep each other out.
    void setServiceAccount(uid_t account) { m_account = account; }
    bool isHeld() const { return m_fd >= 0; }
    const std::string &path() const { return m_path; }
    const std::string &errorText() const { return m_errorText; }
    const std::string &holder() const { return m_holder; }

private:
    int m_fd = -1;
    uid_t m_account = 0;
    std::string m_path;
    std::string m_errorText;
    std::string m_holder;
};

} // namespace kestravon
