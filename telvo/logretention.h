#pragma once

#include "model/telvologconfig.h"

#include <cstdint>

namespace kestravon {

// How long the event and history tables keep their rows, from the "log" section of telvo.cfg.
// Each value is clamped to the largest the agent counts, a hundred years, and that largest value
// means that the table keeps every row: a larger one never wraps into a time in the future.
class LogRetention
{
public:
    // The four tables, in the order of the settings.
    enum Table { Hour, Day, Month, Event, TableCount };

    static constexpr std::uint32_t KeepHours = 876000;
    static constexpr std::uint32_t KeepDays = 36500;
    static constexpr std::uint32_t KeepMonths = 1200;

    explicit LogRetention(const TelvoLogConfig &config);

    // The value of the table as the agent takes it.
    std::uint32_t value(Table table) const;
    bool keepsEverything(Table table) const;
    // The time, in ms, up to which the table's rows have expired at now; 0 when none has.
    long long cutoff(Table table, long long now) const;
    // How long the table's expired rows may stay in the file at now: a tenth of its retention, at
    // most 10 minutes. Readers never see them; deleting them in batches writes the table's first
    // pages once a batch, not at every tick. Only for a table that does not keep everything.
    long long purgeDelayMs(Table table, long long now) const;
    // Units last seen at this time or before have outlived the longest retention; 0 while any
    // table keeps every row.
    long long unitCutoff(long long now) const;

private:
    std::uint32_t m_values[TableCount];
};

} // namespace kestravon
