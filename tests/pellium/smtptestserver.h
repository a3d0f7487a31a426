#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace smtptest {

// The test SMTP server (smtpserver.py over aiosmtpd) on a free loopback port, stopped by the
// destructor. Each accepted message is read back as the JSON record the script saves.
class SmtpTestServer
{
public:
    struct Options
    {
        // Offer STARTTLS with a certificate made for localhost and 127.0.0.1.
        bool tls = false;
        bool requireTls = false;
        // "user:password" accepted by AUTH; empty: no AUTH offered.
        std::string auth;
        bool authWithoutTls = false;
        // 0: a free one. A server stopped and started again on its port keeps its messages.
        int port = 0;
        // The reply to RCPT of each of these addresses ("550 5.1.1 No such user").
        std::vector<std::pair<std::string, std::string>> recipientReplies;
        // Addresses whose first RCPT is deferred (451), as greylisting does; later ones pass.
        std::vector<std::string> greylisted;
        // The reply to the message's data in place of 250 ("554 5.6.0 Rejected").
        std::string dataReply;
    };

    SmtpTestServer();
    ~SmtpTestServer();

    // False (with the reason in error()) when the server did not come up.
    bool start(const Options &options);
    // Starts again after a stop, on the same port with the same options.
    bool restart();
    void stop();
    int port() const { return m_port; }
    // The certificate the server presents (with tls).
    std::string certificate() const;
    const std::string &error() const { return m_error; }

    // The messages received so far, in order of arrival.
    std::vector<QJsonObject> messages() const;
    // Waits up to timeoutMs for at least count messages.
    std::vector<QJsonObject> waitForMessages(size_t count, int timeoutMs = 10000) const;
    int connections() const;
    // The messages whose data the server read, refused ones too.
    int dataAttempts() const;

    // The raw message bytes of a record, and its header block and body split at the first
    // empty line.
    static std::string raw(const QJsonObject &message);
    static std::string rawHeader(const QJsonObject &message);
    static std::string rawBody(const QJsonObject &message);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    Options m_options;
    int m_port = 0;
    std::string m_error;
};

// The texts of a JSON array.
std::vector<std::string> strings(const QJsonValue &value);
// A header of a received message as the parser reads it; empty when absent.
std::string header(const QJsonObject &message, const char *name);
// [display name, address] pairs of an address header, as the parser reads them.
std::vector<std::vector<std::string>> addresses(const QJsonObject &message, const char *name);

} // namespace smtptest
