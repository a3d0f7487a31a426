#include "peerconnections.h"

#include "net.h"

#include <civetweb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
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

// The descriptors worth looking at: the process's limit, bounded.
int descriptorLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 65536;
    return int(std::min<rlim_t>(limit.rlim_cur, 65536));
}

int portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return -1;
}

bool sameAddress(const sockaddr_storage &address, const char *text)
{
    char shown[INET6_ADDRSTRLEN] = {};
    const void *bytes = nullptr;
    if (address.ss_family == AF_INET)
        bytes = &reinterpret_cast<const sockaddr_in &>(address).sin_addr;
    else if (address.ss_family == AF_INET6)
        bytes = &reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr;
    return bytes && ::inet_ntop(address.ss_family, bytes, shown, sizeof shown)
        && std::string(text) == shown;
}

// Shuts down both directions of this process's TCP connection with the peer on the local
// port (the web server has no call for it). Descriptors are handed out lowest first: the one
// just accepted is found among those in use, long before the end of the range.
void shutDown(const mg_request_info &peer)
{
    const int last = descriptorLimit();
    for (int fd = 0; fd < last; ++fd) {
        sockaddr_storage remote {};
        socklen_t length = sizeof remote;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &length) != 0
            || portOf(remote) != peer.remote_port || !sameAddress(remote, peer.remote_addr))
            continue;
        sockaddr_storage local {};
        length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0
            && portOf(local) == peer.server_port) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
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

bool PeerConnections::open(const mg_connection *connection)
{
    const mg_request_info *peer = peerOf(connection);
    if (!peer || admit(peer->remote_addr))
        return true;
    shutDown(*peer);
    return false;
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
    // A connection whose end was never told must not count for ever.
    release();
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
