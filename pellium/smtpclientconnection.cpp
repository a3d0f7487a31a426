/*
 * Holds where a mail goes and as whom, and turns host and port into the URL of the transfer.
 * Server and login are set separately: set leaves user and password as they were, so changing the
 * host keeps the old login until setAuth or clear replaces it.
 */
#include "smtpclientconnection.h"

namespace qel {

SmtpClientConnection::~SmtpClientConnection() = default;

std::string SmtpClientConnection::toString() const
{
    if (m_host.empty())
        return std::string();
    // An IPv6 address needs its brackets in a URL.
    const bool bare6 = m_host.find(':') != std::string::npos && m_host.front() != '[';
    const std::string host = bare6 ? "[" + m_host + "]" : m_host;
    // The scheme is the same with TLS on or off, so a caller has to take that choice from isSsl.
    return "smtp://" + host + ":" + std::to_string(m_port);
}

void SmtpClientConnection::copy(const SmtpClientConnection &other)
{
    m_host = other.m_host;
    m_port = other.m_port;
    m_ssl = other.m_ssl;
    // The login comes through the virtual getters, so a subclass overriding them decides what is
    // copied.
    m_user = other.getUser();
    m_password = other.getPassword();
}

void SmtpClientConnection::clear()
{
    m_password.clear();
    m_user.clear();
    m_host.clear();
    m_port = 587;
    m_ssl = true;
}

std::string SmtpClientConnection::getHost() const
{
    return m_host;
}

int SmtpClientConnection::getPort() const
{
    return m_port;
}

std::string SmtpClientConnection::getUser() const
{
    return m_user;
}

std::string SmtpClientConnection::getPassword() const
{
    return m_password;
}

bool SmtpClientConnection::isSsl() const
{
    return m_ssl;
}

bool SmtpClientConnection::hasAuth() const
{
    return !m_user.empty();
}

void SmtpClientConnection::set(const char *host, int port, bool ssl)
{
    m_host = host ? host : "";
    m_port = port;
    m_ssl = ssl;
}

void SmtpClientConnection::set(const std::string &host, int port, bool ssl)
{
    set(host.c_str(), port, ssl);
}

void SmtpClientConnection::setAuth(const char *user, const char *password)
{
    m_user = user ? user : "";
    // Tests the user just stored, so the assignment above must come first; a null or empty user
    // also drops any earlier password.
    m_password = password && !m_user.empty() ? password : "";
}

void SmtpClientConnection::setAuth(const std::string &user, const std::string &password)
{
    setAuth(user.c_str(), password.c_str());
}

} // namespace qel
