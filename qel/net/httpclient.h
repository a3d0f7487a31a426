#pragma once

#include "httpclientdata.h"
#include "httpclientrequest.h"
#include "httpclientresponse.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

struct curl_slist;

namespace qel {

// A synchronous HTTP client on one libcurl handle, so an open connection to a server is reused
// by the next request. Transfers of one client never overlap: a send waits for the one in
// progress. An HTTP status is never a failure here; the caller reads it from the response.
// abort may be called from any thread, so that an owner that stops need not wait for a server
// that does not answer.
class HttpClient : public Object
{
public:
    // A reply body above this fails the transfer (libcurl's write error, 23) instead of
    // exhausting memory.
    static constexpr size_t MaxReplySize = 16 * 1024 * 1024;

    HttpClient();
    ~HttpClient() override;
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // The request's headers in name order, then "Content-Type: " with the body's type when the
    // body is not empty and the request names no content type of its own; null when empty.
    // The caller frees the list (curl_slist_free_all).
    virtual curl_slist *buildHeaders(const HttpClientRequest &request,
                                     const HttpClientData &body) const;
    // Time-out of a whole transfer in milliseconds, 30000 at first; 0 or less is ignored.
    virtual int getTimeout() const;
    virtual void setTimeout(int ms);
    virtual std::string getUserAgent() const;
    // A null or empty text gives "CURL/7.75.0". Takes effect from the next transfer.
    virtual void setUserAgent(const char *text);
    virtual void setUserAgent(const std::string &text);
    virtual HttpClientResponse get(const HttpClientRequest &request);
    virtual HttpClientResponse post(const HttpClientRequest &request, const HttpClientData &body);
    virtual HttpClientResponse put(const HttpClientRequest &request, const HttpClientData &body);
    virtual HttpClientResponse del(const HttpClientRequest &request, const HttpClientData &body);
    // One transfer; an empty body sends none. Throws IllegalStateException (-205) "Error: cURL
    // not initialized." without a handle, SystemException (-305) "Error setting headers in
    // cURL. Code: n" and ProtocolException (-3200) "Error posting HTTP data in cURL. Code: n"
    // (whatever the method) with libcurl's result n.
    virtual HttpClientResponse send(const char *method, const HttpClientRequest &request,
                                    const HttpClientData &body);
    virtual HttpClientResponse send(const std::string &method, const HttpClientRequest &request,
                                    const HttpClientData &body);

    // Whether a server of this computer (a loopback address, or the connection's own address)
    // is spoken to only when the socket the connection reached belongs to root or to this
    // process's account: any account may listen on a free port. Checked before anything is
    // sent; a refused connection fails the send with IOException (-320) saying which account
    // holds the port. Off at first.
    virtual void setOwnServersOnly(bool on);
    virtual bool isOwnServersOnly() const;

    // Ends the transfer in progress and makes every send fail at once until resume. Either
    // fails with IllegalStateException (-205) "HTTP request aborted: the client is stopping."
    // libcurl's progress callback sees the flag within about a second; the transfer's sockets
    // are shut down too, so that a transfer waiting for a silent server ends at once.
    virtual void abort();
    virtual void resume();
    virtual bool isAborted() const;

    // How many connections the client has opened so far: while it stays the same, each send
    // went over a connection that was already open, to the same server.
    std::uint64_t openedConnections() const;

private:
    static size_t writeCallback(char *data, size_t size, size_t count, void *client);
    static size_t headerCallback(char *line, size_t size, size_t count, void *client);
    static int checkServer(void *client, char *serverAddress, char *ownAddress, int serverPort,
                           int ownPort);

    friend struct HttpClientSockets;

    std::atomic<int> m_timeoutMs { 30000 };
    std::atomic<bool> m_aborted { false };
    std::atomic<bool> m_ownServersOnly { false };
    std::atomic<std::uint64_t> m_opened { 0 };
    mutable std::mutex m_userAgentMutex;
    std::string m_userAgent;
    void *m_handle = nullptr;
    // Held for a whole transfer; guards the handle and the fields below.
    std::mutex m_transfer;
    int m_lastCode = 0;
    std::string m_replyBuffer;
    std::map<std::string, std::string> m_replyHeaders;
    // Why the transfer's server was refused; empty when it was not.
    std::string m_serverRefusal;
    // The ends of the connection whose server passed the check, while that socket stays open
    // (a kept-alive connection is not looked at again); empty when none.
    std::string m_trustedConnection;
    // The handle's open sockets, for abort: opened and closed through libcurl's callbacks.
    std::mutex m_socketMutex;
    std::set<int> m_sockets;
};

} // namespace qel
