#pragma once

#include <string>

namespace kestravon {

// Keeps a second instance of a program from running: an exclusive flock on a lock file, held
// until release or the end of the process (the kernel drops it however the process ends).
class InstanceLock
{
public:
    enum class Result { Acquired, Held, Failed };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Held: another process holds the lock. Failed: the file could not be opened or locked;
    // errorText() says why.
    Result acquire(const std::string &path);
    void release();
    bool isHeld() const { return m_fd >= 0; }
    const std::string &path() const { return m_path; }
    const std::string &errorText() const { return m_errorText; }

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_errorText;
};

} // namespace kestravon
