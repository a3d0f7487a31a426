/*
 * Holds a body as raw bytes plus a media type that change together. The constructors and the
 * one-argument setters hand an empty type to the two-argument setters, which pick the default type
 * for their kind of input. Text and JSON replace the bytes, while a pointer with a length adds to
 * them. Reading never alters the body.
 */
#include "httpclientdata.h"

#include "qel/jsondocument.h"

#include <algorithm>
#include <cstring>

namespace qel {

HttpClientData::HttpClientData() = default;

HttpClientData::HttpClientData(const HttpClientData &other)
    : Object(other)
    , m_bytes(other.m_bytes)
    , m_contentType(other.m_contentType)
{ }

HttpClientData::HttpClientData(const char *text)
{
    setContent(text, std::string());
}

HttpClientData::HttpClientData(const std::string &text)
{
    setContent(text, std::string());
}

HttpClientData::HttpClientData(const JsonObject &json)
{
    setContent(json, std::string());
}

// The bytes start empty here, so the appending setter leaves exactly the given ones.
HttpClientData::HttpClientData(const char *data, int length)
{
    setContent(data, length, std::string());
}

HttpClientData &HttpClientData::operator=(const HttpClientData &other)
{
    return copy(other);
}

HttpClientData::~HttpClientData() = default;

std::string HttpClientData::toString() const
{
    return std::string(m_bytes.begin(), m_bytes.end());
}

void HttpClientData::clear()
{
    m_bytes.clear();
    m_contentType.clear();
}

HttpClientData &HttpClientData::copy(const HttpClientData &other)
{
    if (this != &other) {
        m_bytes = other.m_bytes;
        m_contentType = other.m_contentType;
    }
    return *this;
}

void HttpClientData::setContent(const char *text)
{
    setContent(text, std::string());
}

void HttpClientData::setContent(const std::string &text)
{
    setContent(text, std::string());
}

void HttpClientData::setContent(const JsonObject &json)
{
    setContent(json, std::string());
}

size_t HttpClientData::size() const
{
    return m_bytes.size();
}

std::string HttpClientData::getContentType() const
{
    return m_contentType;
}

// Each call copies from the first byte, with no read position kept: 10 stored bytes and a size of
// 4 give the first 4 every time.
unsigned HttpClientData::getContent(void *buffer, unsigned size) const
{
    if (!buffer || size == 0 || m_bytes.empty())
        return 0;
    const size_t count = std::min<size_t>(size, m_bytes.size());
    std::memcpy(buffer, m_bytes.data(), count);
    return static_cast<unsigned>(count);
}

JsonObject HttpClientData::toJsonObject() const
{
    if (m_bytes.empty())
        return JsonObject();
    JsonDocument document;
    // The length goes along because the stored bytes have no terminating NUL.
    document.fromJson(m_bytes.data(), static_cast<int>(m_bytes.size()));
    return document.object();
}

void HttpClientData::setContent(const char *text, const std::string &type)
{
    setContent(std::string(text ? text : ""), type);
}

void HttpClientData::setContent(const std::string &text, const std::string &type)
{
    m_bytes.assign(text.begin(), text.end());
    m_contentType = type.empty() ? "text/plain" : type;
}

void HttpClientData::setContent(const char *data, int length, const std::string &type)
{
    // A null pointer or a length of 0 or less adds nothing, yet the type below is still set. The
    // type covers the whole body: "ab" set as text, then "cd" with length 2 and an empty type,
    // leaves "abcd" as application/octet-stream.
    if (data && length > 0)
        m_bytes.insert(m_bytes.end(), data, data + length);
    m_contentType = type.empty() ? "application/octet-stream" : type;
}

void HttpClientData::setContent(const JsonObject &json, const std::string &type)
{
    const std::string text = JsonDocument(json).toJson(false);
    m_bytes.assign(text.begin(), text.end());
    m_contentType = type.empty() ? "application/json" : type;
}

} // namespace qel
