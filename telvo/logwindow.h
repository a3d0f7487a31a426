#pragma once

#include "model/logentry.h"
#include "model/logpage.h"

#include <deque>
#include <vector>

namespace kestravon {

// One device's rows of an event or history table that its readers cannot see yet (those of the
// open transaction), kept as the table will give them back (ascending time and event code,
// whole seconds, only the columns the table keeps). A new row is added and expired rows
// dropped.
class LogWindow
{
public:
    // The row as the table stores it, at its place.
    void add(const LogEntry &row);
    // Removes one row of the row's time and event; false when there is none.
    bool remove(const LogEntry &row);
    // Drops the rows of cutoffMs and before, compared in whole seconds like the table's delete.
    void dropUpTo(long long cutoffMs);
    std::vector<LogEntry> rows() const;
    std::size_t size() const;

    // The entry as the table gives it back.
    static LogEntry stored(const LogEntry &row);
    // The page as the table gave it (read) with the page's rows of a copy (unsaved, as rows()
    // gave them) at their places. A row committed and not yet taken from its copy is in both:
    // it comes once, as the table has it.
    static std::vector<LogEntry> merged(std::vector<LogEntry> read,
                                        const std::vector<LogEntry> &unsaved, const LogPage &page);

private:
    std::deque<LogEntry> m_rows;
};

} // namespace kestravon
