// The corvane program on a temporary installation with the real configuration library and the
// fake monitoring agent, which writes its calls to a journal file: the client's requests
// answered from the agent, the stop on a signal, the single instance, a failed start, and the
// systemd unit against a unit folder of the test's own and a recording systemctl.
#include "testinstallation.h"
#include "webtest.h"

#include "../qel/net/nettestsupport.h"

#include <client/restrequest.h>

#include <qel/net/httpserver.h>
#include <qel/string.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

using corvanetest::contains;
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

    ~ProgramTest() override
    {
        for (auto &process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QProcess &run(const QStringList &arguments = {}, const std::string &results = std::string())
    {
        processes.push_back(std::make_unique<QProcess>());
        QProcess &process = *processes.back();
        QProcessEnvironment env = install.environment();
        env.insert("FAKE_JOURNAL_FILE", QString::fromStdString(journalFile()));
        env.insert("FAKE_RESULTS", QString::fromStdString(results));
        process.setProcessEnvironment(env);
        process.start(CORVANE, arguments);
        EXPECT_TRUE(process.waitForStarted(10000));
        return process;
    }

    // Waits until the program answers at path with this status; false when it ended first or
    // 20 s passed.
    bool waitForAnswer(QProcess &process, const std::string &path, long status = 200)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            if (process.state() == QProcess::NotRunning)
                return false;
            if (!nettest::refusesConnections(port)
                && webtest::WebClient(port).get(path).status == status)
                return true;
            process.waitForFinished(100);
        }
        return false;
    }

    // Signals the program and waits for its end; its exit code, -1 when it did not end.
    static int stopWith(QProcess &process, int signal)
    {
        ::kill(static_cast<pid_t>(process.processId()), signal);
        if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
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
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(ProgramTest, AnswersTheClientsRequestsFromTheAgentAndStopsCleanlyOnSigterm)
{
    QProcess &corvane = run();
    // The first tick, 3 s after the start, publishes the agent's unit.
    ASSERT_TRUE(waitForAnswer(corvane, "/mon/1.1/device/0011223344"))
        << corvane.readAllStandardError().toStdString();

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
    for (const kestravon::RestRequest &request : kestravon::restRequests()) {
        std::string path = request.path;
        for (const std::pair<const char *, std::string> &value :
             { std::make_pair("{id}", std::string(Unit)),
               std::make_pair("{family}", std::string("5")),
               std::make_pair("{model}", std::string("1")) }) {
            const size_t at = path.find(value.first);
            if (at != std::string::npos)
                path.replace(at, std::string(value.first).size(), value.second);
        }
        if (request.scope != kestravon::RestRequest::ServerRoot)
            path = "/mon/1.1" + (path.empty() ? std::string() : "/" + path);
        else
            path = "/" + path;
        const webtest::WebReply reply = webtest::WebClient(port).send(
            request.method, path, request.changes() ? body : std::string());
        EXPECT_EQ(reply.status, request.success)
            << request.operation << " " << request.method << " " << path << ": " << reply.body;
    }
    // The changes reached the agent.
    const std::vector<std::string> calls = journal();
    for (const char *call : { "manualDevShutdown(#1, 0011223344)", "deleteDevice(#1, 0011223344)",
                              "updDevMailConfig(#1, 0011223344, &DeviceMailCfg)" })
        EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;

    QElapsedTimer stopping;
    stopping.start();
    EXPECT_EQ(stopWith(corvane, SIGTERM), 0) << corvane.readAllStandardError().toStdString();
    EXPECT_LT(stopping.elapsed(), 10000);
    const std::vector<std::string> last = journal();
    ASSERT_GE(last.size(), 2u);
    EXPECT_EQ(last[last.size() - 2], "stop(#1)");
    EXPECT_EQ(last.back(), "closeDeviceTelvo(#1)");
    EXPECT_TRUE(nettest::refusesConnections(port));
    EXPECT_TRUE(contains(install.log(), "KesService: <stop> Server is down."));
}

TEST_F(ProgramTest, SecondInstanceIsRefusedWhileOneRuns)
{
    QProcess &first = run();
    ASSERT_TRUE(waitForAnswer(first, "/mon"));
    QProcess &second = run();
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(contains(second.readAllStandardError().toStdString(),
                         "Another instance of corvane is running"));
    // The second one never reached the agent.
    const std::vector<std::string> calls = journal();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "openDeviceTelvo()"), 1);
    EXPECT_EQ(webtest::WebClient(port).get("/mon").status, 200);
    EXPECT_EQ(stopWith(first, SIGINT), 0);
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
        { "port in use", "", true, false, "Error starting: Failed to create listener" },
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
        QProcess &corvane = run({}, c.results);
        ASSERT_TRUE(corvane.waitForFinished(20000));
        EXPECT_EQ(corvane.exitCode(), 1);
        const std::string errors = corvane.readAllStandardError().toStdString();
        EXPECT_TRUE(contains(errors, c.error)) << errors;
        EXPECT_TRUE(contains(install.log(), "[FATAL] {corvane} KesService: <start> Error"));
        const std::vector<std::string> calls = journal();
        if (c.agentMissing) {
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

TEST_F(ProgramTest, InstallAndUninstallTheUnitThroughSystemctl)
{
    QProcess &installing = run({ "install" });
    ASSERT_TRUE(installing.waitForFinished(20000));
    EXPECT_EQ(installing.exitCode(), 0) << installing.readAllStandardError().toStdString();
    const std::string unit = install.readFile(install.base() + "/units/corvane.service");
    EXPECT_TRUE(contains(unit, "Description=Kestravon Network Service\n")) << unit;
    EXPECT_TRUE(contains(unit, std::string("ExecStart=\"") + CORVANE + "\"\n")) << unit;
    EXPECT_EQ(install.systemctlCalls(), "daemon-reload\nenable --now corvane.service\n");

    // The network service waits around its stop, as its peers expect.
    QElapsedTimer timer;
    timer.start();
    QProcess &uninstalling = run({ "uninstall" });
    ASSERT_TRUE(uninstalling.waitForFinished(60000));
    EXPECT_EQ(uninstalling.exitCode(), 0) << uninstalling.readAllStandardError().toStdString();
    EXPECT_GE(timer.elapsed(), 15000);
    EXPECT_TRUE(install.readFile(install.base() + "/units/corvane.service").empty());
    EXPECT_EQ(install.systemctlCalls(),
              "daemon-reload\nenable --now corvane.service\n"
              "disable --now corvane.service\ndaemon-reload\n");
    EXPECT_TRUE(journal().empty());
}

} // namespace
