#include "countdownstore.h"

#include <algorithm>

namespace kestravon {

namespace {

// The times on the boot's clock are read apart from the tick, a millisecond off at times: the
// row is the same when its wall-clock times are.
bool sameRow(const CountdownDAO::Row &a, const CountdownDAO::Row &b)
{
    return a.deadline == b.deadline && a.duration == b.duration && a.zero == b.zero
        && a.switchOff == b.switchOff && a.shown == b.shown && a.cancelled == b.cancelled;
}

} // namespace

CountdownStore::CountdownStore(CountdownDAO &table)
    : m_table(table)
{ }

void CountdownStore::load(std::uint32_t tick)
{
    clear();
    m_loaded = tick;
    for (const CountdownDAO::Row &row : m_table.selectAll())
        m_waiting[row.id].push_back(row);
}

void CountdownStore::clear()
{
    m_waiting.clear();
    m_written.clear();
    m_writes.clear();
}

void CountdownStore::forget(const std::string &id)
{
    m_waiting.erase(id);
    m_written.erase(id);
}

void CountdownStore::rewrite()
{
    m_written.clear();
    for (const auto &entry : m_waiting) {
        for (const CountdownDAO::Row &row : entry.second)
            write(false, row);
    }
}

std::vector<CountdownStore::Write> CountdownStore::takeWrites()
{
    std::vector<Write> writes;
    writes.swap(m_writes);
    return writes;
}

void CountdownStore::write(bool remove, const CountdownDAO::Row &row)
{
    m_writes.push_back({ remove, row });
}

bool CountdownStore::isWaiting(const std::string &id) const
{
    return m_waiting.count(id) != 0;
}

std::vector<CountdownDAO::Row> CountdownStore::take(const std::string &id)
{
    std::vector<CountdownDAO::Row> rows;
    const auto found = m_waiting.find(id);
    if (found != m_waiting.end()) {
        rows.swap(found->second);
        m_waiting.erase(found);
    }
    return rows;
}

bool CountdownStore::hasSwitchOff(const std::string &id) const
{
    const auto found = m_waiting.find(id);
    return found != m_waiting.end()
        && std::any_of(found->second.begin(), found->second.end(),
                       [](const CountdownDAO::Row &row) { return row.switchOff != 0; });
}

void CountdownStore::expire(std::uint32_t tick, std::uint32_t boundMs)
{
    if (m_waiting.empty() || tick - m_loaded < boundMs)
        return;
    while (!m_waiting.empty()) {
        std::vector<CountdownDAO::Row> &rows = m_waiting.begin()->second;
        for (const CountdownDAO::Row &row : rows)
            write(true, row);
        m_waiting.erase(m_waiting.begin());
    }
}

bool CountdownStore::sync(const std::string &id, RegressiveCounter &counters, const Marks &marks,
                          const EngineClock &clock)
{
    if (isWaiting(id))
        return false;
    const long long now = clock.now();
    const std::uint32_t tick = clock.tick();
    const long long sinceBoot = clock.sinceBoot();
    bool changed = false;
    std::map<int, CountdownDAO::Row> &written = m_written[id];
    for (auto &[cause, counter] : counters.counters) {
        const auto found = written.find(cause);
        const bool cancelled = cause >= 0 && cause < 32 && ((marks.cancelled >> cause) & 1u);
        if (!counter.active && !cancelled) {
            if (found != written.end()) {
                write(true, found->second);
                written.erase(found);
                changed = true;
            }
            continue;
        }
        CountdownDAO::Row row;
        row.id = id;
        row.cause = cause;
        row.boot = clock.bootId();
        if (!counter.active) {
            row.cancelled = true;
        } else {
            const std::uint32_t ran = tick - counter.initial;
            if (counter.started == 0)
                counter.started = now - static_cast<long long>(ran);
            row.duration = counter.max;
            row.deadline = counter.started + row.duration;
            row.bootStart = sinceBoot - static_cast<long long>(ran);
            // Acted on: shown, or handed to the unit, which no restart may send again.
            if (marks.zero != 0 && cause == marks.zeroCause
                && (counter.inShutdown || marks.switchOff != 0)) {
                row.zero = marks.zero;
                row.bootZero = sinceBoot - static_cast<long long>(tick - marks.zeroTick);
                row.switchOff = marks.switchOff;
                row.shown = counter.inShutdown;
            }
        }
        if (found != written.end() && sameRow(found->second, row))
            continue;
        write(false, row);
        written[cause] = row;
        changed = true;
    }
    return changed;
}

void CountdownStore::remove(const CountdownDAO::Row &row)
{
    write(true, row);
}

} // namespace kestravon
