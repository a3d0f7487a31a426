#pragma once

#include "loggerconfig.h"
#include "object.h"

#include <atomic>
#include <cstddef>
#include <mutex>

namespace qel {

// Formats and writes the lines of one logger.
class LoggerWriter : public Object
{
public:
    // Rotated files kept of each log file; older ones are deleted at the next rotation.
    static constexpr std::size_t RotatedFilesKept = 5;

    explicit LoggerWriter(const LoggerConfig &config);

    LoggerWriter(const LoggerWriter &) = delete;
    LoggerWriter &operator=(const LoggerWriter &) = delete;

    // Level, output and file name; the writer keeps its own name.
    void setConfig(const LoggerConfig &config);
    LoggerConfig getConfig() const;
    // Whether a line of the level would be written anywhere.
    bool writes(int level) const;

    // Filters by level and output, then writes each non-blank line of the text.
    void write(int level, const char *text);
    void writeConsole(int level, const char *line);
    // Appends one line, rotating the file first once it has reached 1 MiB (and deleting all but
    // the newest RotatedFilesKept rotated files of that log). Several threads, and
    // several libraries of one process, may write one file: each line is whole and a full file
    // is rotated once.
    void writeFile(int level, const char *line);

private:
    static int lowestWritten(const LoggerConfig &config);

    mutable std::mutex m_configMutex; // the host may reconfigure while other threads write
    LoggerConfig m_config;
    // The lowest level written anywhere, as the configuration says; read without the lock, so
    // that a line not written costs threads nothing when they meet.
    std::atomic<int> m_lowestWritten;
};

} // namespace qel
