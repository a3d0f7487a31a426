#include "peerconnections.h"

#include "net.h"
#include "socketowner.h"

#include <civetweb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>

namespace qel {

namespace {

// The connection the calling worker thread was admitted with.
struct Admitted
{
    PeerConnections *owner = nullptr;
    std::string peer;
};
thread_local Admitted admitted;

// Where a connection's request record lies in the web server's connection object. The web
// server fills its peer address and port before it tells of the new connection, but answers
// the record only once the request has begun; its workers' connection objects are of one type
// in one array, so the place one of them shows holds for all. -1 until known.
std::atomic<std::ptrdiff_t> requestInfoOffset { -1 };

const mg_request_info *peerOf(const mg_connection *connection)
{
    const std::ptrdiff_t offset = requestInfoOffset;
    if (offset < 0)
        return nullptr;
    const auto *info = reinterpret_cast<const mg_request_info *>(
        reinterpret_cast<const char *>(connection) + offset);
    return info->remote_port > 0 && info->remote_addr[0] ? info : nullptr;
}

// Shuts down both directions of this process's TCP connection with the peer on the local
// port (the web server has no call for it).
void shutDown(const mg_request_info &peer)
{
    const int fd
        = SocketOwner::acceptedSocket(peer.remote_addr, peer.remote_port, peer.server_port, false);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

} // namespace

void PeerConnections::setLimit(int limit)
{
    m_limit = limit;
}

int PeerConnections::limit() const
{
    return m_limit;
}

void PeerConnections::setListenAddress(const std::string &address)
{
    m_listenAddress = address;
}

bool PeerConnections::open(const mg_connection *connection)
{
    // A connection whose end was never told must not count for ever.
    release();
    const mg_request_info *peer = peerOf(connection);
    if (!peer)
        return true;
    const std::optional<std::string> counted = countedAs(*peer);
    if (!counted || admit(*counted))
        return true;
    shutDown(*peer);
    return false;
}

std::optional<std::string> PeerConnections::countedAs(const mg_request_info &peer) const
{
    const std::string address = peer.remote_addr;
    if (!Net::isLoopback(address))
        return address;
    // Every program of this computer comes from a loopback address, so there the account
    // counts: one account holding its bound keeps neither another one nor root out.
    std::string own = m_listenAddress;
    Net::Address listening;
    if (!Net::parseAddress(own, listening) || listening.isUnspecified()) {
        const int socket
            = SocketOwner::acceptedSocket(address, peer.remote_port, peer.server_port, false);
        own = socket >= 0 ? SocketOwner::ownAddress(socket) : std::string();
    }
    const std::optional<uid_t> account
        = SocketOwner::ofTcp(address, peer.remote_port, own, peer.server_port);
    if (!account)
        return address;
    // The suite's own programs and root's are never shut out.
    if (*account == 0 || *account == ::geteuid())
        return std::nullopt;
    return "account " + std::to_string(*account);
}

void PeerConnections::close(const mg_connection *connection)
{
    if (requestInfoOffset < 0) {
        if (const mg_request_info *info = mg_get_request_info(connection))
            requestInfoOffset
                = reinterpret_cast<const char *>(info) - reinterpret_cast<const char *>(connection);
    }
    release();
}

bool PeerConnections::admit(const std::string &peer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int &count = m_counts[peer];
    const int limit = m_limit;
    if (limit > 0 && count >= limit)
        return false;
    ++count;
    admitted.owner = this;
    admitted.peer = peer;
    return true;
}

void PeerConnections::release()
{
    if (admitted.owner != this)
        return;
    admitted.owner = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_counts.find(admitted.peer);
    if (found != m_counts.end() && --found->second <= 0)
        m_counts.erase(found);
}

int PeerConnections::count(const std::string &peer) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_counts.find(peer);
    return found == m_counts.end() ? 0 : found->second;
}

void PeerConnections::learnWhereThePeerIs(const std::string &address, int port)
{
    if (requestInfoOffset >= 0)
        return;
    std::string target = address;
    if (target.empty() || target == "0.0.0.0")
        target = "127.0.0.1";
    if (target == "::" || target == "[::]")
        target = "::1";
    sockaddr_storage server;
    socklen_t length = 0;
    if (!Net::socketAddress(target, port, server, length))
        return;
    const int fd = ::socket(server.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&server), length) == 0;
    ::close(fd);
    if (!connected)
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (requestInfoOffset < 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

} // namespace qel
