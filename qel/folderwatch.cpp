#include "folderwatch.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace qel {

namespace {

// Entries that appear, vanish or are renamed, and the folder itself going away.
constexpr std::uint32_t EntryEvents
    = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Files written and closed, and touches (the emulated units' file is compared by its times).
// Plain writes are left out: a database kept open in a watched folder would wake the watcher
// on every one. Only for named entries: every process that writes to /dev/null closes it.
constexpr std::uint32_t ContentEvents = IN_CLOSE_WRITE | IN_ATTRIB;

} // namespace

FolderWatch::FolderWatch()
    : m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    , m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{ }

bool FolderWatch::isValid() const
{
    return m_inotify.isValid() && m_wake.isValid();
}

bool FolderWatch::watch(const std::string &folder, const std::set<std::string> &names)
{
    if (!isValid())
        return false;
    const std::uint32_t events = names.empty() ? EntryEvents : EntryEvents | ContentEvents;
    const int wd = ::inotify_add_watch(m_inotify.get(), folder.c_str(), events | IN_ONLYDIR);
    if (wd < 0)
        return false;
    m_folders[wd] = { folder, names };
    return true;
}

FolderWatch::Result FolderWatch::wait(int timeoutMs)
{
    pollfd fds[] = { { m_wake.get(), POLLIN, 0 }, { m_inotify.get(), POLLIN, 0 } };
    int ready = ::poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs);
    if (ready < 0 && errno == EINTR)
        return Woken; // the caller looks at its state again, as after a wake
    if (ready <= 0)
        return TimedOut;
    bool woken = false;
    if (fds[0].revents) {
        std::uint64_t count = 0;
        woken = ::read(m_wake.get(), &count, sizeof count) == sizeof count;
    }
    const bool changed = fds[1].revents && readEvents();
    return changed ? Changed : woken ? Woken : TimedOut;
}

void FolderWatch::wake()
{
    const std::uint64_t one = 1;
    if (m_wake.isValid())
        (void)!::write(m_wake.get(), &one, sizeof one);
}

bool FolderWatch::readEvents()
{
    bool changed = false;
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t size = ::read(m_inotify.get(), buffer, sizeof buffer);
        if (size <= 0)
            return changed;
        for (ssize_t at = 0; at < size;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                changed = true; // events were lost: anything may have changed
                continue;
            }
            const auto folder = m_folders.find(event->wd);
            if (folder == m_folders.end())
                continue;
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                changed = true;
                if (event->mask & IN_IGNORED)
                    m_folders.erase(folder);
                continue;
            }
            const std::set<std::string> &names = folder->second.names;
            if (names.empty() || (event->len > 0 && names.count(event->name) > 0))
                changed = true;
        }
    }
}

} // namespace qel
