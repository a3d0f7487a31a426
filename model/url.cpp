/*
 * Turns address text into scheme, host and port, and back again. The constructors and copies that
 * take text end in parse(const char *), which resets the object before it reads, so nothing of an
 * earlier address survives.
 */
#include "url.h"

#include "qel/string.h"

#include <sstream>

namespace kestravon {

namespace {

constexpr std::uint32_t defaultPort = 80;

// The port after a colon: its leading digits, when they make a usable port number.
std::uint32_t readPort(const std::string &text, std::size_t start)
{
    // In "upsbox:4470/status" start is 7 and end stops at 11, so the path never reaches the number
    // conversion.
    std::size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    const unsigned int port = qel::String::toUInt(text.substr(start, end - start), 0);
    // Out of range means the default rather than an error: 70000 gives 80.
    return port >= 1 && port <= 65535 ? port : defaultPort;
}

} // namespace

Url::Url(const char *text)
{
    parse(text);
}

Url::Url(const std::string &text)
{
    parse(text);
}

std::string Url::toString() const
{
    std::ostringstream out;
    out << "url=\"" << toUrlString() << "\",host=\"" << host << "\",port=" << port
        << ",ssl=" << (ssl ? 1 : 0);
    return out.str();
}

Url &Url::copy(const Url &other)
{
    assign(other);
    return *this;
}

Url &Url::copy(const char *text)
{
    parse(text);
    return *this;
}

Url &Url::copy(const std::string &text)
{
    parse(text.c_str());
    return *this;
}

void Url::clear()
{
    ssl = false;
    host = "localhost";
    port = 4470;
}

std::string Url::toUrlString() const
{
    if (host.empty())
        return std::string();
    std::string text = ssl ? "https://" : "http://";
    text += host;
    if (port != 80 && port != 0)
        text += ":" + std::to_string(port);
    return text;
}

void Url::assign(const Url &other)
{
    host = other.host;
    port = other.port;
    ssl = other.ssl;
}

void Url::parse(const char *text)
{
    clear();
    if (!text || !*text)
        return;
    const std::string lower = qel::String::toLower(text);
    // Lower-casing can change the length of a UTF-8 text: measure the copy itself.
    const std::size_t len = lower.size();

    std::size_t pos = 0;
    std::size_t found = lower.find("http://");
    if (found != std::string::npos) {
        pos = found + 7;
    } else if ((found = lower.find("https://")) != std::string::npos) {
        // Set only here, as clear() has already made plain HTTP the default.
        ssl = true;
        pos = found + 8;
    }
    // Nothing follows the scheme, so there is no lower[pos] to look at; host and port stay as
    // clear() left them.
    if (pos >= len)
        return;

    std::size_t hostSearch = pos;
    // The colons inside a bracketed literal must not end the host: in "[::1]:4470" the search
    // starts at 5, just past the bracket, and finds the port's colon there.
    if (lower[pos] == '[') {
        const std::size_t close = lower.find(']', pos);
        if (close != std::string::npos)
            hostSearch = close + 1;
    }
    std::size_t hostEnd = lower.find_first_of(":/?#", hostSearch);
    if (hostEnd == std::string::npos)
        hostEnd = len;
    host = lower.substr(pos, hostEnd - pos);

    // A colon that ends the text, as in "upsbox:", has no digits to read and takes the default
    // port.
    if (hostEnd < len && lower[hostEnd] == ':' && hostEnd + 1 < len)
        port = readPort(lower, hostEnd + 1);
    else
        port = defaultPort;
}

void Url::parse(const std::string &text)
{
    parse(text.c_str());
}

} // namespace kestravon
