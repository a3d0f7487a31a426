#include "nettestsupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace nettest {

namespace {

int connectTo(int port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

std::string exchange(int port, const std::string &request, int timeoutMs)
{
    const int socket = connectTo(port);
    if (socket < 0)
        return std::string();
    ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[65536];
    for (;;) {
        pollfd watched { socket, POLLIN, 0 };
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

std::string get(int port, const std::string &path, const std::string &headers)
{
    return nettest::exchange(port,
                             "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers
                                 + "Connection: close\r\n\r\n");
}

bool refusesConnections(int port)
{
    const int socket = connectTo(port);
    if (socket < 0)
        return true;
    ::close(socket);
    return false;
}

int startOnFreePort(const std::function<void(int)> &start)
{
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
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

std::string bodyOf(const std::string &reply)
{
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

} // namespace nettest
