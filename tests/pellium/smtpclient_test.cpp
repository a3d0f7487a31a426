// The SMTP client against a real SMTP server (aiosmtpd): what arrives is read back from the
// server's records, raw and as Python's mail parser reads it.
#include "smtptestserver.h"

#include "pellium/smtpclient.h"
#include "qel/exception.h"
#include "tests/support/accountchild.h"
#include "tests/support/foreignlistener.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

using qel::SmtpClient;
using qel::SmtpClientConnection;
using qel::SmtpRecipient;
using smtptest::addresses;
using smtptest::header;
using smtptest::SmtpTestServer;
using smtptest::strings;

namespace {

// A null or omitted name gives the address-only form, and a null address is passed on as it is, so
// tests can build empty recipients too.
SmtpRecipient party(const char *address, const char *name = nullptr)
{
    SmtpRecipient result;
    result.set(address, name);
    return result;
}

// Defaults to a plain connection to IPv4 loopback, which needs no certificate. Tests of TLS or of
// other hosts name both arguments.
SmtpClientConnection server(int port, bool ssl = false, const char *host = "127.0.0.1")
{
    SmtpClientConnection result;
    result.set(host, port, ssl);
    return result;
}

// A loopback port with a listener that never answers, or none at all (closed).
class SilentPort
{
public:
    explicit SilentPort(bool listen)
    {
        // The address is zeroed first, so bind() gets port 0 and the kernel picks a free port.
        // getsockname() then tells which one, and parallel test runs don't fight over a fixed
        // number.
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size);
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
        // Nobody calls accept(), yet the kernel completes the handshake for a listening socket out
        // of its backlog. A client therefore connects and then waits for a greeting. In the other
        // case the socket is closed, and a connection to the port just released is refused.
        if (listen) {
            ::listen(m_fd, 4);
        } else {
            ::close(m_fd);
            // Marks the descriptor as gone, so the destructor doesn't close a number that another
            // socket may have taken since.
            m_fd = -1;
        }
    }
    ~SilentPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(SmtpValuesTest, RecipientHeaderForms)
{
    // The address decides: without one the text is empty even if a name is given. A null name
    // counts as an empty one, and both leave the address in angle brackets alone.
    const struct
    {
        const char *name;
        const char *address;
        const char *text;
    } cases[] = {
        { "Ana Lima", "ana@example.com", "Ana Lima <ana@example.com>" },
        { "", "ana@example.com", "<ana@example.com>" },
        { nullptr, "ana@example.com", "<ana@example.com>" },
        { "Ana Lima", "", "" },
        { nullptr, nullptr, "" },
    };
    for (const auto &c : cases) {
        SmtpRecipient recipient;
        recipient.set(c.address, c.name);
        EXPECT_EQ(recipient.toString(), c.text);
    }
}

TEST(SmtpValuesTest, ConnectionUrlAndLogin)
{
    // A fresh connection defaults to the submission port with TLS on, but has no host, and so its
    // text form is empty.
    SmtpClientConnection connection;
    EXPECT_EQ(connection.getPort(), 587);
    EXPECT_TRUE(connection.isSsl());
    EXPECT_EQ(connection.toString(), "");
    connection.set("mail.example.com", 25, false);
    EXPECT_EQ(connection.toString(), "smtp://mail.example.com:25");
    // An IPv6 host goes in brackets, or its colons would run into the one before the port.
    connection.set("::1", 2525, false);
    EXPECT_EQ(connection.toString(), "smtp://[::1]:2525");

    // The user name decides whether there is a login. A password without a user is dropped, while
    // a user without a password still logs in, with an empty one.
    const struct
    {
        const char *user;
        const char *password;
        bool hasAuth;
        const char *keptPassword;
    } cases[] = {
        { "ups", "s3cret", true, "s3cret" },
        { "", "s3cret", false, "" },
        { nullptr, "s3cret", false, "" },
        { "ups", nullptr, true, "" },
    };
    for (const auto &c : cases) {
        // One connection object takes the rows in turn, so setAuth() has to replace what the row
        // before left: the second row would still show the first row's password if it merely
        // skipped an empty user.
        connection.setAuth(c.user, c.password);
        SmtpClientConnection copy;
        // The checks read the copy, so they cover copy() as well as setAuth().
        copy.copy(connection);
        EXPECT_EQ(copy.hasAuth(), c.hasAuth);
        EXPECT_EQ(copy.getPassword(), c.keptPassword);
        // The text form may end up in logs or messages, so the password must not be in it.
        EXPECT_EQ(copy.toString().find("s3cret"), std::string::npos);
    }
}

// googletest builds a new fixture for each test, so servers, recorded mails and client settings
// such as a CA file or a timeout don't carry over from one test to the next.
class SmtpClientTest : public ::testing::Test
{
protected:
    void startServer(const SmtpTestServer::Options &options = {})
    {
        ASSERT_TRUE(smtp.start(options)) << smtp.error();
    }

    // Sends and expects no failure.
    void send(const SmtpClientConnection &connection, const SmtpRecipient &sender,
              const SmtpClient::Recipients &to, const SmtpClient::Recipients &cc,
              const SmtpClient::Recipients &bcc, const std::string &body,
              const std::string &subject)
    {
        try {
            client.send(connection, sender, to, cc, bcc, body, subject);
        } catch (const qel::Exception &error) {
            ADD_FAILURE() << error.getMessage();
        }
    }

    // Sends and returns the failure's message ("" when none).
    std::string failure(const SmtpClientConnection &connection, int *code = nullptr)
    {
        // Sends one fixed mail and turns an exception into its text, so a test can compare with ""
        // for success. The code is written only when something was thrown; callers set it
        // beforehand.
        try {
            client.send(connection, party("ups@example.com"), { party("ana@example.com") }, {}, {},
                        std::string("corpo"), std::string("assunto"));
        } catch (const qel::Exception &error) {
            if (code)
                *code = error.getCode();
            return error.getMessage();
        }
        return "";
    }

    SmtpTestServer smtp;
    SmtpClient client;
};

TEST_F(SmtpClientTest, MessageCarriesHeadersEnvelopeAndBody)
{
    startServer();
    send(server(smtp.port()), party("ups@example.com", "Kestravon 8.10.0"),
         { party("ana@example.com", "Ana Lima"), party("bob@example.com") },
         { party("caio@example.com", "Caio") }, { party("dani@example.com", "Dani") },
         "Linha 1\r\nLinha 2", "Sala 1 (192.168.0.10)");
    // The server writes its records from another process, so the test waits for them. The fatal
    // size check that follows keeps mail[0] from being read out of an empty vector.
    const std::vector<QJsonObject> mail = smtp.waitForMessages(1);
    ASSERT_EQ(mail.size(), 1u);
    const QJsonObject &m = mail[0];

    EXPECT_EQ(m["mail_from"].toString(), "ups@example.com");
    // The envelope lists To, Cc and Bcc in that order, bare addresses without names.
    EXPECT_EQ(strings(m["rcpt_tos"]),
              (std::vector<std::string> { "ana@example.com", "bob@example.com", "caio@example.com",
                                          "dani@example.com" }));
    // rfind() with position 0 can match at the start alone, so comparing it with 0 means "starts
    // with". This pins the order of the first four headers as well as their text.
    const std::string head = SmtpTestServer::rawHeader(m);
    // A name with a dot is quoted: strict readers flag a dot in a bare phrase.
    EXPECT_EQ(head.rfind("From: \"Kestravon 8.10.0\" <ups@example.com>\r\n"
                         "To: Ana Lima <ana@example.com>,<bob@example.com>\r\n"
                         "Cc: Caio <caio@example.com>\r\n"
                         "Subject: Sala 1 (192.168.0.10)\r\n",
                         0),
              0u)
        << head;
    // The CRLF in front makes sure the text begins a header line and isn't found in the middle of
    // another value.
    for (const char *line :
         { "\r\nMIME-Version: 1.0\r\n", "\r\nContent-Type: text/plain; charset=UTF-8\r\n",
           "\r\nContent-Transfer-Encoding: 7bit\r\n" })
        EXPECT_NE(head.find(line), std::string::npos) << line;
    // Blind copies reach their recipient through the envelope alone.
    EXPECT_EQ(SmtpTestServer::raw(m).find("dani"), std::string::npos);
    // The validity of the date is the mail parser's verdict; the test doesn't compare the time
    // itself.
    EXPECT_TRUE(m["headers"].toObject()["Date"].toObject()["valid"].toBool()) << head;
    // The identifier is 32 hex digits, a dot, a decimal number and the domain of the addresses in
    // this mail, all inside angle brackets.
    EXPECT_TRUE(QRegularExpression("^<[0-9a-f]{32}\\.[0-9]+@example\\.com>$")
                    .match(QString::fromStdString(header(m, "Message-ID")))
                    .hasMatch())
        << header(m, "Message-ID");
    // The body was given without a final line break, and the message ends with one.
    EXPECT_EQ(SmtpTestServer::rawBody(m), "Linha 1\r\nLinha 2\r\n");
    EXPECT_TRUE(m["defects"].toArray().isEmpty());
}

TEST_F(SmtpClientTest, SubjectsAndNamesReadBackAsWritten)
{
    startServer();
    // One repeat is 41 characters but 45 bytes, as four letters take two bytes in UTF-8. Twelve
    // repeats and the 10 bytes at the end make 550. An encoded word of 75 characters holds at most
    // 45 bytes in base64, so the subject needs at least 13 of them, and a cut at a fixed byte
    // count could split a letter.
    const std::string longSubject = [] {
        std::string text;
        for (int i = 0; i < 12; ++i)
            text += "Atenção: nobreak em operação por bateria ";
        return text + "(10.0.0.1)";
    }();
    // The last field is about the subject alone. The row with a comma and quotes in the name says
    // false because its subject is plain ASCII.
    const struct
    {
        const char *why;
        std::string subject;
        std::string name;
        bool encoded;
    } cases[] = {
        { "plain", "Sala 1 (10.0.0.1)", "Ana Lima", false },
        { "accents", "Sala de Máquinas — CPD (10.0.0.1)", "João Araújo", true },
        { "long text, cut between characters", longSubject, "Ção", true },
        { "specials in a name", "Nobreak", "Lima, Ana \"Aninha\"", false },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.why);
        send(server(smtp.port()), party("ups@example.com", c.name.c_str()),
             { party("ana@example.com", c.name.c_str()), party("bob@example.com") }, {}, {},
             "corpo", c.subject);
        // The rows share one server, whose records add up: row i waits for i + 1 mails and reads
        // the one at index i.
        const std::vector<QJsonObject> mail = smtp.waitForMessages(i + 1);
        ASSERT_EQ(mail.size(), i + 1);
        const QJsonObject &m = mail[i];
        EXPECT_EQ(header(m, "Subject"), c.subject);
        // Quoting or encoding must not show: the parser has to give back the name exactly as it
        // was passed in.
        EXPECT_EQ(addresses(m, "From"),
                  (std::vector<std::vector<std::string>> { { c.name, "ups@example.com" } }));
        EXPECT_EQ(addresses(m, "To"),
                  (std::vector<std::vector<std::string>> { { c.name, "ana@example.com" },
                                                           { "", "bob@example.com" } }));
        const std::string head = SmtpTestServer::rawHeader(m);
        // Plain ASCII subjects have to stay readable in the raw header, so the check fails on
        // needless encoding as well as on missing encoding.
        EXPECT_EQ(head.find("Subject: =?UTF-8?B?") != std::string::npos, c.encoded) << head;
        // Header lines stay within the length mail readers expect.
        size_t begin = 0;
        // Walks the header from one CRLF to the next. The length leaves out the CRLF itself, which
        // is how the mail standard counts its limit of 998.
        for (size_t end; (end = head.find("\r\n", begin)) != std::string::npos; begin = end + 2)
            EXPECT_LE(end - begin, 998u);
        EXPECT_TRUE(m["defects"].toArray().isEmpty());
    }
    // Encoded words are folded onto lines a reader takes whole.
    const std::string head = SmtpTestServer::rawHeader(smtp.messages()[2]);
    // Index 2 is the row with the long subject. Its lines run from here up to the Date header,
    // which is taken to follow the subject directly.
    const size_t subject = head.find("Subject: ");
    // This is the position of the CRLF that ends the last subject line, so the loop's "end <=
    // date" still measures that line and stops after it. The limit of 76 is the standard's for
    // lines holding encoded words.
    const size_t date = head.find("\r\nDate: ");
    size_t begin = subject;
    for (size_t end; (end = head.find("\r\n", begin)) != std::string::npos && end <= date;
         begin = end + 2)
        EXPECT_LE(end - begin, 76u) << head.substr(begin, end - begin);
}

TEST_F(SmtpClientTest, LineBreaksCannotAddHeadersOrCommands)
{
    startServer();
    // Line breaks are put in each place a caller's text reaches the header or the envelope: the
    // sender's address, both names and the subject.
    send(server(smtp.port()), party("ups@example.com\r\n", "Nobreak\r\nX-Injected: from"),
         { party("ana@example.com", "Ana\r\nBcc: eve@example.com") }, {}, {},
         // A lone dot ends the data, and a bare LF before it is how mail gets smuggled.
         "antes\r\n.\r\nMAIL FROM:<eve@example.com>\n.\nfim", "Teste\r\nBcc: eve@example.com");
    const std::vector<QJsonObject> mail = smtp.waitForMessages(1);
    ASSERT_EQ(mail.size(), 1u);
    const QJsonObject &m = mail[0];
    EXPECT_EQ(strings(m["rcpt_tos"]), std::vector<std::string> { "ana@example.com" });
    EXPECT_EQ(m["mail_from"].toString(), "ups@example.com");
    // The CR and LF are removed and nothing takes their place, so "Teste" and "Bcc:" join into one
    // harmless-looking word within the subject.
    EXPECT_EQ(header(m, "Subject"), "TesteBcc: eve@example.com");
    // Checks the names of the headers as parsed, since the injected text itself may still appear
    // inside a name or a subject.
    for (const QJsonValue &name : m["header_names"].toArray())
        EXPECT_TRUE(name.toString() != "Bcc" && name.toString() != "X-Injected")
            << name.toString().toStdString();
    // Both lone dots arrive as body text, so they were escaped on the wire. The bare LFs around
    // the second one come back as CRLF, and "MAIL FROM" stays a line of text.
    EXPECT_EQ(SmtpTestServer::rawBody(m),
              "antes\r\n.\r\nMAIL FROM:<eve@example.com>\r\n.\r\nfim\r\n");
    // A second record would mean the server had taken the rest of the body as commands.
    EXPECT_EQ(smtp.messages().size(), 1u);
}

TEST_F(SmtpClientTest, RecipientsWithoutAddressAreLeftOutOfTheHeader)
{
    startServer();
    // Has neither address nor name, like a recipient field left blank.
    const SmtpRecipient none = party("");
    // The rows expect a header line to vanish when its list holds no address, not to stay with an
    // empty value, and no stray commas where blank entries stood. A name without an address counts
    // as blank.
    const struct
    {
        const char *name;
        SmtpClient::Recipients to;
        SmtpClient::Recipients cc;
        SmtpClient::Recipients bcc;
        std::vector<std::string> envelope;
        const char *toLine; // null: no such line
        const char *ccLine;
    } cases[] = {
        { "blind copies only",
          {},
          {},
          { party("dani@example.com") },
          { "dani@example.com" },
          nullptr,
          nullptr },
        { "empty slots around the addresses",
          { none, party("ana@example.com"), party("", "Bob"), party(nullptr), none,
            party("bob@example.com", "Bob") },
          { none, none },
          {},
          { "ana@example.com", "bob@example.com" },
          "To: <ana@example.com>,Bob <bob@example.com>\r\n",
          nullptr },
        { "only empty slots in to",
          { none, none },
          { party("caio@example.com") },
          { none },
          { "caio@example.com" },
          nullptr,
          "Cc: <caio@example.com>\r\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Counts the mails of earlier rows, so that this row waits for one more and mail.back() is
        // its own.
        const size_t before = smtp.messages().size();
        send(server(smtp.port()), party("ups@example.com"), c.to, c.cc, c.bcc, "corpo", "assunto");
        const std::vector<QJsonObject> mail = smtp.waitForMessages(before + 1);
        ASSERT_EQ(mail.size(), before + 1);
        EXPECT_EQ(strings(mail.back()["rcpt_tos"]), c.envelope);
        const std::string head = SmtpTestServer::rawHeader(mail.back());
        // Pairs each header name with the line expected for it. The leading CRLF in the searches
        // works because From comes first, and it keeps "Cc:" from matching inside some other name.
        for (const auto &[name, line] : { std::pair { "To:", c.toLine }, { "Cc:", c.ccLine } }) {
            if (line)
                EXPECT_NE(head.find(std::string("\r\n") + line), std::string::npos) << head;
            else
                EXPECT_EQ(head.find(std::string("\r\n") + name), std::string::npos) << head;
        }
    }

    // No address anywhere: nothing goes out, not even a connection.
    const int connections = smtp.connections();
    try {
        // Three ways of having no address, one in each list: an empty address, a null one and an
        // empty blind copy.
        client.send(server(smtp.port()), party("ups@example.com"), { none }, { party(nullptr) },
                    { none }, std::string("corpo"), std::string("assunto"));
        ADD_FAILURE() << "sent without a recipient";
    } catch (const qel::Exception &error) {
        // The code is the same as for a failed transfer, so the text is what tells the two apart.
        EXPECT_EQ(error.getCode(), -320);
        EXPECT_EQ(error.getMessage(), "No recipient address: the mail is not sent.");
    }
    // An unchanged count shows that the refusal came before the server was contacted.
    EXPECT_EQ(smtp.connections(), connections);
}

TEST_F(SmtpClientTest, SecureConnectionsUseVerifiedStartTls)
{
    SmtpTestServer::Options options;
    options.tls = true;
    startServer(options);

    // The server's certificate is not one the system trusts.
    int code = 0;
    // start() makes a self-signed certificate, which the client cannot trace to an authority it
    // knows. The failure shows that the certificate is really checked.
    const std::string untrusted = failure(server(smtp.port(), true), &code);
    EXPECT_EQ(code, -320);
    EXPECT_EQ(untrusted.rfind("curl_easy_perform() failed: ", 0), 0u) << untrusted;

    // A self-signed certificate is its own authority, so the same file serves as the CA file. The
    // setting stays with the client for the sends below.
    client.setCaFile(smtp.certificate());
    // The certificate names both hosts, so the check of the host name passes for either one.
    for (const char *host : { "127.0.0.1", "localhost" }) {
        SCOPED_TRACE(host);
        EXPECT_EQ(failure(server(smtp.port(), true, host)), "");
    }
    // TLS is offered here but not required, so a connection set as plain goes out unencrypted.
    EXPECT_EQ(failure(server(smtp.port(), false)), "");
    const std::vector<QJsonObject> mail = smtp.waitForMessages(3);
    // Three and not four: the attempt with the untrusted certificate left no mail. Indexes 0 and 1
    // are the two hosts over TLS, and index 2 is the plain connection.
    ASSERT_EQ(mail.size(), 3u);
    EXPECT_TRUE(mail[0]["tls"].toBool());
    EXPECT_TRUE(mail[1]["tls"].toBool());
    EXPECT_FALSE(mail[2]["tls"].toBool());
}

TEST_F(SmtpClientTest, SecureConnectionFailsWithoutStartTls)
{
    // Default options give a server without TLS, so it has no STARTTLS to offer. The client must
    // then give up and not carry on in the clear.
    startServer();
    const std::string message = failure(server(smtp.port(), true));
    EXPECT_EQ(message.rfind("curl_easy_perform() failed: ", 0), 0u) << message;
    EXPECT_TRUE(smtp.messages().empty());
}

TEST_F(SmtpClientTest, LoginGoesOnlyOverTlsOrToThisComputer)
{
    SmtpTestServer::Options options;
    options.tls = true;
    // User and password in one text, joined by a colon, as the server's --auth argument takes
    // them.
    options.auth = "ups:s3cret";
    startServer(options);
    client.setCaFile(smtp.certificate());

    SmtpClientConnection secure = server(smtp.port(), true);
    secure.setAuth("ups", "s3cret");
    EXPECT_EQ(failure(secure), "");
    // The same connection with a new password: the refused login has to surface as a failure, not
    // as a mail sent without one.
    secure.setAuth("ups", "wrong");
    const std::string refused = failure(secure);
    EXPECT_EQ(refused.rfind("curl_easy_perform() failed: ", 0), 0u) << refused;
    // The next mail without a login sends none.
    EXPECT_EQ(failure(server(smtp.port(), true)), "");

    // Never in the clear to another computer: refused before any connection.
    SmtpClientConnection remote = server(25, false, "192.0.2.1");
    // The host lies in a range reserved for documentation, where no mail server answers. A real
    // attempt would sit there until a timeout.
    remote.setAuth("ups", "s3cret");
    const int before = smtp.connections();
    QElapsedTimer timer;
    timer.start();
    const std::string clear = failure(remote);
    // The server's count covers connections to itself alone. For the remote host it is this short
    // time that shows no attempt was made.
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_NE(clear.find("refused without TLS"), std::string::npos) << clear;
    // The message explains the refusal without repeating the password.
    EXPECT_EQ(clear.find("s3cret"), std::string::npos);
    EXPECT_EQ(smtp.connections(), before);

    const std::vector<QJsonObject> mail = smtp.waitForMessages(2);
    // The right login and the mail without a login arrive. The wrong password and the remote host
    // leave no record, so index 1 is the mail without a login.
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_EQ(mail[0]["login"].toString(), "ups");
    EXPECT_TRUE(mail[1]["login"].isNull());
}

TEST_F(SmtpClientTest, LoginInTheClearToThisComputer)
{
    SmtpTestServer::Options options;
    options.auth = "ups:s3cret";
    // Makes the server accept a login on a plain connection. The client allows it too, since the
    // host is loopback and the password doesn't leave the computer.
    options.authWithoutTls = true;
    startServer(options);
    SmtpClientConnection local = server(smtp.port(), false);
    local.setAuth("ups", "s3cret");
    EXPECT_EQ(failure(local), "");
    const std::vector<QJsonObject> mail = smtp.waitForMessages(1);
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0]["login"].toString(), "ups");
}

TEST_F(SmtpClientTest, FailuresThrowAndTheNextMailGoesOut)
{
    startServer();
    // Keeps the wait on the silent port short. The setting holds for the other sends of this test
    // as well.
    client.setTimeout(1000);
    {
        // Nothing listens on this port, so the connection is refused at once and no timeout is
        // involved.
        SilentPort closed(false);
        int code = 0;
        const std::string message = failure(server(closed.port()), &code);
        EXPECT_EQ(code, -320);
        EXPECT_EQ(message.rfind("curl_easy_perform() failed: ", 0), 0u) << message;
    }
    // An empty host isn't caught beforehand with a message of its own; it fails like other
    // transfers.
    EXPECT_EQ(failure(server(smtp.port(), false, "")).rfind("curl_easy_perform() failed: ", 0), 0u);
    {
        // Accepts the connection and never says a word: the whole transfer has a limit.
        SilentPort silent(true);
        QElapsedTimer timer;
        timer.start();
        const std::string message = failure(server(silent.port()));
        // The lower bound shows that the client really waited for its limit of 1000 ms, with some
        // slack for the clocks. The upper one is wide so that a busy machine doesn't fail the
        // test.
        EXPECT_GE(timer.elapsed(), 900);
        EXPECT_LT(timer.elapsed(), 30000);
        EXPECT_EQ(message.rfind("curl_easy_perform() failed: ", 0), 0u) << message;
    }
    // The same client is used after three failures, so none of them may leave it in a broken
    // state.
    EXPECT_EQ(failure(server(smtp.port())), "");
    EXPECT_EQ(smtp.waitForMessages(1).size(), 1u);
}

TEST_F(SmtpClientTest, AbortEndsTheMailInFlightAndRefusesNewOnesUntilResumed)
{
    startServer();
    const std::string aborted = "Mail aborted: the service is stopping.";
    // Without a greeting the send stays blocked, which gives abort() a mail in flight to end.
    SilentPort silent(true); // its greeting never comes
    std::string message;
    // send() blocks its caller, so it runs on a thread of its own and abort() comes from this one,
    // as it would when a service stops.
    std::thread sender([&] { message = failure(server(silent.port())); });
    // Gives the thread time to connect and start waiting. An abort before that would test the
    // refusal of new mails instead.
    QThread::msleep(300);
    QElapsedTimer timer;
    timer.start();
    client.abort();
    // The thread writes the message, and join() is what makes it ready to read here. The time
    // covers the join, so it measures how soon the blocked send returned.
    sender.join();
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(message, aborted);

    const int connections = smtp.connections();
    // abort() holds beyond the mail it ended: a later send gets the same message without
    // connecting, until resume() lifts it.
    EXPECT_EQ(failure(server(smtp.port())), aborted);
    EXPECT_EQ(smtp.connections(), connections);
    client.resume();
    EXPECT_EQ(failure(server(smtp.port())), "");
    EXPECT_EQ(smtp.waitForMessages(1).size(), 1u);
}

// What comes of a mail to several recipients when the server refuses some of them, or the
// whole mail: who gets it, who is told as refused, and whether the failure is final.
TEST(SmtpRefusalTest, RefusedRecipientsAreLeftOutAndFinalRefusalsTold)
{
    // Sent means that nothing was thrown, Final a ProtocolException, which another try would not
    // cure, and Retry some other qel::Exception.
    enum Outcome { Sent, Retry, Final };
    const std::string noUser = "550 5.1.1 No such user";
    const struct
    {
        const char *why;
        // Filled by position: the last three values are the replies for given recipients, the
        // greylisted addresses and the reply to the data. A change in the order of the fields in
        // Options has to be followed in each row.
        SmtpTestServer::Options options;
        Outcome outcome;
        std::vector<std::string> received;
        // Empty in the rows where the whole mail fails, even when recipients were refused: the
        // exception's message tells of them there.
        std::vector<std::string> refused; // address and whether for good
        // An empty text is found in any message, so the rows that expect success pass this check
        // without a message.
        const char *reply; // in the failure's message
    } cases[] = {
        { "one refused of five",
          { false, false, "", false, 0, { { "bad@example.com", noUser } }, {}, "" },
          Sent,
          { "ana@example.com", "bob@example.com", "caio@example.com", "dani@example.com" },
          { "bad@example.com 1" },
          "" },
        { "one greylisted",
          { false, false, "", false, 0, {}, { "caio@example.com" }, "" },
          Sent,
          { "ana@example.com", "bob@example.com", "bad@example.com", "dani@example.com" },
          { "caio@example.com 0" },
          "" },
        { "every recipient refused",
          { false,
            false,
            "",
            false,
            0,
            { { "ana@example.com", noUser },
              { "bob@example.com", noUser },
              { "bad@example.com", noUser },
              { "caio@example.com", noUser },
              { "dani@example.com", noUser } },
            {},
            "" },
          Final,
          {},
          {},
          "ana@example.com (\"550 5.1.1 No such user\")" },
        { "every recipient refused, one of them only for now",
          { false,
            false,
            "",
            false,
            0,
            { { "ana@example.com", noUser },
              { "bob@example.com", noUser },
              { "bad@example.com", noUser },
              { "caio@example.com", noUser } },
            { "dani@example.com" },
            "" },
          Retry,
          {},
          {},
          "dani@example.com (\"451 4.7.1 Greylisted" },
        { "data refused for good",
          { false, false, "", false, 0, {}, {}, "554 5.6.0 Message rejected" },
          Final,
          {},
          {},
          "the server answered \"554 5.6.0 Message rejected\"" },
        { "data refused for now",
          { false, false, "", false, 0, {}, {}, "451 4.3.0 Try later" },
          Retry,
          {},
          {},
          "the server answered \"451 4.3.0 Try later\"" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // Replies are fixed when the server starts, so each row needs its own server, and a new
        // client brings no refusals from the row before.
        SmtpTestServer smtp;
        ASSERT_TRUE(smtp.start(c.options)) << smtp.error();
        SmtpClient client;
        Outcome outcome = Sent;
        std::string message;
        try {
            // Five recipients over the three lists, so a refusal can hit To, Cc or Bcc. One
            // refused address must not stop the others.
            client.send(server(smtp.port()), party("ups@example.com"),
                        { party("ana@example.com"), party("bad@example.com", "Bad") },
                        { party("bob@example.com"), party("caio@example.com") },
                        { party("dani@example.com") }, std::string("corpo"),
                        std::string("assunto"));
        } catch (const qel::ProtocolException &error) {
            // A final refusal is told by its type, so this handler stands before the general one.
            // With all recipients refused, a single temporary reply is enough for Retry, because
            // that one may be accepted later.
            outcome = Final;
            message = error.getMessage();
        } catch (const qel::Exception &error) {
            outcome = Retry;
            message = error.getMessage();
        }
        EXPECT_EQ(outcome, c.outcome) << message;
        EXPECT_NE(message.find(c.reply), std::string::npos) << message;
        std::vector<std::string> refused;
        for (const SmtpClient::Refusal &refusal : client.refusals()) {
            refused.push_back(refusal.address + " " + (refusal.permanent() ? "1" : "0"));
            // SMTP replies beginning with 5 are permanent and those with 4 temporary. In these
            // rows they are 550 for an unknown user and 451 for greylisting.
            EXPECT_EQ(refusal.reply.substr(0, 3), refusal.permanent() ? "550" : "451");
        }
        EXPECT_EQ(refused, c.refused);
        // A failed mail must reach nobody, not even the recipients the server had accepted before
        // it refused the data.
        if (c.outcome != Sent) {
            EXPECT_TRUE(smtp.messages().empty());
            continue;
        }
        const std::vector<QJsonObject> mail = smtp.waitForMessages(1);
        ASSERT_EQ(mail.size(), 1u);
        std::vector<std::string> received = strings(mail[0]["rcpt_tos"]);
        // Both sides are sorted because the order doesn't matter here. The greylisted row lists
        // bob before bad, while the mail sends bad, in To, ahead of bob, in Cc.
        std::sort(received.begin(), received.end());
        std::vector<std::string> expected = c.received;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(received, expected);
    }
}

TEST_F(SmtpClientTest, EnvelopeLimitedToSomePartiesServesOneSend)
{
    startServer();
    const SmtpClient::Recipients to { party("ana@example.com", "Ana"), party("bob@example.com") };
    // Narrows who receives the next mail, as needed when a mail is repeated for those who missed
    // it. It is used up by one send: the second call below, with the same arguments, reaches both
    // parties again.
    client.setEnvelopeOnly({ "bob@example.com" });
    send(server(smtp.port()), party("ups@example.com"), to, {}, {}, "corpo", "assunto");
    send(server(smtp.port()), party("ups@example.com"), to, {}, {}, "corpo", "assunto");
    const std::vector<QJsonObject> mail = smtp.waitForMessages(2);
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_EQ(strings(mail[0]["rcpt_tos"]), std::vector<std::string> { "bob@example.com" });
    // The header names every party still: it is the same mail.
    EXPECT_EQ(addresses(mail[0], "To"), addresses(mail[1], "To"));
    EXPECT_EQ(strings(mail[1]["rcpt_tos"]),
              (std::vector<std::string> { "ana@example.com", "bob@example.com" }));
}

// A stand-in of another account on a mail port of this computer gets nothing, not even a
// connection, on any loopback address the host may reach; the account named as the mail
// server's is trusted.
TEST(MailServerOwnerTest, PortHeldByAnotherAccountGetsNoLoginNorMail)
{
    // Runs for each listener that onEachLoopback() hands over. The name "localhost" is tried
    // besides the literal host, since it may resolve to the address where the other account
    // listens.
    const auto refused = [](testsupport::ForeignListener &standIn, const std::string &host) {
        for (const std::string &name : { host, std::string("localhost") }) {
            SCOPED_TRACE(name);
            SmtpClient client;
            client.setTimeout(1000);
            SmtpClientConnection local = server(standIn.port(), false, name.c_str());
            // A login is set so that the test covers the password too, which a plain loopback
            // connection would otherwise be allowed to carry.
            local.setAuth("ups", "s3cret");
            std::string message;
            try {
                client.send(local, party("ups@example.com"), { party("ana@example.com") }, {}, {},
                            std::string("corpo"), std::string("assunto"));
            } catch (const qel::Exception &error) {
                message = error.getMessage();
            }
            // The message names the account that holds the port, which tells an administrator whom
            // to look for or which account to configure.
            EXPECT_NE(message.find(
                          "that port is held by "
                          + testsupport::AccountChild::named(testsupport::AccountChild::nobody())),
                      std::string::npos)
                << message;
            EXPECT_EQ(message.find("s3cret"), std::string::npos);
            // Being refused after connecting would not be enough: the other account must not even
            // see a connection.
            EXPECT_EQ(standIn.seen().connections, 0);
        }
        // Named as the mail server's account, it is one: the connection is made.
        SmtpClient client;
        // The listener accepts and stays silent, so this send ends by its timeout. The short limit
        // saves time, and the exception is ignored because the connection count is the result.
        client.setTimeout(500);
        client.setServerAccount("nobody");
        try {
            client.send(server(standIn.port(), false, host.c_str()), party("ups@example.com"),
                        { party("ana@example.com") }, {}, {}, std::string("corpo"),
                        std::string("assunto"));
        } catch (const qel::Exception &) {
            // It never greets.
        }
        // Exactly one: the two refused attempts added nothing, and naming the account let this one
        // through.
        EXPECT_EQ(standIn.seen().connections, 1);
    };
    // The checks live inside the callback. Without this bound the test would pass even if the
    // callback had not run once.
    EXPECT_GE(testsupport::ForeignListener::onEachLoopback(refused), 1);

    SmtpClient client;
    // An account name that doesn't exist must stop the mail, even with a working server on the
    // port. The message names the setting, so that the mistake can be found.
    client.setServerAccount("no-such-account-here");
    SmtpTestServer smtp;
    ASSERT_TRUE(smtp.start({})) << smtp.error();
    std::string message;
    try {
        client.send(server(smtp.port()), party("ups@example.com"), { party("ana@example.com") }, {},
                    {}, std::string("corpo"), std::string("assunto"));
    } catch (const qel::Exception &error) {
        message = error.getMessage();
    }
    EXPECT_NE(message.find("mail.serverAccount"), std::string::npos) << message;
    EXPECT_EQ(smtp.connections(), 0);
}

// Removes spaces and tabs from each text. The argument is a copy, so the caller's pairs stay as
// they are; both sides of a comparison have to pass through here.
std::vector<std::vector<std::string>> squeezed(std::vector<std::vector<std::string>> pairs)
{
    for (std::vector<std::string> &pair : pairs) {
        for (std::string &text : pair)
            text.erase(std::remove_if(text.begin(), text.end(),
                                      [](char c) { return c == ' ' || c == '\t'; }),
                       text.end());
    }
    return pairs;
}

// Random names, subjects and bodies of every length and kind of character: each line of the
// message stays within 998 bytes, a strict reader finds no defect, and each text reads back as
// it was written.
TEST_F(SmtpClientTest, RandomTextsMakeMailsStrictReadersTakeWhole)
{
    startServer();
    // Each run draws new texts. The seed is shown with a failure, and putting that number here
    // repeats the same mails.
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Whole characters, not bytes, so a text is valid UTF-8 however it is drawn. The list favours
    // what has a meaning in headers: quotes, brackets, commas, the backslash, and "=?", which
    // opens an encoded word and has to survive as plain text.
    const std::vector<std::string> pieces { "a", "Z", "7", " ", ".", ",", ";", ":",  "\"", "'",
                                            "(", ")", "<", ">", "@", "[", "]", "\\", "=",  "?",
                                            "_", "-", "ç", "ã", "é", "€", "😀", "=?", "\t" };
    const auto text = [&](size_t most, bool lines) {
        std::string result;
        const size_t length = std::uniform_int_distribution<size_t>(1, most)(random);
        // The length counts bytes, and the last piece may pass it: with one byte left to fill, the
        // four-byte emoji ends three bytes beyond.
        while (result.size() < length) {
            // About one piece in forty is a line break, so body lines vary widely in length. Names
            // and subjects get none, since the client would remove them and the text would not
            // read back the same.
            if (lines && random() % 40 == 0)
                result += "\n";
            else
                result += pieces[random() % pieces.size()];
        }
        // A reader takes blanks at either end of a name or subject as folding.
        while (!lines && (result.front() == ' ' || result.front() == '\t'))
            result.erase(0, 1);
        while (!lines && !result.empty() && (result.back() == ' ' || result.back() == '\t'))
            result.pop_back();
        return result.empty() ? std::string("x") : result;
    };
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE("mail " + std::to_string(i));
        // Even mails draw texts of up to 1500 bytes, which can pass the limit for one header line
        // and force folding. Odd ones stay at 60 or less, where short forms are used.
        const size_t most = i % 2 ? 60 : 1500;
        const std::string sender = text(most, false);
        const std::string name = text(most, false);
        const std::string subject = text(most, false);
        const std::string body = text(3000, true);
        send(server(smtp.port()), party("ups@example.com", sender.c_str()),
             { party("ana@example.com", name.c_str()), party("bob@example.com", name.c_str()) }, {},
             {}, body, subject);
        const std::vector<QJsonObject> mail = smtp.waitForMessages(size_t(i) + 1);
        ASSERT_EQ(mail.size(), size_t(i) + 1);
        const QJsonObject &m = mail.back();
        // Measured by the server on what arrived, so it covers body lines as well as headers.
        EXPECT_LE(m["longest_line"].toInt(), 998);
        EXPECT_EQ(strings(m["strict_defects"]), std::vector<std::string>());
        EXPECT_EQ(header(m, "Subject"), subject);
        // A long name takes several encoded words, and Python's reader puts a blank between
        // them where the standard says it goes: the names compare without blanks.
        EXPECT_EQ(squeezed(addresses(m, "From")), squeezed({ { sender, "ups@example.com" } }));
        EXPECT_EQ(squeezed(addresses(m, "To")),
                  squeezed({ { name, "ana@example.com" }, { name, "bob@example.com" } }));
        std::string written = body;
        // Turns each LF into CRLF, as the client does. Stepping by 2 passes over the new pair: in
        // "a\nb" the LF at 1 becomes CRLF at 1 and 2, and the search goes on at 3. A step of 1
        // would find the same LF again without end.
        for (size_t at = 0; (at = written.find('\n', at)) != std::string::npos; at += 2)
            written.replace(at, 1, "\r\n");
        // The client ends the body with a CRLF of its own, even if the text already ended in a
        // line break.
        EXPECT_EQ(m["body"].toString().toStdString(), written + "\r\n");
    }
}

TEST_F(SmtpClientTest, StoredConnectionAndAddressOnlyForm)
{
    startServer();
    // The sends below name no connection and use this one. They cover the overload for C strings
    // and the one for std::string.
    client.setConnection(server(smtp.port()));
    client.send("ups@example.com", "ana@example.com", "corpo", "assunto");
    client.send(std::string("ups@example.com"), std::string("bob@example.com"),
                std::string("corpo"), std::string("assunto"));
    const std::vector<QJsonObject> mail = smtp.waitForMessages(2);
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_EQ(strings(mail[1]["rcpt_tos"]), std::vector<std::string> { "bob@example.com" });
    // Without names both parties appear as bare addresses in angle brackets, and no Cc line stands
    // between To and Subject.
    EXPECT_EQ(SmtpTestServer::rawHeader(mail[0]).rfind(
                  "From: <ups@example.com>\r\nTo: <ana@example.com>\r\nSubject: assunto\r\n", 0),
              0u);
}

} // namespace
