/*
 * Keeps the set of failures now lasting, keyed by their text; whether an insert or erase changed
 * the set marks an episode's beginning or end.
 */
#include "failureepisodes.h"

namespace kestravon {

bool FailureEpisodes::fail(const std::string &what)
{
    return m_failing.insert(what).second;
}

bool FailureEpisodes::recover(const std::string &what)
{
    return m_failing.erase(what) != 0;
}

bool FailureEpisodes::isFailing(const std::string &what) const
{
    return m_failing.count(what) != 0;
}

void FailureEpisodes::clear()
{
    m_failing.clear();
}

} // namespace kestravon
