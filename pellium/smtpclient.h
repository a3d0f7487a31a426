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
// A failure the server made final (a 5xx reply to the sender, the login, the data, or to every
// recipient) throws ProtocolException, an IOException too: trying the same mail again would
// only meet the same answer. A recipient the server refuses is left out and the mail goes to
// the others (refusals()).
class SmtpClient : public Object
{
public:
    using Recipients = std::vector<SmtpRecipient>;

    // A recipient the server refused, with its reply ("550 5.1.1 <x@y>: no such user").
    struct Refusal
    {
        std::string address;
        std::string reply;
        // A 5xx reply: the server will not take it later either.
        bool permanent() const { return !reply.empty() && reply.front() == '5'; }
    };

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
    // Who holds a mail server port of this computer besides root (MailServerCheck); empty: the
    // mail transport's own account.
    void setServerAccount(const std::string &account);
    // Only these addresses of the parties get the next send (the header still names every
    // party): a mail tried again for the recipients a server deferred. Empty: every party.
    void setEnvelopeOnly(const std::vector<std::string> &addresses);
    // The recipients the last send left out because the server refused them.
    const std::vector<Refusal> &refusals() const { return m_refusals; }
    // The message text of the last send.
    const std::string &message() const { return m_message; }
    // libcurl's result of the last transfer.
    int lastResult() const { return m_lastResult; }

private:
    void transfer(const SmtpRecipient &sender, const Recipients &to, const Recipients &cc,
                  const Recipients &bcc, const std::string &body, const std::string &subject);
    static size_t readMessage(char *destination, size_t size, size_t count, void *data);
    // libcurl's protocol trace: which command each reply answers.
    static int trace(void *handle, int type, char *data, size_t size, void *client);
    void onCommand(const char *data, size_t size);
    void onReplyLine(const char *data, size_t size);

    enum class Command { Other, Recipient, Quit };

    int m_timeout = 30000;
    std::atomic<bool> m_aborted { false };
    void *m_handle = nullptr;
    int m_lastResult = 0;
    std::string m_message;
    size_t m_sent = 0;
    SmtpClientConnection m_connection;
    std::string m_caFile;
    std::string m_serverAccount;
    std::vector<std::string> m_envelopeOnly;
    // What the trace of the transfer in progress saw.
    Command m_command = Command::Other;
    std::string m_recipient; // of the RCPT command answered next
    std::string m_reply; // the reply being read, its lines joined
    std::string m_failure; // the last refusal of a command other than RCPT, until one passes
    int m_accepted = 0; // recipients the server took
    std::vector<Refusal> m_refusals;
    char m_errorBuffer[256] = {};
};

} // namespace qel
