/*
 * Counts open connections per peer text and in total, and refuses new ones at either bound.
 * countedAs() chooses the text; the same text must later go to close(), once for each successful
 * open() or add(), or the counts drift. One mutex guards limits, map and total, so open() checks
 * and counts in a single step.
 */
#include "peerconnections.h"

#include "net.h"

#include <unistd.h>

namespace qel {

void PeerConnections::setLimit(int limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limit = limit;
}

int PeerConnections::limit() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_limit;
}

void PeerConnections::setTotalLimit(int limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_totalLimit = limit;
}

int PeerConnections::totalLimit() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_totalLimit;
}

std::optional<std::string> PeerConnections::countedAs(const std::string &peerAddress,
                                                      std::optional<uid_t> account)
{
    if (!Net::isLoopback(peerAddress) || !account)
        return peerAddress;
    // Every program of this computer comes from a loopback address, so there the account
    // counts: one account holding its bound keeps neither another one nor root out.
    if (*account == 0 || *account == ::geteuid())
        return std::nullopt;
    return "account " + std::to_string(*account);
}

bool PeerConnections::open(const std::string &peer, int reserved)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested before the map is touched, so this refusal leaves no entry behind. With a bound of
    // 100 and 3 places reserved, a connection is accepted at 96 counted and refused at 97.
    if (m_totalLimit > 0 && m_total + reserved >= m_totalLimit)
        return false;
    int &count = m_counts[peer];
    if (m_limit > 0 && count >= m_limit) {
        if (count == 0)
            m_counts.erase(peer);
        return false;
    }
    ++count;
    ++m_total;
    return true;
}

bool PeerConnections::hasRoom(int reserved) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing is being added here, so exactly reaching the bound still fits: 97 counted and 3
    // reserved for a bound of 100.
    return m_totalLimit <= 0 || m_total + reserved <= m_totalLimit;
}

void PeerConnections::add(const std::string &peer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counts[peer];
    ++m_total;
}

void PeerConnections::close(const std::string &peer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_counts.find(peer);
    // An unknown peer leaves the total alone, which keeps it equal to the sum of the map's counts.
    if (found == m_counts.end())
        return;
    --m_total;
    // Dropping the entry at zero keeps the map from growing with every peer ever seen.
    if (--found->second <= 0)
        m_counts.erase(found);
}

int PeerConnections::count(const std::string &peer) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_counts.find(peer);
    return found == m_counts.end() ? 0 : found->second;
}

int PeerConnections::total() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_total;
}

} // namespace qel
