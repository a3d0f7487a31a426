#pragma once

#include "model/logentry.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace kestravon {

// A piece of one device's rows of an event or history table, in the table's order (time, then
// event code): the rows from fromMs to toMs, both included, that come after the row
// (afterMs, afterEvent) when `after` is set, at most count of them. Reading a long table page
// by page keeps only one page in memory.
struct LogPage
{
    std::int64_t fromMs = 0;
    std::int64_t toMs = std::numeric_limits<std::int64_t>::max();
    bool after = false;
    std::int64_t afterMs = 0;
    std::int32_t afterEvent = 0;
    std::int32_t count = 1000;

    // The page's rows of a whole list in the table's order, for a source that has no pages of
    // its own. A time counts by its whole second, as the tables keep it.
    std::vector<LogEntry> of(const std::vector<LogEntry> &rows) const;
};

} // namespace kestravon
