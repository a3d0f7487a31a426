#pragma once

namespace qel {

// Owns one open descriptor (file, socket, eventfd, pidfd) and closes it exactly once: when it
// is reset, replaced, or goes away. It cannot be copied, only moved, so no two owners can close
// the same number; a number the system has handed out again is never closed by mistake.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept;
    FileDescriptor(FileDescriptor &&other) noexcept;
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    ~FileDescriptor();

    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    // The descriptor, -1 when none is held.
    int get() const noexcept { return m_fd; }
    bool isValid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return isValid(); }

    // Closes the descriptor held and takes fd (-1: none).
    void reset(int fd = -1) noexcept;
    // Gives the descriptor up without closing it.
    int release() noexcept;

private:
    int m_fd = -1;
};

} // namespace qel
