#include "loggerwriter.h"

#include "filedescriptor.h"
#include "logger.h"
#include "string.h"

#include <QDateTime>
#include <QLocale>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace qel {

namespace {

constexpr off_t RotationSize = 0xFFFFF; // a file larger than this is rotated before the write

// Qt 5 writes date texts in the digits of the user's locale; stamps and rotated names are read
// by tools and scripts, so they are written in the C locale on every machine.
std::string stamp(const QDateTime &time, const char *format)
{
    return QLocale::c().toString(time, QString::fromLatin1(format)).toStdString();
}

std::string formatLine(int level, const std::string &name, const char *line)
{
    return "[" + stamp(QDateTime::currentDateTime(), "dd-MM-yyyy hh:mm:ss.zzz") + "] ["
        + Logger::levelToString(level) + "] {" + name + "} " + line + "\n";
}

// The threads of this library that write one file take turns, so a rotation and the
// "Previous log" line that opens the new file are never overtaken by another thread's line.
std::mutex &fileMutex(const std::string &path)
{
    // Never destroyed: threads may still log while the process ends.
    static auto *registryMutex = new std::mutex;
    static auto *mutexes = new std::map<std::string, std::unique_ptr<std::mutex>>;
    std::lock_guard<std::mutex> guard(*registryMutex);
    std::unique_ptr<std::mutex> &mutex = (*mutexes)[path];
    if (!mutex)
        mutex = std::make_unique<std::mutex>();
    return *mutex;
}

// Opens the file for appending and takes its lock. Other libraries of the process and other
// processes take the same lock (flock belongs to the open file), so the size check, the rename
// and the write are one step for all of them. When the path was renamed while this call waited
// for the lock, the file it holds is a rotated one: it opens the path again.
FileDescriptor openLocked(const std::string &path)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
        if (!fd)
            return fd;
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return FileDescriptor();
        }
        struct stat held, named;
        if (::fstat(fd.get(), &held) == 0 && ::stat(path.c_str(), &named) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return fd;
    }
    return FileDescriptor();
}

// Moves the full file at path to the rotated name and puts a new file, locked, in its place.
// Never replaces: a file rotated earlier in the same second keeps its name and the line goes
// into the full file. The new file takes the name in one step, so a writer of another library
// or process that arrives meanwhile finds either the full file (and waits for its lock) or the
// new one, and the line naming the rotated file comes first in it.
bool rotate(const std::string &path, const std::string &rotated, FileDescriptor &fd)
{
    static std::atomic<unsigned> counter { 0 };
    if (::link(path.c_str(), rotated.c_str()) == 0) {
        const std::string fresh
            = path + ".new." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        FileDescriptor freshFd(
            ::open(fresh.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (freshFd && ::flock(freshFd.get(), LOCK_EX) == 0
            && ::rename(fresh.c_str(), path.c_str()) == 0) {
            fd = std::move(freshFd);
            return true;
        }
        if (freshFd)
            ::unlink(fresh.c_str());
        ::unlink(path.c_str()); // the full file keeps its rotated name
    } else if (errno == EEXIST
               || ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, rotated.c_str(), RENAME_NOREPLACE)
                   != 0) {
        return false; // rotated earlier in this second, or the file cannot be moved
    }
    // The name is free now (a file system without hard links ends up here too).
    fd = openLocked(path);
    return true;
}

// The rotated files of one log are named <base>_dd_MM_yy__hh_mm_ss.log; the key orders them
// by that time (yy MM dd hh mm ss), empty for a name of another shape.
std::string rotationKey(const std::string &name, const std::string &base)
{
    static const char shape[] = "_00_00_00__00_00_00.log";
    const std::size_t length = sizeof shape - 1;
    if (name.size() != base.size() + length || name.compare(0, base.size(), base) != 0)
        return std::string();
    const std::string tail = name.substr(base.size());
    for (std::size_t i = 0; i < length; ++i) {
        const bool digit = shape[i] == '0';
        if (digit ? !std::isdigit(static_cast<unsigned char>(tail[i])) : tail[i] != shape[i])
            return std::string();
    }
    return tail.substr(7, 2) + tail.substr(4, 2) + tail.substr(1, 2) + tail.substr(11, 2)
        + tail.substr(14, 2) + tail.substr(17, 2);
}

// Keeps the newest rotated files of the log at path, so that months of logging cannot fill the
// disk. Other shapes of name in the folder are never touched.
void removeOldRotations(const std::string &path, const std::string &rotatedBase)
{
    const std::size_t slash = rotatedBase.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : rotatedBase.substr(0, slash + 1);
    const std::string base
        = slash == std::string::npos ? rotatedBase : rotatedBase.substr(slash + 1);
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::pair<std::string, std::string>> found; // key, name
    while (const dirent *entry = ::readdir(dir)) {
        const std::string key = rotationKey(entry->d_name, base);
        if (!key.empty())
            found.emplace_back(key, entry->d_name);
    }
    ::closedir(dir);
    if (found.size() <= LoggerWriter::RotatedFilesKept)
        return;
    std::sort(found.begin(), found.end());
    found.resize(found.size() - LoggerWriter::RotatedFilesKept);
    const std::string prefix = slash == std::string::npos ? std::string() : folder;
    for (const auto &old : found) {
        if (prefix + old.second != path)
            ::unlink((prefix + old.second).c_str());
    }
}

bool writeAll(int fd, const std::string &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// The path without the extension of its file name; a '.' in a folder name is not one.
std::string baseName(const std::string &path)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

} // namespace

LoggerWriter::LoggerWriter(const LoggerConfig &config)
    : m_config(config)
    , m_lowestWritten(lowestWritten(config))
{ }

int LoggerWriter::lowestWritten(const LoggerConfig &config)
{
    const int output = config.output;
    const bool anywhere = output == Logger::OutputConsole || output == Logger::OutputFile
        || output == Logger::OutputBoth;
    return anywhere ? config.level : std::numeric_limits<int>::max();
}

void LoggerWriter::setConfig(const LoggerConfig &config)
{
    std::lock_guard<std::mutex> guard(m_configMutex);
    m_config.level = config.level;
    m_config.output = config.output;
    m_config.filename = config.filename;
    m_lowestWritten = lowestWritten(m_config);
}

LoggerConfig LoggerWriter::getConfig() const
{
    std::lock_guard<std::mutex> guard(m_configMutex);
    return m_config;
}

bool LoggerWriter::writes(int level) const
{
    return level >= m_lowestWritten;
}

void LoggerWriter::write(int level, const char *text)
{
    if (!writes(level))
        return;
    int output;
    {
        std::lock_guard<std::mutex> guard(m_configMutex);
        if (level < m_config.level)
            return;
        output = m_config.output;
    }
    const bool console = output == Logger::OutputConsole || output == Logger::OutputBoth;
    const bool file = output == Logger::OutputFile || output == Logger::OutputBoth;
    if (!console && !file)
        return;
    for (const std::string &piece : String::split(text ? text : "", '\n')) {
        const std::string line = String::trim(piece);
        if (line.empty())
            continue;
        if (console)
            writeConsole(level, line.c_str());
        if (file)
            writeFile(level, line.c_str());
    }
}

void LoggerWriter::writeConsole(int level, const char *line)
{
    const std::string text = formatLine(level, getConfig().name, line ? line : "");
    // One call per line: stdio locks the stream, so lines of several threads stay whole.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void LoggerWriter::writeFile(int level, const char *line)
{
    const LoggerConfig config = getConfig();
    const std::string &path = config.filename;
    if (path.empty())
        return;

    std::lock_guard<std::mutex> guard(fileMutex(path));
    FileDescriptor fd = openLocked(path);
    if (!fd)
        return;

    std::string rotated;
    struct stat info;
    if (::fstat(fd.get(), &info) == 0 && info.st_size > RotationSize) {
        const QDateTime now = QDateTime::currentDateTime();
        const std::string name = baseName(path) + "_" + stamp(now, "dd_MM_yy") + "__"
            + stamp(now, "hh_mm_ss") + ".log";
        if (rotate(path, name, fd)) {
            rotated = name;
            removeOldRotations(path, baseName(path));
            if (!fd)
                return;
        }
    }

    const std::string time = stamp(QDateTime::currentDateTime(), "dd-MM-yyyy hh:mm:ss.zzz");
    std::string data;
    if (!rotated.empty())
        data = time + " - Previous log " + rotated + "\n";
    data += "[" + time + "] [" + Logger::levelToString(level) + "] {" + config.name + "} "
        + (line ? line : "") + "\n";
    writeAll(fd.get(), data);
}

} // namespace qel
