#include "telvorequests.h"

namespace kestravon {

void TelvoRequests::add(Kind kind, const std::string &id)
{
    m_pending[kind].insert(id);
}

bool TelvoRequests::isPending(Kind kind, const std::string &id) const
{
    return m_pending[kind].count(id) != 0;
}

bool TelvoRequests::take(Kind *kind, std::string *id)
{
    for (int k = 0; k < KindCount; ++k) {
        std::set<std::string> &ids = m_pending[k];
        if (ids.empty())
            continue;
        *kind = static_cast<Kind>(k);
        *id = *ids.begin();
        ids.erase(ids.begin());
        return true;
    }
    return false;
}

} // namespace kestravon
