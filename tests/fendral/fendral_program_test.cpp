// The public interface as an outside program uses it: the C program linked with the library,
// run on a temporary installation with the real configuration and client libraries, with no
// service, with a start the client library refuses, and against the whole chain (corvane, the
// agent, the device library and an emulated unit).

#include "chaintest.h"

#include "tests/qel/net/nettestsupport.h"

#include <functional>
#include <iostream>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The installed client.cfg with the host and port of the shutdown service's section, which the
// library reads (the configuration library takes the file only with every key there).
void writeClientConfig(corvanetest::TestInstallation &install, const std::string &host, int port)
{
    QFile source(CLIENT_CFG);
    EXPECT_TRUE(source.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(source.readAll());
    const int section = text.indexOf("[dormex]");
    EXPECT_GE(section, 0);
    const QRegularExpression hostLine("\\nweb\\.host=[^\\n]*"), portLine("\\nweb\\.port=[^\\n]*");
    QString dormex = text.mid(section);
    dormex.replace(dormex.indexOf(hostLine), hostLine.match(dormex).capturedLength(),
                   "\nweb.host=" + QString::fromStdString(host));
    dormex.replace(dormex.indexOf(portLine), portLine.match(dormex).capturedLength(),
                   "\nweb.port=" + QString::number(port));
    install.writeFile("client.cfg", (text.left(section) + dormex).toStdString());
}

struct Outcome
{
    int exitCode = -1;
    std::string output;
};

// Runs the C program with these arguments on the installation; up to 90 s.
Outcome runProgram(const corvanetest::TestInstallation &install, const QStringList &arguments)
{
    QProcess program;
    program.setProcessEnvironment(install.environment());
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(FENDRAL_CPROGRAM, arguments);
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
        writeClientConfig(install, "127.0.0.1", nettest::startOnFreePort([](int) {}));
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
              writeClientConfig(install, "", 4470);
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

TEST(FendralChainTest, EveryExportAgainstTheNetworkService)
{
    corvanetest::Chain chain;
    ASSERT_TRUE(chain.start()) << chain.corvane->errors();
    ASSERT_TRUE(chain.enableShutdown());
    chain.install.link("libclient.so", CLIENT_LIBRARY);
    writeClientConfig(chain.install, "localhost", chain.port);

    const Outcome outcome = runProgram(chain.install, { "chain", chain.unitId.c_str() });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("countdown running"), std::string::npos) << outcome.output;
    // The cancel reached the agent: its countdown for the unit no longer runs.
    const qel::JsonObject countdown = chain.unit().value("regressive").toObject();
    EXPECT_EQ(countdown.value("active").toDouble(), 0) << countdown.toString();
}
