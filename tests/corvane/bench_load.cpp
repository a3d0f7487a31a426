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
//   bench_load http|line <port> <seconds> <connections> <request>
//
// Prints "<requests> requests in <seconds> s: <rate> requests/s", or "failed: <reason>".

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
    // Bytes up to and with the next occurrence of end; false when the peer closed.
    bool readUntil(const std::string &end, std::string &out)
    {
        for (;;) {
            const size_t at = m_buffer.find(end);
            if (at != std::string::npos) {
                out = m_buffer.substr(0, at + end.size());
                m_buffer.erase(0, at + end.size());
                return true;
            }
            if (!fill())
                return false;
        }
    }
    bool skip(size_t count)
    {
        while (m_buffer.size() < count) {
            if (!fill())
                return false;
        }
        m_buffer.erase(0, count);
        return true;
    }

private:
    bool fill()
    {
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, size_t(n));
        if (m_quickAck) {
            const int one = 1;
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
        return true;
    }

    int m_fd = -1;
    bool m_quickAck = false;
    std::string m_buffer;
};

// The value of a header in a reply head (names in any case), or "".
std::string header(const std::string &head, const char *name)
{
    std::string lower = head;
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::string key = "\r\n" + std::string(name) + ":";
    const size_t at = lower.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t start = head.find_first_not_of(' ', at + key.size());
    return head.substr(start, head.find("\r\n", start) - start);
}

bool httpExchange(Connection &connection, const std::string &request)
{
    std::string head;
    if (!connection.send(request) || !connection.readUntil("\r\n\r\n", head)
        || head.compare(0, 12, "HTTP/1.1 200") != 0)
        return false;
    const std::string length = header(head, "content-length");
    if (!length.empty())
        return connection.skip(std::stoul(length));
    if (header(head, "transfer-encoding") != "chunked")
        return false;
    for (;;) {
        std::string line;
        if (!connection.readUntil("\r\n", line))
            return false;
        const unsigned long size = std::stoul(line, nullptr, 16);
        if (!connection.skip(size + 2))
            return false;
        if (size == 0)
            return true;
    }
}

bool lineExchange(Connection &connection, const std::string &request, bool list)
{
    std::string line;
    if (!connection.send(request + "\n"))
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
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: bench_load http|line <port> <seconds> <connections> "
                     "<request>\n");
        return 2;
    }
    const bool http = std::strcmp(argv[1], "http") == 0;
    const int port = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    const int connections = std::atoi(argv[4]);
    const std::string request = http
        ? "GET " + std::string(argv[5]) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        : std::string(argv[5]);
    const bool list = !http && request.compare(0, 4, "LIST") == 0;

    std::atomic<long> done { 0 };
    std::atomic<bool> failed { false };
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&] {
            Connection connection(port);
            if (!connection.isOpen()) {
                failed = true;
                return;
            }
            connection.setQuickAck(list);
            while (!stop) {
                if (!(http ? httpExchange(connection, request)
                           : lineExchange(connection, request, list))) {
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
