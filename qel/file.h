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

    static bool setCurrentDir(const char *path);
    static bool setCurrentDir(const std::string &path);
    // With a trailing separator.
    static std::string currentDir();
};

} // namespace qel
