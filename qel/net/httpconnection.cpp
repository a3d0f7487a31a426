#include "httpconnection.h"

#include <algorithm>

namespace qel {

namespace {

// The buffer of a worker's last reply, kept for its next one: most replies fit in it, and
// allocating and freeing a few kilobytes is a good share of what a small reply costs. One that
// grew past KeptSize is let go.
constexpr size_t KeptSize = 16 * 1024;

std::string &spareBuffer()
{
    thread_local std::string buffer;
    return buffer;
}

} // namespace

HttpConnection::HttpConnection() = default;

HttpConnection::~HttpConnection() = default;

void HttpConnection::writePiece(const void *data, size_t length)
{
    if (length == 0)
        return;
    m_written = true;
    if (m_parts.empty() || !m_parts.back().path.empty()) {
        m_parts.emplace_back();
        // Room for a reply's head, written a few bytes at a time, and a usual body with it.
        m_parts.back().bytes.swap(spareBuffer());
        m_parts.back().bytes.reserve(std::max(length, FirstPieceSize));
    }
    std::string &bytes = m_parts.back().bytes;
    // A body comes whole: room for it and for the bytes that end it at once.
    if (bytes.capacity() - bytes.size() < length)
        bytes.reserve(std::max(2 * bytes.capacity(), bytes.size() + length + 64));
    bytes.append(static_cast<const char *>(data), length);
    if (m_sink && bytes.size() >= StreamPieceSize)
        pass();
}

void HttpConnection::pass()
{
    std::string bytes = takeBytes();
    if (!bytes.empty())
        m_sink(std::move(bytes));
}

void HttpConnection::sendFile(const std::string &path, const std::string &mimeType,
                              const std::string &extraHeaders)
{
    m_written = true;
    m_parts.push_back({ std::string(), path, mimeType, extraHeaders });
}

std::string HttpConnection::takeBytes()
{
    std::string bytes;
    for (const Part &part : m_parts)
        bytes += part.bytes;
    m_parts.clear();
    return bytes;
}

std::vector<HttpConnection::Part> HttpConnection::takeParts()
{
    std::vector<Part> parts;
    parts.swap(m_parts);
    return parts;
}

void HttpConnection::keepBuffer(std::string &&bytes)
{
    if (bytes.capacity() <= KeptSize && bytes.capacity() > spareBuffer().capacity()) {
        bytes.clear();
        bytes.swap(spareBuffer());
    }
}

void HttpConnection::stream()
{
    if (!m_streamer)
        return;
    const std::function<void()> writer = std::move(m_streamer);
    m_streamer = nullptr;
    try {
        writer();
        if (m_sink)
            pass();
    } catch (...) {
        // The reply stops where it is; the connection closes, so the peer sees it cut short.
        m_close = true;
    }
}

} // namespace qel
