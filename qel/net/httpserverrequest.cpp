/*
 * Reads the parts of a received message through a pointer that the request does not own. Each
 * getter first checks that pointer and returns an empty or zero result without a message, so a
 * default-built or cleared request can be queried. Copies share the same message, which must
 * outlive them all. Form variables are searched in the raw body or query string on each call, and
 * only the value found is decoded.
 */
#include "httpserverrequest.h"

#include "httpmessage.h"

#include "qel/lookup.h"
#include "qel/string.h"

#include <strings.h>

#include <cstring>

namespace qel {

namespace {

#define QEL_METHOD_ROW(Name, code, text) { code, text },
// Made from the same list as the Method constants, so codes and texts cannot drift apart.
const NamedValue<int> MethodNames[] = { QEL_HTTP_METHODS(QEL_METHOD_ROW) };
#undef QEL_METHOD_ROW

// The digit's value from 0 to 15, or -1 for any other character: 'b' gives 11.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The first variable of that name (compared without regard to case) in "a=1&b=2", decoded.
std::string formVariable(const std::string &source, const char *name)
{
    // An empty name would otherwise match a pair such as "=1".
    if (!name || !*name || source.empty())
        return std::string();
    const size_t nameLength = std::strlen(name);
    size_t start = 0;
    // For "b" in "a=1&b=2" the first pair spans 0 to 3 and fails on its name; the second spans 4
    // to 7, has its "=" at 5 and yields the one character at 6. Without another "&", end is the
    // text's size and start moves one past it, which ends the loop.
    while (start <= source.size()) {
        size_t end = source.find('&', start);
        if (end == std::string::npos)
            end = source.size();
        // The length test comes first so that the "=" is looked for inside this pair only.
        // Requiring "=" right after the name keeps "a" from matching "ab=1", and a bare "a"
        // without "=" counts as not found.
        if (end - start > nameLength && source[start + nameLength] == '='
            && strncasecmp(source.data() + start, name, nameLength) == 0)
            return HttpServerRequest::decoded(
                source.substr(start + nameLength + 1, end - start - nameLength - 1), true);
        start = end + 1;
    }
    return std::string();
}

} // namespace

HttpServerRequest::HttpServerRequest() = default;

HttpServerRequest::HttpServerRequest(const HttpServerRequest &other)
    : Object(other)
    , m_message(other.m_message)
{ }

// Keeps the pointer only; nothing of the message is copied.
HttpServerRequest::HttpServerRequest(const HttpMessage *message)
    : m_message(message)
{ }

HttpServerRequest &HttpServerRequest::operator=(const HttpServerRequest &other)
{
    return copy(other);
}

HttpServerRequest::~HttpServerRequest() = default;

HttpServerRequest &HttpServerRequest::copy(const HttpServerRequest &other)
{
    m_message = other.m_message;
    return *this;
}

void HttpServerRequest::clear()
{
    m_message = nullptr;
}

std::string HttpServerRequest::getHeader(const char *name) const
{
    if (!name || !*name || !m_message)
        return std::string();
    // As getHeaders lists them: a header without a name or a value is not there.
    for (const auto &header : m_message->headers) {
        // The first match wins when a header is repeated; getHeaders returns all of them.
        if (!header.first.empty() && !header.second.empty()
            && strcasecmp(header.first.c_str(), name) == 0)
            return header.second;
    }
    return std::string();
}

std::string HttpServerRequest::getHeader(const std::string &name) const
{
    return getHeader(name.c_str());
}

std::string HttpServerRequest::getBodyVar(const char *name) const
{
    return m_message ? formVariable(m_message->body, name) : std::string();
}

std::string HttpServerRequest::getBodyVar(const std::string &name) const
{
    return getBodyVar(name.c_str());
}

std::string HttpServerRequest::getQueryVar(const char *name) const
{
    return m_message ? formVariable(m_message->queryString, name) : std::string();
}

std::string HttpServerRequest::getQueryVar(const std::string &name) const
{
    return getQueryVar(name.c_str());
}

std::string HttpServerRequest::getMessage() const
{
    if (!m_message)
        return std::string();
    // The message text is returned as stored unless it has to be put together from its parts.
    if (!m_message->textFromParts)
        return m_message->message;
    std::string text
        = m_message->method + " " + m_message->target + " " + m_message->proto + "\r\n";
    for (const auto &header : m_message->headers)
        text += header.first + ": " + header.second + "\r\n";
    // The empty line ends the head even when there are no headers or no body.
    return text + "\r\n" + m_message->body;
}

std::string HttpServerRequest::getBody() const
{
    return m_message ? m_message->body : std::string();
}

int HttpServerRequest::getMethod() const
{
    if (!m_message)
        return 0;
    // A code set on the message takes precedence; the method's text is looked up only when there
    // is none.
    return m_message->methodCode ? *m_message->methodCode : methodFromText(m_message->method);
}

std::string HttpServerRequest::getUri() const
{
    return m_message ? m_message->uri : std::string();
}

std::string HttpServerRequest::getProto() const
{
    return m_message ? m_message->proto : std::string();
}

int HttpServerRequest::getRespCode() const
{
    return m_message ? m_message->respCode : 0;
}

std::string HttpServerRequest::getRespStatusMsg() const
{
    return m_message ? m_message->respStatusMsg : std::string();
}

std::string HttpServerRequest::getQueryString() const
{
    return m_message ? m_message->queryString : std::string();
}

std::vector<HttpServerHeader> HttpServerRequest::getHeaders() const
{
    std::vector<HttpServerHeader> headers;
    if (!m_message)
        return headers;
    for (const auto &entry : m_message->headers) {
        if (!entry.first.empty() && !entry.second.empty())
            headers.emplace_back(entry.first, entry.second);
    }
    return headers;
}

std::string HttpServerRequest::getPeerAddress() const
{
    return m_message ? m_message->peerAddress : std::string();
}

int HttpServerRequest::getPeerPort() const
{
    return m_message ? m_message->peerPort : 0;
}

std::optional<uid_t> HttpServerRequest::getPeerAccount() const
{
    return m_message ? m_message->peerAccount : std::nullopt;
}

bool HttpServerRequest::isSecureConnection() const
{
    return m_message && m_message->secure;
}

std::string HttpServerRequest::decoded(const std::string &text, bool plusIsSpace)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsSpace) {
            // Done in one pass, so a "+" that comes out of "%2B" stays a plus: "a%2Bb+c" with
            // plusIsSpace gives "a+b c", from 2 * 16 + 11 = 43 for the escape and a space for the
            // bare "+". The test i + 2 < size makes sure both digits exist, so "%4" at the end is
            // copied unchanged.
            decoded += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0
                   && hexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // Skips the two digits; the loop itself steps over the "%".
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

int HttpServerRequest::methodFromText(const char *text)
{
    if (!text || !*text)
        return 0;
    // The cast gives the fallback the table's value type, int, in place of the enum's.
    return valueNamed(MethodNames, text, static_cast<int>(Unknown));
}

int HttpServerRequest::methodFromText(const std::string &text)
{
    return methodFromText(text.c_str());
}

std::string HttpServerRequest::methodToText(int code)
{
    return String::orEmpty(nameOf(MethodNames, code));
}

std::string HttpServerRequest::toString() const
{
    return getMessage();
}

} // namespace qel
