#pragma once

#include "object.h"

#include <string>

namespace qel {

// Path and file helpers. The native separator is "/"; the text helpers also take "\" as a path
// separator, and ":" and ";" as part separators, so paths written for other systems still split.
class File : public Object
{
public:
    static char separator();

    // A null or empty path gives the separator alone; only the given separator counts as present.
    static std::string addTrailingSeparator(const char *path, char separator);
    static std::string addTrailingSeparator(const std::string &path, char separator);
    static std::string addTrailingSeparator(const char *path);
    static std::string addTrailingSeparator(const std::string &path);
    // Drops one trailing "/" or "\".
    static std::string removeTrailingSeparator(const char *path);
    static std::string removeTrailingSeparator(const std::string &path);

    // The directory part with its trailing separator; "./" for a bare file name.
    static std::string directory(const char *path);
    static std::string directory(const std::string &path);
    static std::string fileName(const char *path);
    static std::string fileName(const std::string &path);
    // Without the dot; "" when the file name has none.
    static std::string extension(const char *path);
    static std::string extension(const std::string &path);

    // true for an existing file that is not a directory. A missing file or folder gives false;
    // any other failure (no permission to look, a symlink loop) throws SystemException.
    static bool exists(const char *path);
    static bool exists(const std::string &path);

    // Whether code and settings may be taken from the path by a program that runs as root:
    // the file or folder and every folder above it up to "/" (symbolic links followed, each
    // link too) belong to root or to the effective user, and none is writable by group or
    // others. A folder above with the sticky bit set may be writable by others, since then
    // nobody else can replace what lies in it. A path that does not exist is trusted when the
    // last folder that does exists is trusted and nobody else can write to it: only trusted
    // users can create the rest. When not trusted, reason (if given) says why, such as "its
    // folder "/home/ana" belongs to another user" or "it is writable by others than its owner".
    static bool isTrusted(const char *path, std::string *reason = nullptr);
    static bool isTrusted(const std::string &path, std::string *reason = nullptr);

    static bool setCurrentDir(const char *path);
    static bool setCurrentDir(const std::string &path);
    // With a trailing separator.
    static std::string currentDir();
};

} // namespace qel
