#pragma once

#include <cstddef>
#include <string>

struct mg_connection;

namespace qel {

// The web server's connection of one request, with what the reply channel has done on it. All
// reply channels of one request share it. Writes are gathered and leave in as few packets as
// possible: at the end of the request, before a file is sent, and whenever much is pending.
class HttpConnection
{
public:
    explicit HttpConnection(mg_connection *connection);
    ~HttpConnection();

    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    mg_connection *handle() const { return m_connection; }

    void write(const void *data, size_t length);
    void write(const std::string &text) { write(text.data(), text.size()); }
    void flush();
    bool hasWritten() const { return m_written; }
    // The web server wrote on the connection itself.
    void markWritten() { m_written = true; }

    // The reply written so far is delimited (a length, the last chunk, or no body at all), so
    // the connection may carry the next request.
    void setReplyComplete(bool complete) { m_replyComplete = complete; }
    bool isReplyComplete() const { return m_replyComplete; }
    // The reply's status forbids a body (204, 304): chunks are not written.
    void setBodyless(bool bodyless) { m_bodyless = bodyless; }
    bool isBodyless() const { return m_bodyless; }
    void setStatus(int status) { m_status = status; }
    int status() const { return m_status; }

    // Leave the request to the static file server (only while nothing has been written).
    void decline() { m_declined = true; }
    bool isDeclined() const { return m_declined; }
    // Close the connection once the request is done.
    void close() { m_close = true; }
    bool mustClose() const { return m_close; }

private:
    mg_connection *m_connection;
    std::string m_pending;
    int m_status = 0;
    bool m_written = false;
    bool m_replyComplete = false;
    bool m_bodyless = false;
    bool m_declined = false;
    bool m_close = false;
};

} // namespace qel
