#include "httpclient.h"

#include "qel/exception.h"
#include "qel/net/net.h"
#include "qel/net/socketowner.h"

#include <curl/curl.h>

#include <string_view>

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace qel {

namespace {

// libcurl's global set-up and clean-up must not run while another client transfers, so the
// first client makes the one and the last the other, under one lock.
std::mutex globalMutex;
int globalClients = 0;

void acquireGlobal()
{
    std::lock_guard<std::mutex> lock(globalMutex);
    if (globalClients++ == 0)
        curl_global_init(CURL_GLOBAL_ALL);
}

void releaseGlobal()
{
    std::lock_guard<std::mutex> lock(globalMutex);
    if (--globalClients == 0)
        curl_global_cleanup();
}

[[noreturn]] void throwAborted()
{
    throw IllegalStateException("HTTP request aborted: the client is stopping.",
                                ErrorCode::IllegalState);
}

// A header line without the white space around it (HTTP's is ASCII), on every reply's every
// line, so without a copy.
std::string_view trimmed(std::string_view text)
{
    const auto space = [](char c) {
        return c == ' ' || (c >= '\t' && c <= '\r');
    };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// How long a server's end may wait in its listener's queue before it can tell its account.
constexpr int AcceptWaitMs = 2000;

// Why the server at the other end of a connection is not to be spoken to; empty when it may
// be: one on another computer, or one whose socket belongs to root or to this process's account.
std::string serverRefusal(const std::string &server, int serverPort, const std::string &own,
                          int ownPort)
{
    Net::Address serverAddress;
    Net::Address ownAddress;
    if (!Net::parseAddress(server, serverAddress) || !Net::parseAddress(own, ownAddress))
        return std::string();
    // A connection to an address of this computer leaves from that very address.
    if (!Net::isLoopback(server) && !(serverAddress == ownAddress))
        return std::string();
    const std::optional<uid_t> account
        = SocketOwner::ofTcp(server, serverPort, own, ownPort, AcceptWaitMs);
    if (account && (*account == 0 || *account == geteuid()))
        return std::string();
    const std::string refused
        = "Refused to talk to " + Net::endpointText(server, serverPort) + ": ";
    if (!account)
        return refused + "the account that holds this port cannot be told.";
    return refused + "this port is held by " + SocketOwner::accountText(*account)
        + ", neither root nor this program's account.";
}

// libcurl's progress callback: a non-zero answer ends the transfer.
int stopWhenAborted(void *client, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const HttpClient *>(client)->isAborted() ? 1 : 0;
}

// "host:port" of a URL, the port libcurl would use when the URL names none.
std::string serverAddress(const std::string &url)
{
    std::string address = url;
    CURLU *parts = curl_url();
    char *host = nullptr;
    char *port = nullptr;
    if (parts && curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK
        && curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK
        && curl_url_get(parts, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        address = std::string(host) + ":" + port;
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parts);
    return address;
}

} // namespace

// The sockets of a client's handle, kept so that abort can wake a transfer that waits.
struct HttpClientSockets
{
    static curl_socket_t open(void *data, curlsocktype, curl_sockaddr *address)
    {
        auto *client = static_cast<HttpClient *>(data);
        client->m_trustedConnection.clear();
        const curl_socket_t fd
            = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd == CURL_SOCKET_BAD)
            return fd;
        ++client->m_opened;
        std::lock_guard<std::mutex> lock(client->m_socketMutex);
        client->m_sockets.insert(fd);
        return fd;
    }

    static int close(void *data, curl_socket_t fd)
    {
        auto *client = static_cast<HttpClient *>(data);
        client->m_trustedConnection.clear();
        std::lock_guard<std::mutex> lock(client->m_socketMutex);
        client->m_sockets.erase(fd);
        return ::close(fd);
    }

    // Under the lock, so no socket is closed (and its number taken again) meanwhile.
    static void shutDown(HttpClient &client)
    {
        std::lock_guard<std::mutex> lock(client.m_socketMutex);
        for (const int fd : client.m_sockets)
            ::shutdown(fd, SHUT_RDWR);
    }
};

HttpClient::HttpClient()
{
    acquireGlobal();
    m_handle = curl_easy_init();
    if (m_handle) {
        CURL *curl = m_handle;
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpClient::writeCallback);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpClient::headerCallback);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        // Several threads use clients; time-outs must not be signals.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Also called while a server keeps silent, which is when an abort matters.
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &stopWhenAborted);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &HttpClientSockets::open);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &HttpClientSockets::close);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
        // Once connected (or reused), before the request is sent.
        curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &HttpClient::checkServer);
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
    }
    setUserAgent("HttpClient/1.0");
}

HttpClient::~HttpClient()
{
    if (m_handle)
        curl_easy_cleanup(m_handle);
    releaseGlobal();
}

curl_slist *HttpClient::buildHeaders(const HttpClientRequest &request,
                                     const HttpClientData &body) const
{
    curl_slist *list = nullptr;
    const auto append = [&list](const std::string &line) {
        curl_slist *grown = curl_slist_append(list, line.c_str());
        if (!grown) {
            curl_slist_free_all(list);
            throw OutOfMemoryException("Error building HTTP headers.", ErrorCode::OutOfMemory);
        }
        list = grown;
    };
    bool typeGiven = false;
    for (const std::string &name : request.getHeaderNames()) {
        append(name + ": " + request.getHeader(name));
        if (!typeGiven && strcasecmp(name.c_str(), "content-type") == 0)
            typeGiven = true;
    }
    if (body.size() > 0 && !typeGiven)
        append("Content-Type: " + body.getContentType());
    return list;
}

int HttpClient::getTimeout() const
{
    return m_timeoutMs;
}

void HttpClient::setTimeout(int ms)
{
    if (ms > 0)
        m_timeoutMs = ms;
}

std::string HttpClient::getUserAgent() const
{
    std::lock_guard<std::mutex> lock(m_userAgentMutex);
    return m_userAgent;
}

void HttpClient::setUserAgent(const char *text)
{
    std::lock_guard<std::mutex> lock(m_userAgentMutex);
    m_userAgent = text && *text ? text : "CURL/7.75.0";
}

void HttpClient::setUserAgent(const std::string &text)
{
    setUserAgent(text.c_str());
}

HttpClientResponse HttpClient::get(const HttpClientRequest &request)
{
    return send("GET", request, HttpClientData());
}

HttpClientResponse HttpClient::post(const HttpClientRequest &request, const HttpClientData &body)
{
    return send("POST", request, body);
}

HttpClientResponse HttpClient::put(const HttpClientRequest &request, const HttpClientData &body)
{
    return send("PUT", request, body);
}

HttpClientResponse HttpClient::del(const HttpClientRequest &request, const HttpClientData &body)
{
    return send("DELETE", request, body);
}

HttpClientResponse HttpClient::send(const char *method, const HttpClientRequest &request,
                                    const HttpClientData &body)
{
    if (m_aborted)
        throwAborted();
    std::lock_guard<std::mutex> transfer(m_transfer);
    if (!m_handle)
        throw IllegalStateException("Error: cURL not initialized.", ErrorCode::IllegalState);
    // An abort while this send waited for the one before.
    if (m_aborted)
        throwAborted();
    CURL *curl = m_handle;
    HttpClientResponse response;
    m_replyHeaders.clear();
    m_replyBuffer.clear();
    m_serverRefusal.clear();

    // The body first: switching back to a plain request drops an earlier transfer's body, and
    // the custom method set after it names the request either way.
    if (body.size() > 0) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.getBytes().data());
    } else {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, static_cast<const char *>(nullptr));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(-1));
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_URL, request.getUrl().c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(m_timeoutMs));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, getUserAgent().c_str());

    curl_slist *headers = buildHeaders(request, body);
    m_lastCode = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (m_lastCode != CURLE_OK) {
        curl_slist_free_all(headers);
        throw SystemException(std::string("Error setting headers in cURL: ")
                                  + curl_easy_strerror(static_cast<CURLcode>(m_lastCode))
                                  + " (code " + std::to_string(m_lastCode) + ")",
                              ErrorCode::System);
    }
    m_lastCode = curl_easy_perform(curl);
    // The handle must not keep pointers to the list or to the caller's body.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    curl_slist_free_all(headers);
    if (m_lastCode != CURLE_OK) {
        std::string().swap(m_replyBuffer);
        m_replyHeaders.clear();
        // A shut-down socket fails the transfer in its own way before the callback sees it.
        // Checked again on every connection, a reused one too.
        if (!m_serverRefusal.empty())
            throw IOException(m_serverRefusal, ErrorCode::IO);
        if (m_lastCode == CURLE_ABORTED_BY_CALLBACK || m_aborted)
            throwAborted();
        // The commonest failure by far, a service that is not running, said in words.
        if (m_lastCode == CURLE_COULDNT_CONNECT)
            throw ProtocolException("No server is listening at " + serverAddress(request.getUrl()),
                                    ErrorCode::Protocol);
        throw ProtocolException(std::string("Error sending HTTP ") + method + " in cURL: "
                                    + curl_easy_strerror(static_cast<CURLcode>(m_lastCode))
                                    + " (code " + std::to_string(m_lastCode) + ")",
                                ErrorCode::Protocol);
    }

    response.m_data.setContent(m_replyBuffer.data(), static_cast<int>(m_replyBuffer.size()),
                               std::string());
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.m_status = static_cast<int>(status);
    response.m_headers = m_replyHeaders;
    std::string().swap(m_replyBuffer);
    m_replyHeaders.clear();
    return response;
}

HttpClientResponse HttpClient::send(const std::string &method, const HttpClientRequest &request,
                                    const HttpClientData &body)
{
    return send(method.c_str(), request, body);
}

void HttpClient::setOwnServersOnly(bool on)
{
    m_ownServersOnly = on;
}

bool HttpClient::isOwnServersOnly() const
{
    return m_ownServersOnly;
}

std::uint64_t HttpClient::openedConnections() const
{
    return m_opened;
}

int HttpClient::checkServer(void *data, char *serverAddress, char *ownAddress, int serverPort,
                            int ownPort)
{
    auto *client = static_cast<HttpClient *>(data);
    if (!client->m_ownServersOnly)
        return CURL_PREREQFUNC_OK;
    const std::string server = serverAddress ? serverAddress : "";
    const std::string own = ownAddress ? ownAddress : "";
    const std::string connection
        = Net::endpointText(server, serverPort) + " " + Net::endpointText(own, ownPort);
    // The same socket, still open since its server passed: the same server.
    if (connection == client->m_trustedConnection)
        return CURL_PREREQFUNC_OK;
    client->m_trustedConnection.clear();
    try {
        client->m_serverRefusal = serverRefusal(server, serverPort, own, ownPort);
    } catch (const std::exception &) {
        client->m_serverRefusal = "Refused to talk to the server: its account cannot be told.";
    }
    if (!client->m_serverRefusal.empty())
        return CURL_PREREQFUNC_ABORT;
    client->m_trustedConnection = connection;
    return CURL_PREREQFUNC_OK;
}

void HttpClient::abort()
{
    m_aborted = true;
    HttpClientSockets::shutDown(*this);
}

void HttpClient::resume()
{
    m_aborted = false;
}

bool HttpClient::isAborted() const
{
    return m_aborted;
}

size_t HttpClient::writeCallback(char *data, size_t size, size_t count, void *client)
{
    std::string &buffer = static_cast<HttpClient *>(client)->m_replyBuffer;
    const size_t length = size * count;
    if (length > MaxReplySize - buffer.size())
        return 0;
    try {
        buffer.append(data, length);
    } catch (const std::exception &) {
        return 0;
    }
    return length;
}

size_t HttpClient::headerCallback(char *line, size_t size, size_t count, void *client)
{
    const size_t length = size * count;
    try {
        const std::string_view text = trimmed(std::string_view(line, length));
        const size_t colon = text.find(':');
        // A status line's reason phrase may hold a colon too.
        if (colon != std::string_view::npos && text.substr(0, 5) != "HTTP/") {
            const std::string_view name = trimmed(text.substr(0, colon));
            if (!name.empty()) {
                // The first of repeated headers wins.
                static_cast<HttpClient *>(client)->m_replyHeaders.emplace(
                    std::string(name), std::string(trimmed(text.substr(colon + 1))));
            }
        }
    } catch (const std::exception &) {
        return 0;
    }
    return length;
}

} // namespace qel
