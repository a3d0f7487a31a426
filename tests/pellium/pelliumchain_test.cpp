// The e-mail notification service against the whole chain: corvane with the real monitoring
// agent, device library and an emulated unit, the real client library, and a real SMTP server.
// The unit changes where it would change (emu.cfg, the HTTP interface a user posts to) and
// each change is read back from the mail that arrives.

#include "chaintest.h"
#include "smtptestserver.h"

#include "tests/support/clientinstallation.h"
#include "tests/support/netnamespace.h"
#include "tests/support/unitsandboxlaunch.h"
#include "tests/support/waitfor.h"

#include "pellium/notifyservice.h"

#include "model/devicemailcfg.h"
#include "telvo/storage/passwordcipher.h"

#include "kestravon/version.h"
#include "qel/jsondocument.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using smtptest::addresses;
using smtptest::header;
using smtptest::SmtpTestServer;
using smtptest::strings;
using testsupport::ClientInstallation;

namespace {

constexpr int TickMs = 500;
constexpr int RetryMs = 1000;
// From a change to its mail: the agent reads emu.cfg 5 times a second, corvane and the client
// library each pass a change on within their 3 s ticks, the service within its own. The
// program's own 3 s tick makes that about 9 s, which a machine running four tests a core
// stretches past 25: the bound only ends a wait that failed.
constexpr int MailMs = 120000;
// A round of corvane and the client library and two ticks: anything more a change makes has
// come.
constexpr int QuietMs = 3000 + 3000 + 2 * TickMs;

// The body the service wrote, without the line end the message adds.
std::string body(const QJsonObject &mail)
{
    // As a reader shows it: a body outside ASCII travels quoted-printable.
    std::string text = mail["body"].toString().toStdString();
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
        text.resize(text.size() - 2);
    return text;
}

// The chain with the unit named "Sala" (its product "Servidor"), the client library linked
// into its installation, a plain SMTP server and the service ticking fast, as in-process as
// the shell would run it.
class PelliumChainTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(chain.start()) << chain.corvane->errors();
        ASSERT_TRUE(smtp.start({})) << smtp.error();
        chain.install.link("libclient.so", CLIENT_LIBRARY);
        writeClientConfig("ERROR");
        ASSERT_TRUE(name("Sala", "Servidor"));
        mail.server = "127.0.0.1";
        mail.port = static_cast<std::uint32_t>(smtp.port());
        mail.from = "ups@example.com";
        mail.auth = 0;
        mail.secure = 0;
        mail.enable = 1;
        mail.to = { "Ana Silva <ana@example.com>", "bruno@example.com" };
        mail.cc = { "Chefe <chefe@example.com>" };
        mail.bcc = { "audit@example.com" };
        ASSERT_TRUE(postMail());
        // The computer's address as corvane answers it, for the subjects.
        ip = chain.get("/mon/1.1").json().value("ip").toString();
        ASSERT_FALSE(ip.empty()) << chain.get("/mon/1.1").body;
    }

    void TearDown() override
    {
        if (service)
            service->stop();
    }

    void writeClientConfig(const std::string &level)
    {
        chain.install.writeFile(
            "client.cfg",
            ClientInstallation::clientConfig(
                { { "pellium", ClientInstallation::webGroup("pellium", "127.0.0.1", chain.port) } },
                level));
    }

    bool send(const std::string &method, const std::string &path, const std::string &body)
    {
        const webtest::WebReply reply
            = webtest::WebClient(chain.port)
                  .send(method, "/mon/1.1/device/" + chain.unitId + path, body);
        EXPECT_EQ(reply.status / 100, 2) << method << " " << path << ": " << reply.body;
        return reply.status / 100 == 2;
    }
    bool name(const std::string &userName, const std::string &userProd)
    {
        qel::JsonObject user;
        user.insert("userName", qel::JsonValue(userName));
        user.insert("userProd", qel::JsonValue(userProd));
        return send("PUT", "/user", qel::JsonDocument(user).toJson(false));
    }
    bool postMail()
    {
        return send("POST", "/mailcfg", qel::JsonDocument(mail.toJson()).toJson(false));
    }

    // caFile: the mail server's certificate, to trust.
    void startService(const std::string &caFile = std::string())
    {
        service = std::make_unique<kestravon::NotifyService>(TickMs, RetryMs);
        if (!caFile.empty())
            service->setCaFile(caFile);
        service->start();
    }

    // The mails after those seen so far, once count of them came or MailMs passed.
    std::vector<QJsonObject> nextMails(std::size_t count = 1)
    {
        std::vector<QJsonObject> all = smtp.waitForMessages(seen + count, MailMs);
        std::vector<QJsonObject> next(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return next;
    }

    // The unit's mails go to a server of STARTTLS and login only, as "ups" with the password
    // "first-s3cret".
    void logInOverTls(SmtpTestServer &secure, SmtpTestServer::Options &options)
    {
        options.tls = true;
        options.requireTls = true;
        options.auth = "ups:first-s3cret";
        ASSERT_TRUE(secure.start(options)) << secure.error();
        mail.port = static_cast<std::uint32_t>(secure.port());
        mail.secure = 1;
        mail.auth = 1;
        mail.username = "ups";
        mail.password = "first-s3cret";
        ASSERT_TRUE(postMail());
    }

    std::string log() const { return chain.install.readFile("log/pellium.log"); }
    // Every log of the installation: corvane's, the client library's and the service's.
    std::string allLogs() const
    {
        std::string text;
        QDirIterator files(QString::fromStdString(chain.install.dir() + "log"), QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                text += file.readAll().toStdString();
        }
        return text;
    }
    int logLines(const std::string &text) const
    {
        int count = 0;
        for (const QString &line : QString::fromStdString(log()).split('\n'))
            count += line.contains(QString::fromStdString(text)) ? 1 : 0;
        return count;
    }

    corvanetest::Chain chain;
    SmtpTestServer smtp;
    kestravon::DeviceMailCfg mail;
    std::string ip;
    std::unique_ptr<kestravon::NotifyService> service;
    std::size_t seen = 0;
};

TEST_F(PelliumChainTest, UnitChangesReachEveryRecipient)
{
    // Reports at once on battery, then every 10 points of charge.
    ASSERT_TRUE(
        webtest::WebClient(chain.port)
            .send("POST", "/mon/1.1/notifycfg", "{\"option\":1,\"valPercent\":10,\"valSecond\":5}")
            .status
        == 200);
    startService();

    const std::string testMail = "Este e-mail foi enviado para teste da configuração.\r\n"
                                 "Servidor de Email: 127.0.0.1\r\n"
                                 "Porta de Email: "
        + std::to_string(smtp.port())
        + "\r\nEndereco remetente: ups@example.com\r\n"
          "Autenticação: desligada\r\n"
          "Segurança: desligada\r\n";
    const auto setUnit = [this](std::map<std::string, std::string> values) {
        return [this, values] {
            chain.setUnit(values);
        };
    };
    // Each change and the one mail it makes, in order: the state carries over. The test mail
    // comes first, as it also shows that the service has seen the unit on mains.
    const struct
    {
        const char *name;
        std::function<void()> change;
        std::string body;
    } steps[] = {
        { "test mail", [this] { send("PUT", "/mailtest", "{\"confirm\":1}"); }, testMail },
        { "on battery", setUnit({ { "flag.opBattery", "1" } }),
          "Nobreak Servidor operando em modo bateria. \r\nA bateria esta em 100%." },
        { "charge fell by more than the step", setUnit({ { "var.cBattery", "85.4" } }),
          "Nobreak Servidor operando em modo bateria. \r\nA bateria esta em 85%." },
        { "back to mains", setUnit({ { "flag.opBattery", "0" }, { "var.cBattery", "100" } }),
          "Nobreak Servidor retornou ao modo Rede." },
        { "warning and overload at once",
          setUnit({ { "flag.opWarning", "1" }, { "fail.overload", "1" } }),
          "Nobreak Servidor em modo atenção.\r\nSobrecarga na saída do nobreak: Servidor." },
        { "warning over", setUnit({ { "flag.opWarning", "0" }, { "fail.overload", "0" } }),
          "Nobreak Servidor retornou ao modo Rede." },
        { "mail server down, then back",
          [this] {
              smtp.stop();
              chain.setUnit({ { "fail.fan", "1" } });
              EXPECT_TRUE(testsupport::waitFor(
                  [this] { return logLines("Pellium: <sendmail> Error: ") > 0; }, MailMs))
                  << log();
              ASSERT_TRUE(smtp.restart()) << smtp.error();
          },
          "Nobreak Servidor com ventilador anormal." },
        { "second test mail", [this] { send("PUT", "/mailtest", "{\"confirm\":1}"); }, testMail },
        { "countdown started",
          [this] {
              chain.setShutdown({ { "enabled", 1 }, { "counterManual", 120 } });
              send("PUT", "/shutdown", "{\"confirm\":1}");
          },
          "O produto: Servidor, será desligado em 120 segundos.\r\nMotivo do shutdown: Manual." },
        { "countdown cancelled", [this] { send("DELETE", "/shutdown", "{\"confirm\":1}"); },
          "O desligamento do produto: Servidor, foi cancelado." },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const std::vector<QJsonObject> mails = nextMails();
        ASSERT_EQ(mails.size(), 1u) << log();
        const QJsonObject &m = mails[0];
        EXPECT_EQ(body(m), step.body);
        EXPECT_EQ(header(m, "Subject"), "Sala (" + ip + ")");
        EXPECT_EQ(m["mail_from"].toString(), "ups@example.com");
        EXPECT_EQ(strings(m["rcpt_tos"]),
                  (std::vector<std::string> { "ana@example.com", "bruno@example.com",
                                              "chefe@example.com", "audit@example.com" }));
        EXPECT_EQ(addresses(m, "From"),
                  (std::vector<std::vector<std::string>> {
                      { "Kestravon " KESTRAVON_VERSION, "ups@example.com" } }));
        EXPECT_EQ(addresses(m, "To"),
                  (std::vector<std::vector<std::string>> { { "Ana Silva", "ana@example.com" },
                                                           { "", "bruno@example.com" } }));
        EXPECT_EQ(addresses(m, "Cc"),
                  (std::vector<std::vector<std::string>> { { "Chefe", "chefe@example.com" } }));
        EXPECT_EQ(SmtpTestServer::raw(m).find("audit"), std::string::npos);
    }
    // Each test mail once: the request reached the agent cleared, and nothing more came.
    QThread::msleep(QuietMs);
    EXPECT_EQ(nextMails(0).size(), 0u) << log();
    EXPECT_EQ(
        chain.get("/mon/1.1/device/" + chain.unitId + "/mailcfg").json().value("test").toDouble(),
        0);
}

// A test mail's outcome reaches whoever asked for it: GET mailcfg reads pending until the
// service tried the mail, then sent or the server's refusal, with the time it was tried; the
// outcome stays until the next test, across a restart of corvane.
TEST_F(PelliumChainTest, TestMailOutcomeIsReadWithTheSettings)
{
    const std::string path = "/mon/1.1/device/" + chain.unitId + "/mailcfg";
    const auto outcome = [&] {
        return chain.get(path).json().value("testresult").toString();
    };
    const auto waitForOutcome = [&](const std::string &result) {
        return testsupport::waitFor([&] { return outcome() == result; }, MailMs);
    };
    SmtpTestServer refusing;
    SmtpTestServer::Options refusal;
    refusal.dataReply = "554 5.6.0 Message rejected";
    ASSERT_TRUE(refusing.start(refusal)) << refusing.error();

    // Nothing tried yet: no outcome. Asked before the service runs: pending until it does.
    EXPECT_FALSE(chain.get(path).json().contains("testresult")) << chain.get(path).body;
    ASSERT_TRUE(send("PUT", "/mailtest", "{\"confirm\":1}"));
    EXPECT_EQ(outcome(), "pending");
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    startService();
    ASSERT_EQ(nextMails().size(), 1u) << log();
    ASSERT_TRUE(waitForOutcome("sent")) << chain.get(path).body << log();
    qel::JsonObject read = chain.get(path).json();
    EXPECT_GE(read.value("testtime").toDouble(), before);
    EXPECT_LE(read.value("testtime").toDouble(), QDateTime::currentSecsSinceEpoch());
    EXPECT_FALSE(read.contains("testtext")) << chain.get(path).body;
    EXPECT_EQ(read.value("test").toDouble(), 0);

    // Settings changed since: the outcome stays until the next test, which the server refuses.
    mail.port = static_cast<std::uint32_t>(refusing.port());
    ASSERT_TRUE(postMail());
    EXPECT_EQ(outcome(), "sent");
    ASSERT_TRUE(send("PUT", "/mailtest", "{\"confirm\":1}"));
    ASSERT_TRUE(waitForOutcome("refused")) << chain.get(path).body << log();
    EXPECT_EQ(refusing.dataAttempts(), 1);
    const std::string text = chain.get(path).json().value("testtext").toString();
    EXPECT_NE(text.find("554 5.6.0 Message rejected"), std::string::npos) << text;

    // Kept in telvo.db with the settings: read again after a restart.
    service->stop();
    EXPECT_EQ(chain.corvane->stop(SIGTERM), 0) << chain.corvane->errors();
    ASSERT_TRUE(chain.restart()) << chain.corvane->errors();
    read = chain.get(path).json();
    EXPECT_EQ(read.value("testresult").toString(), "refused") << chain.get(path).body;
    EXPECT_EQ(read.value("testtext").toString(), text);
    EXPECT_EQ(read.value("port").toDouble(), refusing.port());
    // What only the service may report is not kept.
    EXPECT_FALSE(read.contains("testreport")) << chain.get(path).body;
}

TEST_F(PelliumChainTest, PostedLineBreaksAddNoHeadersAndLoginNeedsTls)
{
    // Names as anyone who may post to the interface could set them.
    ASSERT_TRUE(name("Sala\r\nBcc: evil1@example.net\r\n\r\nCorpo falso", "Servidor"));
    mail.to = { "Ana\r\nBcc: evil2@example.net\r\n <ana@example.com>" };
    mail.cc = { "Chefe\nCc: evil3@example.net <chefe@example.com>" };
    mail.bcc = { "" };
    ASSERT_TRUE(postMail());
    startService();
    chain.setUnit({ { "fail.fan", "1" } });
    std::vector<QJsonObject> mails = nextMails();
    ASSERT_EQ(mails.size(), 1u) << log();
    const QJsonObject &m = mails[0];
    EXPECT_EQ(strings(m["rcpt_tos"]),
              (std::vector<std::string> { "ana@example.com", "chefe@example.com" }));
    EXPECT_EQ(
        strings(m["header_names"]),
        (std::vector<std::string> { "From", "To", "Cc", "Subject", "Date", "Message-ID",
                                    "MIME-Version", "Content-Type", "Content-Transfer-Encoding" }));
    const std::string subject = header(m, "Subject");
    EXPECT_EQ(subject.find_first_of("\r\n"), std::string::npos) << subject;
    EXPECT_EQ(body(m), "Nobreak Servidor com ventilador anormal.");

    // A login to a mail server elsewhere over plain SMTP: refused before any connection.
    mail.server = "192.0.2.25";
    mail.auth = 1;
    mail.username = "ups";
    mail.password = "s3cr3t-word";
    ASSERT_TRUE(postMail());
    const int connections = smtp.connections();
    chain.setUnit({ { "fail.fan", "0" }, { "fail.inverter", "1" } });
    EXPECT_TRUE(testsupport::waitFor(
        [this] {
            return logLines("Pellium: <sendmail> Error: Login to \"192.0.2.25\" refused without "
                            "TLS: the password is never sent in the clear.")
                > 0;
        },
        MailMs))
        << log();
    EXPECT_EQ(smtp.connections(), connections);
}

// The client library reads the mail settings over HTTP, which never gives the password out: a
// login takes the one corvane stored in telvo.db, read for each mail beside corvane's writes.
TEST_F(PelliumChainTest, PostedPasswordLogsInAndIsReadForEachMail)
{
    SmtpTestServer secure;
    SmtpTestServer::Options options;
    ASSERT_NO_FATAL_FAILURE(logInOverTls(secure, options));
    writeClientConfig("TRACE");
    startService(secure.certificate());
    const auto loggedIn = [&](std::size_t count, const std::string &text) {
        const std::vector<QJsonObject> mails = secure.waitForMessages(count, MailMs);
        ASSERT_EQ(mails.size(), count) << log();
        EXPECT_TRUE(mails.back()["tls"].toBool());
        EXPECT_EQ(mails.back()["login"].toString(), "ups");
        EXPECT_EQ(body(mails.back()), text);
    };
    chain.setUnit({ { "fail.fan", "1" } });
    loggedIn(1, "Nobreak Servidor com ventilador anormal.");

    // The server takes the new password only; the page posts it as any other setting.
    secure.stop();
    options.auth = "ups:second-s3cret";
    options.port = secure.port();
    ASSERT_TRUE(secure.start(options)) << secure.error();
    mail.password = "second-s3cret";
    ASSERT_TRUE(postMail());
    chain.setUnit({ { "fail.fan", "0" }, { "fail.inverter", "1" } });
    loggedIn(2, "Nobreak Servidor com falha de inversor.");

    // Without the key the password cannot be read: the mail waits without a login, one line
    // at the default level for the episode, and goes out once the key is back.
    const QString key = QString::fromStdString(kestravon::PasswordCipher::keyFile());
    ASSERT_TRUE(QFile::rename(key, key + ".away"));
    const int connections = secure.connections();
    chain.setUnit({ { "fail.inverter", "0" }, { "fail.fan", "1" } });
    const std::string failed = "Pellium: <sendmail> Error: No password for the login of unit "
        + chain.unitId + ": Error reading password key file";
    EXPECT_TRUE(
        testsupport::waitFor([&] { return logLines("[ERROR] {pellium} " + failed) > 0; }, MailMs))
        << log();
    EXPECT_EQ(logLines("[FATAL] {pellium} " + failed), 1) << log();
    EXPECT_EQ(secure.connections(), connections);
    EXPECT_EQ(secure.messages().size(), 2u);
    ASSERT_TRUE(QFile::rename(key + ".away", key));
    loggedIn(3, "Nobreak Servidor com ventilador anormal.");
    service->stop();

    EXPECT_GE(logLines("Pellium: <sendmail> Config: "), 3) << log();
    const std::string logs = allLogs();
    EXPECT_NE(logs.find("{pellium}"), std::string::npos);
    EXPECT_EQ(logs.find("s3cret"), std::string::npos) << logs;
}

} // namespace

namespace {

// The program as its unit runs it, from the network service's installation: a login takes the
// password corvane stored in telvo.db, with the key beside the registry stand-in.
TEST_F(PelliumChainTest, TheProgramLogsInWithThePasswordCorvaneStored)
{
    SmtpTestServer secure;
    SmtpTestServer::Options options;
    options.auth = "ups:third-s3cret";
    options.authWithoutTls = true; // a server of this computer
    ASSERT_TRUE(secure.start(options)) << secure.error();
    mail.port = static_cast<std::uint32_t>(secure.port());
    mail.auth = 1;
    mail.username = "ups";
    mail.password = "third-s3cret";
    ASSERT_TRUE(postMail());
    writeClientConfig("TRACE");
    corvanetest::CorvaneProcess program(chain.install, {}, {}, PELLIUM_PROGRAM);
    chain.setUnit({ { "fail.fan", "1" } });
    const std::vector<QJsonObject> mails = secure.waitForMessages(1, MailMs);
    // Fenced in as its unit, the program logs where systemd would give it a folder.
    const std::string sandboxed = testsupport::sandboxLogFolder(chain.install.base() + "/run");
    const auto programLog = [&] {
        return (sandboxed.empty() ? log() : chain.install.readFile(sandboxed + "pellium.log"))
            + program.output() + program.errors();
    };
    ASSERT_EQ(mails.size(), 1u) << programLog();
    EXPECT_EQ(mails.back()["login"].toString(), "ups");
    EXPECT_EQ(body(mails.back()), "Nobreak Servidor com ventilador anormal.");
    EXPECT_EQ(program.stop(SIGTERM), 0) << programLog();
}

// A stored password belongs to its login: settings pointed at another server without a new
// password leave the stored one behind, so a listener of anyone's who could post settings and
// ask for a test mail learns nothing, and the mail fails for want of a password, logged once.
TEST_F(PelliumChainTest, SettingsPointedElsewhereTakeNoStoredPasswordThere)
{
    SmtpTestServer secure;
    SmtpTestServer::Options options;
    ASSERT_NO_FATAL_FAILURE(logInOverTls(secure, options));
    startService(secure.certificate());
    chain.setUnit({ { "fail.fan", "1" } });
    ASSERT_EQ(secure.waitForMessages(1, MailMs).size(), 1u) << log();

    // A plain listener on this computer that would take any login.
    SmtpTestServer listener;
    SmtpTestServer::Options open;
    open.auth = "ups:first-s3cret";
    open.authWithoutTls = true;
    ASSERT_TRUE(listener.start(open)) << listener.error();
    mail.port = static_cast<std::uint32_t>(listener.port());
    mail.secure = 0;
    mail.password.clear();
    ASSERT_TRUE(postMail());
    ASSERT_TRUE(send("PUT", "/mailtest", "{\"confirm\":1}"));
    const std::string failed = "[FATAL] {pellium} Pellium: <sendmail> Error: No password for the "
                               "login of unit "
        + chain.unitId + ": ";
    EXPECT_TRUE(testsupport::waitFor([&] { return logLines(failed) > 0; }, MailMs)) << log();
    QThread::msleep(QuietMs);
    EXPECT_EQ(logLines(failed), 1) << log();
    EXPECT_EQ(listener.connections(), 0);
    EXPECT_TRUE(listener.messages().empty());
    EXPECT_EQ(corvanetest::sqlite(chain.database(),
                                  "SELECT password FROM MAILCFG WHERE id = '" + chain.unitId + "'"),
              "");
}

// The service on another computer than its network service: in a network namespace of the
// test's own, corvane listens on every address and the service reaches it at 192.0.2.1, no
// loopback address, so that its changes need the access token, which client.secrets holds.
class PelliumElsewhereTest : public PelliumChainTest
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(network.error(), "");
        chain.listenAddress = "0.0.0.0";
        PelliumChainTest::SetUp();
        chain.install.writeFile(
            "client.cfg",
            ClientInstallation::clientConfig(
                { { "pellium", ClientInstallation::webGroup("pellium", Elsewhere, chain.port) } },
                "ERROR"));
    }

    // Once the service mailed the test, whether it could tell the network service so.
    bool testMailCleared()
    {
        EXPECT_TRUE(send("PUT", "/mailtest", "{\"confirm\":1}"));
        EXPECT_EQ(nextMails().size(), 1u) << log();
        return testsupport::waitFor(
            [this] {
                return chain.get("/mon/1.1/device/" + chain.unitId + "/mailcfg")
                           .json()
                           .value("test")
                           .toDouble()
                    == 0;
            },
            QuietMs, 200);
    }

    static constexpr const char *Elsewhere = "192.0.2.1";
    testsupport::NetNamespace network { { Elsewhere } };
};

TEST_F(PelliumElsewhereTest, ChangesCarryTheTokenOfClientSecrets)
{
    const std::string refused = "Change refused: access token missing or wrong.";
    startService();
    EXPECT_FALSE(testMailCleared());
    EXPECT_NE(allLogs().find(refused), std::string::npos) << allLogs();
    service->stop();

    chain.install.writeFile("client.secrets",
                            "[pellium]\nweb.token=" + chain.install.accessToken() + "\n");
    startService();
    EXPECT_TRUE(testMailCleared()) << allLogs();
}

} // namespace
