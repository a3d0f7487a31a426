#include "filedescriptor.h"

#include <unistd.h>

#include <utility>

namespace qel {

FileDescriptor::FileDescriptor(int fd) noexcept
    : m_fd(fd < 0 ? -1 : fd)
{ }

FileDescriptor::FileDescriptor(FileDescriptor &&other) noexcept
    : m_fd(other.release())
{ }

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    reset();
}

void FileDescriptor::reset(int fd) noexcept
{
    const int old = std::exchange(m_fd, fd < 0 ? -1 : fd);
    // Linux releases the number even when close reports an error: it is never retried.
    if (old >= 0 && old != m_fd)
        ::close(old);
}

int FileDescriptor::release() noexcept
{
    return std::exchange(m_fd, -1);
}

} // namespace qel
