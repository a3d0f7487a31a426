/*
 * Keeps a URL and a header map, and cleans headers on the way in so that readers can take them as
 * stored. Every header set goes through the setter that takes C strings, which strips line breaks
 * and then stores or erases. The log text is built from a copy in which the credentials are
 * masked.
 */
#include "httpclientrequest.h"

#include "httpclientheaders.h"
#include "qel/string.h"

namespace qel {

namespace {

// The text must not be null; setHeader passes "" in its place. "a\r\nb" becomes "ab".
std::string withoutLineBreaks(const char *text)
{
    std::string result;
    for (const char *c = text; *c; ++c) {
        if (*c != '\r' && *c != '\n')
            result += *c;
    }
    return result;
}

} // namespace

HttpClientRequest::HttpClientRequest() = default;

HttpClientRequest::HttpClientRequest(const char *url)
{
    setUrl(url);
}

HttpClientRequest::HttpClientRequest(const std::string &url)
{
    setUrl(url);
}

HttpClientRequest::HttpClientRequest(const HttpClientRequest &other)
    : Object(other)
    , m_url(other.m_url)
    , m_headers(other.m_headers)
{ }

HttpClientRequest &HttpClientRequest::operator=(const HttpClientRequest &other)
{
    return copy(other);
}

HttpClientRequest::~HttpClientRequest() = default;

std::string HttpClientRequest::toString() const
{
    std::map<std::string, std::string> shown = m_headers;
    for (auto &[name, value] : shown) {
        // The access token of the service must never reach a log line.
        if (String::toLower(name) == "authorization")
            value = "********";
    }
    return "url: \"" + m_url + "\", " + HttpClientHeaders::toString(shown);
}

void HttpClientRequest::clear()
{
    m_url.clear();
    m_headers.clear();
}

HttpClientRequest &HttpClientRequest::copy(const HttpClientRequest &other)
{
    // Without this check, copying a request to itself would clear the source before it is read.
    if (this != &other) {
        clear();
        m_url = other.m_url;
        m_headers = other.m_headers;
    }
    return *this;
}

std::string HttpClientRequest::getUrl() const
{
    return m_url;
}

std::vector<std::string> HttpClientRequest::getHeaderNames() const
{
    return HttpClientHeaders::names(m_headers);
}

std::string HttpClientRequest::getHeader(const char *name) const
{
    return HttpClientHeaders::value(m_headers, name);
}

std::string HttpClientRequest::getHeader(const std::string &name) const
{
    return getHeader(name.c_str());
}

void HttpClientRequest::setUrl(const char *url)
{
    m_url = url ? url : "";
}

void HttpClientRequest::setUrl(const std::string &url)
{
    // Passing the C string ends the URL at its first NUL.
    setUrl(url.c_str());
}

void HttpClientRequest::setHeader(const char *name, const char *value)
{
    const std::string key = withoutLineBreaks(name ? name : "");
    // Tested after the stripping, so a name made only of line breaks also changes nothing.
    if (key.empty())
        return;
    const std::string text = withoutLineBreaks(value ? value : "");
    // A value of only line breaks counts as empty too and removes the header, so no stored header
    // has an empty value.
    if (text.empty())
        m_headers.erase(key);
    else
        m_headers[key] = text;
}

void HttpClientRequest::setHeader(const std::string &name, const std::string &value)
{
    setHeader(name.c_str(), value.c_str());
}

} // namespace qel
