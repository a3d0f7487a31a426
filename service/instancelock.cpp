#include "instancelock.h"

#include "qel/system.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    // Another account that could make, replace or open the file could hold the lock itself
    // and keep every later start out: the folder is written by no one else, the file belongs
    // to this program's account and no one else reads it.
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const uid_t self = ::geteuid();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info
    {
    };
    if (dir < 0 || ::fstat(dir, &info) != 0) {
        m_errorText
            = "Cannot open the lock folder \"" + folder + "\": " + qel::System::lastErrorText();
        if (dir >= 0)
            ::close(dir);
        return Result::Failed;
    }
    if ((info.st_uid != 0 && info.st_uid != self) || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(dir);
        m_errorText = "The lock folder \"" + folder
            + "\" may be written by another account than root and this program's: the lock "
              "is not taken there.";
        return Result::Failed;
    }
    // No link is followed: the program may run as root in a folder others can look into.
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    ::close(dir);
    if (fd < 0) {
        m_errorText = "Cannot open the lock file \"" + path + "\": " + qel::System::lastErrorText();
        return Result::Failed;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != self) {
        ::close(fd);
        m_errorText = "The lock file \"" + path
            + "\" belongs to another account: it could hold the lock and keep this program "
              "from starting. Remove the file.";
        return Result::Failed;
    }
    // An older release made the file readable by everyone.
    if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
        m_errorText
            = "Cannot make the lock file \"" + path + "\" private: " + qel::System::lastErrorText();
        ::close(fd);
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
