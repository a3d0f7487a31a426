// The corvane program on a temporary installation with the real configuration library and the
// fake monitoring agent, which writes its calls to a journal file: the client's requests
// answered from the agent, the stop on a signal, the single instance, a failed start, and the
// systemd unit against a unit folder of the test's own and a recording systemctl.
#include "corvaneprocess.h"
#include "testinstallation.h"
#include "webtest.h"

#include "../qel/net/nettestsupport.h"

#include <qel/net/httpserver.h>
#include <qel/string.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

using corvanetest::contains;
using corvanetest::CorvaneProcess;
using corvanetest::Unit;

namespace {

class ProgramTest : public ::testing::Test
{
protected:
    ProgramTest()
    {
        install.linkLibraries(FAKE_TELVO);
        port = nettest::startOnFreePort([](int) {});
        install.writeTelvoConfig(port);
    }

    CorvaneProcess &run(const QStringList &arguments = {},
                        const std::string &results = std::string())
    {
        processes.push_back(std::make_unique<CorvaneProcess>(
            install, arguments,
            QStringList { QString::fromStdString("FAKE_JOURNAL_FILE=" + journalFile()),
                          QString::fromStdString("FAKE_RESULTS=" + results) }));
        return *processes.back();
    }

    std::string journalFile() const { return install.base() + "/journal"; }
    std::vector<std::string> journal() const
    {
        std::vector<std::string> lines;
        for (const std::string &line : qel::String::split(install.readFile(journalFile()), "\n")) {
            if (!line.empty())
                lines.push_back(line);
        }
        return lines;
    }

    corvanetest::TestInstallation install;
    int port = 0;
    std::vector<std::unique_ptr<CorvaneProcess>> processes;
};

TEST_F(ProgramTest, AnswersTheClientsRequestsFromTheAgentAndStopsCleanlyOnSigterm)
{
    CorvaneProcess &corvane = run();
    // The first tick, 3 s after the start, publishes the agent's unit.
    ASSERT_TRUE(corvane.waitForAnswer(port, "/mon/1.1/device/0011223344")) << corvane.errors();

    // What the agent gave, as the interface answers it.
    const std::pair<std::string, std::string> answers[] = {
        { "/mon/1.1/device", "\"name\":\"fake device\"" },
        { "/mon/1.1/device/0011223344", "\"value\":1234" },
        { "/mon/1.1/device/0011223344/config", "\"name\":\"fake model\"" },
        { "/mon/1.1/device/0011223344/mailcfg", "\"server\":\"smtp.fake\"" },
        { "/mon/1.1/device/0011223344/dialcfg", "\"phone1\":\"5550100\"" },
        { "/mon/1.1/device/0011223344/shutcfg", "\"cliRun\":\"fake command\"" },
        { "/mon/1.1/device/0011223344/schedule", "\"allmonth\":4095" },
        { "/mon/1.1/device/0011223344/log", "\"event\":7" },
        { "/mon/1.1/kescfg", "\"style\":9" },
        { "/mon/1.1/notifycfg", "\"valPercent\":42" },
        { "/mon/1.1/device/config/5/1", "\"name\":\"Orvane 1200\"" },
    };
    for (const auto &answer : answers) {
        const webtest::WebReply reply = webtest::WebClient(port).get(answer.first);
        EXPECT_EQ(reply.status, 200) << answer.first;
        EXPECT_TRUE(contains(reply.body, answer.second)) << answer.first << ": " << reply.body;
    }

    // Every request of the client, in its local form, gets the status it takes as success.
    const std::string body = "{\"confirm\":1,\"houron\":0,\"server\":\"smtp.example\","
                             "\"idEvent1\":0}";
    corvanetest::expectEveryRequestSucceeds(port, Unit, body);
    // The changes reached the agent.
    const std::vector<std::string> calls = journal();
    for (const char *call : { "manualDevShutdown(#1, 0011223344)", "deleteDevice(#1, 0011223344)",
                              "updDevMailConfig(#1, 0011223344, &DeviceMailCfg)" })
        EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;

    QElapsedTimer stopping;
    stopping.start();
    EXPECT_EQ(corvane.stop(SIGTERM), 0) << corvane.errors();
    EXPECT_LT(stopping.elapsed(), 10000);
    const std::vector<std::string> last = journal();
    ASSERT_GE(last.size(), 2u);
    EXPECT_EQ(last[last.size() - 2], "stop(#1)");
    EXPECT_EQ(last.back(), "closeDeviceTelvo(#1)");
    EXPECT_TRUE(nettest::refusesConnections(port));
    EXPECT_TRUE(contains(install.log(), "KesService: <stop> Server is down."));
}

// Run by systemd, corvane serves the listening socket its socket unit hands over (LISTEN_FDS,
// LISTEN_PID) and binds none of its own; the socket stays with its owner after the stop, so
// no other program can take the port meanwhile.
TEST_F(ProgramTest, ServesTheSocketSystemdHandsOver)
{
    // Not closed on exec: the shell hands it on as descriptor 3, as systemd does.
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    const int on = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 16), 0);
    const std::string fd = std::to_string(listening);
    processes.push_back(std::make_unique<CorvaneProcess>(
        install,
        QStringList { "-c",
                      QString::fromStdString("exec 3<&" + fd + " " + fd
                                             + "<&-; export LISTEN_FDS=1 LISTEN_PID=$$; "
                                               "exec \"$0\""),
                      CORVANE },
        QStringList { QString::fromStdString("FAKE_JOURNAL_FILE=" + journalFile()) }, "/bin/sh"));
    CorvaneProcess &corvane = *processes.back();
    ASSERT_TRUE(corvane.waitForAnswer(port, "/mon/1.1")) << corvane.errors();
    EXPECT_EQ(corvane.stop(SIGTERM), 0) << corvane.errors();
    // Still listening: the port is the socket's owner's, not corvane's.
    EXPECT_FALSE(nettest::refusesConnections(port));
    ::close(listening);
    EXPECT_TRUE(nettest::refusesConnections(port));
}

TEST_F(ProgramTest, SaysWhereItListensWhatItUsesAndWhenItStops)
{
    CorvaneProcess &corvane = run();
    ASSERT_TRUE(corvane.waitForOutput("corvane: database ")) << corvane.errors();
    // Said once it listens.
    EXPECT_FALSE(nettest::refusesConnections(port));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string start = "corvane: listening on 127.0.0.1, port " + std::to_string(port)
        + ": the page at " + base + "/, the JSON interface at " + base + "/mon/1.1\n"
        + "corvane: installation " + install.dir() + "\n" + "corvane: database " + install.dir()
        + "telvo.db\n";
    EXPECT_EQ(corvane.output().substr(0, start.size()), start);
    EXPECT_EQ(corvane.stop(SIGTERM), 0) << corvane.errors();
    const std::string stopped = "corvane: stopped\n";
    const std::string output = corvane.output();
    EXPECT_EQ(output.substr(output.size() - std::min(output.size(), stopped.size())), stopped)
        << output;
}

TEST_F(ProgramTest, SecondInstanceIsRefusedWhileOneRuns)
{
    CorvaneProcess &first = run();
    ASSERT_TRUE(first.waitForAnswer(port, "/mon"));
    CorvaneProcess &second = run();
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(contains(second.errors(), "Another instance of corvane is running"));
    // The second one never reached the agent.
    const std::vector<std::string> calls = journal();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "openDeviceTelvo()"), 1);
    EXPECT_EQ(webtest::WebClient(port).get("/mon").status, 200);
    EXPECT_EQ(first.stop(SIGINT), 0);
}

TEST_F(ProgramTest, FailedStartExitsOneWithTheAgentStoppedAndClosed)
{
    struct Case
    {
        const char *name;
        std::string results; // answers of the fake agent
        bool portTaken;
        bool agentMissing;
        std::string error;
    };
    const Case cases[] = {
        { "port in use", "", true, false,
          "Error starting: Failed to create listener: 127.0.0.1:" + std::to_string(port)
              + ": Address already in use\n" },
        { "settings unreadable", "devShutdownConfig=-305", false, false,
          "Error starting: Error executing libtelvo::devShutdownConfig()." },
        { "no agent library", "", false, true, "libtelvo.so" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(journalFile().c_str());
        qel::HttpServer other;
        other.setListenAddress("127.0.0.1");
        if (c.portTaken)
            other.start(port);
        if (c.agentMissing)
            install.remove("libtelvo.so");
        CorvaneProcess &corvane = run({}, c.results);
        EXPECT_EQ(corvane.exitCode(), 1);
        const std::string errors = corvane.errors();
        EXPECT_TRUE(contains(errors, c.error)) << errors;
        EXPECT_TRUE(contains(install.log(), "[FATAL] {corvane} KesService: <start> Error"));
        const std::vector<std::string> calls = journal();
        // The port is taken before the agent is loaded.
        if (c.agentMissing || c.portTaken) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_GE(calls.size(), 3u);
            EXPECT_NE(std::find(calls.begin(), calls.end(), "start(#1)"), calls.end());
            EXPECT_EQ(calls[calls.size() - 2], "stop(#1)");
            EXPECT_EQ(calls.back(), "closeDeviceTelvo(#1)");
        }
        other.stop();
        EXPECT_TRUE(nettest::refusesConnections(port));
    }
}

// A start that cannot be made says what and why: the port and the system's reason, the settings
// file's line and its fault, who holds the instance lock and how to run a second one.
TEST_F(ProgramTest, StartUpErrorsNameWhatAndWhy)
{
    const std::string settings = install.readFile(install.dir() + "telvo.cfg");
    const auto edited = [&](const std::string &from, const std::string &to) {
        std::string text = settings;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string file = "Settings file \"" + install.dir() + "telvo.cfg\", line ";
    const std::string telvo = "Error starting: Error getting telvo config. " + file;
    const auto before = settings.begin() + std::ptrdiff_t(settings.find("tcp.port="));
    const std::string portLine = std::to_string(std::count(settings.begin(), before, '\n') + 1);
    const auto noPort = [&](const std::string &value) {
        return telvo + portLine + ": \"tcp.port\" is \"" + value
            + "\", which is no port (a whole number from 1 to 65535).\n";
    };
    const struct
    {
        const char *name;
        std::string settings;
        std::string error;
    } cases[] = {
        // Never a fallback to another port, where another installation's corvane may listen.
        { "port out of range", edited("tcp.port=" + std::to_string(port), "tcp.port=70000"),
          noPort("70000") },
        { "port of letters", edited("tcp.port=" + std::to_string(port), "tcp.port=abc"),
          noPort("abc") },
        { "unclosed quote", edited("access.token=", "access.token=\"t0ken"),
          telvo + "8: the quote opened in the value of \"access.token\" is not closed.\n" },
        { "unknown section", edited("[log]", "[logs]"),
          telvo + "9: unknown section [logs]; the file has [telvo], [web], [log], [debug].\n" },
        { "no =", edited("hist.days=1", "hist.days: 1"),
          telvo + "11: no \"=\" in \"hist.days: 1\" (a comment starts with \";\").\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        install.writeFile("telvo.cfg", c.settings);
        CorvaneProcess &corvane = run();
        EXPECT_EQ(corvane.exitCode(), 1);
        const std::string errors = corvane.errors();
        EXPECT_EQ(errors.substr(errors.find("Error starting")), c.error) << errors;
    }

    install.writeFile("telvo.cfg", settings);
    CorvaneProcess &first = run();
    ASSERT_TRUE(first.waitForAnswer(port, "/mon")) << first.errors();
    CorvaneProcess &second = run();
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(second.errors(),
              "Another instance of corvane is running from this installation (pid "
                  + std::to_string(first.pid()) + ", installation \"" + install.dir()
                  + "\", lock \"" + install.dir()
                  + "corvane.lock\"). One installation runs one corvane, whatever its run folder: "
                    "a second one needs an installation of its own.\n");
    EXPECT_EQ(first.stop(SIGTERM), 0);
}

TEST_F(ProgramTest, InstallAndUninstallTheUnitThroughSystemctl)
{
    CorvaneProcess &installing = run({ "install" });
    EXPECT_EQ(installing.exitCode(), 0) << installing.errors();
    const std::string unit = install.readFile(install.base() + "/units/corvane.service");
    EXPECT_TRUE(contains(unit, "Description=Kestravon Network Service\n")) << unit;
    EXPECT_TRUE(contains(unit, std::string("ExecStart=\"") + CORVANE + "\"\n")) << unit;
    // Its port is its socket unit's, on the configured address and port.
    const std::string socket = install.readFile(install.base() + "/units/corvane.socket");
    EXPECT_TRUE(contains(socket, "\nListenStream=127.0.0.1:" + std::to_string(port) + "\n"))
        << socket;
    EXPECT_TRUE(contains(unit, "\nRequires=corvane.socket\nAfter=corvane.socket\n")) << unit;
    EXPECT_EQ(install.systemctlCalls(),
              "daemon-reload\nenable --now corvane.socket corvane.service\n"
              "is-active corvane.service\n");

    // The network service waits around its stop, as its peers expect.
    QElapsedTimer timer;
    timer.start();
    CorvaneProcess &uninstalling = run({ "uninstall" });
    EXPECT_EQ(uninstalling.exitCode(60000), 0) << uninstalling.errors();
    EXPECT_GE(timer.elapsed(), 15000);
    EXPECT_TRUE(install.readFile(install.base() + "/units/corvane.service").empty());
    EXPECT_TRUE(install.readFile(install.base() + "/units/corvane.socket").empty());
    EXPECT_EQ(install.systemctlCalls(),
              "daemon-reload\nenable --now corvane.socket corvane.service\n"
              "is-active corvane.service\ndisable --now corvane.service corvane.socket\n"
              "daemon-reload\n");
    EXPECT_TRUE(journal().empty());
}

} // namespace
