// The zephrun program as a service runs it: from its installation, until SIGTERM.

#include "mosquittobroker.h"
#include "mqttprobe.h"
#include "zephruntest.h"

#include "qel/jsondocument.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the built program as a separate process and judges it by what the probe receives, how it
// exits, what the broker logged and which calls the fake client library recorded.
TEST(ZephrunProgramTest, PublishesUntilTerminated)
{
    zephruntest::Installation install;
    ASSERT_TRUE(install.isValid());
    ASSERT_TRUE(install.install(ZEPHRUN_PROGRAM, "zephrun"));
    zephruntest::MosquittoBroker broker;
    ASSERT_TRUE(broker.start()) << broker.error();
    zephruntest::Settings settings;
    // The port is known only once the broker is up, so the settings are written after it and
    // before the program starts.
    settings.brokerPort = broker.port();
    install.writeSettings(settings);
    zephruntest::MqttProbe probe;
    ASSERT_TRUE(probe.connect(broker.port()));
    // Subscribed before the program starts, so that its first publications cannot be missed.
    ASSERT_TRUE(probe.subscribe("ups/#"));

    QTemporaryDir run;
    ASSERT_TRUE(run.isValid());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KESTRAVON_RUN_DIR", run.path());
    // The program's own copy of the fake client library serves this unit.
    environment.insert(
        "FAKE_CLIENT_UNIT",
        QString::fromStdString(qel::JsonDocument(zephruntest::unit().toJson()).toJson(false)));
    const QString journal = run.filePath("journal");
    environment.insert("FAKE_CLIENT_JOURNAL", journal);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QString::fromStdString(install.dir() + "zephrun"), QStringList());
    ASSERT_TRUE(program.waitForStarted(5000));
    // The first publishing pass is the second tick, 6 s after the start.
    EXPECT_EQ(probe.next(zephruntest::UnitKey + "/userName", 20000), "Sala");

    // On Unix this sends SIGTERM. A process killed by the signal would count as a crash exit, so a
    // normal exit with code 0 shows that the program handled it and shut down itself.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QString log = QString::fromStdString(broker.log());
    // The probe's own id begins with "probe" and does not match. The captured id is then looked
    // for in a "disconnected." line, which ties the orderly goodbye to the same client.
    const QRegularExpression connected(" as (kestravon_-?[0-9]+) ");
    const QRegularExpressionMatch match = connected.match(log);
    ASSERT_TRUE(match.hasMatch()) << log.toStdString();
    EXPECT_TRUE(log.contains("Client " + match.captured(1) + " disconnected."))
        << log.toStdString();
    QFile calls(journal);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    // The journal is compared whole, so order and number count: one connect, one event
    // registration for the single unit, then two disconnects. An extra or missing call fails the
    // test.
    EXPECT_EQ(calls.readAll().toStdString(),
              "connectCli(http://localhost:4470)\ndevEventApp(00112233AA)\ndisconnectCli()\n"
              "disconnectCli()\n");
}

} // namespace
