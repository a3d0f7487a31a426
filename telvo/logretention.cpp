/*
 * Clamps the four configured retentions once, in the constructor, and derives the rest from the
 * clamped values. The purge delay and the unit cutoff both build on cutoff(), where 0 stands for
 * nothing expired.
 */
#include "logretention.h"

#include "qel/datetime.h"

#include <algorithm>

namespace kestravon {

namespace {

const std::uint32_t Largest[LogRetention::TableCount]
    = { LogRetention::KeepHours, LogRetention::KeepDays, LogRetention::KeepMonths,
        LogRetention::KeepMonths };

} // namespace

LogRetention::LogRetention(const TelvoLogConfig &config)
    : m_values { config.histHours, config.histDays, config.histMonths, config.eventMonths }
{
    for (int t = 0; t < TableCount; ++t)
        m_values[t] = std::min(m_values[t], Largest[t]);
}

std::uint32_t LogRetention::value(Table table) const
{
    return m_values[table];
}

bool LogRetention::keepsEverything(Table table) const
{
    return m_values[table] == Largest[table];
}

long long LogRetention::cutoff(Table table, long long now) const
{
    if (keepsEverything(table))
        return 0;
    // Widened to a signed type before it is negated: minus an unsigned 32-bit count would wrap to
    // a large positive one.
    const long long n = m_values[table];
    long long cutoff = 0;
    switch (table) {
    case Hour:
        cutoff = qel::DateTime::addHours(now, -n);
        break;
    case Day:
        cutoff = qel::DateTime::addDays(now, -n);
        break;
    default:
        cutoff = qel::DateTime::addMonths(now, -static_cast<int>(n));
        break;
    }
    // A cutoff before the epoch expires nothing: no row is that old.
    return std::max(cutoff, 0LL);
}

long long LogRetention::purgeDelayMs(Table table, long long now) const
{
    // One hour kept gives 6 minutes; five hours would give 30, so the cap of 10 minutes applies.
    return std::min((now - cutoff(table, now)) / 10, 10 * 60 * 1000LL);
}

long long LogRetention::unitCutoff(long long now) const
{
    long long earliest = now;
    for (int t = 0; t < TableCount; ++t) {
        const long long c = cutoff(static_cast<Table>(t), now);
        // A single table without a cutoff decides the result; otherwise the earliest cutoff, that
        // of the longest retention, wins.
        if (c == 0)
            return 0;
        earliest = std::min(earliest, c);
    }
    return earliest;
}

} // namespace kestravon
