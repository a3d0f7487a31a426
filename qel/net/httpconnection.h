#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qel {

// What the reply channels of one request have written, and how. All reply channels of one
// request share it. The reply is gathered whole; the server hands it to the event loop once
// the handler has returned, so a client that does not read holds up nothing but its own
// connection.
class HttpConnection
{
public:
    // One piece of the reply: bytes, or a file the file handler sends (path set).
    struct Part
    {
        std::string bytes;
        std::string path;
        std::string mimeType;
        std::string extraHeaders;
    };

    HttpConnection();
    ~HttpConnection();

    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    void write(const void *data, size_t length)
    {
        if (length == 0)
            return;
        // A reply's head comes a few bytes at a time: those go on the piece begun, at once.
        if (!m_parts.empty() && m_parts.back().path.empty()
            && m_parts.back().bytes.capacity() - m_parts.back().bytes.size() >= length) {
            m_parts.back().bytes.append(static_cast<const char *>(data), length);
            return;
        }
        writePiece(data, length);
    }
    void write(const std::string &text) { write(text.data(), text.size()); }
    // The file handler sends a file (a whole reply of its own) at this point of the reply.
    void sendFile(const std::string &path, const std::string &mimeType,
                  const std::string &extraHeaders);
    bool hasWritten() const { return m_written; }
    // What was gathered, taken out: the bytes alone, or every part.
    std::string takeBytes();
    std::vector<Part> takeParts();
    // A taken piece's buffer, given back for the next reply of this thread.
    static void keepBuffer(std::string &&bytes);

    // A long reply: writer runs once the request lock is released, after what was gathered.
    // With a sink, what it writes leaves in pieces of about StreamPieceSize bytes, so that the
    // reply is never in memory whole; a sink that throws ends the writer.
    static constexpr size_t StreamPieceSize = 64 * 1024;
    void setStreamer(std::function<void()> writer) { m_streamer = std::move(writer); }
    bool hasStreamer() const { return static_cast<bool>(m_streamer); }
    void setSink(std::function<void(std::string &&)> sink) { m_sink = std::move(sink); }
    // Runs the writer (once); a writer that throws leaves the reply cut short.
    void stream();
    // The peer stopped taking the reply: whatever follows is dropped.
    bool isLost() const { return m_lost; }
    void setLost() { m_lost = true; }

    // The request: a HEAD request gets heads only; a client that speaks HTTP/1.0 cannot read
    // chunks.
    void setHeadRequest(bool head) { m_headRequest = head; }
    bool isHeadRequest() const { return m_headRequest; }
    void setChunksAccepted(bool accepted) { m_chunksAccepted = accepted; }
    bool areChunksAccepted() const { return m_chunksAccepted; }

    // The reply written so far is delimited (a length, the last chunk, or no body at all), so
    // the connection may carry the next request.
    void setReplyComplete(bool complete) { m_replyComplete = complete; }
    bool isReplyComplete() const { return m_replyComplete; }
    // The reply carries no body (204, 304, a HEAD request): chunks are not written.
    void setBodyless(bool bodyless) { m_bodyless = bodyless; }
    bool isBodyless() const { return m_bodyless; }
    // The body goes out in chunks; otherwise as it is, ended by closing the connection.
    void setChunked(bool chunked) { m_chunked = chunked; }
    bool isChunked() const { return m_chunked; }
    void setStatus(int status) { m_status = status; }
    int status() const { return m_status; }

    // Leave the request to the static file server (only while nothing has been written).
    void decline() { m_declined = true; }
    bool isDeclined() const { return m_declined; }
    // Close the connection once the request is done.
    void close() { m_close = true; }
    bool mustClose() const { return m_close; }

private:
    static constexpr size_t FirstPieceSize = 4096;

    void writePiece(const void *data, size_t length);
    // What was gathered, to the sink.
    void pass();

    std::vector<Part> m_parts;
    std::function<void()> m_streamer;
    std::function<void(std::string &&)> m_sink;
    bool m_lost = false;
    int m_status = 0;
    bool m_written = false;
    bool m_headRequest = false;
    bool m_chunksAccepted = true;
    bool m_replyComplete = false;
    bool m_bodyless = false;
    bool m_chunked = true;
    bool m_declined = false;
    bool m_close = false;
};

} // namespace qel
