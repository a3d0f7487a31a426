/*
 * Remembers when each address last read a unit's settings and lists the recent ones. One mutex
 * guards the map, as seen() and connected() may run on different threads; the caller supplies the
 * tick to both.
 */
#include "corvane/shutdownclients.h"

namespace kestravon {

namespace {

const char ShutdownProgram[] = " dormex";

// With seen 4294967000 and tick 704 the difference is 1000, so the entry is recent.
bool isRecent(std::uint32_t seen, std::uint32_t tick)
{
    // Unsigned difference: right across the wrap of the 32-bit tick.
    return tick - seen <= ShutdownClients::SeenWithinMs;
}

} // namespace

bool ShutdownClients::isShutdownService(const std::string &userAgent)
{
    const std::string end = ShutdownProgram;
    return userAgent.size() >= end.size()
        && userAgent.compare(userAgent.size() - end.size(), end.size(), end) == 0;
}

void ShutdownClients::seen(const std::string &id, const std::string &address, std::uint32_t tick)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Sweeps every unit, not only id, or a unit no longer polled would keep its entries.
    for (auto unit = m_seen.begin(); unit != m_seen.end();) {
        auto &addresses = unit->second;
        for (auto entry = addresses.begin(); entry != addresses.end();) {
            if (isRecent(entry->second, tick))
                ++entry;
            else
                entry = addresses.erase(entry);
        }
        if (addresses.empty())
            unit = m_seen.erase(unit);
        else
            ++unit;
    }
    auto &addresses = m_seen[id];
    // A full unit still refreshes an address it holds; a new one waits until another expires.
    if (addresses.size() < MaxPerUnit || addresses.count(address) != 0)
        addresses[address] = tick;
}

std::vector<std::string> ShutdownClients::connected(const std::string &id, std::uint32_t tick) const
{
    std::vector<std::string> list;
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto unit = m_seen.find(id);
    if (unit == m_seen.end())
        return list;
    for (const auto &[address, seen] : unit->second) {
        // Entries may have aged since the last sweep, and this const read removes none.
        if (isRecent(seen, tick))
            list.push_back(address);
    }
    return list;
}

} // namespace kestravon
