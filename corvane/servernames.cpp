#include "corvane/servernames.h"

#include "qel/net/httpserver.h"
#include "qel/net/net.h"
#include "qel/string.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>
#include <strings.h>
#include <vector>

namespace kestravon {

namespace {

// A name as compared: lower case, without brackets around an IPv6 address or a final dot.
std::string normalized(std::string host)
{
    host = qel::String::toLower(qel::String::trim(host));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    return host;
}

// The host of a Host header's value, without its port: a colon after the last bracket, or the
// only colon of a text without brackets, starts the port (an IPv6 address without brackets has
// more than one). False for a port that is not all digits.
bool hostOfHeader(std::string_view text, std::string_view &host)
{
    host = text;
    const size_t bracket = text.rfind(']');
    const size_t colon = text.rfind(':');
    const bool hasPort = colon != std::string_view::npos
        && (bracket != std::string_view::npos ? colon > bracket : text.find(':') == colon);
    if (!hasPort)
        return true;
    if (text.substr(colon + 1).find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    host = text.substr(0, colon);
    return true;
}

struct Origin
{
    std::string scheme;
    std::string host; // as written, brackets included
    int port = 0;
};

// An origin's parts, lower case; the scheme's own port when none is written. False for anything
// but "http" or "https", "://", a host and an optional port (and a final "/").
bool parseOrigin(const std::string &origin, Origin &out)
{
    const std::string text = qel::String::toLower(qel::String::trim(origin));
    const size_t marker = text.find("://");
    if (marker == std::string::npos)
        return false;
    out.scheme = text.substr(0, marker);
    if (out.scheme != "http" && out.scheme != "https")
        return false;
    std::string authority = text.substr(marker + 3);
    if (!authority.empty() && authority.back() == '/')
        authority.pop_back();
    if (authority.empty() || authority.find_first_of("/?#@ \t") != std::string::npos)
        return false;
    out.host = authority;
    out.port = out.scheme == "https" ? 443 : 80;
    const size_t colon = authority.rfind(':');
    const size_t bracket = authority.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        out.host = authority.substr(0, colon);
        const std::string portText = authority.substr(colon + 1);
        if (portText.empty() || portText.size() > 5
            || portText.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out.port = qel::String::toInt(portText, -1);
        if (out.port < 1 || out.port > 65535)
            return false;
    }
    return !out.host.empty() && (out.host.front() != '[' || out.host.back() == ']');
}

std::string originText(const Origin &origin)
{
    return origin.scheme + "://" + normalized(origin.host) + ":" + std::to_string(origin.port);
}

// This computer's name and the addresses of its interfaces as last read. Both may change while
// the server runs, so a host found there is taken only for a second after the reading and one
// not found is looked up anew: a name or an address just added is never refused, one just
// removed is still taken for up to a second. A named Host then costs no look-up per request.
class OwnNames
{
public:
    static OwnNames &instance()
    {
        static OwnNames names;
        return names;
    }

    bool hasAddress(const qel::Net::Address &address)
    {
        return has([&] {
            return std::find(m_addresses.begin(), m_addresses.end(), address) != m_addresses.end();
        });
    }
    // The name, and its first label when it has more.
    bool hasName(const std::string &host)
    {
        return has([&] {
            return !m_hostName.empty()
                && (host == m_hostName || host == m_hostName.substr(0, m_hostName.find('.')));
        });
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds Lifetime { 1 };

    template<class Found> bool has(Found found)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_read && Clock::now() - m_readAt < Lifetime && found())
            return true;
        read();
        return found();
    }

    void read()
    {
        m_read = true;
        m_readAt = Clock::now();
        char name[256] = {};
        m_hostName = gethostname(name, sizeof name - 1) == 0 ? normalized(name) : std::string();
        m_addresses.clear();
        ifaddrs *list = nullptr;
        if (getifaddrs(&list) != 0)
            return;
        for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr)
                continue;
            qel::Net::Address own;
            if (entry->ifa_addr->sa_family == AF_INET) {
                own.family = AF_INET;
                std::memcpy(own.bytes,
                            &reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr, 4);
            } else if (entry->ifa_addr->sa_family == AF_INET6) {
                own.family = AF_INET6;
                std::memcpy(own.bytes,
                            &reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)->sin6_addr,
                            16);
            } else {
                continue;
            }
            m_addresses.push_back(own);
        }
        freeifaddrs(list);
    }

    std::mutex m_mutex;
    bool m_read = false;
    Clock::time_point m_readAt;
    std::string m_hostName;
    std::vector<qel::Net::Address> m_addresses;
};

} // namespace

ServerNames::ServerNames(const qel::HttpServer &server)
    : m_server(server)
{ }

ServerNames::~ServerNames() = default;

void ServerNames::setExtraNames(const std::string &names)
{
    std::string text = names;
    for (char &c : text) {
        if (c == ',' || std::isspace(static_cast<unsigned char>(c)))
            c = ' ';
    }
    m_extraNames.clear();
    for (const std::string &name : qel::String::split(text, ' ')) {
        const std::string host = normalized(name);
        if (!host.empty())
            m_extraNames.push_back(host);
    }
}

std::vector<std::string> ServerNames::extraNames() const
{
    return m_extraNames;
}

bool ServerNames::setPublicOrigins(const std::string &origins, std::string *wrong)
{
    std::string text = origins;
    for (char &c : text) {
        if (c == ',' || std::isspace(static_cast<unsigned char>(c)))
            c = ' ';
    }
    std::vector<std::string> found;
    std::vector<std::string> hosts;
    for (const std::string &item : qel::String::split(text, ' ')) {
        if (item.empty())
            continue;
        Origin origin;
        if (!parseOrigin(item, origin)) {
            if (wrong)
                *wrong = item;
            return false;
        }
        found.push_back(originText(origin));
        hosts.push_back(normalized(origin.host));
    }
    m_publicOrigins = std::move(found);
    m_publicHosts = std::move(hosts);
    return true;
}

std::vector<std::string> ServerNames::publicOrigins() const
{
    return m_publicOrigins;
}

bool ServerNames::isOwn(const std::string &text) const
{
    const std::string host = normalized(text);
    if (host.empty())
        return false;
    // The usual answers first: they need no look-up.
    if (qel::Net::isLoopbackHost(host))
        return true;
    for (const std::vector<std::string> *names : { &m_extraNames, &m_publicHosts }) {
        if (std::find(names->begin(), names->end(), host) != names->end())
            return true;
    }
    qel::Net::Address address;
    if (qel::Net::parseAddress(host, address)) {
        if (address.isUnspecified())
            return false;
        qel::Net::Address other;
        if (qel::Net::parseAddress(m_server.getListenAddress(), other) && other == address)
            return true;
        if (qel::Net::parseAddress(m_server.getIp(), other) && other == address)
            return true;
        return OwnNames::instance().hasAddress(address);
    }
    return OwnNames::instance().hasName(host) || host == normalized(m_server.getHostName());
}

bool ServerNames::isOwnHostHeader(const std::string &value) const
{
    const std::string text = qel::String::trim(value);
    if (text.empty())
        return true;
    std::string_view host;
    return hostOfHeader(text, host) && isOwn(std::string(host));
}

bool ServerNames::isLoopbackHostHeader(std::string_view value)
{
    std::string_view host;
    return hostOfHeader(value, host)
        && (host == "127.0.0.1" || host == "[::1]"
            || (host.size() == 9 && strncasecmp(host.data(), "localhost", 9) == 0));
}

bool ServerNames::isOwnOrigin(const std::string &text) const
{
    Origin origin;
    if (!parseOrigin(text, origin))
        return false;
    if (std::find(m_publicOrigins.begin(), m_publicOrigins.end(), originText(origin))
        != m_publicOrigins.end())
        return true;
    return origin.scheme == (m_server.isSecure() ? "https" : "http")
        && origin.port == m_server.getPort() && isOwn(origin.host);
}

} // namespace kestravon
