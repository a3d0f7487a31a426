/*
 * Outstanding work sits in one id map per kind, with a deque beside them for the arrival order of
 * commands. A command is thus held in both places, and adding, taking or dropping it has to change
 * both together. Stores are handed out as copies and leave the map when their change number is
 * reported back, so an unreported write stays pending. Nothing here locks; callers must not
 * overlap.
 */
#include "telvorequests.h"

#include <algorithm>

namespace kestravon {

bool TelvoRequests::isCommand(Kind kind)
{
    return kind == Manual || kind == PowerLook || kind == Cancel;
}

bool TelvoRequests::isStore(Kind kind)
{
    // Relies on the enum order: Mail to NotifyConfig are values 0 to 6, and User stands apart
    // after the commands.
    return kind <= NotifyConfig || kind == User;
}

const char *TelvoRequests::name(Kind kind)
{
    static const char *const Names[] = { "mail settings",
                                         "recent events",
                                         "dialer settings",
                                         "shutdown settings",
                                         "schedule",
                                         "general settings",
                                         "notification settings",
                                         "manual shutdown",
                                         "power look",
                                         "cancel",
                                         "user names",
                                         "colour",
                                         "clear events",
                                         "delete" };
    // Checks the count alone; the names must also follow the enum's order.
    static_assert(sizeof Names / sizeof *Names == KindCount, "a name for each kind");
    return kind >= 0 && kind < KindCount ? Names[kind] : "request";
}

void TelvoRequests::add(Kind kind, const std::string &id)
{
    // A command already pending is not inserted again, so it keeps its first place in the deque.
    const bool added = m_pending[kind].emplace(id, 0).second;
    if (isStore(kind))
        m_pending[kind][id] = ++m_changes;
    else if (added && isCommand(kind))
        m_commands.emplace_back(kind, id);
}

bool TelvoRequests::isPending(Kind kind, const std::string &id) const
{
    return m_pending[kind].count(id) != 0;
}

bool TelvoRequests::takeCommand(Kind *kind, std::string *id)
{
    if (m_commands.empty())
        return false;
    *kind = m_commands.front().first;
    *id = m_commands.front().second;
    m_commands.pop_front();
    // Once erased here, the same command can be queued again for that id.
    m_pending[*kind].erase(*id);
    return true;
}

bool TelvoRequests::take(Kind *kind, std::string *id)
{
    for (int k = 0; k < KindCount; ++k) {
        std::map<std::string, unsigned> &ids = m_pending[k];
        const Kind which = static_cast<Kind>(k);
        // Leaves Color, ClearEvents and Delete, so a deletion is taken after the other two.
        if (ids.empty() || isCommand(which) || isStore(which))
            continue;
        *kind = which;
        *id = ids.begin()->first;
        ids.erase(ids.begin());
        return true;
    }
    return false;
}

std::vector<TelvoRequests::Store> TelvoRequests::stores() const
{
    std::vector<Store> stores;
    for (int k = 0; k < KindCount; ++k) {
        if (!isStore(static_cast<Kind>(k)))
            continue;
        for (const auto &entry : m_pending[k])
            stores.push_back({ static_cast<Kind>(k), entry.first, entry.second });
    }
    return stores;
}

void TelvoRequests::stored(const Store &store)
{
    std::map<std::string, unsigned> &ids = m_pending[store.kind];
    const auto found = ids.find(store.id);
    // If changes 1 and 2 hit one record, reporting 1 finds 2 here and the record stays pending.
    if (found != ids.end() && found->second == store.change)
        ids.erase(found);
}

void TelvoRequests::drop(Kind kind, const std::string &id)
{
    m_pending[kind].erase(id);
    if (isCommand(kind)) {
        const std::pair<Kind, std::string> entry(kind, id);
        m_commands.erase(std::remove(m_commands.begin(), m_commands.end(), entry),
                         m_commands.end());
    }
}

void TelvoRequests::forget(const std::string &id)
{
    // Requests added without an id sit under the empty string, so forgetting a device's id leaves
    // them.
    for (int k = 0; k < KindCount; ++k)
        drop(static_cast<Kind>(k), id);
}

} // namespace kestravon
