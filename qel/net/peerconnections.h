#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>

namespace qel {

// The connections each peer holds open with one server, and bounds on them: a peer that keeps
// many slow or idle connections open would otherwise take what the server can hold and keep
// every other client out. A peer is an address, but on loopback, which every program of this
// computer shares, the account that opened the connection (the kernel tells it while the
// connection is open); the connections of root and of this process's own account are not
// counted at all, so that the suite's own programs always get in. Besides each peer's bound,
// all counted connections together have one (totalLimit), below what the process may hold.
class PeerConnections
{
public:
    static constexpr int DefaultLimit = 8;

    // 0 or less: no bound. Takes effect for the connections that follow.
    void setLimit(int limit);
    int limit() const;
    void setTotalLimit(int limit);
    int totalLimit() const;

    // What a new connection counts as: none when it is not counted (root's, this process's
    // own account's), "account <uid>" for a loopback one whose account is known, its address
    // otherwise.
    static std::optional<std::string> countedAs(const std::string &peerAddress,
                                                std::optional<uid_t> account);
    // A new connection that counts as peer: false when the peer, or all counted connections
    // together with the places reserved (for connections whose peer is not known yet), hold
    // their bound already; the connection is then refused and not counted.
    bool open(const std::string &peer, int reserved = 0);
    // Whether all counted connections and the places reserved are within their bound.
    bool hasRoom(int reserved) const;
    // The same for a connection that was open already before it was known as peer's: counted
    // whatever the bounds hold, as a bound takes effect for the connections that follow.
    void add(const std::string &peer);
    // A counted connection ended.
    void close(const std::string &peer);
    int count(const std::string &peer) const;
    int total() const;

private:
    int m_limit = DefaultLimit;
    int m_totalLimit = 0;
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_counts; // peers with at least one connection
    int m_total = 0;
};

} // namespace qel
