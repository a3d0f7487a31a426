/*
 * Opens a way for one account in two passes. The first resolves each path and climbs from it to
 * the root, noting every folder the account cannot search and the entry in it that leads on. The
 * second covers each noted folder with a tmpfs and binds those entries back in. Mounts made before
 * a failing step stay.
 */
#include "openway.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <utility>

namespace testsupport {

namespace {

// One class decides, as in the kernel: with mode 0701 a matching group is refused, though others
// may pass.
bool searchable(const struct stat &info, uid_t uid, gid_t gid)
{
    if (info.st_uid == uid)
        return info.st_mode & S_IXUSR;
    if (info.st_gid == gid)
        return info.st_mode & S_IXGRP;
    return info.st_mode & S_IXOTH;
}

} // namespace

std::string parentOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    // "/usr/lib" gives "/usr"; "/usr" and a name without a slash give "/".
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string openTheWay(std::vector<std::string> paths, uid_t uid, gid_t gid)
{
    std::map<std::string, std::set<std::string>> closed; // folder -> entries on the way
    // By index, since the body appends link paths to the vector, which would invalidate iterators.
    for (size_t i = 0; i < paths.size(); ++i) {
        char *real = ::realpath(paths[i].c_str(), nullptr);
        if (!real)
            continue;
        const std::string path = real;
        std::free(real);
        // The links of an installation (a library of the build) lead elsewhere.
        struct stat info
        {
        };
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            if (DIR *folder = ::opendir(path.c_str())) {
                while (const dirent *entry = ::readdir(folder)) {
                    if (entry->d_type == DT_LNK)
                        paths.push_back(path + "/" + entry->d_name);
                }
                ::closedir(folder);
            }
        }
        // For /a/b/c this tests /a/b (entry c), /a (entry b), then / (entry a).
        for (std::string child = path; child != "/"; child = parentOf(child)) {
            const std::string folder = parentOf(child);
            if (::stat(folder.c_str(), &info) == 0 && !searchable(info, uid, gid))
                closed[folder].insert(child.substr(child.rfind('/') + 1));
        }
    }
    // Outer folders first: an inner one is reached through the outer one's new view.
    for (const auto &[folder, entries] : closed) {
        std::vector<std::pair<std::string, int>> kept;
        for (const std::string &name : entries) {
            // Held before the mount, which hides the entries from lookup by path.
            const int fd = ::open((folder + "/" + name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return "open " + folder + "/" + name;
            kept.emplace_back(name, fd);
        }
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            return "a way through " + folder;
        for (const auto &[name, fd] : kept) {
            struct stat info
            {
            };
            ::fstat(fd, &info);
            const std::string point = folder + "/" + name;
            // A bind mount needs a target of its source's kind, a folder or a file.
            if (S_ISDIR(info.st_mode))
                ::mkdir(point.c_str(), 0755);
            else
                ::close(::open(point.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            // This link still reaches the entry beneath the tmpfs.
            const std::string source = "/proc/self/fd/" + std::to_string(fd);
            if (::mount(source.c_str(), point.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                return "the way to " + point;
            ::close(fd);
        }
    }
    return std::string();
}

} // namespace testsupport
