// Requests per second of a server on loopback over kept-alive connections, one thread each,
// each sending its next request once the reply to the last one is in (for scripts/bench, not a
// test). Two kinds of server: HTTP (GET of a path; replies with a length or chunked) and a
// line protocol (a request line; the reply is one line, or lines up to one that begins with
// "END " for a request that begins with "LIST").
//
// A reply of many lines may come in many small segments, each held back by the server's Nagle
// until the one before is acknowledged. The tool then acknowledges every segment at once
// (TCP_QUICKACK), as it has no request to carry the acknowledgement: its delay of up to 40 ms
// would otherwise be measured instead of the server.
//
//   bench_load http|line <port> <seconds> <connections> <request> [new]
//
// With "new", each request goes over a connection of its own, which the server closes once the
// reply is out ("Connection: close", or LOGOUT behind the line), so that the waiting time after
// a close falls on the server's side and the tool's ports do not run out.
//
// Prints "<requests> requests in <seconds> s: <rate> requests/s", or "failed: <reason>".

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class Connection
{
public:
    explicit Connection(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Connection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    // Every segment received is acknowledged at once (the kernel turns this off again by
    // itself, so it is set anew after each receive).
    void setQuickAck(bool quick) { m_quickAck = quick; }

    bool send(const std::string &text)
    {
        for (size_t sent = 0; sent < text.size();) {
            const ssize_t n = ::send(m_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }
    // Bytes up to and with the next occurrence of end, valid until the next read; false when
    // the peer closed. Read in place: the tool's own copies would be measured with the server.
    bool readUntil(std::string_view end, std::string_view &out)
    {
        for (size_t from = m_begin;;) {
            const void *at = ::memmem(m_buffer.data() + from, m_end - from, end.data(), end.size());
            if (at) {
                const size_t stop
                    = size_t(static_cast<const char *>(at) - m_buffer.data()) + end.size();
                out = std::string_view(m_buffer.data() + m_begin, stop - m_begin);
                m_begin = stop;
                return true;
            }
            from = m_end - std::min(m_end - m_begin, end.size() - 1);
            const size_t kept = m_begin;
            if (!fill())
                return false;
            from -= kept - m_begin;
        }
    }
    // Whether the peer closes without sending anything more.
    bool closes()
    {
        char byte;
        return m_begin == m_end && ::recv(m_fd, &byte, 1, 0) == 0;
    }
    bool skip(size_t count)
    {
        while (m_end - m_begin < count) {
            count -= m_end - m_begin;
            m_begin = m_end;
            if (!fill())
                return false;
        }
        m_begin += count;
        return true;
    }

private:
    // Reads what has come in behind what is still unread (moved to the front first when the
    // buffer is full).
    bool fill()
    {
        if (m_begin == m_end) {
            m_begin = m_end = 0;
        } else if (m_end == m_buffer.size()) {
            if (m_begin == 0)
                return false; // a line longer than the buffer: not a reply this tool expects
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        const ssize_t n = ::recv(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, 0);
        if (n <= 0)
            return false;
        m_end += size_t(n);
        if (m_quickAck) {
            const int one = 1;
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
        return true;
    }

    int m_fd = -1;
    bool m_quickAck = false;
    std::vector<char> m_buffer = std::vector<char>(65536);
    size_t m_begin = 0;
    size_t m_end = 0;
};

// The value of a header in a reply head (names in any case), or "".
std::string_view header(std::string_view head, std::string_view name)
{
    for (size_t at = head.find("\r\n"); at != std::string_view::npos;) {
        const size_t line = at + 2;
        at = head.find("\r\n", line);
        if (at == std::string_view::npos || head.size() - line <= name.size()
            || head[line + name.size()] != ':'
            || ::strncasecmp(head.data() + line, name.data(), name.size()) != 0)
            continue;
        size_t start = line + name.size() + 1;
        while (start < at && head[start] == ' ')
            ++start;
        return head.substr(start, at - start);
    }
    return std::string_view();
}

bool httpExchange(Connection &connection, const std::string &request)
{
    std::string_view head;
    if (!connection.send(request) || !connection.readUntil("\r\n\r\n", head)
        || head.compare(0, 12, "HTTP/1.1 200") != 0)
        return false;
    const std::string_view length = header(head, "content-length");
    if (!length.empty())
        return connection.skip(std::strtoul(length.data(), nullptr, 10));
    if (header(head, "transfer-encoding") != "chunked")
        return false;
    for (;;) {
        std::string_view line;
        if (!connection.readUntil("\r\n", line))
            return false;
        const unsigned long size = std::strtoul(line.data(), nullptr, 16);
        if (!connection.skip(size + 2))
            return false;
        if (size == 0)
            return true;
    }
}

bool lineExchange(Connection &connection, const std::string &request, bool list)
{
    std::string_view line;
    if (!connection.send(request))
        return false;
    do {
        if (!connection.readUntil("\n", line) || line.compare(0, 4, "ERR ") == 0)
            return false;
    } while (list && line.compare(0, 4, "END ") != 0);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const bool fresh = argc == 7 && std::strcmp(argv[6], "new") == 0;
    if (argc != 6 && !fresh) {
        std::fprintf(stderr,
                     "usage: bench_load http|line <port> <seconds> <connections> "
                     "<request> [new]\n");
        return 2;
    }
    const bool http = std::strcmp(argv[1], "http") == 0;
    const int port = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    const int connections = std::atoi(argv[4]);
    const std::string request = http ? "GET " + std::string(argv[5])
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (fresh ? "Connection: close\r\n\r\n" : "\r\n")
                                     : std::string(argv[5]) + (fresh ? "\nLOGOUT\n" : "\n");
    const bool list = !http && request.compare(0, 4, "LIST") == 0;

    std::atomic<long> done { 0 };
    std::atomic<bool> failed { false };
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&] {
            auto exchange = [&](Connection &connection) {
                connection.setQuickAck(list);
                std::string_view goodbye;
                return connection.isOpen()
                    && (http ? httpExchange(connection, request)
                             : lineExchange(connection, request, list))
                    && (!fresh || http || connection.readUntil("\n", goodbye))
                    && (!fresh || connection.closes());
            };
            std::optional<Connection> kept;
            if (!fresh)
                kept.emplace(port);
            while (!stop) {
                std::optional<Connection> once;
                if (!exchange(fresh ? once.emplace(port) : *kept)) {
                    failed = true;
                    return;
                }
                ++done;
            }
        });
    }
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    const long count = done;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    for (std::thread &thread : threads)
        thread.join();
    if (failed) {
        std::printf("failed: a connection was refused, closed or answered with an error\n");
        return 1;
    }
    std::printf("%ld requests in %.2f s: %.0f requests/s\n", count, elapsed, count / elapsed);
    return 0;
}
