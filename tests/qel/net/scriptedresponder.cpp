/*
 * A small threaded HTTP responder: one thread accepts connections and starts a worker for each,
 * which reads requests, records them and sends back the bytes the script returns. Waits for input
 * watch the stop pipe as well as the socket, so the destructor can end them by closing the pipe's
 * write end. The mutex guards the recorded requests and the connection count, which tests may read
 * while workers run. DeadPort shares the binding helper but has no threads.
 */
#include "scriptedresponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace nettest {

namespace {

// Port 0 lets the system choose, and the choice is read back into port. The socket is not
// listening yet, and the caller owns it.
int boundLoopbackSocket(int *port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind a loopback port");
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length);
    *port = ntohs(address.sin_port);
    return socket;
}

std::string lower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 would give as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string &text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    // For " 42 " the first kept index is 1 and the last 2, so the count is 2.
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

void sendAll(int socket, const std::string &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return where SIGPIPE would end the test process.
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return; // the client gave up; nothing more to say
        sent += static_cast<size_t>(n);
    }
}

} // namespace

// An absent header and an empty one both give ""; hasHeader tells them apart.
std::string ScriptedResponder::Request::header(const std::string &lowerCaseName) const
{
    const auto found = headers.find(lowerCaseName);
    return found == headers.end() ? std::string() : found->second;
}

bool ScriptedResponder::Request::hasHeader(const std::string &lowerCaseName) const
{
    return headers.count(lowerCaseName) > 0;
}

ScriptedResponder::ScriptedResponder(Script script)
    : m_script(std::move(script))
{
    m_listener = boundLoopbackSocket(&m_port);
    if (::listen(m_listener, 16) != 0 || ::pipe2(m_stopPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot listen");
    // Started last, because acceptLoop uses the listener and the pipe at once.
    m_acceptor = std::thread(&ScriptedResponder::acceptLoop, this);
}

ScriptedResponder::~ScriptedResponder()
{
    // Closing the write end wakes every wait at once.
    ::close(m_stopPipe[1]);
    // The acceptor goes first, as it is the one that adds workers; after that the list can be
    // walked without the lock. The pipe's read end stays open until the workers, which poll it,
    // are done.
    m_acceptor.join();
    for (std::thread &worker : m_workers)
        worker.join();
    ::close(m_stopPipe[0]);
    ::close(m_listener);
}

std::string ScriptedResponder::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<ScriptedResponder::Request> ScriptedResponder::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int ScriptedResponder::connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

ScriptedResponder::Reply ScriptedResponder::reply(int status, const std::string &body,
                                                  const std::string &headers)
{
    Reply reply;
    // For example, status 404 with body "no" gives "HTTP/1.1 404 Scripted", "Content-Length: 2", a
    // blank line and "no".
    reply.bytes = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n" + headers
        + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return reply;
}

bool ScriptedResponder::waitReadable(int socket)
{
    pollfd watched[2] = { { socket, POLLIN, 0 }, { m_stopPipe[0], POLLIN, 0 } };
    // Polls again after a failure such as an interrupting signal. The closed write end shows up as
    // a hang-up on the pipe, and stopping wins even when the socket has data.
    while (::poll(watched, 2, -1) < 0) { }
    return (watched[1].revents == 0) && (watched[0].revents != 0);
}

void ScriptedResponder::acceptLoop()
{
    while (waitReadable(m_listener)) {
        const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        // Held while counting and adding, so connections() sees a consistent number.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workers.emplace_back(&ScriptedResponder::serve, this, socket, ++m_connections);
    }
}

// Bytes read past the end of this request stay in pending for the next call, so requests sent back
// to back are not lost. False means the client closed, reading failed or the responder is
// stopping.
bool ScriptedResponder::readRequest(int socket, std::string &pending, Request &request)
{
    char buffer[65536];
    const auto fill = [&]() {
        if (!waitReadable(socket))
            return false;
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(n));
        return true;
    };
    size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        if (!fill())
            return false;
    }
    const std::string head = pending.substr(0, headEnd);
    pending.erase(0, headEnd + 4);

    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space = requestLine.find(' ');
    request.method = requestLine.substr(0, space);
    // The target lies between the first and last space: in "GET /a HTTP/1.1" these are at 3 and 6,
    // which leaves 2 characters.
    request.target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
    while (lineEnd != std::string::npos) {
        const size_t begin = lineEnd + 2;
        lineEnd = head.find("\r\n", begin);
        const std::string line = head.substr(begin, lineEnd - begin);
        request.headerLines.push_back(line);
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            request.headers.emplace(lower(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    // The leading "0" makes a missing header read as 0, while "12" becomes "012", still 12 in base
    // ten. A body is read by Content-Length alone; chunked coding is not decoded.
    const size_t length = std::stoul("0" + request.header("content-length"));
    while (pending.size() < length) {
        if (!fill())
            return false;
    }
    request.body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
}

void ScriptedResponder::serve(int socket, int connection)
{
    std::string pending;
    for (;;) {
        Request request;
        request.connection = connection;
        if (!readRequest(socket, pending, request))
            break;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Recorded before the reply goes out, so a client that has its reply will find its
            // request in requests().
            m_requests.push_back(request);
        }
        // Runs on the connection's own thread without the lock, so a script may call requests(),
        // but must itself cope with parallel calls when there are several connections.
        const Reply reply = m_script(request);
        sendAll(socket, reply.bytes);
        if (reply.then == Reply::Hang) {
            // Watches the stop pipe alone, so the client closing goes unnoticed; the socket is
            // closed after the wait.
            pollfd stop { m_stopPipe[0], POLLIN, 0 };
            while (::poll(&stop, 1, -1) < 0) { }
        }
        if (reply.then != Reply::KeepOpen)
            break;
    }
    ::close(socket);
}

DeadPort::DeadPort()
{
    // Keeping the socket bound holds the port, so the system does not hand it to another server
    // meanwhile.
    m_socket = boundLoopbackSocket(&m_port);
}

DeadPort::~DeadPort()
{
    ::close(m_socket);
}

} // namespace nettest
