// The pellium program as a service runs it: from its installation, until SIGTERM.

#include "pelliumtest.h"

#include "qel/jsondocument.h"
#include "tests/support/waitfor.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(PelliumProgramTest, MailsUntilTerminated)
{
    testsupport::ClientInstallation install;
    ASSERT_TRUE(install.isValid());
    ASSERT_TRUE(install.install(PELLIUM_PROGRAM, "pellium"));
    install.writeClientConfig(testsupport::ClientInstallation::clientConfig({}, "TRACE"));
    smtptest::SmtpTestServer smtp;
    ASSERT_TRUE(smtp.start({})) << smtp.error();

    QTemporaryDir run;
    ASSERT_TRUE(run.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KESTRAVON_RUN_DIR", run.path());
    // The program's own copy of the fake client library serves this unit, whose settings ask
    // for a test mail.
    kestravon::DeviceMailCfg mail = pelliumtest::mailTo(smtp.port());
    mail.test = 1;
    environment.insert(
        "FAKE_CLIENT_UNIT",
        QString::fromStdString(qel::JsonDocument(pelliumtest::unit().toJson()).toJson(false)));
    environment.insert("FAKE_CLIENT_MAIL",
                       QString::fromStdString(qel::JsonDocument(mail.toJson()).toJson(false)));
    const QString journal = run.filePath("journal");
    environment.insert("FAKE_CLIENT_JOURNAL", journal);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QString::fromStdString(install.dir() + "pellium"), QStringList());
    ASSERT_TRUE(program.waitForStarted(5000));
    // The first tick comes 3 s after the start.
    const std::vector<QJsonObject> mails = smtp.waitForMessages(1, 20000);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(smtptest::header(mails[0], "Subject"), pelliumtest::UnitSubject);
    // The test flag is cleared and the outcome reported once the mail is out, which can be just
    // after the server has it: the stop comes after that.
    const auto journalText = [&journal] {
        QFile file(journal);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    };
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return journalText().find("updDevMailConfig") != std::string::npos; }, 5000));

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(journalText(),
              "connectCli(http://localhost:4470)\n"
              "cancelDevMailTest(00112233AA)\n"
              "updDevMailConfig(00112233AA, test sent)\n"
              "disconnectCli()\n" // the stop's, which ends the requests in flight
              "disconnectCli()\n"); // the unload's
    const std::string log = install.log("pellium.log");
    EXPECT_NE(log.find("NotifyService: <start> Client connected at: <http://localhost:4470>"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("NotifyService: <stop> Client disconnected"), std::string::npos) << log;
}

} // namespace
