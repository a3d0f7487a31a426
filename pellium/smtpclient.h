#pragma once

#include "smtpclientconnection.h"
#include "smtprecipient.h"

#include "qel/object.h"

#include <atomic>
#include <string>
#include <vector>

namespace qel {

// Sends one plain-text UTF-8 mail per call over libcurl's SMTP transfer. One handle serves every
// mail; each transfer sets all its options anew on a fresh connection, so nothing of one mail
// (login, recipients, buffers) reaches the next. Not for concurrent use. Failures throw
// IOException (-320); a mail none of whose parties has an address fails before any connection.
class SmtpClient : public Object
{
public:
    using Recipients = std::vector<SmtpRecipient>;

    SmtpClient();
    ~SmtpClient() override;
    SmtpClient(const SmtpClient &) = delete;
    SmtpClient &operator=(const SmtpClient &) = delete;

    // The message text: header and body, with CRLF line ends. Blind copies and parties without
    // an address are left out of the header, and a "To" or "Cc" line without any address is
    // not written.
    virtual void buildMessage(const SmtpRecipient &sender, const Recipients &to,
                              const Recipients &cc, const Recipients &bcc,
                              const std::string &subject, const std::string &body);
    // Connection time-out in milliseconds (30000); the whole transfer may take twice as long.
    virtual int getTimeout() const;
    // Ignores values below 1.
    virtual void setTimeout(int ms);
    virtual void setConnection(const SmtpClientConnection &connection);

    virtual void send(const SmtpClientConnection &connection, const SmtpRecipient &sender,
                      const Recipients &to, const Recipients &cc, const Recipients &bcc,
                      const char *body, const char *subject);
    virtual void send(const SmtpClientConnection &connection, const SmtpRecipient &sender,
                      const Recipients &to, const Recipients &cc, const Recipients &bcc,
                      const std::string &body, const std::string &subject);
    // Over the connection set last.
    virtual void send(const SmtpRecipient &sender, const Recipients &to, const Recipients &cc,
                      const Recipients &bcc, const char *body, const char *subject);
    virtual void send(const SmtpRecipient &sender, const Recipients &to, const Recipients &cc,
                      const Recipients &bcc, const std::string &body, const std::string &subject);
    // One sender address to one recipient address.
    virtual void send(const char *from, const char *to, const char *body, const char *subject);
    virtual void send(const std::string &from, const std::string &to, const std::string &body,
                      const std::string &subject);

    // Ends the transfer in progress within about a second and makes every send fail at once
    // until resume; from any thread. Either fails with IOException (-320) "Mail aborted: the
    // service is stopping."
    void abort();
    void resume();
    bool isAborted() const;

    // A CA bundle to trust in place of the system's (a private mail server's CA; tests).
    void setCaFile(const std::string &path);
    // The message text of the last send.
    const std::string &message() const { return m_message; }
    // libcurl's result of the last transfer.
    int lastResult() const { return m_lastResult; }

private:
    void transfer(const SmtpRecipient &sender, const Recipients &to, const Recipients &cc,
                  const Recipients &bcc, const std::string &body, const std::string &subject);
    static size_t readMessage(char *destination, size_t size, size_t count, void *data);

    int m_timeout = 30000;
    std::atomic<bool> m_aborted { false };
    void *m_handle = nullptr;
    int m_lastResult = 0;
    std::string m_message;
    size_t m_sent = 0;
    SmtpClientConnection m_connection;
    std::string m_caFile;
    char m_errorBuffer[256] = {};
};

} // namespace qel
