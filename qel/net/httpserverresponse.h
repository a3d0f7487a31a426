#pragma once

#include "httpserverconfig.h"
#include "httpserverheader.h"
#include "httpserverrequest.h"

#include "qel/object.h"

#include <functional>
#include <string>
#include <vector>

namespace qel {

class HttpConnection;

// The reply channel of one request: writes the exact bytes of status lines, headers, chunked
// and sized replies and errors, or leaves the request to the static file server. Valid while
// the request is handled.
class HttpServerResponse : public Object
{
public:
    HttpServerResponse();
    HttpServerResponse(const HttpServerResponse &other);
    HttpServerResponse(HttpConnection *connection, const HttpServerRequest &request,
                       const HttpServerConfig &config);
    HttpServerResponse &operator=(const HttpServerResponse &other);
    ~HttpServerResponse() override;

    virtual HttpServerResponse &copy(const HttpServerResponse &other);
    virtual void clear();

    // The static file server answers the request. Once part of a reply has been written nothing
    // more is written: the connection is closed instead.
    virtual void serveHttp();
    virtual void serveFile(const std::string &path, const std::string &mimeType,
                           const std::string &extraHeaders);
    virtual void serveFile(const char *path, const char *mimeType, const char *extraHeaders);

    // "HTTP/1.1 <status> <reason>" and the "Server" header; headers may follow.
    virtual void sendStatusLine(int status);
    // A text/plain reply of the reason (the status's own phrase when none), then the
    // connection is closed.
    virtual void sendError(int code, const char *reason);
    virtual void sendError(int code, const std::string &reason);
    // The same with a body of that content type.
    virtual void sendError(int code, const std::string &body, const char *contentType);

    // Names and values must not contain CR or LF (InvalidArgumentException).
    virtual void writeHeader(const char *name, const char *value);
    virtual void writeHeader(const std::string &name, const std::string &value);
    virtual void writeHeader(const HttpServerHeader &header);
    virtual void writeHeaders(const std::vector<HttpServerHeader> &headers);

    // A reply of status 204 or 304 has no body: it is not chunked and its chunks are dropped.
    // A HEAD request gets the head only. To an HTTP/1.0 client the body goes out unchunked,
    // with "Connection: close", and the connection ends it.
    virtual void beginChunked(int status, const char *contentType,
                              const std::vector<HttpServerHeader> *headers = nullptr);
    virtual void beginChunked(int status, const std::string &contentType,
                              const std::vector<HttpServerHeader> *headers = nullptr);
    virtual void writeChunk(const char *text);
    virtual void writeChunk(const std::string &text);
    virtual void writeChunk(const void *data, int length);
    virtual void endChunked();
    // For a long reply: writer gets this reply channel once the request lock is released, and
    // what it writes goes out as it is written (see HttpConnection::setStreamer). Nothing else
    // may be written in the handler then. A writer that throws leaves the reply cut short.
    virtual void streamAfterHandler(std::function<void(HttpServerResponse &)> writer);
    // The peer stopped taking the reply: a writer may stop.
    virtual bool isLost() const;
    // Something of a reply has been written; the request has been left to the file server.
    virtual bool hasWritten() const;
    virtual bool isDeclined() const;

    // A reply with a Content-Length (none, and no body, for 204 and 304; no body for HEAD).
    virtual void send(const char *text, int status, const char *contentType,
                      const std::vector<HttpServerHeader> *headers = nullptr);
    virtual void send(const std::string &text, int status, const std::string &contentType,
                      const std::vector<HttpServerHeader> *headers = nullptr);
    virtual void send(const void *data, int length, int status, const char *contentType,
                      const std::vector<HttpServerHeader> *headers = nullptr);
    virtual void send(const void *data, int length, int status, const std::string &contentType,
                      const std::vector<HttpServerHeader> *headers = nullptr);

    // The bytes beginChunked, writeChunk (of body, when there is one) and endChunked write as
    // the whole reply to a GET over HTTP/1.1, on a server of that running configuration: a
    // reply to keep and send again (HttpServer::keptReply).
    static std::string chunkedReplyBytes(const HttpServerConfig &config, int status,
                                         const char *contentType, const std::string &body);

    // The reason phrase the status lines carry: the event loop's, "Non-Standard Status" for a
    // code it lacks.
    static std::string reasonPhrase(int status);

private:
    HttpConnection *connection() const;
    // "HTTP/1.1 <status> <reason>", the "Server" header and the extra headers.
    void writeStatusLine(HttpConnection &target, int status) const;

    HttpConnection *m_connection = nullptr;
    HttpServerRequest m_request;
    // The server's running configuration, which outlives every reply channel of its requests.
    const HttpServerConfig *m_config = nullptr;
};

} // namespace qel
