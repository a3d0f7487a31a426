/*
 * Blocking TCP client helpers for tests that talk raw bytes to a server on the same machine. The
 * exchange functions pass a connected descriptor to exchangeOn, which closes it once the reply is
 * in, while a descriptor returned by connectTo, openConnection or connectFrom is left to the
 * caller to close. A failed connection travels as -1 and ends as an empty reply. headerValue and
 * bodyOf then pick such a reply apart by text search, and startOnFreePort finds a port for the
 * server under test.
 */
#include "nettestsupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nettest {

namespace {

// A TCP connection to address:port (numeric IPv4 or IPv6), from the local address from when
// one is given; -1 when refused.
int connectTo(const std::string &address, int port, const std::string &from = std::string(),
              int *fromPort = nullptr)
{
    // Big enough for either family; v4 and v6 are two views of this same storage, so whichever
    // branch sets the family also sets target.ss_family, which picks the socket type below.
    sockaddr_storage target {};
    socklen_t targetLength = 0;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&target);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&target);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        targetLength = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        targetLength = sizeof *v6;
    } else {
        return -1;
    }
    const int socket = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!from.empty()) {
        // The source address is read as IPv4, so from goes with an IPv4 target. Its port stays 0,
        // which lets the system choose one at bind.
        sockaddr_in local {};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        if (::bind(socket, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            ::close(socket);
            return -1;
        }
    }
    if (::connect(socket, reinterpret_cast<sockaddr *>(&target), targetLength) != 0) {
        ::close(socket);
        return -1;
    }
    if (fromPort) {
        // The local port is settled by now, by bind or else by connect, so it can be read back.
        sockaddr_in local {};
        socklen_t length = sizeof local;
        ::getsockname(socket, reinterpret_cast<sockaddr *>(&local), &length);
        *fromPort = ntohs(local.sin_port);
    }
    return socket;
}

// Takes over the socket and closes it. The timeout starts afresh with each wait, so a server that
// keeps trickling data can hold the call far longer than timeoutMs.
std::string exchangeOn(int socket, const std::string &request, int timeoutMs,
                       bool halfClose = false)
{
    if (socket < 0)
        return std::string();
    ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    // Only the sending direction ends here; the reply can still be read.
    if (halfClose)
        ::shutdown(socket, SHUT_WR);
    std::string reply;
    char buffer[65536];
    for (;;) {
        pollfd watched { socket, POLLIN, 0 };
        // A timeout, an error and the server's close all end the loop alike, and what came in so
        // far is returned.
        if (::poll(&watched, 1, timeoutMs) <= 0)
            break;
        const ssize_t length = ::recv(socket, buffer, sizeof buffer, 0);
        if (length <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(length));
    }
    ::close(socket);
    return reply;
}

// Binding to port 0 makes the system pick a port, which getsockname reads back. The socket is
// closed again, so another process may take the port first; startOnFreePort retries for that
// reason.
int systemPort()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    ::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

} // namespace

int connectTo(int port)
{
    return connectTo("127.0.0.1", port);
}

std::string exchange(int port, const std::string &request, int timeoutMs)
{
    return exchangeOn(connectTo(port), request, timeoutMs);
}

std::string exchangeHalfClosed(int port, const std::string &request)
{
    return exchangeOn(connectTo(port), request, 5000, true);
}

int openConnection(int port, int receiveBuffer)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Has to come before connect, because TCP settles its window scaling in the handshake.
    if (receiveBuffer > 0)
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

int connectFrom(const std::string &from, const std::string &address, int port)
{
    return connectTo(address, port, from);
}

bool closedByServer(int socket)
{
    char byte;
    // Never blocks. A waiting byte is consumed and gives false, so read the reply to its end
    // before asking.
    const ssize_t n = ::recv(socket, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::string exchangeFrom(const std::string &from, const std::string &address, int port,
                         const std::string &request, int *fromPort)
{
    return exchangeOn(connectTo(address, port, from, fromPort), request, 5000);
}

std::string get(int port, const std::string &path, const std::string &headers)
{
    return nettest::exchange(port,
                             "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers
                                 + "Connection: close\r\n\r\n");
}

bool refusesConnections(int port)
{
    return refusesConnections("127.0.0.1", port);
}

bool refusesConnections(const std::string &address, int port)
{
    const int socket = connectTo(address, port);
    if (socket < 0)
        return true;
    ::close(socket);
    return false;
}

int startOnFreePort(const std::function<void(int)> &start)
{
    // Attempts 0 to 20 make at most 21 starts; the last IOException goes to the caller, and other
    // exceptions pass through at once.
    for (int attempt = 0;; ++attempt) {
        const int port = systemPort();
        try {
            start(port);
            return port;
        } catch (const qel::IOException &) {
            if (attempt == 20)
                throw;
        }
    }
}

std::string headerValue(const std::string &reply, const std::string &name)
{
    const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
    // The leading line break ties the name to the start of a line. The match is case-sensitive and
    // expects one space after the colon.
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + key.size();
    // The head was cut before its blank line, so the last header has no line break after it; the
    // count is then huge and substr stops at the end.
    return head.substr(start, head.find("\r\n", start) - start);
}

std::string bodyOf(const std::string &reply)
{
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

} // namespace nettest
