#include "telvorequests.h"

namespace kestravon {

bool TelvoRequests::isCommand(Kind kind)
{
    return kind == Manual || kind == PowerLook || kind == Cancel;
}

void TelvoRequests::add(Kind kind, const std::string &id)
{
    if (m_pending[kind].insert(id).second && isCommand(kind))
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
    m_pending[*kind].erase(*id);
    return true;
}

bool TelvoRequests::take(Kind *kind, std::string *id)
{
    for (int k = 0; k < KindCount; ++k) {
        std::set<std::string> &ids = m_pending[k];
        if (ids.empty() || isCommand(static_cast<Kind>(k)))
            continue;
        *kind = static_cast<Kind>(k);
        *id = *ids.begin();
        ids.erase(ids.begin());
        return true;
    }
    return false;
}

} // namespace kestravon
