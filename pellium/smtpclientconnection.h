#pragma once

#include "qel/object.h"

#include <string>

namespace qel {

// The mail server of a transfer: host, port, TLS and the optional login. The password never
// appears in toString.
class SmtpClientConnection : public Object
{
public:
    SmtpClientConnection() = default;
    ~SmtpClientConnection() override;

    // The transfer URL "smtp://host:port", empty without a host.
    std::string toString() const override;
    virtual void copy(const SmtpClientConnection &other);
    // Port 587, TLS on, no host and no login.
    virtual void clear();
    virtual std::string getHost() const;
    virtual int getPort() const;
    virtual std::string getUser() const;
    virtual std::string getPassword() const;
    virtual bool isSsl() const;
    // True when a user name is set.
    virtual bool hasAuth() const;
    virtual void set(const char *host, int port, bool ssl);
    virtual void set(const std::string &host, int port, bool ssl);
    // The password is kept only together with a user name.
    virtual void setAuth(const char *user, const char *password);
    virtual void setAuth(const std::string &user, const std::string &password);

private:
    std::string m_password;
    std::string m_user;
    std::string m_host;
    int m_port = 587;
    bool m_ssl = true;
};

} // namespace qel
