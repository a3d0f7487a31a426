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

namespace {

// What the file holds, up to a size no owner text reaches.
std::string contents(int fd)
{
    char buffer[4096];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

void write(int fd, const std::string &text)
{
    if (::ftruncate(fd, 0) != 0)
        return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n
            = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the lock holds all the same; only the next one's message is poorer
        done += static_cast<size_t>(n);
    }
}

} // namespace

InstanceLock::Result InstanceLock::acquire(const std::string &path, const std::string &owner)
{
    release();
    m_errorText.clear();
    m_holder.clear();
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
        if (error == EWOULDBLOCK)
            m_holder = contents(fd);
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Result::Held;
        m_errorText = "Cannot lock \"" + path + "\": " + qel::System::errorText(error);
        return Result::Failed;
    }
    write(fd, owner);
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
