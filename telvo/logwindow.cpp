#include "logwindow.h"

#include "qel/application.h"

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

void LogWindow::load(const std::vector<LogEntry> &rows)
{
    m_rows.assign(rows.begin(), rows.end());
}

void LogWindow::add(const LogEntry &row)
{
    const LogEntry entry = stored(row);
    // Rows arrive in time order: the place is at or near the end.
    m_rows.insert(std::upper_bound(m_rows.begin(), m_rows.end(), entry, before), entry);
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
