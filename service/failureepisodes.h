#pragma once

#include <set>
#include <string>

namespace kestravon {

// Failures that come back on every tick while their cause lasts (a peer down, a broker away)
// are logged once per episode: when the episode begins, not again until the operation
// succeeded once. Not locked: each service keeps one per thread that ticks.
class FailureEpisodes
{
public:
    // True when this failure begins an episode: the caller logs it.
    bool fail(const std::string &what);
    // The operation succeeded; true when that ended an episode.
    bool recover(const std::string &what);
    bool isFailing(const std::string &what) const;
    void clear();

private:
    std::set<std::string> m_failing;
};

} // namespace kestravon
