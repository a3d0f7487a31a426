#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace qel {

// Failures that come back on every tick while their cause lasts (a peer down, a broker away, a
// full queue) are logged once per episode: when the episode begins, not again until the
// operation succeeded once. Not locked: its owner keeps it on one thread or under its own lock.
class FailureEpisodes
{
public:
    // True when this failure begins an episode: the caller logs it. A text other than the one
    // the episode began with begins another episode.
    bool fail(const std::string &what, const std::string &text = std::string());
    // The operation succeeded; true when that ended an episode.
    bool recover(const std::string &what);
    bool isFailing(const std::string &what) const;
    void clear();

private:
    // The kinds of failure are a few per unit; past this many the record starts over, so a line
    // may come twice rather than the record grow.
    static constexpr std::size_t MaxKinds = 256;

    std::map<std::string, std::string> m_failing; // kind -> the text its episode began with
};

} // namespace qel
