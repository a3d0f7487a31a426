/*
 * Turns running countdowns into table rows that outlive a restart, and works out which rows have
 * to change. load fills a waiting set from rows kept as text and from the table; while a device
 * has rows waiting, sync leaves it alone, and take or expire ends that wait. After that sync
 * compares the live counters with the rows last queued for the device. Changes collect in one
 * ordered queue that takeWrites empties, so the table itself is touched only by the read in load.
 * Rows with a switch-off can also travel as text through switchOffText and readSwitchOffs.
 */
#include "countdownstore.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace kestravon {

namespace {

// The times on the boot's clock are read apart from the tick, a millisecond off at times: the
// row is the same when its wall-clock times are.
bool sameRow(const CountdownDAO::Row &a, const CountdownDAO::Row &b)
{
    // Device and cause are not compared, since sync looks the old row up by both.
    return a.deadline == b.deadline && a.duration == b.duration && a.zero == b.zero
        && a.switchOff == b.switchOff && a.shown == b.shown && a.cancelled == b.cancelled;
}

// One line of a kept row: its fields apart by tabs, in the order read back.
std::string switchOffLine(const CountdownDAO::Row &row)
{
    std::ostringstream line;
    // The two flags go out as 0 or 1, which readSwitchOffs parses as numbers like the rest.
    line << row.id << '\t' << row.cause << '\t' << row.deadline << '\t' << row.duration << '\t'
         << row.zero << '\t' << row.boot << '\t' << row.bootStart << '\t' << row.bootZero << '\t'
         << row.switchOff << '\t' << row.shown << '\t' << row.cancelled << '\n';
    return line.str();
}

// Used on writing and on reading back. A tab or newline inside a field would shift the fields
// after it; the explicit length 3 is needed for the search set to include the NUL.
bool isKept(const CountdownDAO::Row &row)
{
    // An id a line cannot hold is never one the agent has: such a row is left to the table.
    return row.switchOff != 0 && !row.id.empty()
        && row.id.find_first_of(std::string("\t\n\0", 3)) == std::string::npos
        && row.boot.find_first_of(std::string("\t\n\0", 3)) == std::string::npos;
}

} // namespace

CountdownStore::CountdownStore(CountdownDAO &table)
    : m_table(table)
{ }

void CountdownStore::load(std::uint32_t tick, const std::vector<CountdownDAO::Row> &kept)
{
    clear();
    m_loaded = tick;
    // Kept because the table could not take them: they are its newest rows.
    for (const CountdownDAO::Row &row : kept) {
        m_waiting[row.id].push_back(row);
        write(false, row);
    }
    // Read last, because selectAll may throw: by then the kept rows are already waiting and
    // queued.
    for (const CountdownDAO::Row &row : m_table.selectAll()) {
        std::vector<CountdownDAO::Row> &rows = m_waiting[row.id];
        // The first row of a cause wins, so a kept row hides the table's row of the same cause.
        if (std::none_of(rows.begin(), rows.end(),
                         [&](const CountdownDAO::Row &other) { return other.cause == row.cause; }))
            rows.push_back(row);
    }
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
    // With nothing recorded as written, the next sync queues each running or cancelled countdown
    // afresh. Waiting rows are out of sync's reach, so they are queued here.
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

// The row is copied into the queue, so a caller may erase its own right after, as expire does.
void CountdownStore::write(bool remove, const CountdownDAO::Row &row)
{
    m_writes.push_back({ remove, row });
}

bool CountdownStore::isWaiting(const std::string &id) const
{
    return m_waiting.count(id) != 0;
}

// The rows taken are not entered in m_written, so sync will not remove them later: the caller has
// to pass those whose cause has ended to remove.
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
    // The unsigned difference stays right when the tick wraps: loaded at 4294967000 and now at 704
    // gives 1000 ms.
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
    // Only causes with an entry here are visited, so an ended countdown must stay in the map,
    // inactive, for its row to be removed.
    for (auto &[cause, counter] : counters.counters) {
        const auto found = written.find(cause);
        // The range check keeps the shift defined; cause 3 tests the bit of value 8.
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
            // Stamped once and kept in the counter, so the deadline does not drift from tick to
            // tick. With now 1000000, tick 5000 and initial 2000, ran is 3000 and started 997000;
            // a max of 60000 puts the deadline at 1057000.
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
        // Recorded when queued, not when the table has taken it; rewrite is the way back if the
        // table loses its rows.
        written[cause] = row;
        changed = true;
    }
    return changed;
}

void CountdownStore::remove(const CountdownDAO::Row &row)
{
    write(true, row);
}

// No row comes out twice: sync adds nothing to m_written for a device that still waits.
std::string CountdownStore::switchOffText() const
{
    std::string text;
    for (const auto &entry : m_waiting) {
        for (const CountdownDAO::Row &row : entry.second) {
            if (isKept(row))
                text += switchOffLine(row);
        }
    }
    for (const auto &entry : m_written) {
        for (const auto &written : entry.second) {
            if (isKept(written.second))
                text += switchOffLine(written.second);
        }
    }
    return text;
}

std::vector<CountdownDAO::Row> CountdownStore::readSwitchOffs(const std::string &text)
{
    std::vector<CountdownDAO::Row> rows;
    std::size_t start = 0;
    // Only whole lines: the last one may have been cut by the room of the file.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::istringstream line(text.substr(start, end - start));
        CountdownDAO::Row row;
        std::string cause, deadline, duration, zero, bootStart, bootZero, switchOff, shown,
            cancelled, rest;
        std::getline(line, row.id, '\t');
        std::getline(line, cause, '\t');
        std::getline(line, deadline, '\t');
        std::getline(line, duration, '\t');
        std::getline(line, zero, '\t');
        std::getline(line, row.boot, '\t');
        std::getline(line, bootStart, '\t');
        std::getline(line, bootZero, '\t');
        std::getline(line, switchOff, '\t');
        std::getline(line, shown, '\t');
        // Exactly eleven fields are accepted; a line with fewer or with a twelfth is skipped.
        if (!std::getline(line, cancelled, '\t') || std::getline(line, rest, '\t'))
            continue;
        try {
            std::size_t used = 0;
            auto number = [&used](const std::string &field) {
                const long long value = std::stoll(field, &used);
                // stoll stops at the first character that is no digit: "12x" yields 12 with 2 of 3
                // characters used, and is refused. An empty field makes stoll itself throw.
                if (used != field.size())
                    throw std::invalid_argument(field);
                return value;
            };
            row.cause = static_cast<int>(number(cause));
            row.deadline = number(deadline);
            row.duration = number(duration);
            row.zero = number(zero);
            row.bootStart = number(bootStart);
            row.bootZero = number(bootZero);
            row.switchOff = number(switchOff);
            row.shown = number(shown) != 0;
            row.cancelled = number(cancelled) != 0;
        } catch (const std::exception &) {
            continue;
        }
        if (isKept(row))
            rows.push_back(row);
    }
    return rows;
}

} // namespace kestravon
