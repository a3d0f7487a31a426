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
    const auto ours = [&](uid_t owner) {
        return owner == self || (self == 0 && m_account != 0 && owner == m_account);
    };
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
    if ((info.st_uid != 0 && !ours(info.st_uid)) || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(dir);
        m_errorText = "The lock folder \"" + folder
            + "\" may be written by another account than root and this program's: the lock "
              "is not taken there.";
        return Result::Failed;
    }
    // A file this account did not make as it makes it (an older release's, readable by all, or
    // another account's) may be open elsewhere, and a lock held on such a descriptor would keep
    // every start out: it is renamed aside, never reused, and a new one made. One stale copy
    // is kept at most, for whoever wants to see who made it.
    const std::string stale = name + ".stale";
    for (int attempt = 0; attempt < 3; ++attempt) {
        // No link is followed: the program may run as root in a folder others can look into.
        const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        const int error = errno;
        if (fd < 0 && error != ELOOP && error != EISDIR && error != ENXIO && error != EACCES) {
            ::close(dir);
            m_errorText
                = "Cannot open the lock file \"" + path + "\": " + qel::System::errorText(error);
            return Result::Failed;
        }
        bool sound = false;
        if (fd >= 0 && ::fstat(fd, &info) == 0)
            sound = S_ISREG(info.st_mode) && ours(info.st_uid) && (info.st_mode & 07777) == 0600;
        // What the name holds now: another start may have renamed the file aside, or put a sound
        // one in its place, since it was opened.
        const auto named = [&] {
            struct stat there
            {
            };
            return ::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0
                && (fd < 0 || (there.st_dev == info.st_dev && there.st_ino == info.st_ino));
        };
        if (!sound) {
            if (fd >= 0)
                ::close(fd);
            if (named() && ::renameat(dir, name.c_str(), dir, stale.c_str()) != 0
                && errno != ENOENT) {
                const int renameError = errno;
                ::close(dir);
                m_errorText = "The lock file \"" + path
                    + "\" is not this program's own (another account's, or open to others) and "
                      "cannot be renamed aside: "
                    + qel::System::errorText(renameError) + ". Remove it.";
                return Result::Failed;
            }
            continue;
        }
        int rc;
        while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) { }
        if (rc != 0) {
            const int lockError = errno;
            if (lockError == EWOULDBLOCK)
                m_holder = contents(fd);
            ::close(fd);
            ::close(dir);
            if (lockError == EWOULDBLOCK)
                return Result::Held;
            m_errorText = "Cannot lock \"" + path + "\": " + qel::System::errorText(lockError);
            return Result::Failed;
        }
        // Locked, but only a file that the name still holds keeps the next start out.
        if (!named()) {
            ::close(fd);
            continue;
        }
        ::close(dir);
        write(fd, owner);
        m_fd = fd;
        m_path = path;
        return Result::Acquired;
    }
    ::close(dir);
    m_errorText = "Cannot take the lock file \"" + path + "\": it is replaced as it is made.";
    return Result::Failed;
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
