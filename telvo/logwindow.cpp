/*
 * Keeps rows sorted by time and event code, each first passed through stored(), so that binary
 * search finds a row whatever milliseconds it arrived with. merged() uses the same order to lay
 * such rows into a page read from the table.
 */
#include "logwindow.h"

#include <algorithm>

namespace kestravon {

namespace {

long long seconds(long long ms)
{
    return ms / 1000;
}

bool before(const LogEntry &a, const LogEntry &b)
{
    if (a.dateTime != b.dateTime)
        return a.dateTime < b.dateTime;
    return a.event < b.event;
}

} // namespace

void LogWindow::add(const LogEntry &row)
{
    // Reduced before the search because the order compares full times: 12345 ms becomes 12000.
    // Rows of equal time and event are kept, the newer one after the older.
    const LogEntry entry = stored(row);
    // Rows arrive in time order: the place is at or near the end.
    m_rows.insert(std::upper_bound(m_rows.begin(), m_rows.end(), entry, before), entry);
}

bool LogWindow::remove(const LogEntry &row)
{
    const LogEntry entry = stored(row);
    const auto found = std::lower_bound(m_rows.begin(), m_rows.end(), entry, before);
    // lower_bound gives the first row not before the entry; if the entry sorts before that row, no
    // equal one exists.
    if (found == m_rows.end() || before(entry, *found))
        return false;
    m_rows.erase(found);
    return true;
}

void LogWindow::dropUpTo(long long cutoffMs)
{
    const long long cutoff = seconds(cutoffMs);
    while (!m_rows.empty() && seconds(m_rows.front().dateTime) <= cutoff)
        m_rows.pop_front();
}

std::vector<LogEntry> LogWindow::rows() const
{
    return std::vector<LogEntry>(m_rows.begin(), m_rows.end());
}

std::size_t LogWindow::size() const
{
    return m_rows.size();
}

std::vector<LogEntry> LogWindow::merged(std::vector<LogEntry> read,
                                        const std::vector<LogEntry> &unsaved, const LogPage &page)
{
    for (const LogEntry &row : page.of(unsaved)) {
        const auto place = std::lower_bound(read.begin(), read.end(), row, before);
        // Inserted only when read holds no row of that time and event. The search needs read in
        // ascending order.
        if (place == read.end() || before(row, *place))
            read.insert(place, row);
    }
    // A negative count becomes 0 here; converted directly it would turn into a huge size and trim
    // nothing.
    const std::size_t count = static_cast<std::size_t>(std::max(page.count, 0));
    if (read.size() > count)
        read.resize(count);
    return read;
}

LogEntry LogWindow::stored(const LogEntry &row)
{
    LogEntry entry(row);
    entry.dateTime = seconds(row.dateTime) * 1000;
    // The tables keep neither the line sensitivity, the power-look values nor the in-shutdown
    // bit: they read back as their defaults.
    const DeviceVars defaults;
    entry.vars.lineSense = defaults.lineSense;
    entry.vars.tPowerLo = defaults.tPowerLo;
    entry.vars.pPowerLo = defaults.pPowerLo;
    entry.flags.inShutdown = false;
    return entry;
}

} // namespace kestravon
