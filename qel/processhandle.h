#pragma once

#include "object.h"

#include <memory>
#include <sys/types.h>

namespace qel {

// A child process started by System::exec or System::execAsUser. Copies share one child.
// The exit status is collected once and kept, so the child can be waited on again. When the last
// copy goes away before the child's exit was collected, a reaper collects it later: a started
// process never stays behind as a zombie.
class ProcessHandle : public Object
{
public:
    struct Child;

    ProcessHandle() = default;
    explicit ProcessHandle(std::shared_ptr<Child> child);

    bool isValid() const { return static_cast<bool>(m_child); }
    explicit operator bool() const { return isValid(); }
    // 0 for an empty handle.
    pid_t pid() const;
    std::string toString() const override;

    Child *child() const { return m_child.get(); }

private:
    std::shared_ptr<Child> m_child;
};

} // namespace qel
