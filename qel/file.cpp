/*
 * Splits and joins path texts, queries the file system and decides whether a path can be changed
 * by other users. The text helpers never touch the disk; their std::string forms hand over to the
 * const char forms. isTrusted rests on checkTrust, which keeps a queue of components still to
 * visit and a link-free path already checked, and moves entries from one to the other. A refusal
 * there comes back as a reason, whereas exists(), currentDir() and setCurrentDir() throw on system
 * errors.
 */
#include "file.h"

#include "exception.h"
#include "string.h"
#include "system.h"
#include "utf8.h"

#include <QDir>
#include <QRegExp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qel {

namespace {

const QRegExp &pathSeparators()
{
    static const QRegExp re(QStringLiteral("[\\\\/]"));
    return re;
}

const QRegExp &partSeparators()
{
    static const QRegExp re(QStringLiteral("[\\\\:;/]"));
    return re;
}

// Root's files pass as well as those of the effective user, the one whose rights the process acts
// with.
bool isTrustedOwner(uid_t owner)
{
    return owner == 0 || owner == geteuid();
}

// The group counts as others: 0644 gives false, 0664 and 0646 give true.
bool writableByOthers(mode_t mode)
{
    return (mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Puts the components of a path, without empty ones and ".", in front of the others.
void prependParts(std::deque<std::string> &parts, const std::string &path)
{
    // Collected first and inserted as one block, which keeps their order: "/a//./b" in front of
    // "c" gives a, b, c. A ".." stays, for the walk to resolve.
    std::vector<std::string> found;
    for (const std::string &part : String::split(path, '/')) {
        if (!part.empty() && part != ".")
            found.push_back(part);
    }
    parts.insert(parts.begin(), found.begin(), found.end());
}

// "/a/b" gives "/a"; "/a" and "/" both give "/", so going up never leaves the root.
std::string parentOf(const std::string &folder)
{
    const size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// Walks the path from "/" one entry at a time, following symbolic links, and checks each
// entry when it is reached: so every folder that leads to the path is checked, including the
// folders that hold the links.
bool checkTrust(const std::string &given, std::string &reason)
{
    if (given.empty()) {
        reason = "it is an empty path";
        return false;
    }
    std::deque<std::string> pending;
    prependParts(pending, given);
    // The current folder goes in front of a relative path, so its own parents are checked too.
    if (given[0] != '/') {
        try {
            prependParts(pending, File::currentDir());
        } catch (const Exception &e) {
            reason = "it cannot be checked: " + e.getMessage();
            return false;
        }
    }

    // Invariant of the walk: current is absolute, holds no links, and each entry on it was checked
    // before it was added.
    std::string current = "/";
    struct stat st;
    if (lstat("/", &st) != 0 || !isTrustedOwner(st.st_uid)
        || (writableByOthers(st.st_mode) && !(st.st_mode & S_ISVTX))) {
        reason = "the folder \"/\" is not trusted";
        return false;
    }
    // Counted over the whole walk, not per entry: lstat never follows a link, so without this
    // limit a link to itself would refill the queue for ever.
    int links = 0;
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.pop_front();
        // Cutting the text is enough here because current holds no links; on the unresolved path,
        // ".." behind a link would lead to the wrong folder.
        if (name == "..") {
            current = parentOf(current);
            continue;
        }
        const std::string next = current == "/" ? "/" + name : current + "/" + name;
        const bool last = pending.empty();
        if (lstat(next.c_str(), &st) != 0) {
            // Saved before the string work below can change errno.
            const int error = errno;
            if (error != ENOENT) {
                reason = (last ? std::string("it") : String::inDoubleQuotes(next))
                    + " cannot be checked: " + System::errorText(error);
                return false;
            }
            // Only those who can write to the last folder that exists can create the rest.
            struct stat folder;
            // A sticky folder is refused here although the walk may pass through it: anyone could
            // create the missing entry. With /tmp at mode 1777, a missing /tmp/a.conf is refused,
            // while an existing one of the user's own with mode 0600 passes.
            if (stat(current.c_str(), &folder) != 0 || writableByOthers(folder.st_mode)) {
                reason = "its folder " + String::inDoubleQuotes(current)
                    + " is writable by others than its owner";
                return false;
            }
            return true;
        }
        const bool link = S_ISLNK(st.st_mode);
        const std::string subject = link ? "the link " + String::inDoubleQuotes(next)
            : last                       ? std::string("it")
                                         : "its folder " + String::inDoubleQuotes(next);
        if (!isTrustedOwner(st.st_uid)) {
            reason = subject + " belongs to another user";
            return false;
        }
        // Handled before the mode check, since the permission bits of a link itself mean nothing
        // on Linux; its owner was checked above.
        if (link) {
            if (++links > 40) {
                reason = "it has too many levels of symbolic links";
                return false;
            }
            // Some file systems, such as /proc, report size 0 for a link, hence PATH_MAX. The
            // extra byte lets a complete target be told from a cut one.
            std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
            const ssize_t size = readlink(next.c_str(), target.data(), target.size());
            // readlink cuts silently and adds no terminator, so a completely filled buffer may
            // hold just part of the target.
            if (size < 0 || size_t(size) >= target.size()) {
                reason = subject + " cannot be read";
                return false;
            }
            const std::string text(target.data(), size_t(size));
            // The target takes the link's place ahead of what is left. A relative one goes on from
            // current, the folder that holds the link; an absolute one starts again at the root.
            prependParts(pending, text);
            if (!text.empty() && text[0] == '/')
                current = "/";
            continue;
        }
        // In a sticky folder only the owner of an entry can replace it, and the entry is
        // checked next; the path itself must not be writable by others at all.
        if (writableByOthers(st.st_mode)
            && (last || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX))) {
            reason = subject + " is writable by others than its owner";
            return false;
        }
        current = next;
    }
    // A path that ends in ".." can end on a folder that was passed as a sticky one.
    if (stat(current.c_str(), &st) != 0 || writableByOthers(st.st_mode)) {
        reason = "it is writable by others than its owner";
        return false;
    }
    return true;
}

} // namespace

char File::separator()
{
    const QChar sep = QDir::separator();
    return sep.unicode() < 0x80 ? char(sep.unicode()) : 0;
}

// A null or empty path gives the separator alone. Just the last character is compared, so one
// already there is not doubled.
std::string File::addTrailingSeparator(const char *path, char separator)
{
    if (!path || !*path)
        return std::string(1, separator);
    std::string result(path);
    if (result.back() != separator)
        result += separator;
    return result;
}

std::string File::addTrailingSeparator(const std::string &path, char separator)
{
    return addTrailingSeparator(path.c_str(), separator);
}

std::string File::addTrailingSeparator(const char *path)
{
    return addTrailingSeparator(path, separator());
}

std::string File::addTrailingSeparator(const std::string &path)
{
    return addTrailingSeparator(path.c_str(), separator());
}

// Removes one slash of either kind, not a run of them: "a//" becomes "a/", and "/" becomes empty.
std::string File::removeTrailingSeparator(const char *path)
{
    if (!path || !*path)
        return std::string();
    std::string result(path);
    if (result.back() == '/' || result.back() == '\\')
        result.pop_back();
    return result;
}

std::string File::removeTrailingSeparator(const std::string &path)
{
    return removeTrailingSeparator(path.c_str());
}

std::string File::directory(const char *path)
{
    if (!path)
        return std::string();
    const QString text = Utf8::toQString(path);
    // A bare file name lives in the current folder; a lone separator would be the root.
    if (text.indexOf(partSeparators()) < 0)
        return std::string(".") + separator();
    const int last = text.lastIndexOf(pathSeparators());
    // Keeps the kind of slash the path uses: "a\b.txt" gives "a\". For "/a.txt" the part in front
    // is empty and the separator alone is the result.
    const QChar sep = last >= 1 ? text.at(last) : QChar(separator());
    return (text.section(partSeparators(), 0, -2) + sep).toStdString();
}

std::string File::directory(const std::string &path)
{
    return directory(path.c_str());
}

std::string File::fileName(const char *path)
{
    if (!path)
        return std::string();
    // The part after the last separator, so a path that ends in a slash gives an empty name.
    return Utf8::toQString(path).section(partSeparators(), -1).toStdString();
}

std::string File::fileName(const std::string &path)
{
    return fileName(path.c_str());
}

std::string File::extension(const char *path)
{
    // The folders are cut off first, so "v1.2/readme" has no extension. "a.tar.gz" gives "gz".
    const std::string name = fileName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string File::extension(const std::string &path)
{
    return extension(path.c_str());
}

bool File::exists(const char *path)
{
    if (!path || !*path)
        return false;
    struct stat st;
    // stat follows links, so a link to nothing counts as missing. Folders give false; devices and
    // sockets give true.
    if (stat(path, &st) == 0)
        return !S_ISDIR(st.st_mode);
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG)
        return false;
    throw SystemException(std::string("Error checking if file \"") + path
                              + "\" exists: " + System::errorText(error),
                          ErrorCode::System);
}

bool File::exists(const std::string &path)
{
    return exists(path.c_str());
}

bool File::isTrusted(const char *path, std::string *reason)
{
    std::string why;
    const bool trusted = checkTrust(String::orEmpty(path), why);
    // Written on success too, so no text of an earlier refusal stays behind.
    if (reason)
        *reason = trusted ? std::string() : why;
    return trusted;
}

bool File::isTrusted(const std::string &path, std::string *reason)
{
    return isTrusted(path.c_str(), reason);
}

bool File::setCurrentDir(const char *path)
{
    // A failure always throws, so the result is never false.
    if (!path || !*path || !QDir::setCurrent(Utf8::toQString(path)))
        throw FileException("Error setting current application path", ErrorCode::File);
    return true;
}

bool File::setCurrentDir(const std::string &path)
{
    return setCurrentDir(path.c_str());
}

std::string File::currentDir()
{
    // getcwd allocates a buffer of the length the path needs.
    char *cwd = getcwd(nullptr, 0);
    if (!cwd)
        throw SystemException("Error getting current directory: " + System::lastErrorText(),
                              ErrorCode::System);
    const std::string result(cwd);
    free(cwd);
    // The result ends in a separator, so a file name can be appended directly.
    return addTrailingSeparator(result);
}

} // namespace qel
