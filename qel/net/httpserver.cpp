#include "httpserver.h"

#include "httpconnection.h"
#include "httpmessage.h"
#include "net.h"

#include "qel/exception.h"
#include "qel/libloader.h"
#include "qel/logger.h"
#include "qel/system.h"

#include <civetweb.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <typeinfo>
#include <vector>

namespace qel {

namespace {

// The longest a request head may take to arrive, and a body or a reply between two packets.
const int requestTimeoutMs = 5000;

// The web server's options, kept alive while it starts.
class Options
{
public:
    void add(const char *name, const std::string &value)
    {
        m_texts.emplace_back(name);
        m_texts.push_back(value);
    }
    const char **pointers()
    {
        m_pointers.clear();
        for (const std::string &text : m_texts)
            m_pointers.push_back(text.c_str());
        m_pointers.push_back(nullptr);
        return m_pointers.data();
    }

private:
    std::vector<std::string> m_texts;
    std::vector<const char *> m_pointers;
};

std::string trimLineBreaks(std::string text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

#define KES_SSL_TEXT(value) #value
#define KES_SSL_SONAME_OF(version) "libssl.so." KES_SSL_TEXT(version)
#define KES_SSL_SONAME KES_SSL_SONAME_OF(OPENSSL_SHLIB_VERSION)

// CivetWeb up to 1.15 calls OpenSSL 1.1's SSL_get_peer_certificate on every TLS connection.
// OpenSSL 3 has no such function, and such a build crashes on the first connection, so TLS is
// refused there instead.
std::string tlsUnavailableReason()
{
    int major = 0;
    int minor = 0;
    if (std::sscanf(mg_version(), "%d.%d", &major, &minor) != 2 || major > 1
        || (major == 1 && minor > 15))
        return std::string();
    void *library = dlopen("libssl.so", RTLD_LAZY);
    if (!library)
        return std::string(); // the web server reports that itself
    const bool usable = dlsym(library, "SSL_get_peer_certificate") != nullptr;
    dlclose(library);
    return usable ? std::string()
                  : std::string("TLS needs OpenSSL 1.1 with CivetWeb ") + mg_version();
}

// The listening_ports entry of the web server: "port", "a.b.c.d:port" or "[v6]:port", with
// "s" for TLS.
std::string listeningPort(const std::string &address, int port, bool secure)
{
    const std::string suffix = std::to_string(port) + (secure ? "s" : "");
    if (address.empty())
        return suffix;
    unsigned char binary[sizeof(in6_addr)];
    if (inet_pton(AF_INET, address.c_str(), binary) == 1)
        return address + ":" + suffix;
    std::string v6 = address;
    if (v6.size() > 2 && v6.front() == '[' && v6.back() == ']')
        v6 = v6.substr(1, v6.size() - 2);
    if (inet_pton(AF_INET6, v6.c_str(), binary) != 1)
        throw IOException("Failed to create listener: invalid listen address \"" + address + "\"",
                          ErrorCode::IO);
    // Feature 8 is IPv6; Debian's build leaves it out.
    if (!mg_check_feature(8))
        throw IOException(std::string("Failed to create listener: CivetWeb ") + mg_version()
                              + " was built without IPv6",
                          ErrorCode::IO);
    return "[" + v6 + "]:" + suffix;
}

// "address:port" as a user writes it: all IPv4 addresses when none is set, IPv6 in brackets.
std::string endpointText(const std::string &address, int port)
{
    return Net::endpointText(address.empty() ? "0.0.0.0" : address, port);
}

// Why the web server could not listen, in the system's words: a bind of the same address and
// port, as the web server makes it. Empty when that bind works (the web server's reason then
// stands).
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

// The methods with which the web server's file handler writes to the web folder; with no
// password file it answers them with a login challenge that no login can pass.
bool writesFiles(const std::string &method)
{
    return method == "PUT" || method == "DELETE" || method == "MKCOL" || method == "PATCH";
}

// The path of a request target in absolute form ("http://host:port/path"), "/" when it names
// none; empty for any other form.
std::string absolutePath(const char *target)
{
    const std::string text = target ? target : "";
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos || scheme == 0 || text.find_first_of("/?", 0) < scheme)
        return std::string();
    const size_t path = text.find('/', scheme + 3);
    if (path == std::string::npos)
        return "/";
    return text.substr(path);
}

// Marks a connection on which the web server sent an error reply of its own.
char errorSentMark;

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

enum class Body { Complete, TooLarge, Malformed };

// The framing CivetWeb lets through and a handler must never see: Content-Length values that
// are not plain numbers or that disagree, or a length beside chunks (the two readings of such
// a request differ, which is how requests are smuggled past a proxy).
bool hasAmbiguousLength(const mg_request_info *info)
{
    std::string length;
    bool lengthSeen = false;
    bool transferEncoding = false;
    for (int i = 0; i < info->num_headers; ++i) {
        const mg_header &header = info->http_headers[i];
        if (!header.name || !header.value)
            continue;
        if (strcasecmp(header.name, "Transfer-Encoding") == 0
            && strcasecmp(header.value, "identity") != 0)
            transferEncoding = true;
        if (strcasecmp(header.name, "Content-Length") != 0)
            continue;
        std::string value = header.value;
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
            return true;
        value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
        if (lengthSeen && value != length)
            return true;
        length = value;
        lengthSeen = true;
    }
    return lengthSeen && transferEncoding;
}

bool isChunkedBody(const mg_request_info *info)
{
    for (int i = 0; i < info->num_headers; ++i) {
        const mg_header &header = info->http_headers[i];
        if (header.name && header.value && strcasecmp(header.name, "Transfer-Encoding") == 0)
            return strcasecmp(header.value, "chunked") == 0;
    }
    return false;
}

// Reads the whole body once. A body cut short (the client closed or stopped sending) or badly
// chunked is Malformed: the handler would take it for the whole request.
Body readBody(mg_connection *connection, const mg_request_info *info, std::string &body)
{
    if (hasAmbiguousLength(info))
        return Body::Malformed;
    if (info->content_length > static_cast<long long>(HttpServer::MaxBodySize))
        return Body::TooLarge;
    const bool chunked = isChunkedBody(info);
    if (info->content_length <= 0 && !chunked)
        return Body::Complete;
    char buffer[16384];
    for (;;) {
        // For chunks, 0 means the last chunk arrived and -1 a broken one or a closed peer.
        const int length = mg_read(connection, buffer, sizeof buffer);
        if (length < 0)
            return Body::Malformed;
        if (length == 0)
            break;
        body.append(buffer, static_cast<size_t>(length));
        if (body.size() > HttpServer::MaxBodySize)
            return Body::TooLarge;
    }
    if (!chunked && static_cast<long long>(body.size()) != info->content_length)
        return Body::Malformed;
    return Body::Complete;
}

void fillMessage(const mg_request_info *info, HttpMessage &message)
{
    message.method = info->request_method ? info->request_method : "";
    message.methodCode = HttpServerRequest::methodFromText(message.method);
    // With decode_url off this is the path as received, dot segments included.
    message.uri = info->local_uri_raw ? info->local_uri_raw : "";
    message.proto = std::string("HTTP/") + (info->http_version ? info->http_version : "1.0");
    message.queryString = info->query_string ? info->query_string : "";
    message.peerAddress = info->remote_addr;
    message.peerPort = info->remote_port;
    message.secure = info->is_ssl != 0;
    message.headers.reserve(static_cast<size_t>(std::max(info->num_headers, 0)));
    for (int i = 0; i < info->num_headers; ++i) {
        const mg_header &header = info->http_headers[i];
        message.headers.emplace_back(header.name ? header.name : "",
                                     header.value ? header.value : "");
    }
}

// A GET over HTTP/1.1 whose head says nothing of a body; plain.host is the first Host header
// with a value, as HttpServerRequest::getHeader reads it.
bool isPlainGet(const mg_request_info *info, HttpServer::PlainGet &plain)
{
    if (!info->request_method || std::strcmp(info->request_method, "GET") != 0
        || !info->http_version || std::strcmp(info->http_version, "1.1") != 0
        || !info->local_uri_raw || info->content_length > 0)
        return false;
    for (int i = 0; i < info->num_headers; ++i) {
        const mg_header &header = info->http_headers[i];
        if (!header.name || !header.value)
            continue;
        if (strcasecmp(header.name, "Content-Length") == 0
            || strcasecmp(header.name, "Transfer-Encoding") == 0)
            return false;
        if (plain.host.empty() && *header.value && strcasecmp(header.name, "Host") == 0)
            plain.host = header.value;
    }
    plain.path = info->local_uri_raw;
    return true;
}

// The request's text is rebuilt from these only when asked for.
void keepTarget(const mg_request_info *info, HttpMessage &message)
{
    message.target = info->request_uri ? info->request_uri : "";
    if (info->query_string) {
        message.target += '?';
        message.target += info->query_string;
    }
    message.textFromParts = true;
}

} // namespace

HttpServer::HttpServer() = default;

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
    if (m_context)
        return;
    starting();
    static std::once_flag libraryStarted;
    std::call_once(libraryStarted, [] { mg_init_library(0); });

    const bool secure = isSecure();
    if (secure) {
        const std::string reason = tlsUnavailableReason();
        if (!reason.empty())
            throw IOException("Failed to create listener: " + reason, ErrorCode::IO);
    }
    if (m_port < 0 || m_port > 65535)
        throw IOException("Failed to create listener: " + endpointText(m_listenAddress, m_port)
                              + ": no such port (0 to 65535)",
                          ErrorCode::IO);
    Options options;
    options.add("listening_ports", listeningPort(m_listenAddress, m_port, secure));
    // One worker per connection: enough of them that slow or idle clients of one peer cannot
    // take them all, and short time-outs for a request head and for an idle kept-alive
    // connection. An idle connection is kept as long as a request head may take, which gives a
    // slow client nothing more, and the clients that poll every 3 s keep theirs from one poll
    // to the next instead of connecting anew each time.
    options.add("num_threads", std::to_string(workerCount(m_peers.limit())));
    m_peers.setListenAddress(m_listenAddress);
    options.add("enable_keep_alive", "yes");
    options.add("keep_alive_timeout_ms", std::to_string(requestTimeoutMs));
    options.add("tcp_nodelay", "1");
    options.add("request_timeout_ms", std::to_string(requestTimeoutMs));
    // A request in absolute form ("GET http://host:port/path") naming this server's port is
    // served by its path, whatever the host name.
    options.add("enable_auth_domain_check", "no");
    // The router matches raw paths.
    options.add("decode_url", "no");
    // Nothing in the web folder is ever executed.
    options.add("cgi_pattern", "");
    options.add("ssi_pattern", "");
    options.add("access_control_allow_origin", "");
    options.add("enable_directory_listing", m_config.getEnableDirectoryListing() ? "yes" : "no");
#define QEL_WEB_OPTION(Member, name, position, webOption)                                          \
    if (*webOption && !m_config.get##Member().empty())                                             \
        options.add(webOption, m_config.get##Member());
    QEL_HTTP_SERVER_TEXT_OPTIONS(QEL_WEB_OPTION)
#undef QEL_WEB_OPTION
    // The web server's own replies (files, listings, errors) carry our "Server" header too.
    std::string headers = "Server: " + m_config.getServerName();
    const std::string extraHeaders = trimLineBreaks(m_config.getExtraHeaders());
    if (!extraHeaders.empty())
        headers += "\r\n" + extraHeaders;
    options.add("additional_header", headers);
    if (secure)
        options.add("ssl_certificate", m_certFile);

    mg_callbacks callbacks {};
    callbacks.begin_request = &HttpServer::beginRequest;
    callbacks.http_error = &HttpServer::markError;
    callbacks.connection_close = &HttpServer::closeConnection;
    callbacks.init_connection = &HttpServer::openConnection;
    if (secure)
        callbacks.init_ssl = &HttpServer::initTls;
    // Quiet: the owner reports failures through the exception below.
    callbacks.log_message = [](const mg_connection *, const char *) {
        return 1;
    };

    char errorText[256] = {};
    unsigned errorCode = 0;
    mg_error_data error { &errorCode, errorText, sizeof errorText };
    mg_init_data init { &callbacks, this, options.pointers() };

    // Requests that arrive before the thread runs wait, so handlers always see it running.
    std::unique_lock<std::mutex> requests(m_requestMutex);
    {
        std::lock_guard<std::mutex> serving(m_servingMutex);
        m_serving = false;
        m_released = false;
    }
    m_runningConfig.copy(m_config);
    m_derived = typeid(*this) != typeid(HttpServer);
    mg_context *context = mg_start2(&init, &error);
    if (!context) {
        // The web server only says it could not set the port up; the system says why.
        std::string reason = bindFailure(m_listenAddress, m_port);
        if (reason.empty())
            reason = errorText;
        throw IOException("Failed to create listener: " + endpointText(m_listenAddress, m_port)
                              + ": " + reason,
                          ErrorCode::IO);
    }
    m_context = context;
    {
        std::lock_guard<std::mutex> guard(m_beginMutex);
        m_bodyBegun = false;
    }
    try {
        Thread::start();
    } catch (...) {
        m_context = nullptr;
        requests.unlock();
        mg_stop(context);
        throw;
    }
    std::unique_lock<std::mutex> begun(m_beginMutex);
    m_beginCondition.wait(begun, [this] { return m_bodyBegun; });
    PeerConnections::learnWhereThePeerIs(m_listenAddress, m_port);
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
    if (m_context)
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
    if (m_context)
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
    // The web server abandons every write once it stops, so the replies in progress are let
    // out first, for at most a request's time-out. The thread still counts as running
    // meanwhile.
    {
        std::unique_lock<std::mutex> guard(m_activeMutex);
        m_activeCondition.wait_for(guard, std::chrono::milliseconds(requestTimeoutMs),
                                   [this] { return m_activeRequests == 0; });
    }
    if (mg_context *context = m_context.exchange(nullptr))
        mg_stop(context);
}

int HttpServer::workerCount(int peerConnectionLimit)
{
    const int limit = peerConnectionLimit > 0 ? peerConnectionLimit : PeerConnections::DefaultLimit;
    return limit >= MaxWorkerCount / 2 ? MaxWorkerCount : std::max(MinWorkerCount, 2 * limit);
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

HttpServer::ActiveRequest::ActiveRequest(HttpServer &server)
    : m_server(server)
{
    ++m_server.m_activeRequests;
}

HttpServer::ActiveRequest::~ActiveRequest()
{
    // Only the last one out may end a stop's wait. Taking the lock orders the wake-up after
    // the waiter's look at the count.
    if (--m_server.m_activeRequests == 0) {
        std::lock_guard<std::mutex> guard(m_server.m_activeMutex);
        m_server.m_activeCondition.notify_all();
    }
}

int HttpServer::beginRequest(mg_connection *connection)
{
    auto *server = static_cast<HttpServer *>(mg_get_user_data(mg_get_context(connection)));
    if (!server)
        return 0;
    return server->handleRequest(connection);
}

int HttpServer::markError(mg_connection *connection, int status, const char *)
{
    mg_set_user_connection_data(connection, &errorSentMark);
    const mg_request_info *info = mg_get_request_info(connection);
    if (info && info->request_method && std::strcmp(info->request_method, "HEAD") == 0) {
        // The web server would send its error page's text after the head.
        sendHead(connection, status);
        return 0;
    }
    return 1; // the web server writes its own error page
}

void HttpServer::sendHead(mg_connection *connection, int status)
{
    auto *server = static_cast<HttpServer *>(mg_get_user_data(mg_get_context(connection)));
    std::string head = "HTTP/1.1 " + std::to_string(status) + " "
        + HttpServerResponse::reasonPhrase(status) + "\r\nServer: "
        + (server ? server->m_runningConfig.getServerName()
                  : std::string(HttpServerConfig::DefaultServerName))
        + "\r\n";
    const std::string extra
        = server ? trimLineBreaks(server->m_runningConfig.getExtraHeaders()) : std::string();
    if (!extra.empty())
        head += extra + "\r\n";
    head += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
    mg_disable_connection_keep_alive(connection);
    mg_write(connection, head.data(), head.size());
}

// On the worker that takes a new connection: one from a peer that holds its limit is cut off
// before its first byte is read.
int HttpServer::openConnection(const mg_connection *connection, void **)
{
    if (auto *server = static_cast<HttpServer *>(mg_get_user_data(mg_get_context(connection))))
        server->m_peers.open(connection);
    return 0;
}

// The web server drops a request it parsed but will not serve without a word: one in absolute
// form whose authority is not this server's port, or "*". The first is routed by its path
// alone, as when it names this server's port; the other gets a 400. Both before the connection
// closes.
void HttpServer::closeConnection(const mg_connection *connection)
{
    const mg_request_info *info = mg_get_request_info(connection);
    auto *server = static_cast<HttpServer *>(mg_get_user_data(mg_get_context(connection)));
    if (server)
        server->m_peers.close(connection);
    if (!server || !info || !info->request_uri || info->local_uri
        || mg_get_user_connection_data(connection) == &errorSentMark)
        return;
    auto *open = const_cast<mg_connection *>(connection);
    const std::string path = absolutePath(info->request_uri);
    if (!path.empty()) {
        server->handleRequest(open, path.c_str());
        return;
    }
    HttpConnection reply(open);
    HttpServerResponse response(&reply, HttpServerRequest(), server->m_runningConfig);
    server->sendRefusal(response, 400, "The request names no resource of this server.");
    reply.flush();
}

int HttpServer::initTls(void *tlsContext, void *server)
{
    // Certificate and key come from two files; the web server would read both from one.
    // The functions come from the libssl the web server loaded for the context, so a server
    // without TLS never maps it.
    auto *context = static_cast<SSL_CTX *>(tlsContext);
    const auto *self = static_cast<const HttpServer *>(server);
    try {
        static LibLoader library;
        if (!library.isLoaded())
            library.load(KES_SSL_SONAME);
        const auto chainFile = reinterpret_cast<decltype(&SSL_CTX_use_certificate_chain_file)>(
            library.symbol("SSL_CTX_use_certificate_chain_file"));
        const auto keyFile = reinterpret_cast<decltype(&SSL_CTX_use_PrivateKey_file)>(
            library.symbol("SSL_CTX_use_PrivateKey_file"));
        const auto checkKey = reinterpret_cast<decltype(&SSL_CTX_check_private_key)>(
            library.symbol("SSL_CTX_check_private_key"));
        if (chainFile(context, self->m_certFile.c_str()) != 1
            || keyFile(context, self->m_keyFile.c_str(), SSL_FILETYPE_PEM) != 1
            || checkKey(context) != 1)
            return -1;
    } catch (const Exception &) {
        return -1;
    }
    return 1;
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

int HttpServer::handleRequest(mg_connection *connection, const char *uri)
{
    const mg_request_info *info = mg_get_request_info(connection);
    if (!info)
        return 0;
    ActiveRequest active(*this);
    if (!m_serving && !waitUntilServing()) {
        mg_send_http_error(connection, 503, "%s", "Service Unavailable");
        return 503;
    }
    if (!uri && m_serving) {
        PlainGet plain;
        if (isPlainGet(info, plain)) {
            if (const std::shared_ptr<const std::string> bytes = keptReply(plain)) {
                // A peer that went away only loses its reply, as below.
                mg_write(connection, bytes->data(), bytes->size());
                return 200;
            }
        }
    }
    HttpConnection reply(connection);
    HttpMessage message;
    fillMessage(info, message);
    if (uri) {
        // The path and query of a target in absolute form.
        const std::string target = uri;
        const size_t query = target.find('?');
        message.uri = target.substr(0, query);
        message.queryString = query == std::string::npos ? "" : target.substr(query + 1);
    }
    bool stopAsked = false;
    reply.setHeadRequest(message.method == "HEAD");
    reply.setChunksAccepted(message.proto != "HTTP/1.0");
    const Body body = readBody(connection, info, message.body);
    keepTarget(info, message);

    // Workers read the configuration taken at start only: setConfig and getConfig change the
    // one the next start takes.
    if (body == Body::TooLarge) {
        HttpServerResponse response(&reply, HttpServerRequest(&message), m_runningConfig);
        sendRefusal(response, 413,
                    "Request body larger than " + std::to_string(MaxBodySize) + " bytes.");
    } else if (body == Body::Malformed) {
        HttpServerResponse response(&reply, HttpServerRequest(&message), m_runningConfig);
        sendRefusal(response, 400, "Request body cut short or framed ambiguously.");
    } else {
        HttpServerRequest request(&message);
        const bool alone = needsRequestLock(request);
        std::unique_lock<std::mutex> guard(m_requestMutex, std::defer_lock);
        if (alone || !m_serving) {
            // A request that comes before the start is complete waits for it.
            guard.lock();
            if (!alone)
                guard.unlock();
        }
        HttpServerResponse response(&reply, request, m_runningConfig);
        HandlerScope scope(this);
        try {
            onEvent(request, EventRequest, response);
        } catch (...) {
            requestFailed(request, response, currentExceptionText());
        }
        stopAsked = scope.isStopAsked();
    }

    if (reply.isDeclined() && !reply.hasWritten()) {
        if (stopAsked)
            requestStop();
        if (uri) {
            // The web server is done with this connection: no file of its own follows.
            HttpServerResponse(&reply, HttpServerRequest(&message), m_runningConfig)
                .sendError(404, nullptr);
            reply.flush();
            return 404;
        }
        if (!writesFiles(message.method))
            return 0;
        // The file server's own 404, as for a POST to a path that names no route.
        mg_send_http_error(connection, 404, "%s", "Not found");
        return 404;
    }
    // Outside the request lock: a client that does not read stalls only its own worker.
    reply.flush();
    reply.stream();
    if (reply.mustClose() || !reply.isReplyComplete())
        mg_disable_connection_keep_alive(connection);
    // Only now: a stop asked earlier could reach the web server before this reply is out.
    if (stopAsked)
        requestStop();
    const int status = reply.status();
    return status >= 1 && status <= 999 ? status : 200;
}

} // namespace qel
