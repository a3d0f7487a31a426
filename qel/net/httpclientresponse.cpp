/*
 * Holds the result of a transfer, which HttpClient can write straight into the fields as a friend.
 * Callers read the status and headers as copies and reach the body by reference.
 */
#include "httpclientresponse.h"

#include "httpclientheaders.h"

namespace qel {

HttpClientResponse::HttpClientResponse() = default;

HttpClientResponse::HttpClientResponse(const HttpClientResponse &other)
    : Object(other)
    , m_data(other.m_data)
    , m_status(other.m_status)
    , m_headers(other.m_headers)
{ }

HttpClientResponse &HttpClientResponse::operator=(const HttpClientResponse &other)
{
    return copy(other);
}

HttpClientResponse::~HttpClientResponse() = default;

std::string HttpClientResponse::toString() const
{
    return "status: \"" + std::to_string(m_status) + "\", " + HttpClientHeaders::toString(m_headers)
        + ", content: \"" + m_data.toString() + "\"";
}

void HttpClientResponse::clear()
{
    // Status 0 puts the object back in the state it had before a transfer.
    m_data.clear();
    m_status = 0;
    m_headers.clear();
}

HttpClientResponse &HttpClientResponse::copy(const HttpClientResponse &other)
{
    // Clearing comes first below, so a self-copy would lose everything without this check.
    if (this != &other) {
        clear();
        m_data = other.m_data;
        m_status = other.m_status;
        m_headers = other.m_headers;
    }
    return *this;
}

// The reference is to the response's own body: changes made through it stay in the response, and
// it must not outlive it.
HttpClientData &HttpClientResponse::getData()
{
    return m_data;
}

int HttpClientResponse::getStatus() const
{
    return m_status;
}

std::vector<std::string> HttpClientResponse::getHeaderNames() const
{
    return HttpClientHeaders::names(m_headers);
}

std::string HttpClientResponse::getHeader(const char *name) const
{
    return HttpClientHeaders::value(m_headers, name);
}

std::string HttpClientResponse::getHeader(const std::string &name) const
{
    return getHeader(name.c_str());
}

} // namespace qel
