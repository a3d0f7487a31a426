#include "httpserver.h"

#include "httpconnection.h"
#include "httpfilehandler.h"
#include "httpmessage.h"
#include "net.h"
#include "socketowner.h"

#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/system.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <typeinfo>
#include <vector>

namespace qel {

namespace {

// The numeric address and the port of a socket address.
std::string numericAddress(const sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text,
                  sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text,
                  sizeof text);
    return text;
}

int portOf(const sockaddr *address)
{
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(address)->sin6_port);
    return 0;
}

// "address:port" as a user writes it: all IPv4 addresses when none is set, IPv6 in brackets.
std::string endpointText(const std::string &address, int port)
{
    return Net::endpointText(address.empty() ? "0.0.0.0" : address, port);
}

// Why the loop could not listen, in the system's words: a bind of the same address and port,
// as the loop makes it. Empty when that bind works.
std::string bindFailure(const std::string &address, int port)
{
    sockaddr_storage storage;
    socklen_t length = 0;
    if (!Net::socketAddress(address, port, storage, length))
        return std::string();
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return System::lastErrorText();
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    std::string reason;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0)
        reason = System::lastErrorText();
    ::close(fd);
    return reason;
}

// ", held by account \"nobody\" (uid 65534)" when another account listens where the server
// would: the account that keeps it from starting. Empty otherwise.
std::string heldBy(const std::string &address, int port)
{
    const std::optional<std::vector<uid_t>> owners
        = SocketOwner::listening(address.empty() ? "0.0.0.0" : address, port);
    if (!owners)
        return std::string();
    for (const uid_t owner : *owners) {
        if (owner != ::geteuid())
            return ", held by " + SocketOwner::accountText(owner);
    }
    return std::string();
}

// The numeric listen address as a socket address; false for one that is not numeric.
bool listenAddress(const std::string &address, int port, sockaddr_storage &storage,
                   socklen_t &length)
{
    std::string text = address.empty() ? "0.0.0.0" : address;
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
        unsigned char binary[sizeof(in6_addr)];
        if (inet_pton(AF_INET6, text.c_str(), binary) != 1)
            return false;
    }
    unsigned char binary[sizeof(in6_addr)];
    if (inet_pton(AF_INET, text.c_str(), binary) != 1
        && inet_pton(AF_INET6, text.c_str(), binary) != 1)
        return false;
    return Net::socketAddress(text, port, storage, length);
}

// The methods with which a file server writes to its folder: this one answers them 404.
bool writesFiles(const std::string &method)
{
    return method == "PUT" || method == "DELETE" || method == "MKCOL" || method == "PATCH";
}

// The path and query of a request target in absolute form ("http://host:port/path?q"), "/"
// when it names no path; empty for any other form.
std::string absoluteTarget(const std::string &text)
{
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos || scheme == 0 || text.find_first_of("/?", 0) < scheme)
        return std::string();
    const size_t path = text.find_first_of("/?", scheme + 3);
    if (path == std::string::npos)
        return "/";
    return text[path] == '?' ? "/" + text.substr(path) : text.substr(path);
}

// A method is a token of upper-case letters.
bool isMethodToken(const std::string &method)
{
    return !method.empty()
        && std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The request handler the calling thread is running, if any, and whether it asked its server
// to stop.
class HandlerScope
{
public:
    explicit HandlerScope(const HttpServer *server)
        : m_server(server)
        , m_previous(current)
    {
        current = this;
    }
    ~HandlerScope() { current = m_previous; }

    static HandlerScope *of(const HttpServer *server)
    {
        return current && current->m_server == server ? current : nullptr;
    }
    void askStop() { m_stopAsked = true; }
    bool isStopAsked() const { return m_stopAsked; }

private:
    static thread_local HandlerScope *current;
    const HttpServer *m_server;
    HandlerScope *m_previous;
    bool m_stopAsked = false;
};

thread_local HandlerScope *HandlerScope::current = nullptr;

// The framing a handler must never see: Content-Length values that are not plain numbers or
// that disagree, or a length beside chunks (the two readings of such a request differ, which
// is how requests are smuggled past a proxy). length: the one agreed value, -1 for none.
bool hasAmbiguousLength(const HttpMessage &message, long long &length, bool &chunked)
{
    std::string seen;
    bool lengthSeen = false;
    bool transferEncoding = false;
    length = -1;
    chunked = false;
    for (const auto &header : message.headers) {
        if (strcasecmp(header.first.c_str(), "Transfer-Encoding") == 0) {
            if (strcasecmp(header.second.c_str(), "identity") != 0)
                transferEncoding = true;
            chunked = strcasecmp(header.second.c_str(), "chunked") == 0;
        }
        if (strcasecmp(header.first.c_str(), "Content-Length") != 0)
            continue;
        std::string value = header.second;
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
            return true;
        value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
        if (lengthSeen && value != seen)
            return true;
        if (value.size() > 18)
            return true;
        seen = value;
        lengthSeen = true;
    }
    if (lengthSeen)
        length = std::stoll(seen);
    return (lengthSeen && transferEncoding) || (transferEncoding && !chunked);
}

// A reply as the writers wrote it, taken apart for the loop, which writes status line and
// framing itself.
struct ParsedReply
{
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    bool chunked = false;
    bool close = false;
    bool sized = false;
    std::uint64_t length = 0;
    // The body's pieces: the chunks of a chunked reply, else one piece.
    std::vector<std::string> pieces;
    // A chunked body without its last chunk, or a head without its end: cut short.
    bool complete = true;
};

bool parseReply(const std::string &bytes, ParsedReply &reply)
{
    const size_t headEnd = bytes.find("\r\n\r\n");
    const std::string head = headEnd == std::string::npos ? bytes : bytes.substr(0, headEnd);
    if (headEnd == std::string::npos)
        reply.complete = false;
    const size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    if (statusLine.compare(0, 9, "HTTP/1.1 ") != 0 || statusLine.size() < 12)
        return false;
    reply.status = std::atoi(statusLine.c_str() + 9);
    if (reply.status < 100 || reply.status > 999)
        return false;
    size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos)
            end = head.size();
        const std::string line = head.substr(at, end - at);
        at = end + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        value.erase(0, std::min(value.find_first_not_of(' '), value.size()));
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            reply.sized = true;
            reply.length = std::strtoull(value.c_str(), nullptr, 10);
            continue;
        }
        if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0
            && strcasecmp(value.c_str(), "chunked") == 0)
            reply.chunked = true;
        if (strcasecmp(name.c_str(), "Connection") == 0 && strcasecmp(value.c_str(), "close") == 0)
            reply.close = true;
        reply.headers.emplace_back(std::move(name), std::move(value));
    }
    if (headEnd == std::string::npos)
        return true;
    size_t body = headEnd + 4;
    if (!reply.chunked) {
        if (body < bytes.size())
            reply.pieces.push_back(bytes.substr(body));
        return true;
    }
    reply.complete = false;
    while (body < bytes.size()) {
        const size_t sizeEnd = bytes.find("\r\n", body);
        if (sizeEnd == std::string::npos)
            break;
        const unsigned long size = std::strtoul(bytes.c_str() + body, nullptr, 16);
        if (size == 0) {
            reply.complete = true;
            break;
        }
        if (sizeEnd + 2 + size > bytes.size())
            break;
        reply.pieces.push_back(bytes.substr(sizeEnd + 2, size));
        body = sizeEnd + 2 + size + 2;
    }
    return true;
}

// Hands the pieces of a reply to the loop one at a time, so that a chunked reply keeps the
// chunks its writer wrote. It reads by the position the loop asks for and keeps no place of
// its own, so that one response can go out on many connections at once (a kept reply).
struct PieceReader
{
    std::vector<std::string> pieces;
    bool complete = true;
    std::vector<uint64_t> ends; // where each piece ends in the body

    PieceReader(std::vector<std::string> &&body, bool whole)
        : pieces(std::move(body))
        , complete(whole)
    {
        uint64_t end = 0;
        for (const std::string &piece : pieces) {
            end += piece.size();
            ends.push_back(end);
        }
    }

    static ssize_t read(void *self, uint64_t position, char *buffer, size_t max)
    {
        const auto *reader = static_cast<const PieceReader *>(self);
        const auto found = std::upper_bound(reader->ends.begin(), reader->ends.end(), position);
        if (found == reader->ends.end())
            return reader->complete ? MHD_CONTENT_READER_END_OF_STREAM
                                    : MHD_CONTENT_READER_END_WITH_ERROR;
        const size_t piece = static_cast<size_t>(found - reader->ends.begin());
        const std::string &text = reader->pieces[piece];
        const size_t offset = text.size() - static_cast<size_t>(*found - position);
        const size_t length = std::min(max, text.size() - offset);
        std::memcpy(buffer, text.data() + offset, length);
        return static_cast<ssize_t>(length);
    }
    static void free(void *self) { delete static_cast<PieceReader *>(self); }
};

// Whether the client has shut its sending side (this end is in CLOSE_WAIT).
bool isHalfClosed(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info
        = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    tcp_info tcp {};
    socklen_t length = sizeof tcp;
    return info && ::getsockopt(info->connect_fd, IPPROTO_TCP, TCP_INFO, &tcp, &length) == 0
        && tcp.tcpi_state == TCP_CLOSE_WAIT;
}

// The body of a reply to HEAD that gives no length.
ssize_t endOfBody(void *, uint64_t, char *, size_t)
{
    return MHD_CONTENT_READER_END_OF_STREAM;
}

// A body the loop never sends (the reply to HEAD) but whose length it gives.
ssize_t noBody(void *, uint64_t, char *, size_t)
{
    return MHD_CONTENT_READER_END_WITH_ERROR;
}

// The loop's buffer for a body read piece by piece: as large as the largest piece, so that each
// piece goes whole, and no larger (the loop sets one up for every response).
size_t blockSizeOf(const std::vector<std::string> &pieces)
{
    size_t largest = 256;
    for (const std::string &piece : pieces)
        largest = std::max(largest, piece.size());
    return std::min<size_t>(largest, 64 * 1024);
}

// A body the loop sends whole, from a buffer it owns: with the head, in one write.
MHD_Response *wholeResponse(const std::vector<std::string> &pieces, std::uint64_t limit)
{
    auto *body = new std::string;
    for (const std::string &piece : pieces)
        body->append(piece, 0, std::min<std::uint64_t>(piece.size(), limit - body->size()));
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void *cls) { delete static_cast<std::string *>(cls); },
        body);
    if (!response)
        delete body;
    return response;
}

// The loop's response to a reply; pieces: it goes out in more than one write.
MHD_Response *responseOf(ParsedReply &reply, bool head, bool &pieces)
{
    MHD_Response *response = nullptr;
    pieces = false;
    // Written whole, so its length is known: sent with it, head and body in one write, where
    // chunks would take three and wake the client for each.
    const bool whole = reply.chunked && reply.complete && !head;
    if (reply.status == 204 || reply.status == 304) {
        response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    } else if (whole) {
        response = wholeResponse(reply.pieces, UINT64_MAX);
    } else if (reply.chunked) {
        const size_t block = blockSizeOf(reply.pieces);
        auto *reader = new PieceReader(std::move(reply.pieces), reply.complete);
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, block, &PieceReader::read,
                                                     reader, &PieceReader::free);
        if (!response)
            delete reader;
        pieces = true;
    } else if (reply.sized && head) {
        response = MHD_create_response_from_callback(reply.length, 4096, &noBody, nullptr, nullptr);
    } else if (reply.sized) {
        response = wholeResponse(reply.pieces, reply.length);
    } else {
        // No length: the body as it is, ended by closing the connection.
        const size_t block = blockSizeOf(reply.pieces);
        auto *reader = new PieceReader(std::move(reply.pieces), true);
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, block, &PieceReader::read,
                                                     reader, &PieceReader::free);
        if (!response) {
            delete reader;
            return nullptr;
        }
        MHD_set_response_options(response, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
        pieces = true;
    }
    if (!response)
        return nullptr;
    for (const auto &header : reply.headers) {
        // The length the loop gives replaces the chunks.
        if (!whole || strcasecmp(header.first.c_str(), "Transfer-Encoding") != 0)
            MHD_add_response_header(response, header.first.c_str(), header.second.c_str());
    }
    // The loop would follow the head of a chunked reply to HEAD with a last chunk: such a head
    // goes without its framing, and the connection ends with it.
    if (reply.chunked && head && reply.status != 204 && reply.status != 304)
        MHD_set_response_options(response, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
    return response;
}

// Header lines ("Name: value", split by CR or LF) added to a reply.
void addHeaderLines(MHD_Response *response, const std::string &lines)
{
    size_t at = 0;
    while (at < lines.size()) {
        size_t end = lines.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = lines.size();
        const std::string line = lines.substr(at, end - at);
        at = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, std::min(value.find_first_not_of(' '), value.size()));
        MHD_add_response_header(response, line.substr(0, colon).c_str(), value.c_str());
    }
}

// The "Server" header and the extra headers, as every reply of the server carries them.
void addServerHeaders(MHD_Response *response, const HttpServerConfig &config)
{
    MHD_add_response_header(response, "Server", config.getServerName().c_str());
    addHeaderLines(response, config.getExtraHeaders());
}

// The process's limit of open files, for the bound of the connections.
int openFileLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

} // namespace

// A chunked reply passed from the thread that writes it to the loop, a piece at a time and never
// whole: the writer waits while the client has much left to take, and the loop's connection
// waits, suspended, while the writer has nothing for it.
struct StreamPipe : std::enable_shared_from_this<StreamPipe>
{
    static constexpr size_t MostQueued = 4 * HttpConnection::StreamPieceSize;

    std::mutex mutex;
    std::condition_variable drained;
    MHD_Connection *connection = nullptr;
    std::string head; // the reply's bytes until its head is whole
    bool headDone = false;
    bool streaming = false; // the head is a chunked one: the loop sends the pieces as they come
    ParsedReply parsed; // that head
    std::string rest; // chunked bytes not yet taken apart
    bool lastChunk = false;
    std::deque<std::string> pieces;
    size_t queued = 0;
    bool written = false; // the writer is done
    bool abandoned = false; // the loop let the reply go (client gone)
    bool suspended = false; // the loop waits for a piece

    // The pieces of the chunked bytes that are whole.
    void takeChunks()
    {
        size_t at = 0;
        while (!lastChunk) {
            const size_t sizeEnd = rest.find("\r\n", at);
            if (sizeEnd == std::string::npos)
                break;
            const unsigned long size = std::strtoul(rest.c_str() + at, nullptr, 16);
            if (size == 0) {
                lastChunk = true;
                break;
            }
            if (sizeEnd + 2 + size + 2 > rest.size())
                break;
            pieces.push_back(rest.substr(sizeEnd + 2, size));
            queued += size;
            at = sizeEnd + 2 + size + 2;
        }
        rest.erase(0, at);
    }

    static ssize_t read(void *self, uint64_t, char *buffer, size_t max)
    {
        auto *pipe = static_cast<std::shared_ptr<StreamPipe> *>(self)->get();
        std::unique_lock<std::mutex> guard(pipe->mutex);
        if (pipe->pieces.empty()) {
            if (pipe->written)
                return pipe->lastChunk ? MHD_CONTENT_READER_END_OF_STREAM
                                       : MHD_CONTENT_READER_END_WITH_ERROR;
            // Resumed by the writer's next piece; under the lock, so that it cannot come first.
            pipe->suspended = true;
            MHD_suspend_connection(pipe->connection);
            return 0;
        }
        std::string &piece = pipe->pieces.front();
        const size_t length = std::min(max, piece.size());
        std::memcpy(buffer, piece.data(), length);
        piece.erase(0, length);
        if (piece.empty())
            pipe->pieces.pop_front();
        pipe->queued -= length;
        pipe->drained.notify_all();
        return static_cast<ssize_t>(length);
    }
    static void free(void *self)
    {
        auto *holder = static_cast<std::shared_ptr<StreamPipe> *>(self);
        {
            std::lock_guard<std::mutex> guard((*holder)->mutex);
            (*holder)->abandoned = true;
        }
        (*holder)->drained.notify_all();
        delete holder;
    }
};

// One request, from its first byte to its reply sent.
struct HttpServer::RequestState : std::enable_shared_from_this<HttpServer::RequestState>
{
    std::string target;
    bool begun = false;
    bool plain = false; // a plain GET (isPlainGet) whose head is not taken apart yet
    PlainGet get; // its path and host
    bool refused = false;
    bool active = false;
    bool late = false; // begun while the server stops
    bool chunked = false;
    long long length = -1;
    HttpMessage message;
    // A reply written on a thread of its own while the connection waits, suspended; ready once
    // it is written (or, streamed, its head is) and the connection resumed.
    std::shared_ptr<HttpConnection> pending;
    std::shared_ptr<StreamPipe> stream;
    bool aside = false; // a thread of its own writes the reply
    std::atomic<bool> ready { false };
    bool head = false;
    // The connection's socket while it holds back the reply's pieces (holdPieces).
    int held = -1;
    // The loop ended the request (the connection is gone): nothing may resume it any more.
    std::mutex goneMutex;
    bool gone = false;
    // Answered with a kept reply, which touches nothing but the fields begin sets again.
    bool kept = false;

    // Ready for a request of uri: a new state, or that of one answered with a kept reply.
    void begin(const char *uri)
    {
        target.assign(uri ? uri : "");
        begun = false;
        plain = false;
        kept = false;
        get = PlainGet();
        held = -1;
    }

    // Resumes the connection unless the loop has ended the request meanwhile.
    void resume(MHD_Connection *connection)
    {
        std::lock_guard<std::mutex> guard(goneMutex);
        if (!gone)
            MHD_resume_connection(connection);
    }
};

// A connection, from its accept to its close: who is at the other end. The account of a
// program of this computer is asked once a rule needs it (HttpServerLoop::takeAccount).
struct HttpServer::ConnectionState
{
    int fd = -1;
    std::string peerAddress;
    int peerPort = 0;
    bool loopback = false;
    bool pending = false; // its account is not asked yet
    std::optional<uid_t> account;
    std::optional<std::string> counted;
    // The state of its last request answered with a kept reply, for its next one: most
    // requests of a kept-alive connection are such, and so cost no allocation of their own.
    std::unique_ptr<std::shared_ptr<RequestState>> spare;
};

static int queueReply(MHD_Connection *connection, HttpConnection &reply, bool head,
                      const HttpServerConfig &config, int &held);
static int queueStream(MHD_Connection *connection, const std::shared_ptr<StreamPipe> &pipe);

struct HttpServerLoop
{
    static MHD_Result acceptPolicy(void *cls, const sockaddr *address, socklen_t)
    {
        auto *server = static_cast<HttpServer *>(cls);
        if (server->m_closing)
            return MHD_NO;
        const std::string list = server->m_runningConfig.getIpAcl();
        if (list.empty())
            return MHD_YES;
        return HttpFileHandler::isAllowed(list, numericAddress(address)) ? MHD_YES : MHD_NO;
    }

    // The connection's own state (connectionEvent), if it has one.
    static HttpServer::ConnectionState *connectionOf(MHD_Connection *connection)
    {
        if (!connection)
            return nullptr;
        const MHD_ConnectionInfo *info
            = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<HttpServer::ConnectionState *>(info->socket_context) : nullptr;
    }

    static void *beginRequest(void *cls, const char *target, MHD_Connection *connection)
    {
        auto *server = static_cast<HttpServer *>(cls);
        HttpServer::ConnectionState *peer = connectionOf(connection);
        // Shared with a thread that writes its reply, which may outlive the connection.
        std::shared_ptr<HttpServer::RequestState> *holder = peer && peer->spare
            ? peer->spare.release()
            : new std::shared_ptr<HttpServer::RequestState>(
                std::make_shared<HttpServer::RequestState>());
        HttpServer::RequestState &state = **holder;
        state.begin(target);
        // Counted before the stop's flag is read: a stop that sets it after waits for this one.
        ++server->m_activeRequests;
        state.late = server->m_closing;
        state.active = true;
        return holder;
    }

    static void requestDone(void *cls, MHD_Connection *connection, void **context,
                            MHD_RequestTerminationCode)
    {
        auto *server = static_cast<HttpServer *>(cls);
        auto *holder = static_cast<std::shared_ptr<HttpServer::RequestState> *>(*context);
        *context = nullptr;
        if (!holder)
            return;
        // Only a thread that wrote the reply aside may still resume the connection.
        if ((*holder)->aside) {
            std::lock_guard<std::mutex> guard((*holder)->goneMutex);
            (*holder)->gone = true;
        }
        // The reply is out: its pieces leave together now.
        if ((*holder)->held >= 0) {
            const int off = 0;
            ::setsockopt((*holder)->held, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
        }
        // A stop waits for the last one under the lock, so the call comes after its check or
        // wakes it.
        if ((*holder)->active && --server->m_activeRequests == 0 && server->m_closing) {
            std::lock_guard<std::mutex> guard(server->m_activeMutex);
            server->m_activeCondition.notify_all();
        }
        // No other thread has it: the connection's next request takes it over.
        if ((*holder)->kept && holder->use_count() == 1) {
            HttpServer::ConnectionState *peer = connectionOf(connection);
            if (peer && !peer->spare) {
                peer->spare.reset(holder);
                return;
            }
        }
        delete holder;
    }

    static void connectionEvent(void *cls, MHD_Connection *connection, void **context,
                                MHD_ConnectionNotificationCode event)
    {
        auto *server = static_cast<HttpServer *>(cls);
        if (event == MHD_CONNECTION_NOTIFY_CLOSED) {
            auto *state = static_cast<HttpServer::ConnectionState *>(*context);
            if (state)
                unlistPending(*server, *state);
            if (state && state->loopback)
                --server->m_loopbackConnections;
            if (state && state->counted)
                server->m_peers.close(*state->counted);
            delete state;
            *context = nullptr;
            return;
        }
        auto *state = new HttpServer::ConnectionState;
        *context = state;
        const MHD_ConnectionInfo *fdInfo
            = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        const MHD_ConnectionInfo *peerInfo
            = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (!fdInfo || !peerInfo || !peerInfo->client_addr)
            return;
        state->fd = fdInfo->connect_fd;
        state->peerAddress = numericAddress(peerInfo->client_addr);
        state->peerPort = portOf(peerInfo->client_addr);
        if (!Net::isLoopback(state->peerAddress)) {
            count(*server, *state);
            return;
        }
        // The programs of this computer are told apart by their accounts, which the change
        // rule and the bound of each need. That bound can close a new connection only once
        // more of them are open than it allows: until then the account waits for the
        // connection's first request that needs one (a reply kept for all needs none). A few
        // at most wait so, each holding a place in the bound of all counted connections; they
        // are all asked once one more comes, or once that bound is reached.
        state->loopback = true;
        state->pending = true;
        server->m_pendingPeers.push_back(state);
        const int limit = server->m_peers.limit();
        const int waiting = limit > 0 ? std::min(limit, PeerConnections::DefaultLimit)
                                      : PeerConnections::DefaultLimit;
        if (++server->m_loopbackConnections <= waiting
            && server->m_peers.hasRoom(int(server->m_pendingPeers.size())))
            return;
        server->m_pendingPeers.pop_back();
        takePending(*server);
        takeAccount(*server, *state, true);
    }

    // Asks the accounts of all connections that wait for theirs.
    static void takePending(HttpServer &server)
    {
        std::vector<HttpServer::ConnectionState *> pending;
        pending.swap(server.m_pendingPeers);
        for (HttpServer::ConnectionState *open : pending)
            takeAccount(server, *open, false);
    }

    // The connection no longer waits for its account.
    static void unlistPending(HttpServer &server, HttpServer::ConnectionState &state)
    {
        if (!state.pending)
            return;
        state.pending = false;
        std::vector<HttpServer::ConnectionState *> &pending = server.m_pendingPeers;
        const auto found = std::find(pending.begin(), pending.end(), &state);
        if (found != pending.end())
            pending.erase(found);
    }

    // Asks the account of a program of this computer at the other end and counts the
    // connection as that account's. bounded: a new connection, which the bound may close (the
    // loop then reads the end at once); one open already stays, as a bound takes effect for
    // the connections that follow.
    static void takeAccount(HttpServer &server, HttpServer::ConnectionState &state, bool bounded)
    {
        unlistPending(server, state);
        std::string ownAddress = server.m_ownAddress;
        int ownPort = server.m_ownPort;
        sockaddr_storage own {};
        socklen_t length = sizeof own;
        if (ownAddress.empty()
            && ::getsockname(state.fd, reinterpret_cast<sockaddr *>(&own), &length) == 0) {
            ownAddress = numericAddress(reinterpret_cast<sockaddr *>(&own));
            ownPort = portOf(reinterpret_cast<sockaddr *>(&own));
        }
        if (!ownAddress.empty())
            state.account
                = SocketOwner::ofTcp(state.peerAddress, state.peerPort, ownAddress, ownPort);
        // Only while this end is still connected is the socket found the peer's: once the peer
        // has reset, another program may connect from the same address and port.
        tcp_info info {};
        socklen_t infoLength = sizeof info;
        if (::getsockopt(state.fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) != 0
            || (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_CLOSE_WAIT))
            state.account.reset();
        if (bounded) {
            count(server, state);
            return;
        }
        state.counted = PeerConnections::countedAs(state.peerAddress, state.account);
        if (state.counted)
            server.m_peers.add(*state.counted);
    }

    // Counts a new connection as its peer's (PeerConnections); beyond the peer's bound, shuts
    // its end instead.
    static void count(HttpServer &server, HttpServer::ConnectionState &state)
    {
        const std::optional<std::string> counted
            = PeerConnections::countedAs(state.peerAddress, state.account);
        if (!counted)
            return;
        // The bound of all is reached with the places of those waiting for their accounts: they
        // are asked, and those of root and of this process's account give theirs up.
        bool opened = server.m_peers.open(*counted, int(server.m_pendingPeers.size()));
        if (!opened && !server.m_pendingPeers.empty()) {
            takePending(server);
            opened = server.m_peers.open(*counted);
        }
        if (opened) {
            state.counted = counted;
            return;
        }
        ::shutdown(state.fd, SHUT_RDWR);
    }

    static int collectHeader(void *cls, MHD_ValueKind, const char *name, const char *value)
    {
        auto *message = static_cast<HttpMessage *>(cls);
        message->headers.emplace_back(name ? name : "", value ? value : "");
        return MHD_YES;
    }

    static MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *,
                                const char *method, const char *version, const char *upload,
                                size_t *uploadSize, void **context)
    {
        auto *server = static_cast<HttpServer *>(cls);
        auto *holder = static_cast<std::shared_ptr<HttpServer::RequestState> *>(*context);
        if (!holder)
            return MHD_NO;
        HttpServer::RequestState *state = holder->get();
        if (state->refused) {
            *uploadSize = 0;
            return MHD_YES;
        }
        if (state->pending) {
            if (!state->ready)
                return MHD_YES;
            if (state->stream)
                return toResult(queueStream(connection, state->stream));
            const std::shared_ptr<HttpConnection> reply = std::move(state->pending);
            if (reply->isDeclined() && !reply->hasWritten())
                return toResult(server->serveFiles(connection, *state));
            return toResult(
                queueReply(connection, *reply, state->head, server->m_runningConfig, state->held));
        }
        HttpMessage &message = state->message;
        if (!state->begun) {
            state->begun = true;
            // A plain GET whose reply is kept is answered once it is in, before its headers are
            // taken apart. (A reply queued now would end its connection.)
            state->plain = server->isPlainGet(connection, *state, method, version, state->get);
            if (state->plain)
                return MHD_YES;
            const int refused = takeHead(*server, connection, *state, method, version);
            return refused < 0 ? MHD_YES : toResult(refused);
        }
        if (*uploadSize > 0) {
            message.body.append(upload, *uploadSize);
            *uploadSize = 0;
            if (message.body.size() > HttpServer::MaxBodySize)
                return toResult(server->refuse(connection, *state, 413,
                                               "Request body larger than "
                                                   + std::to_string(HttpServer::MaxBodySize)
                                                   + " bytes."));
            return MHD_YES;
        }
        if (state->plain) {
            state->plain = false;
            int kept = 0;
            if (server->answerKept(connection, *state, state->get, kept))
                return toResult(kept);
            const int refused = takeHead(*server, connection, *state, method, version);
            if (refused >= 0)
                return toResult(refused);
        }
        return toResult(server->answer(connection, *state));
    }

    // Takes the request's method, target, headers and peer apart into its message: -1 to go on,
    // else the result of the refusal it got.
    static int takeHead(HttpServer &server, MHD_Connection *connection,
                        HttpServer::RequestState &state, const char *method, const char *version)
    {
        HttpMessage &message = state.message;
        message.method = method ? method : "";
        message.methodCode = HttpServerRequest::methodFromText(message.method);
        message.proto = version ? version : "HTTP/1.0";
        std::string target = state.target;
        const std::string absolute = absoluteTarget(target);
        if (!absolute.empty())
            target = absolute;
        const size_t query = target.find('?');
        message.uri = target.substr(0, query);
        message.queryString = query == std::string::npos ? "" : target.substr(query + 1);
        message.target = state.target;
        message.textFromParts = true;
        MHD_get_connection_values(
            connection, MHD_HEADER_KIND,
            reinterpret_cast<MHD_KeyValueIterator>(&HttpServerLoop::collectHeader), &message);
        if (const MHD_ConnectionInfo *info
            = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)) {
            if (auto *peer = static_cast<HttpServer::ConnectionState *>(info->socket_context)) {
                if (peer->pending)
                    takeAccount(server, *peer, false);
                message.peerAddress = peer->peerAddress;
                message.peerPort = peer->peerPort;
                message.peerAccount = peer->account;
            }
        }
        if (!isMethodToken(message.method))
            return server.refuse(connection, state, 400, "Bad request.");
        if (message.uri.empty() || message.uri.front() != '/')
            return server.refuse(connection, state, 400,
                                 "The request names no resource of this server.");
        if (hasAmbiguousLength(message, state.length, state.chunked))
            return server.refuse(connection, state, 400,
                                 "Request body cut short or framed ambiguously.");
        if (state.length > static_cast<long long>(HttpServer::MaxBodySize))
            return server.refuse(connection, state, 413,
                                 "Request body larger than "
                                     + std::to_string(HttpServer::MaxBodySize) + " bytes.");
        return -1;
    }

    static MHD_Result toResult(int result) { return result ? MHD_YES : MHD_NO; }

    // A piece of a streamed reply, from its writer's thread to the loop.
    static void passOn(HttpServer::RequestState &state, StreamPipe &pipe, std::string &&bytes)
    {
        bool resume = false;
        {
            std::unique_lock<std::mutex> guard(pipe.mutex);
            if (pipe.abandoned)
                throw IOException("The client left.", ErrorCode::IO);
            if (!pipe.headDone) {
                pipe.head += bytes;
                const size_t end = pipe.head.find("\r\n\r\n");
                if (end == std::string::npos)
                    return;
                pipe.headDone = true;
                ParsedReply parsed;
                if (!parseReply(pipe.head.substr(0, end + 4), parsed) || !parsed.chunked)
                    return; // the reply goes whole
                pipe.parsed = std::move(parsed);
                pipe.rest = pipe.head.substr(end + 4);
                pipe.head.clear();
                pipe.streaming = true;
                state.stream = pipe.shared_from_this();
                state.ready = true;
            } else if (!pipe.streaming) {
                pipe.head += bytes;
                return;
            } else {
                pipe.rest += bytes;
            }
            pipe.takeChunks();
            resume = pipe.suspended;
            pipe.suspended = false;
            if (!resume) {
                // The client has much left to take: wait for it, as long as it takes pieces.
                pipe.drained.wait(
                    guard, [&] { return pipe.queued <= StreamPipe::MostQueued || pipe.abandoned; });
            }
        }
        if (resume)
            state.resume(pipe.connection);
    }
};

// The file a handler named (serveFile), as the file server sends one: 404 when it is not there.
static int queueFile(MHD_Connection *connection, const HttpConnection::Part &file,
                     const HttpServerConfig &config, bool close)
{
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info
    {
    };
    MHD_Response *response = nullptr;
    int status = 200;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        response = MHD_create_response_from_fd64(static_cast<uint64_t>(info.st_size), fd);
        if (response) {
            addServerHeaders(response, config);
            MHD_add_response_header(response, "Content-Type", file.mimeType.c_str());
            addHeaderLines(response, file.extraHeaders);
        }
    } else {
        if (fd >= 0)
            ::close(fd);
        status = 404;
        static const char text[] = "Error 404: Not Found\nFile not found";
        response = MHD_create_response_from_buffer(sizeof text - 1, const_cast<char *>(text),
                                                   MHD_RESPMEM_PERSISTENT);
        if (response) {
            addServerHeaders(response, config);
            MHD_add_response_header(response, "Content-Type", "text/plain; charset=utf-8");
            close = true;
        }
    }
    if (!response) {
        if (fd >= 0 && status == 200)
            ::close(fd);
        return 0;
    }
    if (close)
        MHD_add_response_header(response, "Connection", "close");
    const MHD_Result queued
        = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

// The loop's response to a reply's bytes as the writers wrote them (close: the connection ends
// after it), and its status; null for bytes that are no reply.
static MHD_Response *responseOfBytes(const std::string &bytes, bool close, bool head,
                                     unsigned int &status, bool &pieces)
{
    ParsedReply parsed;
    if (bytes.empty() || !parseReply(bytes, parsed))
        return nullptr;
    // A chunked reply cut short ends its connection anyway: the loop closes it after the
    // last piece.
    if ((!parsed.complete || close) && !(parsed.chunked && !parsed.complete))
        parsed.close = true;
    if (parsed.close && !std::any_of(parsed.headers.begin(), parsed.headers.end(), [](auto &h) {
            return strcasecmp(h.first.c_str(), "Connection") == 0;
        }))
        parsed.headers.emplace_back("Connection", "close");
    status = static_cast<unsigned int>(parsed.status);
    return responseOf(parsed, head, pieces);
}

// A reply that leaves in pieces (the head of a chunked one, each chunk, the last chunk) is
// held back on a corked socket and leaves as one segment when the request is done
// (requestDone), not as three, each waking the client. The kernel lets a forgotten cork go
// within 200 ms. held: the socket so held, -1 for none.
static void holdPieces(MHD_Connection *connection, int &held)
{
    const MHD_ConnectionInfo *info
        = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const int on = 1;
    if (held < 0 && info
        && ::setsockopt(info->connect_fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0)
        held = info->connect_fd;
}

// Hands the gathered reply to the loop (held: see holdPieces). False closes the connection
// without one.
static int queueReply(MHD_Connection *connection, HttpConnection &reply, bool head,
                      const HttpServerConfig &config, int &held)
{
    std::string bytes;
    std::vector<HttpConnection::Part> parts = reply.takeParts();
    const HttpConnection::Part *file = nullptr;
    for (HttpConnection::Part &part : parts) {
        if (!part.path.empty()) {
            file = &part;
            break;
        }
        bytes += part.bytes;
    }
    if (file) {
        const HttpConnection::Part named = *file;
        return queueFile(connection, named, config, reply.mustClose());
    }
    unsigned int status = 0;
    bool pieces = false;
    MHD_Response *response = responseOfBytes(bytes, reply.mustClose(), head, status, pieces);
    for (HttpConnection::Part &part : parts)
        HttpConnection::keepBuffer(std::move(part.bytes));
    if (!response)
        return 0;
    // The loop writes once this callback has returned: held from here on is in time.
    if (pieces)
        holdPieces(connection, held);
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

// The loop's responses to the last kept replies, by the bytes they were made from: a reply
// sent again is queued as it stands instead of being taken apart and copied anew. A response
// is counted by the loop, so one that is let go here lives on while a connection sends it.
// Only the loop's thread uses it.
struct HttpServer::KeptResponses
{
    static constexpr size_t Size = 8;

    struct Entry
    {
        std::shared_ptr<const std::string> bytes; // held: its address cannot come back
        MHD_Response *response = nullptr;
        unsigned int status = 0;
        bool pieces = false;
    };
    Entry entries[Size];
    size_t next = 0;

    ~KeptResponses() { clear(); }

    void clear()
    {
        for (Entry &entry : entries) {
            if (entry.response)
                MHD_destroy_response(entry.response);
            entry = Entry();
        }
    }

    // Queues the kept reply (held: see holdPieces). False closes the connection without one.
    int queue(MHD_Connection *connection, const std::shared_ptr<const std::string> &bytes,
              int &held)
    {
        Entry *found = nullptr;
        for (Entry &entry : entries) {
            if (entry.bytes == bytes) {
                found = &entry;
                break;
            }
        }
        if (!found) {
            unsigned int status = 0;
            bool pieces = false;
            MHD_Response *response = responseOfBytes(*bytes, false, false, status, pieces);
            if (!response)
                return 0;
            found = &entries[next];
            next = (next + 1) % Size;
            if (found->response)
                MHD_destroy_response(found->response);
            *found = Entry { bytes, response, status, pieces };
        }
        if (found->pieces)
            holdPieces(connection, held);
        return MHD_queue_response(connection, found->status, found->response) == MHD_YES;
    }
};

// A chunked reply whose pieces come from its writer as it writes them.
static int queueStream(MHD_Connection *connection, const std::shared_ptr<StreamPipe> &pipe)
{
    auto *holder = new std::shared_ptr<StreamPipe>(pipe);
    MHD_Response *response
        = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, HttpConnection::StreamPieceSize,
                                            &StreamPipe::read, holder, &StreamPipe::free);
    if (!response) {
        delete holder;
        return 0;
    }
    for (const auto &header : pipe->parsed.headers)
        MHD_add_response_header(response, header.first.c_str(), header.second.c_str());
    const MHD_Result queued
        = MHD_queue_response(connection, static_cast<unsigned int>(pipe->parsed.status), response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

HttpServer::HttpServer()
    : m_keptResponses(std::make_unique<KeptResponses>())
{
}

HttpServer::~HttpServer()
{
    // The handler runs on: freeing the server now would pull it out from under it.
    if (isInOwnHandler())
        fatal("qel::HttpServer destroyed by one of its own request handlers");
    // Requests in progress would reach the destroyed subclass's handler.
    if (m_derived && isRunPending())
        fatal("qel::HttpServer destroyed while it runs: a derived server must stop it in its "
              "own destructor");
    stop();
}

bool HttpServer::isInOwnHandler() const
{
    return HandlerScope::of(this) != nullptr;
}

void HttpServer::setServerName(const std::string &text)
{
    m_config.setServerName(text);
}

std::string HttpServer::getServerName() const
{
    return m_config.getServerName();
}

void HttpServer::setLoggerName(const std::string &name)
{
    m_loggerName = name;
}

std::string HttpServer::getLoggerName() const
{
    return m_loggerName;
}

void HttpServer::start()
{
    if (isInOwnHandler())
        throw IllegalStateException("HttpServer: start() called from one of its own request "
                                    "handlers.",
                                    ErrorCode::IllegalState);
    if (m_daemon)
        return;
    starting();
    if (isSecure())
        throw IOException("Failed to create listener: " + endpointText(m_listenAddress, m_port)
                              + ": this server speaks plain HTTP only (no TLS)",
                          ErrorCode::IO);
    if (m_port < 0 || m_port > 65535)
        throw IOException("Failed to create listener: " + endpointText(m_listenAddress, m_port)
                              + ": no such port (0 to 65535)",
                          ErrorCode::IO);
    sockaddr_storage address {};
    socklen_t addressLength = 0;
    if (m_listenSocket < 0 && !listenAddress(m_listenAddress, m_port, address, addressLength))
        throw IOException("Failed to create listener: invalid listen address \"" + m_listenAddress
                              + "\"",
                          ErrorCode::IO);

    // Requests that arrive before the thread runs wait, so handlers always see it running.
    std::unique_lock<std::mutex> requests(m_requestMutex);
    {
        std::lock_guard<std::mutex> serving(m_servingMutex);
        m_serving = false;
        m_released = false;
    }
    m_runningConfig.copy(m_config);
    m_derived = typeid(*this) != typeid(HttpServer);
    // All connections together stay well below the process's open files; those of the
    // accounts that are counted at half of that, so that root and the suite always get in.
    const int connectionLimit = std::max(64, openFileLimit() - 64);
    m_peers.setTotalLimit(connectionLimit / 2);

    // Turbo: a new connection is read at once, not after a wait for its bytes, and closed without
    // a shutdown first; a close sends the same end.
    unsigned int flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_SUPPRESS_DATE_NO_CLOCK
        | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO;
    if (m_listenSocket < 0 && address.ss_family == AF_INET6)
        flags |= MHD_USE_IPv6;
    std::vector<MHD_OptionItem> options = {
        { MHD_OPTION_CONNECTION_TIMEOUT, ConnectionTimeoutSeconds, nullptr },
        { MHD_OPTION_CONNECTION_LIMIT, connectionLimit, nullptr },
        // A connection's memory holds a request's head and the reply's, and the loop clears it
        // whole after every request, so it is no larger than heads need: one of 16 KiB, or a
        // header line of 8 KiB (cookies, which are held twice), as common servers take.
        { MHD_OPTION_CONNECTION_MEMORY_LIMIT, 20 * 1024, nullptr },
        { MHD_OPTION_NOTIFY_CONNECTION,
          reinterpret_cast<intptr_t>(&HttpServerLoop::connectionEvent), this },
        { MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&HttpServerLoop::requestDone),
          this },
        { MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&HttpServerLoop::beginRequest),
          this },
        // The router matches raw paths: the loop decodes nothing.
        { MHD_OPTION_UNESCAPE_CALLBACK,
          reinterpret_cast<intptr_t>(
              +[](void *, MHD_Connection *, char *text) { return std::strlen(text); }),
          nullptr },
        // Quiet: the owner reports failures through the exception below.
        { MHD_OPTION_EXTERNAL_LOGGER,
          reinterpret_cast<intptr_t>(+[](void *, const char *, va_list) {}), nullptr },
    };
    // This end of every connection, where the listening socket has one address and port: not
    // every address of a family, nor a port yet to be chosen.
    sockaddr_storage own = address;
    socklen_t ownLength = sizeof own;
    if (m_listenSocket >= 0
        && ::getsockname(m_listenSocket, reinterpret_cast<sockaddr *>(&own), &ownLength) != 0)
        own.ss_family = AF_UNSPEC;
    Net::Address ownBinary;
    m_ownAddress = numericAddress(reinterpret_cast<sockaddr *>(&own));
    m_ownPort = portOf(reinterpret_cast<sockaddr *>(&own));
    if (m_ownPort == 0 || !Net::parseAddress(m_ownAddress, ownBinary) || ownBinary.isUnspecified())
        m_ownAddress.clear();
    // The loop closes its listening socket when it stops: a socket handed over stays its
    // owner's, so the loop gets a copy of it.
    const int handed = m_listenSocket >= 0 ? ::fcntl(m_listenSocket, F_DUPFD_CLOEXEC, 3) : -1;
    if (m_listenSocket >= 0) {
        options.push_back({ MHD_OPTION_LISTEN_SOCKET, handed, nullptr });
    } else {
        // SO_REUSEADDR only (the loop's default): never a port shared with another socket.
        options.push_back({ MHD_OPTION_SOCK_ADDR, 0, &address });
    }
    options.push_back({ MHD_OPTION_END, 0, nullptr });
    {
        std::lock_guard<std::mutex> guard(m_activeMutex);
        m_closing = false;
        m_drained = false;
    }
    MHD_Daemon *daemon = MHD_start_daemon(
        flags, static_cast<uint16_t>(m_port), &HttpServerLoop::acceptPolicy, this,
        &HttpServerLoop::onRequest, this, MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (!daemon) {
        if (handed >= 0)
            ::close(handed);
        // The loop only says it could not set the port up; the system says why.
        std::string reason = m_listenSocket >= 0 ? std::string("the socket handed over is not "
                                                               "a listening TCP socket")
                                                 : bindFailure(m_listenAddress, m_port);
        if (m_listenSocket < 0)
            reason += heldBy(m_listenAddress, m_port);
        if (reason.empty())
            reason = "the event loop could not start";
        throw IOException("Failed to create listener: " + endpointText(m_listenAddress, m_port)
                              + ": " + reason,
                          ErrorCode::IO);
    }
    m_daemon = daemon;
    {
        std::lock_guard<std::mutex> guard(m_beginMutex);
        m_bodyBegun = false;
    }
    try {
        Thread::start();
    } catch (...) {
        m_daemon = nullptr;
        requests.unlock();
        MHD_stop_daemon(daemon);
        throw;
    }
    std::unique_lock<std::mutex> begun(m_beginMutex);
    m_beginCondition.wait(begun, [this] { return m_bodyBegun; });
    if (!m_holdRequests)
        serveRequests();
}

void HttpServer::setHoldRequests(bool hold)
{
    m_holdRequests = hold;
}

void HttpServer::serveRequests()
{
    {
        std::lock_guard<std::mutex> serving(m_servingMutex);
        m_serving = true;
    }
    m_servingCondition.notify_all();
}

bool HttpServer::waitUntilServing()
{
    std::unique_lock<std::mutex> serving(m_servingMutex);
    m_servingCondition.wait(serving, [this] { return m_serving || m_released; });
    return m_serving;
}

void HttpServer::start(int port)
{
    if (isInOwnHandler())
        throw IllegalStateException("HttpServer: start() called from one of its own request "
                                    "handlers.",
                                    ErrorCode::IllegalState);
    if (m_daemon)
        stop();
    m_port = port;
    m_certFile.clear();
    m_keyFile.clear();
    HttpServer::start();
}

void HttpServer::start(int port, const std::string &certFile, const std::string &keyFile)
{
    if (isInOwnHandler())
        throw IllegalStateException("HttpServer: start() called from one of its own request "
                                    "handlers.",
                                    ErrorCode::IllegalState);
    if (m_daemon)
        stop();
    m_port = port;
    m_certFile = certFile;
    m_keyFile = keyFile;
    HttpServer::start();
}

void HttpServer::starting() { }

void HttpServer::stop()
{
    // Requests still held back are let go, unanswered by the handlers.
    {
        std::lock_guard<std::mutex> serving(m_servingMutex);
        m_released = true;
    }
    m_servingCondition.notify_all();
    Thread::stop();
}

void HttpServer::join()
{
    // The server's thread waits for the handlers in progress before it ends, so a handler
    // waiting for that thread would wait for itself. Its stop is asked once its reply is out.
    if (HandlerScope *scope = HandlerScope::of(this)) {
        scope->askStop();
        return;
    }
    Thread::join();
}

void HttpServer::run(Thread *)
{
    {
        std::lock_guard<std::mutex> guard(m_beginMutex);
        m_bodyBegun = true;
    }
    m_beginCondition.notify_all();
    while (!waitForStop(60 * 60 * 1000)) { }
    MHD_Daemon *daemon = m_daemon.load();
    if (!daemon)
        return;
    // No new connection: one that still arrives is closed at once; the requests in progress
    // get their replies out first, for at most a time-out. The thread still counts as running
    // meanwhile. The port closes with the loop. (Quiescing the loop instead races with its own
    // thread over the listening socket in libmicrohttpd 0.9.75, which then aborts the process.)
    {
        std::unique_lock<std::mutex> guard(m_activeMutex);
        m_closing = true;
        m_activeCondition.wait_for(guard, std::chrono::seconds(ConnectionTimeoutSeconds),
                                   [this] { return m_activeRequests == 0; });
        m_drained = true;
        // A reply written on a thread of its own resumes its connection: the loop must still
        // be there for it.
        m_activeCondition.wait(guard, [this] { return m_writers == 0; });
    }
    m_daemon = nullptr;
    MHD_stop_daemon(daemon);
    // A next start may write other replies.
    m_keptResponses->clear();
}

void HttpServer::onEvent(HttpServerRequest &, int event, HttpServerResponse &response)
{
    if (event == EventRequest)
        response.serveHttp();
}

void HttpServer::setConfig(const HttpServerConfig &config)
{
    if (!m_config.equals(config))
        m_config.copy(config);
}

void HttpServer::setPeerConnectionLimit(int limit)
{
    m_peers.setLimit(limit);
}

int HttpServer::getPeerConnectionLimit() const
{
    return m_peers.limit();
}

void HttpServer::setListenAddress(const std::string &address)
{
    m_listenAddress = address;
}

std::string HttpServer::getListenAddress() const
{
    return m_listenAddress;
}

void HttpServer::setListenSocket(int fd)
{
    m_listenSocket = fd;
}

int HttpServer::getListenSocket() const
{
    return m_listenSocket;
}

HttpServerConfig &HttpServer::getConfig()
{
    return m_config;
}

bool HttpServer::isSecure() const
{
    return !m_certFile.empty() && !m_keyFile.empty();
}

// Looked up on first use rather than at construction: a reverse look-up can wait for the name
// service for seconds, and most servers never ask.
std::string HttpServer::getHostName() const
{
    std::call_once(m_hostNameFound, [this] {
        try {
            m_hostName = Net::getHostName();
        } catch (...) {
            m_hostName = "localhost";
        }
    });
    return m_hostName;
}

std::string HttpServer::getIp() const
{
    std::call_once(m_ipFound, [this] {
        try {
            m_ip = Net::getIp(nullptr);
        } catch (...) {
            m_ip = "127.0.0.1";
        }
    });
    return m_ip;
}

int HttpServer::getPort() const
{
    return m_port;
}

std::string HttpServer::toString() const
{
    return typeName(typeid(*this)) + "(port=" + std::to_string(m_port) + ")";
}

std::string HttpServer::toStdString() const
{
    return toString();
}

void HttpServer::sendRefusal(HttpServerResponse &response, int status, const std::string &)
{
    response.sendError(status, nullptr);
}

bool HttpServer::needsRequestLock(const HttpServerRequest &) const
{
    return true;
}

std::shared_ptr<const std::string> HttpServer::keptReply(const PlainGet &)
{
    return nullptr;
}

void HttpServer::requestFailed(HttpServerRequest &request, HttpServerResponse &response,
                               const std::string &what)
{
    Logger::get(m_loggerName)
        ->error("HttpServer: <onEvent> Error: "
                + HttpServerRequest::methodToText(request.getMethod()) + " " + request.getUri()
                + ": " + what);
    if (!response.hasWritten() && !response.isDeclined())
        sendRefusal(response, 500, "Request failed: " + what);
}

int HttpServer::refuse(MHD_Connection *connection, RequestState &state, int status,
                       const std::string &reason)
{
    state.refused = true;
    HttpConnection reply;
    reply.setHeadRequest(state.message.method == "HEAD");
    HttpServerResponse response(&reply, HttpServerRequest(&state.message), m_runningConfig);
    sendRefusal(response, status, reason);
    reply.close();
    return queueReply(connection, reply, reply.isHeadRequest(), m_runningConfig, state.held);
}

int HttpServer::serveFiles(MHD_Connection *connection, RequestState &state)
{
    const HttpMessage &message = state.message;
    const bool head = message.method == "HEAD";
    if (writesFiles(message.method) || (message.method != "GET" && !head)) {
        HttpConnection reply;
        reply.setHeadRequest(head);
        HttpServerResponse(&reply, HttpServerRequest(&message), m_runningConfig)
            .sendError(404, nullptr);
        return queueReply(connection, reply, head, m_runningConfig, state.held);
    }
    HttpFileHandler files(m_runningConfig);
    HttpFileHandler::Reply found = files.serve(message.uri);
    MHD_Response *response = nullptr;
    if (found.fd >= 0) {
        response = MHD_create_response_from_fd64(found.size, found.fd);
        if (!response)
            ::close(found.fd);
    } else if (head && found.status >= 400) {
        // The head of an error page says no length, and its connection ends: a client that
        // reads a body after it then meets the end, not a wait.
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &endOfBody, nullptr,
                                                     nullptr);
        if (response)
            MHD_set_response_options(response, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
    } else {
        response = MHD_create_response_from_buffer(found.body.size(), found.body.data(),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
        return 0;
    addServerHeaders(response, m_runningConfig);
    if (!found.mimeType.empty())
        MHD_add_response_header(response, "Content-Type", found.mimeType.c_str());
    if (!found.location.empty())
        MHD_add_response_header(response, "Location", found.location.c_str());
    // The file server's errors end their connection.
    if (found.status >= 400)
        MHD_add_response_header(response, "Connection", "close");
    const MHD_Result queued
        = MHD_queue_response(connection, static_cast<unsigned>(found.status), response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

bool HttpServer::isPlainGet(MHD_Connection *connection, const RequestState &state,
                            const char *method, const char *version, PlainGet &plain)
{
    if (!method || !version || std::strcmp(method, "GET") != 0
        || std::strcmp(version, "HTTP/1.1") != 0 || state.target.empty()
        || state.target.front() != '/')
        return false;
    plain.path = std::string_view(state.target).substr(0, state.target.find('?'));
    // One walk over the headers: the Host, and none that frames a body.
    bool framed = false;
    std::pair<PlainGet *, bool *> seen { &plain, &framed };
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void *cls, MHD_ValueKind, const char *name, const char *value) {
            auto *seen = static_cast<std::pair<PlainGet *, bool *> *>(cls);
            if (strcasecmp(name, "Content-Length") == 0
                || strcasecmp(name, "Transfer-Encoding") == 0) {
                *seen->second = true;
                return MHD_NO;
            }
            if (seen->first->host.empty() && value && *value && strcasecmp(name, "Host") == 0)
                seen->first->host = value;
            return MHD_YES;
        },
        &seen);
    return !framed;
}

bool HttpServer::answerKept(MHD_Connection *connection, RequestState &state, const PlainGet &plain,
                            int &result)
{
    if (!m_serving)
        return false;
    const std::shared_ptr<const std::string> bytes = keptReply(plain);
    if (!bytes)
        return false;
    result = m_keptResponses->queue(connection, bytes, state.held);
    state.kept = true;
    return true;
}

int HttpServer::answer(MHD_Connection *connection, RequestState &state)
{
    HttpMessage &message = state.message;
    if (!m_serving && !waitUntilServing()) {
        HttpConnection reply;
        HttpServerResponse(&reply, HttpServerRequest(&message), m_runningConfig)
            .sendError(503, nullptr);
        return queueReply(connection, reply, false, m_runningConfig, state.held);
    }
    if (state.chunked || state.length >= 0) {
        // What the loop read of the body is all there is.
        if (!state.chunked && static_cast<long long>(message.body.size()) != state.length)
            return refuse(connection, state, 400, "Request body cut short or framed ambiguously.");
    }
    const bool head = message.method == "HEAD";
    auto reply = std::make_unique<HttpConnection>();
    reply->setHeadRequest(head);
    reply->setChunksAccepted(message.proto != "HTTP/1.0");
    // A handler that takes the request lock may wait for it, and then for what it does (a
    // change waiting for its commit): it runs on a thread of its own while the connection
    // waits, and the loop serves the others. The loop ends a waiting connection whose client
    // has shut its sending side, so such a client is answered here and now.
    const bool locked = needsRequestLock(HttpServerRequest(&message));
    if (locked && !isHalfClosed(connection))
        return aside(connection, state, std::move(reply), true);
    const bool stopAsked = handle(state, *reply, locked);
    int result = 0;
    if (reply->isDeclined() && !reply->hasWritten()) {
        result = serveFiles(connection, state);
    } else if (reply->hasStreamer()) {
        result = aside(connection, state, std::move(reply), false);
    } else {
        result = queueReply(connection, *reply, head, m_runningConfig, state.held);
    }
    // Only now: the stop lets this reply out first.
    if (stopAsked)
        requestStop();
    return result;
}

bool HttpServer::handle(RequestState &state, HttpConnection &reply, bool locked)
{
    HttpServerRequest request(&state.message);
    std::unique_lock<std::mutex> guard(m_requestMutex, std::defer_lock);
    if (locked)
        guard.lock();
    HttpServerResponse response(&reply, request, m_runningConfig);
    HandlerScope scope(this);
    try {
        onEvent(request, EventRequest, response);
    } catch (...) {
        requestFailed(request, response, currentExceptionText());
    }
    return scope.isStopAsked();
}

int HttpServer::aside(MHD_Connection *connection, RequestState &state,
                      std::unique_ptr<HttpConnection> reply, bool runHandler)
{
    const std::shared_ptr<RequestState> keep = state.shared_from_this();
    const std::shared_ptr<HttpConnection> pending(std::move(reply));
    state.pending = pending;
    state.head = state.message.method == "HEAD";
    // A reply to HEAD has no body to pass on.
    std::shared_ptr<StreamPipe> pipe;
    if (!state.head) {
        pipe = std::make_shared<StreamPipe>();
        pipe->connection = connection;
        pipe->suspended = true;
    }
    {
        // A request begun while the server stops, or any once its requests had their time, is
        // not taken: its connection closes unanswered, as others that come then.
        std::lock_guard<std::mutex> guard(m_activeMutex);
        if (state.late || m_drained)
            return 0;
        ++m_writers;
    }
    state.aside = true;
    MHD_suspend_connection(connection);
    std::thread([this, keep, pending, pipe, connection, runHandler] {
        const bool stopAsked = runHandler && handle(*keep, *pending, true);
        if (pipe && pending->hasStreamer())
            pending->setSink([&](std::string &&bytes) {
                HttpServerLoop::passOn(*keep, *pipe, std::move(bytes));
            });
        // Outside the request lock.
        pending->stream();
        bool resume = !pipe;
        if (pipe) {
            std::lock_guard<std::mutex> guard(pipe->mutex);
            pipe->written = true;
            if (!pipe->streaming)
                pending->write(pipe->head); // whole: the loop sends it as any other
            resume = pipe->suspended && !pipe->abandoned;
            pipe->suspended = false;
        }
        keep->ready = true;
        if (resume)
            keep->resume(connection);
        if (stopAsked)
            requestStop();
        std::lock_guard<std::mutex> guard(m_activeMutex);
        if (--m_writers == 0)
            m_activeCondition.notify_all();
    }).detach();
    return 1;
}

} // namespace qel
