#pragma once

#include "filedescriptor.h"

#include <map>
#include <set>
#include <string>

namespace qel {

// Tells a thread that waits when entries of watched folders appear, vanish or are renamed, or
// when watched files are rewritten or touched (inotify), or when another thread wakes it. A thread
// that follows a few files and device nodes this way sleeps until something happens instead of
// looking again and again. One thread waits; watch() and wait() belong to it, wake() may come from
// any thread.
class FolderWatch
{
public:
    enum Result { TimedOut, Woken, Changed };

    FolderWatch();
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    // False when the system gave no watch (descriptors or watches used up): the owner then
    // looks at its own pace.
    bool isValid() const;
    // Watches the entries of folder that appear, vanish or are renamed; when names are given,
    // only those entries, and also when they are rewritten or touched. A folder watched before
    // keeps its watch and takes the new names; one that was gone and is back is watched anew.
    // False when the folder cannot be watched (it is not there).
    bool watch(const std::string &folder, const std::set<std::string> &names = {});
    // Blocks until a watched entry changed, wake() was called or timeoutMs passed (negative:
    // no limit); whatever else was pending is taken with it. A watched folder that goes away
    // counts as a change (watch it again to follow it).
    Result wait(int timeoutMs);
    // Ends the current or the next wait() with Woken.
    void wake();

private:
    // Reads the pending events; true when one concerns a watched entry.
    bool readEvents();

    struct Folder
    {
        std::string path;
        std::set<std::string> names;
    };

    FileDescriptor m_inotify;
    FileDescriptor m_wake;
    std::map<int, Folder> m_folders; // by watch descriptor
};

} // namespace qel
