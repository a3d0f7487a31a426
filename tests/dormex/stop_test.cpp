// The shutdown service program on the real client library, stopped while the network service it
// polls accepts requests and never answers them: the stop does not wait for the request in
// flight.

#include "testinstallation.h"

#include "tests/qel/net/scriptedresponder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using nettest::ScriptedResponder;

TEST(DormexStopTest, TerminatedQuicklyWhileTheNetworkServiceNeverAnswers)
{
    ScriptedResponder hung([](const ScriptedResponder::Request &) {
        return ScriptedResponder::Reply { std::string(), ScriptedResponder::Reply::Hang };
    });
    corvanetest::TestInstallation install;
    install.link("libconfig.so", CONFIG_LIBRARY);
    install.link("libclient.so", CLIENT_LIBRARY);
    install.writeClientConfig("127.0.0.1", hung.port(), { { "dormex.level", "TRACE" } });

    QProcess program;
    program.setProcessEnvironment(install.environment());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(DORMEX_PROGRAM, QStringList());
    ASSERT_TRUE(program.waitForStarted(5000));
    // The client library's first poll comes 3 s after the start, and then waits.
    QElapsedTimer waited;
    waited.start();
    while (hung.requests().empty() && waited.elapsed() < 20000)
        QThread::msleep(50);
    ASSERT_FALSE(hung.requests().empty()) << "the client library never asked";
    QThread::msleep(200);

    QElapsedTimer stop;
    stop.start();
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(40000));
    const qint64 taken = stop.elapsed();
    EXPECT_LT(taken, 2000);
    RecordProperty("stop_ms", int(taken));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const std::string log = install.readFile("log/dormex.log");
    EXPECT_NE(log.find("ShutService: <stop> Client disconnected"), std::string::npos) << log;
    // Nothing about the aborted request reads as news of the service.
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << log;
}
