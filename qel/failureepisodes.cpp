/*
 * Keeps one text per failing kind: fail() returns true only when it stores a text, recover() only
 * when it removes one.
 */
#include "failureepisodes.h"

namespace qel {

bool FailureEpisodes::fail(const std::string &what, const std::string &text)
{
    const auto found = m_failing.find(what);
    if (found != m_failing.end()) {
        if (found->second == text)
            return false;
        found->second = text;
        return true;
    }
    // Checked after the look-up, so a known kind never empties the record; a 257th kind does.
    if (m_failing.size() >= MaxKinds)
        m_failing.clear();
    m_failing.emplace(what, text);
    return true;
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

} // namespace qel
