#pragma once

#include "model/logentry.h"

#include <deque>
#include <vector>

namespace kestravon {

// The in-memory copy of one device's rows of an event or history table, kept as the table
// would give them back (ascending time and event code, whole seconds, only the columns the
// table keeps), so the operations that return logs never read the database. A new row is added
// and expired rows dropped; the table is read only once, when the copy is loaded.
class LogWindow
{
public:
    void load(const std::vector<LogEntry> &rows);
    // The row as the table stores it, at its place.
    void add(const LogEntry &row);
    // Drops the rows of cutoffMs and before, compared in whole seconds like the table's delete.
    void dropUpTo(long long cutoffMs);
    std::vector<LogEntry> rows() const;
    std::size_t size() const;

    // The entry as the table gives it back.
    static LogEntry stored(const LogEntry &row);

private:
    std::deque<LogEntry> m_rows;
};

} // namespace kestravon
