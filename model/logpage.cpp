/*
 * Picks one page out of a full list of rows by comparing whole seconds, stopping once the page is
 * full.
 */
#include "model/logpage.h"

#include <algorithm>

namespace kestravon {

std::vector<LogEntry> LogPage::of(const std::vector<LogEntry> &rows) const
{
    const auto second = [](std::int64_t ms) {
        // Division truncates toward zero, so negative times are shifted to round down: -1 ms
        // belongs to second -1, not 0.
        return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    };
    // The lower bound rounds up: from 1500 ms, the page starts at second 2, leaving out a row at
    // 1400 ms.
    const std::int64_t first = fromMs <= 0 ? 0 : (fromMs + 999) / 1000;
    const std::int64_t last = second(toMs);
    const std::int64_t afterSecond = second(afterMs);
    std::vector<LogEntry> page;
    for (const LogEntry &row : rows) {
        if (page.size() >= static_cast<std::size_t>(std::max(count, 0)))
            break;
        const std::int64_t at = second(row.dateTime);
        if (at < first || at > last)
            continue;
        // Rows sharing the marker's second are told apart by event code, and the marker row itself
        // is skipped.
        if (after && (at < afterSecond || (at == afterSecond && row.event <= afterEvent)))
            continue;
        page.push_back(row);
    }
    return page;
}

} // namespace kestravon
