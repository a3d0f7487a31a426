#include "instancelock.h"

#include "qel/application.h"
#include "qel/system.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestravon {

InstanceLock::~InstanceLock()
{
    release();
}

InstanceLock::Result InstanceLock::acquire(const std::string &path)
{
    release();
    m_errorText.clear();
    // No link is followed: the program may run as root in a folder others can look into.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        m_errorText = "Cannot open the lock file \"" + path + "\": " + qel::System::lastErrorText();
        return Result::Failed;
    }
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) { }
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Result::Held;
        m_errorText = "Cannot lock \"" + path + "\": " + qel::System::errorText(error);
        return Result::Failed;
    }
    m_fd = fd;
    m_path = path;
    return Result::Acquired;
}

void InstanceLock::release()
{
    if (m_fd < 0)
        return;
    // The file stays: removing it would let a starting instance lock a new file while another
    // still holds the old one.
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

} // namespace kestravon
