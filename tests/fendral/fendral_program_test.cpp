// The public interface as an outside program uses it: the C program linked with the library,
// run on a temporary installation with the real configuration and client libraries, with no
// service, with a start the client library refuses, and against the whole chain (corvane, the
// agent, the device library and an emulated unit).

#include "chaintest.h"

#include "tests/qel/net/nettestsupport.h"
#include "tests/qel/net/scriptedresponder.h"

#include <functional>
#include <iostream>

#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct Outcome
{
    int exitCode = -1;
    std::string output;
};

// Runs the program (the C one unless another is named) with these arguments on the
// installation; up to 90 s.
Outcome runProgram(const corvanetest::TestInstallation &install, const QStringList &arguments,
                   const char *path = FENDRAL_CPROGRAM)
{
    QProcess program;
    QProcessEnvironment environment = install.environment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(path, arguments);
    Outcome outcome;
    if (!program.waitForFinished(90000)) {
        program.kill();
        program.waitForFinished();
    }
    outcome.output = program.readAll().toStdString();
    if (program.exitStatus() == QProcess::NormalExit)
        outcome.exitCode = program.exitCode();
    return outcome;
}

// An installation with the libraries the public interface loads, and a port nothing listens on.
class FendralProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        install.link("libconfig.so", CONFIG_LIBRARY);
        install.link("libclient.so", CLIENT_LIBRARY);
        install.writeClientConfig("127.0.0.1", nettest::startOnFreePort([](int) {}));
    }

    corvanetest::TestInstallation install;
};

} // namespace

TEST_F(FendralProgramTest, WithoutAServiceEveryUnitIsMissing)
{
    const Outcome outcome = runProgram(install, { "offline" });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST_F(FendralProgramTest, StartFailsWhereTheClientCannotStart)
{
    const struct
    {
        const char *name;
        std::function<void()> breakIt;
    } cases[] = {
        { "empty host",
          [&] {
              install.writeClientConfig("", 4470);
          } },
        { "no client library",
          [&] {
              install.remove("libclient.so");
          } },
        { "no configuration library",
          [&] {
              install.remove("libconfig.so");
          } },
    };
    for (const auto &c : cases) {
        SetUp();
        c.breakIt();
        const Outcome outcome = runProgram(install, { "refused" });
        EXPECT_EQ(outcome.exitCode, 0) << c.name << "\n" << outcome.output;
    }
}

TEST_F(FendralProgramTest, StartAndStopRepeatedLeaveNothingBehind)
{
    const Outcome outcome = runProgram(install, { "cycles", "25" });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    std::cout << outcome.output;
}

TEST_F(FendralProgramTest, StopIsQuickAgainstAServiceThatNeverAnswers)
{
    nettest::ScriptedResponder hung([](const nettest::ScriptedResponder::Request &) {
        return nettest::ScriptedResponder::Reply { std::string(),
                                                   nettest::ScriptedResponder::Reply::Hang };
    });
    install.writeClientConfig("127.0.0.1", hung.port());
    const Outcome outcome = runProgram(install, { "hung" });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_FALSE(hung.requests().empty()) << "the poll never asked";
    std::cout << outcome.output;
}

TEST(FendralChainTest, EveryExportAgainstTheNetworkService)
{
    corvanetest::Chain chain;
    ASSERT_TRUE(chain.start()) << chain.corvane->errors();
    ASSERT_TRUE(chain.enableShutdown());
    chain.install.link("libclient.so", CLIENT_LIBRARY);
    chain.install.writeClientConfig("localhost", chain.port);

    const Outcome outcome = runProgram(chain.install, { "chain", chain.unitId.c_str() });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("countdown running"), std::string::npos) << outcome.output;
    // The cancel reached the agent: its countdown for the unit no longer runs.
    const qel::JsonObject countdown = chain.unit().value("regressive").toObject();
    EXPECT_EQ(countdown.value("active").toDouble(), 0) << countdown.toString();

    // A Qt program with its own application object reads the unit through the library as well.
    const Outcome qtHost = runProgram(chain.install, { chain.unitId.c_str() }, FENDRAL_QTHOST);
    EXPECT_EQ(qtHost.exitCode, 0) << qtHost.output;
}
