/*
 * Writes HTTP replies to an HttpConnection. A handler can send a whole reply in one call (send,
 * sendError, serveFile), build one from sendStatusLine and writeHeader, or stream it with
 * beginChunked, writeChunk and endChunked in that order. Whether the reply is chunked, bodyless or
 * complete is recorded on the connection, not here, so copies of a response work on the same
 * reply. The one-call replies and beginChunked check their header texts before the first byte goes
 * out, because bytes already written are not taken back when an exception is thrown.
 */
#include "httpserverresponse.h"

#include "httpconnection.h"
#include "httpserver.h"

#include "qel/exception.h"

#include <microhttpd.h>

#include <cstring>

namespace qel {

namespace {

// HTTP gives these two statuses no body, so replies with them carry neither a body nor a
// Content-Length or Transfer-Encoding header.
bool isBodyless(int status)
{
    return status == 204 || status == 304;
}

bool hasLineBreak(const char *text, size_t length)
{
    return std::memchr(text, '\r', length) || std::memchr(text, '\n', length);
}

bool hasLineBreak(const std::string &text)
{
    return hasLineBreak(text.data(), text.size());
}

// A CR or LF inside a name or value would end the header line early and turn the rest into another
// line of the head.
void checkHeaderText(const std::string &name, const std::string &value)
{
    if (hasLineBreak(name) || hasLineBreak(value))
        throw InvalidArgumentException("Header: Name or value contains CR or LF.",
                                       ErrorCode::InvalidArgument);
}

void checkHeader(const std::string &name, const std::string &value)
{
    if (name.empty())
        throw InvalidArgumentException("Header: Name is NULL or empty.",
                                       ErrorCode::InvalidArgument);
    checkHeaderText(name, value);
}

// beginChunked requires names because it later calls writeHeader, which throws on an empty name
// when the status line is already written. The content type is checked as a value with an empty
// name, and null counts as empty.
void checkHeaders(const char *contentType, const std::vector<HttpServerHeader> *headers,
                  bool namesRequired)
{
    checkHeaderText(std::string(), contentType ? contentType : "");
    if (!headers)
        return;
    for (const HttpServerHeader &header : *headers) {
        if (namesRequired)
            checkHeader(header.getName(), header.getValue());
        else
            checkHeaderText(header.getName(), header.getValue());
    }
}

// Null is accepted with a length of zero or less, which means an empty body.
void checkData(const void *data, int length)
{
    if (length > 0 && !data)
        throw InvalidArgumentException("Data is NULL.", ErrorCode::InvalidArgument);
}

int textLength(const char *text)
{
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

} // namespace

HttpServerResponse::HttpServerResponse() = default;

HttpServerResponse::HttpServerResponse(const HttpServerResponse &other)
    : Object(other)
    , m_connection(other.m_connection)
    , m_request(other.m_request)
    , m_config(other.m_config)
{ }

// Only the addresses of the connection and the configuration are kept, so both must outlive this
// object and its copies.
HttpServerResponse::HttpServerResponse(HttpConnection *connection, const HttpServerRequest &request,
                                       const HttpServerConfig &config)
    : m_connection(connection)
    , m_request(request)
    , m_config(&config)
{ }

HttpServerResponse &HttpServerResponse::operator=(const HttpServerResponse &other)
{
    return copy(other);
}

HttpServerResponse::~HttpServerResponse() = default;

HttpServerResponse &HttpServerResponse::copy(const HttpServerResponse &other)
{
    m_connection = other.m_connection;
    m_request.copy(other.m_request);
    m_config = other.m_config;
    return *this;
}

void HttpServerResponse::clear()
{
    m_connection = nullptr;
    m_config = nullptr;
    m_request.clear();
}

// The common guard of the writing methods: after clear, or on a default-built response, they throw
// here before anything is written.
HttpConnection *HttpServerResponse::connection() const
{
    if (!m_connection)
        throw NullPointerException("Connection is NULL.", ErrorCode::NullPointer);
    return m_connection;
}

std::string HttpServerResponse::reasonPhrase(int status)
{
    // The event loop writes the status line itself, with its own phrases: these are they, so
    // that an error's text and its status line agree.
    const char *text = MHD_get_reason_phrase_for(static_cast<unsigned int>(status));
    if (!text || !*text || std::strcmp(text, "Unknown") == 0)
        return "Non-Standard Status";
    return text;
}

// Writes the status line, the "Server" header and the configured extra headers, but not the empty
// line that ends the head; callers add their own headers and then that line.
void HttpServerResponse::writeStatusLine(HttpConnection &target, int status) const
{
    target.write("HTTP/1.1 ", 9);
    target.write(std::to_string(status));
    target.write(" ", 1);
    target.write(reasonPhrase(status));
    target.write("\r\nServer: ", 10);
    target.write(m_config ? m_config->getServerName()
                          : std::string(HttpServerConfig::DefaultServerName));
    target.write("\r\n", 2);
    // The extra headers go with the "Server" header, as on the web server's own replies.
    if (m_config) {
        const std::string extra = m_config->getExtraHeaders();
        size_t length = extra.size();
        // Trailing line breaks are cut and exactly one CRLF is put back. With "X-A: 1\r\n\r\n" the
        // length goes from 10 to 6; left as it was, the text would end the head before the
        // caller's headers.
        while (length > 0 && (extra[length - 1] == '\r' || extra[length - 1] == '\n'))
            --length;
        if (length > 0) {
            target.write(extra.data(), length);
            target.write("\r\n", 2);
        }
    }
}

void HttpServerResponse::serveHttp()
{
    if (!m_connection || !m_request.hasMessage())
        throw NullPointerException("Connection, message or options are NULL.",
                                   ErrorCode::NullPointer);
    // Once bytes are out the connection can only be closed; if nothing has been written, the
    // request is declined instead.
    if (m_connection->hasWritten())
        m_connection->close();
    else
        m_connection->decline();
}

void HttpServerResponse::serveFile(const std::string &path, const std::string &mimeType,
                                   const std::string &extraHeaders)
{
    // Empty strings become null so that the other overload applies its defaults, such as
    // "text/plain" for the type.
    serveFile(path.empty() ? nullptr : path.c_str(), mimeType.empty() ? nullptr : mimeType.c_str(),
              extraHeaders.empty() ? nullptr : extraHeaders.c_str());
}

void HttpServerResponse::serveFile(const char *path, const char *mimeType, const char *extraHeaders)
{
    if (!path || !*path)
        throw InvalidArgumentException("Filename is invalid.", ErrorCode::InvalidArgument);
    if (!m_connection || !m_request.hasMessage())
        throw NullPointerException("Connection or message are NULL.", ErrorCode::NullPointer);
    // The web server writes a whole reply of its own (a head only for HEAD).
    m_connection->sendFile(path, mimeType ? mimeType : "text/plain",
                           extraHeaders ? extraHeaders : "");
    m_connection->setReplyComplete(true);
}

void HttpServerResponse::sendStatusLine(int status)
{
    HttpConnection *target = connection();
    writeStatusLine(*target, status);
    target->setStatus(status);
    // The head is still open here, so the reply counts as incomplete until a later call finishes
    // it.
    target->setReplyComplete(false);
}

void HttpServerResponse::sendError(int code, const char *reason)
{
    // Without a reason the body is the status's own phrase, "Not Found" for 404. The third
    // argument selects the overload that writes the reply.
    sendError(code, reason && *reason ? reason : reasonPhrase(code), "text/plain");
}

void HttpServerResponse::sendError(int code, const std::string &body, const char *contentType)
{
    HttpConnection *target = connection();
    // Must come before writeStatusLine, so that a refused content type leaves the connection
    // untouched.
    checkHeaderText(std::string(), contentType ? contentType : "");
    writeStatusLine(*target, code);
    const std::string head = std::string("Content-Type: ") + (contentType ? contentType : "")
        + "\r\nConnection: close\r\n";
    if (isBodyless(code)) {
        target->write(head + "\r\n");
    } else {
        target->write(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        // A HEAD reply announces the length the body would have but leaves the body out.
        if (!target->isHeadRequest())
            target->write(body);
    }
    target->setStatus(code);
    target->setReplyComplete(true);
    // Goes with the "Connection: close" header above: an error reply is the last one on its
    // connection.
    target->close();
}

void HttpServerResponse::sendError(int code, const std::string &reason)
{
    sendError(code, reason.empty() ? nullptr : reason.c_str());
}

void HttpServerResponse::writeHeader(const char *name, const char *value)
{
    HttpConnection *target = connection();
    if (!name || !*name)
        throw InvalidArgumentException("Header: Name is NULL or empty.",
                                       ErrorCode::InvalidArgument);
    const size_t nameLength = std::strlen(name);
    const size_t valueLength = value ? std::strlen(value) : 0;
    // A null value is written as an empty one and must not reach the search.
    if (hasLineBreak(name, nameLength) || (value && hasLineBreak(value, valueLength)))
        throw InvalidArgumentException("Header: Name or value contains CR or LF.",
                                       ErrorCode::InvalidArgument);
    target->write(name, nameLength);
    target->write(": ", 2);
    if (valueLength > 0)
        target->write(value, valueLength);
    target->write("\r\n", 2);
    target->setReplyComplete(false);
}

void HttpServerResponse::writeHeader(const std::string &name, const std::string &value)
{
    writeHeader(name.c_str(), value.c_str());
}

void HttpServerResponse::writeHeader(const HttpServerHeader &header)
{
    writeHeader(header.getName(), header.getValue());
}

void HttpServerResponse::writeHeaders(const std::vector<HttpServerHeader> &headers)
{
    // Headers go out one by one, so an exception at the third leaves the first two written;
    // beginChunked checks the whole list beforehand for that reason.
    for (const HttpServerHeader &header : headers)
        writeHeader(header);
}

void HttpServerResponse::beginChunked(int status, const char *contentType,
                                      const std::vector<HttpServerHeader> *headers)
{
    HttpConnection *target = connection();
    // Checked first, so a refused header leaves no half-written head behind.
    checkHeaders(contentType, headers, true);
    sendStatusLine(status);
    const bool bodyless = isBodyless(status);
    // An HTTP/1.0 client cannot read chunks: the body goes out as it is and the connection
    // ends it.
    const bool chunked = !bodyless && target->areChunksAccepted();
    if (chunked)
        writeHeader("Transfer-Encoding", "chunked");
    else if (!bodyless)
        writeHeader("Connection", "close");
    if (contentType && *contentType)
        writeHeader("Content-Type", contentType);
    if (headers)
        writeHeaders(*headers);
    target->write("\r\n");
    // For a HEAD request the head is the same as for GET, but writeChunk and endChunked then write
    // nothing.
    target->setBodyless(bodyless || target->isHeadRequest());
    target->setChunked(chunked);
    // Without chunks or a Content-Length, only the end of the connection tells the client where
    // the body stops.
    if (!bodyless && !chunked)
        target->close();
    // Has to be the last step, since sendStatusLine and writeHeader each set the flag back to
    // false. A bodyless status is complete with its head, and so is a chunked reply to HEAD; a
    // chunked body waits for endChunked.
    target->setReplyComplete(bodyless || (chunked && target->isHeadRequest()));
}

void HttpServerResponse::beginChunked(int status, const std::string &contentType,
                                      const std::vector<HttpServerHeader> *headers)
{
    beginChunked(status, contentType.c_str(), headers);
}

void HttpServerResponse::writeChunk(const char *text)
{
    writeChunk(text, textLength(text));
}

void HttpServerResponse::writeChunk(const std::string &text)
{
    writeChunk(text.c_str());
}

void HttpServerResponse::writeChunk(const void *data, int length)
{
    HttpConnection *target = connection();
    checkData(data, length);
    // An empty piece must be skipped: a chunk of size zero is the mark that ends a chunked body.
    if (length <= 0 || target->isBodyless())
        return;
    if (!target->isChunked()) {
        target->write(data, static_cast<size_t>(length));
        return;
    }
    // The size in upper-case hexadecimal, then CRLF.
    char size[24];
    char *end = size + sizeof size;
    // The buffer is filled from its end backwards: CRLF takes the last two places and the digits
    // go in front, lowest first. For length 26 the loop stores 'A' (26 & 15 = 10), then '1',
    // giving "1A\r\n". An int needs at most 8 digits, so 24 characters are enough. There is no
    // terminating null, hence the explicit length in the write.
    char *start = end - 2;
    start[0] = '\r';
    start[1] = '\n';
    for (unsigned long rest = static_cast<unsigned long>(length); rest; rest >>= 4)
        *--start = "0123456789ABCDEF"[rest & 0xF];
    target->write(start, static_cast<size_t>(end - start));
    target->write(data, static_cast<size_t>(length));
    target->write("\r\n");
    target->setReplyComplete(false);
}

void HttpServerResponse::endChunked()
{
    HttpConnection *target = connection();
    // An unchunked body has no end mark, so nothing is written for it.
    if (target->isBodyless() || !target->isChunked())
        return;
    target->write("0\r\n\r\n");
    target->setReplyComplete(true);
}

// Runs the three streaming calls against a local connection that only gathers the bytes, so the
// result has the same framing as a reply streamed to a client through them. The request is empty
// because none of these calls reads it.
std::string HttpServerResponse::chunkedReplyBytes(const HttpServerConfig &config, int status,
                                                  const char *contentType, const std::string &body)
{
    HttpConnection gathered;
    HttpServerResponse channel(&gathered, HttpServerRequest(), config);
    channel.beginChunked(status, contentType);
    channel.writeChunk(body);
    channel.endChunked();
    return gathered.takeBytes();
}

void HttpServerResponse::streamAfterHandler(std::function<void(HttpServerResponse &)> writer)
{
    HttpConnection *target = connection();
    // The stored function owns this copy, so it does not depend on the response object the handler
    // was given. The lambda is mutable because the writer takes the channel by non-const
    // reference.
    HttpServerResponse channel(*this);
    target->setStreamer([writer = std::move(writer), channel]() mutable { writer(channel); });
}

bool HttpServerResponse::isLost() const
{
    // Throws without a connection, unlike hasWritten and isDeclined, which answer false.
    return connection()->isLost();
}

bool HttpServerResponse::hasWritten() const
{
    return m_connection && m_connection->hasWritten();
}

bool HttpServerResponse::isDeclined() const
{
    return m_connection && m_connection->isDeclined();
}

void HttpServerResponse::send(const char *text, int status, const char *contentType,
                              const std::vector<HttpServerHeader> *headers)
{
    // All send overloads end in the one taking data, length and a C string type; a null text
    // arrives there as length 0.
    send(text, textLength(text), status, contentType, headers);
}

void HttpServerResponse::send(const std::string &text, int status, const std::string &contentType,
                              const std::vector<HttpServerHeader> *headers)
{
    send(text.c_str(), status, contentType.c_str(), headers);
}

void HttpServerResponse::send(const void *data, int length, int status,
                              const std::string &contentType,
                              const std::vector<HttpServerHeader> *headers)
{
    send(data, length, status, contentType.c_str(), headers);
}

void HttpServerResponse::send(const void *data, int length, int status, const char *contentType,
                              const std::vector<HttpServerHeader> *headers)
{
    HttpConnection *target = connection();
    // Everything is checked before the head is written.
    checkData(data, length);
    checkHeaders(contentType, headers, false);
    // A negative length is treated as an empty body; it must be corrected before it is printed as
    // Content-Length and cast to size_t.
    if (length < 0)
        length = 0;

    std::string block;
    if (contentType && *contentType)
        block = std::string("Content-Type: ") + contentType;
    if (headers) {
        for (const HttpServerHeader &header : *headers) {
            // The separator goes between entries only, so the block has no trailing CRLF and can
            // also start with a header when there is no content type.
            if (!block.empty())
                block += "\r\n";
            block += header.getName() + ": " + header.getValue();
        }
    }

    writeStatusLine(*target, status);
    std::string head;
    if (!block.empty())
        head += block + "\r\n";
    const bool bodyless = isBodyless(status);
    // Sending "hi" as text/plain with status 200 gives "Content-Type: text/plain",
    // "Content-Length: 2", an empty line and the two bytes. HEAD gets the same head without the
    // bytes.
    if (!bodyless)
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "\r\n";
    target->write(head);
    if (!bodyless && !target->isHeadRequest())
        target->write(data, static_cast<size_t>(length));
    target->setStatus(status);
    target->setReplyComplete(true);
}

} // namespace qel
