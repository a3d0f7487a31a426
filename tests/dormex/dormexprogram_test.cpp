// The dormex program as a service runs it: from its installation, until SIGTERM, with the power
// commands of its machine settings (recording ones here) and the client command run as the
// user of the desktop's session.

#include "dormextest.h"

#include "tests/support/unitsandboxlaunch.h"
#include "tests/zephrun/zephruntest.h"

#include "model/deviceshutcfg.h"
#include "qel/jsondocument.h"
#include "qel/system.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString json(const qel::JsonObject &object)
{
    return QString::fromStdString(qel::JsonDocument(object).toJson(false));
}

TEST(DormexProgramTest, PowersOffForAUnitAtZeroAndEndsWhenTerminated)
{
    zephruntest::Installation install;
    ASSERT_TRUE(install.isValid());
    ASSERT_TRUE(install.install(DORMEX_PROGRAM, "dormex"));
    install.writeSettings(zephruntest::Settings());
    dormextest::PowerRecorder power(install);
    ASSERT_TRUE(power.isValid());
    const dormextest::SessionUser user;
    const std::string sessionRoot = user.writeLogindState(":7");
    ASSERT_FALSE(sessionRoot.empty());

    QTemporaryDir run;
    ASSERT_TRUE(run.isValid());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KESTRAVON_RUN_DIR", run.path());
    environment.insert("PATH", QString::fromStdString(power.path()));
    environment.insert(qel::System::SessionRootVariable, QString::fromStdString(sessionRoot));
    // The program's own copy of the fake client library serves this unit, at zero, with a client
    // command and no hibernation.
    environment.insert("FAKE_CLIENT_UNIT", json(zephruntest::unit().toJson()));
    qel::JsonObject counter;
    counter.insert("cause", qel::JsonValue(1));
    counter.insert("active", qel::JsonValue(1));
    counter.insert("value", qel::JsonValue(0));
    environment.insert("FAKE_CLIENT_COUNTDOWN", json(counter));
    kestravon::DeviceShutCfg config;
    config.enabled = 1;
    config.cliHibernate = 0;
    config.cliShutEnabled = 1;
    config.cliShutTimer = 0;
    const std::string ran = user.file("ran");
    config.cliRun = "/usr/bin/id -u > '" + ran + "'";
    environment.insert("FAKE_CLIENT_SHUTDOWN", json(config.toJson()));
    const QString journal = run.filePath("journal");
    environment.insert("FAKE_CLIENT_JOURNAL", journal);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    QString dormex = QString::fromStdString(install.dir() + "dormex");
    QStringList arguments;
    testsupport::throughUnitSandbox(dormex, arguments);
    program.start(dormex, arguments);
    ASSERT_TRUE(program.waitForStarted(5000));
    // The unit is seen at the first tick, 3 s after the start, and the shutdown step follows at
    // the next.
    EXPECT_TRUE(power.waitFor("poweroff", 1, 30000));

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(power.calls(), std::vector<std::string> { "poweroff" });
    // As the session's user, never as root.
    EXPECT_EQ(dormextest::SessionUser::read(ran), std::to_string(user.uid()) + "\n");
    // What it did, in words, on its console (the journal under systemd); nothing in its log at
    // the default level, where only failures go.
    const std::string console = program.readAll().toStdString();
    const std::string expected[] = {
        "dormex: the network service at http://localhost:4470 ([dormex] web.host and web.port in "
        "client.cfg)\n",
        "dormex: 1 unit (" + zephruntest::unit().id + ")\n",
        "dormex: unit " + zephruntest::unit().id
            + ": shutdown on: when a countdown of it ends, this computer is powered off 0 s "
              "after the client command\n",
        "dormex: countdown of unit " + zephruntest::unit().id
            + " at zero: running the client command: " + config.cliRun + "\n",
        // Done, or still running after its second on a busy machine.
        "dormex: client command ",
        "dormex: powering this computer off\n",
        "dormex: power-off under way (the command returned 0)\n",
        "dormex: stopped\n",
    };
    std::size_t at = 0;
    for (const std::string &line : expected) {
        const std::size_t found = console.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "in\n" << console;
        if (found != std::string::npos)
            at = found + line.size();
    }
    EXPECT_EQ(install.logLines("ShutService: <doShutdown> System shutdown", "dormex.log"), 0);
    QFile calls(journal);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    EXPECT_EQ(calls.readAll().toStdString(),
              "connectCli(http://localhost:4470)\ndisconnectCli()\ndisconnectCli()\n");
}

} // namespace
