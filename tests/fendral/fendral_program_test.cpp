// The public interface as an outside program uses it: the C program linked with the library,
// run on a temporary installation with the real configuration and client libraries, with no
// service, with a start the client library refuses, and against the whole chain (corvane, the
// agent, the device library and an emulated unit).

#include "chaintest.h"

#include "tests/qel/net/nettestsupport.h"
#include "tests/qel/net/scriptedresponder.h"

#include <functional>
#include <iostream>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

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
        EXPECT_NE(outcome.output.find("Start failed: "), std::string::npos) << outcome.output;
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

// A program of a user's own, built from the installed header as the header says, outside the
// installation, with nothing in the registry stand-in: the library finds its installation by
// its own folder and reads the unit; in a folder without the other libraries, Start says why.
TEST(FendralChainTest, AProgramBuiltOutsideTheInstallationFindsItByItself)
{
    corvanetest::Chain chain;
    ASSERT_TRUE(chain.start()) << chain.corvane->errors();
    ASSERT_TRUE(chain.enableShutdown());
    chain.install.link("libclient.so", CLIENT_LIBRARY);
    chain.install.writeClientConfig("localhost", chain.port);
    const std::string installed = chain.install.dir() + "libfendral.so";
    ASSERT_TRUE(QFile::copy(FENDRAL_LIBRARY, QString::fromStdString(installed)));

    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const std::string program = elsewhere.filePath("myprogram").toStdString();
    QProcess cc;
    cc.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments { "-I" FENDRAL_HEADER_DIR,
                            FENDRAL_CPROGRAM_SOURCE,
                            "-o",
                            QString::fromStdString(program),
                            "-L" + QString::fromStdString(chain.install.dir()),
                            "-lfendral",
                            "-Wl,-rpath," + QString::fromStdString(chain.install.dir()) };
    if (*FENDRAL_CPROGRAM_FLAGS)
        arguments << FENDRAL_CPROGRAM_FLAGS;
    cc.start("cc", arguments);
    ASSERT_TRUE(cc.waitForFinished(120000));
    ASSERT_EQ(cc.exitCode(), 0) << cc.readAll().toStdString();

    const auto run = [&](const QStringList &arguments) {
        QProcess process;
        QProcessEnvironment environment = chain.install.environment();
        environment.insert("KESTRAVON_REGISTRY_DIR", elsewhere.filePath("no-registry"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(elsewhere.path());
        process.start(QString::fromStdString(program), arguments);
        Outcome outcome;
        if (!process.waitForFinished(90000))
            process.kill();
        process.waitForFinished();
        outcome.output = process.readAll().toStdString();
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return outcome;
    };
    Outcome outcome = run({ "chain", chain.unitId.c_str() });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("countdown running"), std::string::npos) << outcome.output;

    // Where it finds no installation, Start says why.
    chain.install.remove("libconfig.so");
    outcome = run({ "refused" });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("Start failed: No Kestravon installation found: libconfig.so "
                                  "and libclient.so are not in \""
                                  + chain.install.dir() + "\""),
              std::string::npos)
        << outcome.output;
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
