/*
 * Holds the file server's options and answers for them by member, by name or as one text.
 * QEL_HTTP_SERVER_TEXT_OPTIONS is expanded again and again with a different row macro, so a text
 * option added to that list reaches copying, comparing, clearing, lookup and the accessors
 * together. The directory-listing flag and the server name are not rows of the list and are
 * handled by hand beside each expansion. The names also sit in a table indexed by position, which
 * gives toString its order.
 */
#include "httpserverconfig.h"

#include <cstring>

namespace qel {

namespace {

// The list is in member order, so each row writes its name into the slot of its own position:
// "ip_acl" comes first but lands in slot 7. The rows leave slot 5 free for the flag. Every slot
// must be filled, since toString builds a std::string from each.
struct OptionNames
{
    const char *names[HttpServerConfig::OptionCount] = {};

    OptionNames()
    {
#define QEL_NAME_AT(Member, name, position, webOption) names[position] = name;
        QEL_HTTP_SERVER_TEXT_OPTIONS(QEL_NAME_AT)
#undef QEL_NAME_AT
        names[HttpServerConfig::DirectoryListingPosition] = "enable_directory_listing";
    }
};

const OptionNames &optionNames()
{
    // Built on the first call and shared from then on; the language makes that first
    // initialization happen once even with several threads.
    static const OptionNames table;
    return table;
}

} // namespace

HttpServerConfig::HttpServerConfig() = default;

HttpServerConfig::HttpServerConfig(const HttpServerConfig &other)
    : Object(other)
{
    copy(other);
}

HttpServerConfig &HttpServerConfig::operator=(const HttpServerConfig &other)
{
    return copy(other);
}

HttpServerConfig::~HttpServerConfig() = default;

HttpServerConfig &HttpServerConfig::copy(const HttpServerConfig &other)
{
// The texts and the flag go through the virtual setters.
#define QEL_COPY(Member, name, position, webOption) set##Member(other.m_##Member);
    QEL_HTTP_SERVER_TEXT_OPTIONS(QEL_COPY)
#undef QEL_COPY
    setEnableDirectoryListing(other.m_enableDirectoryListing);
    // Assigned directly: the other object's name has already been through setServerName or is the
    // default.
    m_serverName = other.m_serverName;
    return *this;
}

bool HttpServerConfig::equals(const HttpServerConfig &other) const
{
// Each row ends in "&&", so the chain needs the flag comparison after it to be a complete
// expression.
#define QEL_EQUAL(Member, name, position, webOption) m_##Member == other.m_##Member &&
    return QEL_HTTP_SERVER_TEXT_OPTIONS(QEL_EQUAL) m_enableDirectoryListing
        == other.m_enableDirectoryListing
        && m_serverName == other.m_serverName;
#undef QEL_EQUAL
}

void HttpServerConfig::clear()
{
#define QEL_CLEAR(Member, name, position, webOption) m_##Member.clear();
    QEL_HTTP_SERVER_TEXT_OPTIONS(QEL_CLEAR)
#undef QEL_CLEAR
    m_enableDirectoryListing = true;
    m_serverName = DefaultServerName;
}

const std::string &HttpServerConfig::getServerName() const
{
    return m_serverName;
}

void HttpServerConfig::setServerName(const std::string &text)
{
    // It goes into every reply's head as it is.
    std::string name;
    // Line breaks are dropped, not replaced: "A\r\nB" becomes "AB", and a text of line breaks only
    // falls back to the default name.
    for (char c : text) {
        if (c != '\r' && c != '\n')
            name += c;
    }
    m_serverName = name.empty() ? std::string(DefaultServerName) : name;
}

std::string HttpServerConfig::getOption(const char *name) const
{
    if (!name || !*name)
        return std::string();
// The macro parameter is called optionName so that "name" in the body still means the function's
// argument.
#define QEL_MATCH(Member, optionName, position, webOption)                                         \
    if (std::strcmp(name, optionName) == 0)                                                        \
        return m_##Member;
    QEL_HTTP_SERVER_TEXT_OPTIONS(QEL_MATCH)
#undef QEL_MATCH
    if (std::strcmp(name, optionNames().names[DirectoryListingPosition]) == 0)
        return m_enableDirectoryListing ? "yes" : "no";
    return std::string();
}

std::string HttpServerConfig::getOption(const std::string &name) const
{
    return getOption(name.c_str());
}

#define QEL_DEFINE_ACCESSORS(Member, name, position, webOption)                                    \
    std::string HttpServerConfig::get##Member() const                                              \
    {                                                                                              \
        return m_##Member;                                                                         \
    }                                                                                              \
    void HttpServerConfig::set##Member(const std::string &value)                                   \
    {                                                                                              \
        m_##Member = value;                                                                        \
    }                                                                                              \
    void HttpServerConfig::set##Member(const char *value)                                          \
    {                                                                                              \
        m_##Member = value ? value : "";                                                           \
    }
QEL_HTTP_SERVER_TEXT_OPTIONS(QEL_DEFINE_ACCESSORS)
#undef QEL_DEFINE_ACCESSORS

bool HttpServerConfig::getEnableDirectoryListing() const
{
    return m_enableDirectoryListing;
}

void HttpServerConfig::setEnableDirectoryListing(bool enable)
{
    m_enableDirectoryListing = enable;
}

const char *HttpServerConfig::optionName(int position)
{
    // Valid positions are 0 to 15; 16 already gives null.
    if (position < 0 || position >= OptionCount)
        return nullptr;
    return optionNames().names[position];
}

std::string HttpServerConfig::toString() const
{
    std::string text;
    // Values come from getOption, so the flag prints as yes or no, and an unset text leaves its
    // line ending in "=".
    for (const char *name : optionNames().names)
        text += std::string(name) + "=" + getOption(name) + "\n";
    return text;
}

} // namespace qel
