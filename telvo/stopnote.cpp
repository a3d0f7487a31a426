#include "stopnote.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace kestravon {

namespace {

// The file, opened for reading and writing (made readable by its owner only); -1 on failure.
int openNote(const std::string &path, bool create)
{
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
}

// The whole room written: the text, then zeros.
bool fill(int fd, const std::string &text, long room)
{
    std::string block(text.substr(0, static_cast<std::size_t>(room)));
    block.resize(static_cast<std::size_t>(room), '\0');
    return ::pwrite(fd, block.data(), block.size(), 0) == static_cast<ssize_t>(block.size())
        && ::fdatasync(fd) == 0;
}

} // namespace

StopNote::StopNote(const std::string &path, long room)
    : m_path(path)
    , m_room(room)
{ }

void StopNote::setPath(const std::string &path)
{
    m_path = path;
}

std::string StopNote::take()
{
    return readOut(true);
}

std::string StopNote::read()
{
    return readOut(false);
}

std::string StopNote::readOut(bool empty)
{
    if (m_path.empty())
        return std::string();
    const int fd = openNote(m_path, true);
    if (fd < 0)
        return std::string();
    std::string text(static_cast<std::size_t>(m_room), '\0');
    const ssize_t got = ::pread(fd, &text[0], text.size(), 0);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    // The room is taken now, while there is some: a stop on a full disk writes into it.
    if (::posix_fallocate(fd, 0, m_room) == 0 && empty)
        fill(fd, std::string(), m_room);
    ::close(fd);
    return text;
}

bool StopNote::leave(const std::string &text)
{
    if (m_path.empty())
        return false;
    const int fd = openNote(m_path, true);
    if (fd < 0)
        return false;
    const bool written = fill(fd, text, m_room);
    ::close(fd);
    return written;
}

} // namespace kestravon
