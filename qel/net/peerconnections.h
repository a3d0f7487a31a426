#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

struct mg_connection;
struct mg_request_info;

namespace qel {

// The connections each peer holds open with one server, and a bound on them: a peer that keeps
// many slow or idle connections open would otherwise occupy most of the server's workers and
// keep every other client out. A peer is an address, but on loopback, which every program of
// this computer shares, the account that opened the connection (the kernel tells it); the
// connections of root and of this process's own account are not counted at all, so that the
// suite's own programs always get in. A connection counts from the moment a worker takes it
// until that worker is done with it; the web server calls open and close on that worker's
// thread, which serves one connection at a time.
class PeerConnections
{
public:
    static constexpr int DefaultLimit = 32;

    // 0 or less: no bound. Takes effect for the connections that follow.
    void setLimit(int limit);
    int limit() const;
    // Where the server listens (empty or unspecified: every address); set before it starts.
    void setListenAddress(const std::string &address);

    // A worker took a new connection (the web server's init_connection): false when its peer
    // holds the bound already. Such a connection is shut down here, so that the worker's first
    // read ends it at once.
    bool open(const mg_connection *connection);
    // The worker is done with its connection (the web server's connection_close).
    void close(const mg_connection *connection);
    // peer: an address, or "account <uid>" for a loopback one.
    int count(const std::string &peer) const;

    // Once a server listens on the address and port: connects to it and hangs up, so that the
    // first close shows where the web server keeps a connection's peer before the connection's
    // request has begun (it answers a connection's request record only from then on). Waits
    // until that is known, at most a second; until then connections count without a bound.
    static void learnWhereThePeerIs(const std::string &address, int port);

private:
    // What the connection counts as; none when it is not counted.
    std::optional<std::string> countedAs(const mg_request_info &peer) const;
    bool admit(const std::string &peer);
    void release();

    std::atomic<int> m_limit { DefaultLimit };
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_counts; // peers with at least one connection
    std::string m_listenAddress;
};

} // namespace qel
