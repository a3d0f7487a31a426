#pragma once

#include "filedescriptor.h"
#include "object.h"

#include <memory>
#include <mutex>
#include <sys/types.h>

namespace qel {

// A child process started by System::exec or System::execAsUser. Copies share one child.
// The exit status is collected once and kept, so the child can be waited on again. When the last
// copy goes away before the exit was collected, a reaper thread collects it: a started process
// never stays behind as a zombie.
class ProcessHandle : public Object
{
public:
    ProcessHandle() = default;
    // Takes over the child with this pid; pidfd may be -1 where the kernel gives none.
    ProcessHandle(pid_t pid, int pidfd);

    bool isValid() const { return static_cast<bool>(m_child); }
    explicit operator bool() const { return isValid(); }
    // 0 for an empty handle.
    pid_t pid() const;
    // -1 for an empty handle or where the kernel gives no process descriptors.
    int pidfd() const;
    // Collects the exit without blocking: true once the program has ended, with its exit code
    // (128 + signal for a killed program) in exitCode. Returns false with errno set when the
    // status cannot be read.
    bool poll(int &exitCode, bool &ended) const;
    std::string toString() const override;

private:
    struct Child
    {
        pid_t pid = 0;
        FileDescriptor pidfd;
        std::mutex mutex;
        bool ended = false;
        int exitCode = 0;
        ~Child();
    };
    std::shared_ptr<Child> m_child;
};

} // namespace qel
