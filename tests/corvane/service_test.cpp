// The network service object in this process, on a temporary installation with the real
// configuration library and the fake monitoring agent, which records every call; the HTTP
// interface is asked over real HTTP.
#include "testinstallation.h"
#include "webtest.h"

#include "../bindings/fakelibrary.h"
#include "../qel/net/nettestsupport.h"

#include "peeraccount.h"
#include "tests/support/accountchild.h"

#include <corvane/accesstoken.h>
#include <corvane/kesservice.h>

#include <qel/exception.h>
#include <qel/jsondocument.h>
#include <qel/logger.h>
#include <qel/net/httpserver.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using kestravon::KesService;

using corvanetest::contains;
using corvanetest::Unit;

namespace {

const char Remote[] = "192.168.7.7";

class ServiceTest : public ::testing::Test
{
protected:
    ServiceTest()
    {
        install.linkLibraries(FAKE_TELVO);
        agent = std::make_unique<FakeLibrary>((install.dir() + "libtelvo.so").c_str());
    }

    ~ServiceTest() override { service.reset(); }

    // Starts the service on a free port with this telvo.cfg.
    void start(bool monitoring = true, const std::map<std::string, std::string> &debug = {})
    {
        port = nettest::startOnFreePort([&](int free) {
            install.writeTelvoConfig(free, monitoring, debug);
            service->start();
        });
    }

    // The start fails with a qel::Exception; its message.
    std::string failedStart()
    {
        port = nettest::startOnFreePort([](int) {});
        install.writeTelvoConfig(port);
        try {
            service->start();
        } catch (const qel::Exception &error) {
            return error.getMessage();
        }
        ADD_FAILURE() << "the start did not fail";
        return std::string();
    }

    webtest::WebReply get(const std::string &path) { return webtest::WebClient(port).get(path); }

    std::vector<std::string> journal() { return agent->journal(); }

    // Expects nothing of the service to be left behind: no agent, no agent thread, no port.
    void expectNothingRunning()
    {
        EXPECT_FALSE(service->isRunning());
        EXPECT_EQ(agent->liveHandles(), 0);
        EXPECT_EQ(agent->runningThreads(), 0);
        EXPECT_TRUE(port == 0 || nettest::refusesConnections(port));
    }

    corvanetest::TestInstallation install;
    std::unique_ptr<FakeLibrary> agent;
    std::unique_ptr<KesService> service = std::make_unique<KesService>();
    int port = 0;
};

TEST_F(ServiceTest, StartConfiguresAndStartsTheAgentThenServesWhatTheTickPublishes)
{
    start(true,
          { { "devicemanager.filename", "units.log" }, { "devicemanager.level", "WARNING" } });
    EXPECT_TRUE(service->isRunning());
    const std::vector<std::string> expected
        = { "openDeviceTelvo()", "isRunning(#1)", "getLogger(#1, devicetelvo, &Logger*)",
            "getLogger(#1, devicemanager, &Logger*)", "getLogger(#1, serialhid, &Logger*)",
            "start(#1)",
            // the device library's, now that it is loaded
            "getLogger(#1, devicetelvo, &Logger*)", "getLogger(#1, devicemanager, &Logger*)",
            "getLogger(#1, serialhid, &Logger*)", "kestravonConfig(#1, &KesConfig)",
            "notifyConfig(#1, &NotifyConfig)", "getDeviceList(#1, &DeviceMap)",
            "devMailConfig(#1, 0011223344, &DeviceMailCfg)",
            "devEventApp(#1, 0011223344, &DeviceEventApp)",
            "devDialerConfig(#1, 0011223344, &DeviceDialCfg)",
            "devShutdownConfig(#1, 0011223344, &DeviceShutCfg)",
            "devSchedule(#1, 0011223344, &DeviceSchedule)" };
    EXPECT_EQ(journal(), expected);

    // The agent's loggers write where telvo.cfg says, at its levels.
    const qel::LoggerConfig units = agent->logger("devicemanager")->getConfig();
    EXPECT_EQ(units.filename, install.dir() + "log/units.log");
    EXPECT_EQ(units.level, qel::Logger::Warning);
    EXPECT_EQ(units.output, qel::Logger::OutputFile);
    const qel::LoggerConfig own = agent->logger("devicetelvo")->getConfig();
    EXPECT_EQ(own.filename, install.dir() + "log/corvane.log");
    EXPECT_EQ(own.level, qel::Logger::Trace);
    EXPECT_TRUE(contains(install.log(),
                         "KesService: <start> Server up: <port = " + std::to_string(port) + ">."));

    // Settings read at the start.
    EXPECT_EQ(get("/mon/1.1/kescfg").json().value("style").toDouble(), 9);
    EXPECT_EQ(get("/mon/1.1/notifycfg").json().value("valPercent").toDouble(), 42);
    EXPECT_EQ(service->getDeviceMailCfg(nullptr, Unit).server, "smtp.fake");
    const kestravon::ComputerMap computers = service->getComputerList();
    ASSERT_EQ(computers.size(), 1u);
    EXPECT_EQ(computers.begin()->second.port, static_cast<std::uint32_t>(port));

    // Before the first tick no unit is known; the tick publishes it with its countdown and its
    // model, under the loopback address and the computer's own.
    EXPECT_EQ(get("/mon/1.1/device/0011223344").status, 404);
    service->onTimer();
    const std::string ip = qel::HttpServer().getIp();
    for (const std::string &base : { std::string("/mon/1.1"), "/mon/1.1/computer/" + ip }) {
        const webtest::WebReply device = get(base + "/device/0011223344");
        ASSERT_EQ(device.status, 200) << base << ": " << device.body;
        const qel::JsonObject state = device.json().value("device").toObject();
        EXPECT_EQ(state.value("name").toString(), "fake device") << base;
        EXPECT_EQ(state.value("regressive").toObject().value("value").toDouble(), 1234) << base;
        EXPECT_EQ(get(base + "/device/0011223344/config")
                      .json()
                      .value("config")
                      .toObject()
                      .value("name")
                      .toString(),
                  "fake model")
            << base;
        EXPECT_EQ(get(base).status, 200) << base;
    }
    EXPECT_EQ(journal(),
              (std::vector<std::string> { "getDeviceList(#1, &DeviceMap)",
                                          "getRegressiveCounter(#1, 0011223344, &Regressive)",
                                          "getDeviceConfig(#1, 0011223344, &DeviceConfig)" }));

    service->stop();
    EXPECT_EQ(journal(), (std::vector<std::string> { "stop(#1)", "closeDeviceTelvo(#1)" }));
    EXPECT_TRUE(contains(install.log(), "KesService: <stop> Server is down."));
    expectNothingRunning();
    service->stop();
    EXPECT_TRUE(journal().empty());
}

// An agent that stops without storing changes it answered fails the service's stop, so that
// the program exits non-zero; everything is released all the same.
TEST_F(ServiceTest, AStopOfAnAgentThatLostChangesFailsOnceAllIsReleased)
{
    start();
    agent->setResult("stop", qel::ErrorCode::IO);
    try {
        service->stop();
        ADD_FAILURE() << "the stop did not fail";
    } catch (const qel::Exception &error) {
        EXPECT_EQ(error.getCode(), qel::ErrorCode::IO);
    }
    const std::vector<std::string> calls = journal();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string> { "stop(#1)", "closeDeviceTelvo(#1)" }));
    expectNothingRunning();
}

TEST_F(ServiceTest, FailedStartLogsItsStepAndUndoesEveryStepBefore)
{
    struct Case
    {
        const char *failing; // the agent's export that fails
        int result;
        std::string line; // the FATAL line
        const char *notAsked; // an export the start no longer reaches, if any
    };
    const Case cases[] = {
        { "openDeviceTelvo", -1, "Error: Error opening DeviceTelvo.", "start" },
        { "start", -305, "Error: Error executing libtelvo::start().", "kestravonConfig" },
        { "kestravonConfig", -305,
          "Error getting Kestravon configuration: Error executing libtelvo::kestravonConfig().",
          "notifyConfig" },
        { "notifyConfig", -305,
          "Error getting Notify configuration: Error executing libtelvo::notifyConfig().",
          "getDeviceList" },
        { "devMailConfig", -302,
          "Error getting email configuration: Error executing libtelvo::devMailConfig().",
          "devEventApp" },
        { "devEventApp", -305, "Error getting event app: Error executing libtelvo::devEventApp().",
          "devDialerConfig" },
        { "devDialerConfig", -305,
          "Error getting dialer configuration: Error executing libtelvo::devDialerConfig().",
          "devShutdownConfig" },
        { "devShutdownConfig", -305,
          "Error getting shutdown configuration: Error executing libtelvo::devShutdownConfig().",
          "devSchedule" },
        { "devSchedule", -305,
          "Error getting schedule configuration: Error executing libtelvo::devSchedule().",
          nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        agent->reset();
        agent->setResult(c.failing, c.result);
        const std::string message = failedStart();
        EXPECT_TRUE(contains(install.log(), "[FATAL] {corvane} KesService: <start> " + c.line))
            << install.log();
        EXPECT_TRUE(contains(c.line, message)) << message;
        for (const std::string &call : journal()) {
            EXPECT_TRUE(!c.notAsked || call.rfind(std::string(c.notAsked) + "(", 0) != 0) << call;
        }
        expectNothingRunning();
    }
    // Nothing of the failed starts stands in the way of the next one.
    agent->reset();
    start();
    EXPECT_TRUE(service->isRunning());
    EXPECT_EQ(get("/mon/1.1").status, 200);
}

// The port is taken first: a port in use ends the start before the agent is loaded.
TEST_F(ServiceTest, PortInUseFailsTheStartBeforeTheAgentStarts)
{
    qel::HttpServer other;
    other.setListenAddress("127.0.0.1");
    port = nettest::startOnFreePort([&](int free) { other.start(free); });
    install.writeTelvoConfig(port);
    EXPECT_THROW(service->start(), qel::IOException);
    EXPECT_TRUE(contains(install.log(),
                         "[FATAL] {corvane} KesService: <start> Error: Failed to "
                         "create listener: "))
        << install.log();
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(service->isRunning());
    EXPECT_EQ(agent->liveHandles(), 0);
    EXPECT_EQ(agent->runningThreads(), 0);
    service->stop();
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(nettest::refusesConnections(port)); // the other server still has it
}

TEST_F(ServiceTest, MissingConfigurationLibraryFailsTheStartWithTheLoadersMessage)
{
    install.remove("libconfig.so");
    const std::string message = failedStart();
    EXPECT_TRUE(contains(message, install.dir() + "libconfig.so")) << message;
    EXPECT_TRUE(contains(install.log(), "[FATAL] {corvane} KesService: <start> Error: " + message));
    expectNothingRunning();
}

TEST_F(ServiceTest, MonitoringSwitchedOffServesTheInterfaceWithoutTheAgent)
{
    start(false);
    EXPECT_TRUE(service->isRunning());
    EXPECT_TRUE(journal().empty());
    const std::string log = install.log();
    const std::string line = "[FATAL] {corvane} KesService: <start> Monitoring is switched off";
    EXPECT_TRUE(contains(log, line)) << log;
    EXPECT_EQ(log.find(line), log.rfind(line));
    service->onTimer();
    EXPECT_EQ(get("/mon/1.1/device").body, "{\"devices\":[]}");
    EXPECT_EQ(get("/mon/1.1").status, 200);
    EXPECT_EQ(get("/mon/1.1/kescfg").json().value("style").toDouble(), 2); // the default
    const webtest::WebReply post = webtest::WebClient(port).send(
        "POST", "/mon/1.1/kescfg", "{\"detect\":1,\"theme\":1,\"style\":5}");
    EXPECT_EQ(post.status, 500);
    EXPECT_EQ(post.json().value("error").toString(), "Library libtelvo not loaded.");
    EXPECT_EQ(service->getKesCfg(nullptr).style, 2u);
    service->stop();
    EXPECT_TRUE(nettest::refusesConnections(port));
}

TEST_F(ServiceTest, TickPublishesWhatItCouldReadAndDropsUnitsTheAgentNoLongerLists)
{
    start();
    struct Case
    {
        const char *failing;
        bool listed;
        double countdown;
        std::string model;
    };
    const std::string none = kestravon::DeviceConfig().name;
    const Case cases[] = {
        { "", true, 1234, "fake model" },
        { "getDeviceConfig", true, 1234, none },
        { "getRegressiveCounter", true, -1, none }, // the model is not asked after that
        { "getDeviceList", false, 0, none },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        agent->reset();
        if (*c.failing)
            agent->setResult(c.failing, -305);
        service->onTimer();
        // The computer is there, also with no unit.
        EXPECT_EQ(get("/mon/1.1/computer/127.0.0.1").status, 200);
        const webtest::WebReply device = get("/mon/1.1/device/0011223344");
        ASSERT_EQ(device.status, c.listed ? 200 : 404) << device.body;
        if (!c.listed)
            continue;
        EXPECT_EQ(device.json()
                      .value("device")
                      .toObject()
                      .value("regressive")
                      .toObject()
                      .value("value")
                      .toDouble(),
                  c.countdown);
        EXPECT_EQ(get("/mon/1.1/device/0011223344/config")
                      .json()
                      .value("config")
                      .toObject()
                      .value("name")
                      .toString(),
                  c.model);
    }
}

// One device command, as the web server calls it.
struct Command
{
    const char *operation;
    std::string logText; // before "<host="
    bool logsId;
    std::function<void(KesService &, const char *host, const char *id)> call;
    std::string agentCall; // with "ID" for the id
    const char *agentExport;
    // The units are read and published again after it, so that the next read shows the change.
    bool republishes = false;
};

const std::vector<Command> &commands()
{
    static const std::vector<Command> table = {
        { "delDevice", "Delete Device ", true,
          [](KesService &s, const char *h, const char *i) { s.delDevice(h, i); },
          "deleteDevice(#1, ID)", "deleteDevice", true },
        { "putDeviceUser", "User configuration ", true,
          [](KesService &s, const char *h, const char *i) { s.putDeviceUser(h, i, "Rack", "UPS"); },
          "changeUserDevice(#1, ID, Rack, UPS)", "changeUserDevice", true },
        { "putDeviceShutdown", "Manual Shutdown ", true,
          [](KesService &s, const char *h, const char *i) { s.putDeviceShutdown(h, i); },
          "manualDevShutdown(#1, ID)", "manualDevShutdown", true },
        { "delDeviceShutdown", "Cancel Shutdown ", true,
          [](KesService &s, const char *h, const char *i) { s.delDeviceShutdown(h, i); },
          "cancelDevShutdown(#1, ID)", "cancelDevShutdown", true },
        { "putDeviceDischarge", "Device discharge battery ", true,
          [](KesService &s, const char *h, const char *i) { s.putDeviceDischarge(h, i, 1); },
          "manualDevDischarge(#1, ID, 1)", "manualDevDischarge" },
        { "putDeviceSetICBattery", "Device IC Battery ", true,
          [](KesService &s, const char *h, const char *i) { s.putDeviceSetICBattery(h, i, 2); },
          "deviceSetICBattery(#1, ID, 2)", "deviceSetICBattery" },
        { "putDeviceSetLineSense", "Device Line Sense ", true,
          [](KesService &s, const char *h, const char *i) { s.putDeviceSetLineSense(h, i, 3); },
          "deviceSetLineSense(#1, ID, 3)", "deviceSetLineSense" },
        { "putDeviceProgPowerLook", "Device PowerLook ", true,
          [](KesService &s, const char *h, const char *i) {
              s.putDeviceProgPowerLook(h, i, 1, 0, 60);
          },
          "deviceProgPowerLook(#1, ID, 1, 0, 60L)", "deviceProgPowerLook" },
        { "putChangeColor", "Change device LED Color ", false,
          [](KesService &s, const char *h, const char *i) {
              s.putChangeColor(h, i, 255, 0, 16, true);
          },
          "changeColorDevice(#1, ID, 255, 0, 16, true)", "changeColorDevice", true },
        { "putClearEvents", "Clear device Events ", false,
          [](KesService &s, const char *h, const char *i) { s.putClearEvents(h, i); },
          "clearEventsDevice(#1, ID)", "clearEventsDevice", true },
    };
    return table;
}

std::string withId(std::string text, const char *id)
{
    text.replace(text.find("ID"), 2, id ? id : "null");
    return text;
}

TEST_F(ServiceTest, CommandsReachTheAgentForTheLocalComputerOnly)
{
    start();
    struct Target
    {
        const char *host;
        const char *id;
        std::string logged; // "<host=...>" as logged
        bool local;
    };
    const Target targets[] = {
        { nullptr, Unit, "127.0.0.1", true },        { "", Unit, "127.0.0.1", true },
        { "127.0.0.1", nullptr, "127.0.0.1", true }, { Remote, Unit, Remote, false },
        { "127.0.0.1 ", Unit, "127.0.0.1 ", false }, // compared byte for byte
    };
    for (const Command &command : commands()) {
        for (const Target &target : targets) {
            SCOPED_TRACE(std::string(command.operation)
                         + " host=" + (target.host ? target.host : "null"));
            agent->reset();
            command.call(*service, target.host, target.id);
            std::string line = "[TRACE] {corvane} KesService: <" + std::string(command.operation)
                + "> " + command.logText + "<host=" + target.logged;
            if (command.logsId)
                line += std::string(", deviceId=") + (target.id ? target.id : "empty");
            EXPECT_TRUE(contains(install.log(), line + ">\n")) << line;
            std::vector<std::string> expected;
            if (target.local)
                expected.push_back(withId(command.agentCall, target.id));
            if (target.local && command.republishes)
                for (const char *read : { "getDeviceList(#1, &DeviceMap)",
                                          "getRegressiveCounter(#1, 0011223344, &Regressive)",
                                          "getDeviceConfig(#1, 0011223344, &DeviceConfig)" })
                    expected.push_back(read);
            EXPECT_EQ(journal(), expected);
        }
    }
}

TEST_F(ServiceTest, FailingCommandIsLoggedAndThrownOn)
{
    start();
    for (const Command &command : commands()) {
        SCOPED_TRACE(command.operation);
        agent->setResult(command.agentExport, -302);
        try {
            command.call(*service, nullptr, Unit);
            ADD_FAILURE() << "no exception";
        } catch (const qel::SystemException &error) {
            EXPECT_EQ(error.getMessage(),
                      "Error executing libtelvo::" + std::string(command.agentExport) + "().");
            EXPECT_TRUE(contains(install.log(),
                                 "[FATAL] {corvane} KesService: <" + std::string(command.operation)
                                     + "> Error: " + error.getMessage() + "\n"));
        }
    }
}

// One kind of posted settings, as the web server posts and reads them.
struct Posting
{
    const char *operation;
    std::string logText; // before "<host="
    const char *agentExport;
    std::string json; // the posted object, one key only
    std::function<void(KesService &, const char *host, const qel::JsonObject &json)> post;
    // The field the post sets and the one the fake agent marks in each record it is given or
    // fills, as the service answers them.
    std::function<std::string(KesService &)> read;
    std::string posted; // read after the post: the record the agent stored
    std::string before; // read before, from the agent or the defaults
};

std::string number(double value)
{
    return std::to_string(static_cast<long long>(value));
}

const std::vector<Posting> &postings()
{
    static const std::vector<Posting> table = {
        { "putDeviceSetSchedule", "Put Device Schedule ", "updDevSchedule", "{\"houron\":7}",
          [](KesService &s, const char *h, const qel::JsonObject &j) {
              s.putDeviceSetSchedule(h, Unit, j);
          },
          [](KesService &s) {
              const kestravon::DeviceSchedule schedule = s.getDeviceSchedule(nullptr, Unit);
              return number(schedule.hourOn) + "/" + number(schedule.allMonth);
          },
          "7/4095", "0/4095" },
        { "postDeviceMailCfg", "Posting Device Email ", "updDevMailConfig", "{\"port\":25}",
          [](KesService &s, const char *h, const qel::JsonObject &j) {
              s.postDeviceMailCfg(h, Unit, j);
          },
          [](KesService &s) {
              const kestravon::DeviceMailCfg mail = s.getDeviceMailCfg(nullptr, Unit);
              return number(mail.port) + "/" + mail.server;
          },
          "25/smtp.fake", "587/smtp.fake" },
        { "postDeviceEventApp", "Posting Device EventApp ", "updDevEventApp", "{\"idEvent1\":10}",
          [](KesService &s, const char *h, const qel::JsonObject &j) {
              s.postDeviceEventApp(h, Unit, j);
          },
          [](KesService &s) {
              const kestravon::DeviceEventApp events = s.getDeviceEventApp(nullptr, Unit);
              return number(events.idEvent1) + "/" + number(events.param1);
          },
          "10/4242", "0/4242" },
        { "postDeviceDialCfg", "Post Device Dialer ", "updDevDialerConfig",
          "{\"phone2\":\"5550199\"}",
          [](KesService &s, const char *h, const qel::JsonObject &j) {
              s.postDeviceDialCfg(h, Unit, j);
          },
          [](KesService &s) {
              const kestravon::DeviceDialCfg dial = s.getDeviceDialCfg(nullptr, Unit);
              return dial.phone2 + "/" + dial.phone1;
          },
          "5550199/5550100", "/5550100" },
        { "postDeviceShutdown", "Post Device Shutdown ", "updDevShutdownConfig",
          "{\"counterManual\":45}",
          [](KesService &s, const char *h, const qel::JsonObject &j) {
              s.postDeviceShutCfg(h, Unit, j);
          },
          [](KesService &s) {
              const kestravon::DeviceShutCfg shut = s.getDeviceShutCfg(nullptr, Unit);
              return number(shut.counterManual) + "/" + shut.cliRun;
          },
          "45/fake command", "20/fake command" },
        { "postKesCfg", "Change Kestravon options ", "updKestravonConfig", "{\"theme\":3}",
          [](KesService &s, const char *h, const qel::JsonObject &j) { s.postKesCfg(h, j); },
          [](KesService &s) {
              const kestravon::KesConfig config = s.getKesCfg(nullptr);
              return number(config.theme) + "/" + number(config.style);
          },
          "3/9", "1/9" },
        { "postNotifyCfg", "Change Notify options ", "updNotifyConfig", "{\"option\":2}",
          [](KesService &s, const char *h, const qel::JsonObject &j) { s.postNotifyCfg(h, j); },
          [](KesService &s) {
              const kestravon::NotifyConfig config = s.getNotifyCfg(nullptr);
              return number(config.option) + "/" + number(config.valPercent);
          },
          "2/42", "1/42" },
    };
    return table;
}

TEST_F(ServiceTest, PostIsStoredInTheAgentBeforeTheCacheTakesIt)
{
    start();
    struct Case
    {
        const char *name;
        const char *host;
        bool failing;
        bool stored;
    };
    // In this order: the caches hold what the agent gave at the start until the last case.
    const Case cases[] = {
        { "another computer", Remote, false, false },
        { "refused by the agent", "127.0.0.1", true, false },
        { "local", nullptr, false, true },
    };
    for (const Posting &posting : postings()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(posting.operation) + ": " + c.name);
            agent->reset();
            EXPECT_EQ(posting.read(*service), posting.before);
            if (c.failing)
                agent->setResult(posting.agentExport, -330);
            const qel::JsonObject json = qel::JsonDocument().fromJson(posting.json).object();
            if (c.failing)
                EXPECT_THROW(posting.post(*service, c.host, json), qel::SystemException);
            else
                posting.post(*service, c.host, json);
            EXPECT_TRUE(contains(install.log(),
                                 "KesService: <" + std::string(posting.operation) + "> "
                                     + posting.logText + "<host=" + (c.host ? c.host : "127.0.0.1")
                                     + ">\n"));
            EXPECT_EQ(posting.read(*service), c.stored ? posting.posted : posting.before);
            const std::vector<std::string> calls = journal();
            if (c.host && std::string(c.host) == Remote) {
                EXPECT_TRUE(calls.empty());
                continue;
            }
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].rfind(std::string(posting.agentExport) + "(#1, ", 0), 0u)
                << calls[0];
            if (c.failing) {
                EXPECT_TRUE(contains(
                    install.log(),
                    "[FATAL] {corvane} KesService: <" + std::string(posting.operation)
                        + "> Error: Error executing libtelvo::" + posting.agentExport + "().\n"));
            }
        }
    }
}

TEST_F(ServiceTest, PostedUnitSettingsAreTheUnitsOfThePath)
{
    start();
    // A body without the id, or with another unit's, is stored for the unit of the path: the
    // agent keeps it so, and a reader tells fetched settings from defaults by the id.
    for (const char *body :
         { "{\"counterManual\":45}", "{\"id\":\"0099887766\",\"counterManual\":46}" }) {
        SCOPED_TRACE(body);
        service->postDeviceShutCfg(nullptr, Unit, qel::JsonDocument().fromJson(body).object());
        const kestravon::DeviceShutCfg shut = service->getDeviceShutCfg(nullptr, Unit);
        EXPECT_EQ(shut.id, Unit);
        EXPECT_NE(shut.counterManual, 20u);
    }
}

TEST_F(ServiceTest, ClearedEventsResetTheCachedEventSettingsOnceTheAgentClearedThem)
{
    start();
    const qel::JsonObject posted = qel::JsonDocument().fromJson("{\"idEvent1\":10}").object();
    service->postDeviceEventApp(nullptr, Unit, posted);
    service->putClearEvents(Remote, Unit);
    EXPECT_EQ(service->getDeviceEventApp(nullptr, Unit).idEvent1, 10u);
    agent->setResult("clearEventsDevice", -305);
    EXPECT_THROW(service->putClearEvents(nullptr, Unit), qel::SystemException);
    EXPECT_EQ(service->getDeviceEventApp(nullptr, Unit).idEvent1, 10u);
    agent->setResult("clearEventsDevice", 1);
    service->putClearEvents(nullptr, Unit);
    EXPECT_EQ(service->getDeviceEventApp(nullptr, Unit).idEvent1, 0u);
}

TEST_F(ServiceTest, MailTestRequestLivesInTheCacheForAnyHost)
{
    start();
    agent->reset();
    const char fresh[] = "00AABBCCDD";
    service->putDeviceMailTest(Remote, fresh);
    EXPECT_EQ(service->getDeviceMailCfg(nullptr, fresh).test, 1u);
    EXPECT_EQ(service->getDeviceMailCfg(nullptr, fresh).server, "");
    service->delDeviceMailTest(nullptr, fresh);
    EXPECT_EQ(service->getDeviceMailCfg(Remote, fresh).test, 0u);
    EXPECT_TRUE(journal().empty());
    const std::string log = install.log();
    EXPECT_TRUE(contains(log,
                         "KesService: <putDeviceMailTest> Setting email test <host="
                             + std::string(Remote) + ", deviceId=00AABBCCDD>\n"));
    EXPECT_TRUE(contains(log,
                         "KesService: <delDeviceMailTest> Deleting email test "
                         "<host=127.0.0.1, deviceId=00AABBCCDD>\n"));
}

TEST_F(ServiceTest, LogsComeFromTheAgentForAnyHostAndFailuresReachTheCaller)
{
    using Read = kestravon::LogEntryList (KesService::*)(const char *, const char *);
    const std::pair<Read, const char *> reads[]
        = { { &KesService::getDeviceLog, "deviceLog" },
            { &KesService::getDeviceLogHour, "deviceLogHour" },
            { &KesService::getDeviceLogDay, "deviceLogDay" },
            { &KesService::getDeviceLogMonth, "deviceLogMonth" } };
    for (const auto &read : reads)
        EXPECT_TRUE((service.get()->*read.first)(nullptr, Unit).empty()) << "before the start";
    start();
    agent->reset();
    for (const auto &read : reads) {
        SCOPED_TRACE(read.second);
        const kestravon::LogEntryList entries = (service.get()->*read.first)(Remote, Unit);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].event, 7u);
        EXPECT_EQ(journal(),
                  (std::vector<std::string> { std::string(read.second)
                                              + "(#1, 0011223344, &LogEntryList)" }));
        agent->setResult(read.second, -305);
        EXPECT_THROW((service.get()->*read.first)(nullptr, Unit), qel::SystemException);
        journal();
        // The lock was given back: the next reading goes through.
        EXPECT_EQ(service->getKesCfg(nullptr).style, 9u);
    }
    EXPECT_FALSE(contains(install.log(), "[FATAL]"));
}

TEST_F(ServiceTest, ReadingsBeforeTheStartAreDefaults)
{
    EXPECT_TRUE(service->getComputerList().empty());
    EXPECT_EQ(service->getKesCfg(nullptr).style, 2u);
    EXPECT_EQ(service->getNotifyCfg(nullptr).valPercent, 10u);
    EXPECT_EQ(service->getDeviceShutCfg(nullptr, Unit).counterManual, 20u);
    EXPECT_TRUE(journal().empty());
}

TEST_F(ServiceTest, CatalogueIsReadForEachAsk)
{
    start();
    const kestravon::DeviceConfig config = service->getDeviceConfig(5, 1);
    EXPECT_EQ(config.name, "Orvane 1200");
    EXPECT_TRUE(contains(install.log(),
                         "KesService: <getDeviceConfig> Getting config for <family=5, model=1>\n"));
    install.remove("devices.xml");
    EXPECT_THROW(service->getDeviceConfig(5, 1), qel::SystemException);
    EXPECT_TRUE(contains(install.log(), "[FATAL] {corvane} KesService: <getDeviceConfig> Error: "));
}

} // namespace

namespace {

mode_t modeOf(const std::string &file)
{
    struct stat status
    {
    };
    return ::stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST_F(ServiceTest, FirstStartMakesTheAccessTokenThatChangesFromOtherAccountsNeed)
{
    using testsupport::AccountChild;
    start();
    const std::string written = install.readFile("telvo.cfg");
    const std::string token = install.accessToken();
    EXPECT_EQ(token.size(), 64u) << written;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    // The rest of the file as it was, and readable by its owner only.
    EXPECT_TRUE(contains(written, "[log]\nhist.hours=1\n")) << written;
    EXPECT_TRUE(contains(written, "listen.address=127.0.0.1\naccess.token=")) << written;
    EXPECT_EQ(modeOf(install.dir() + "telvo.cfg"), 0600);
    EXPECT_FALSE(contains(install.log(), token));

    const std::string body = "{\"confirm\":1}";
    const std::string path = std::string("/mon/1.1/device/") + Unit + "/shutdown";
    const auto asNobody = [&](const std::string &headers) {
        return webtest::statusAs(AccountChild::nobody(), AccountChild::nobodyGroup(), port,
                                 webtest::rawRequest("PUT", path, port, headers, body));
    };
    service->onTimer();
    EXPECT_EQ(asNobody(""), 403);
    EXPECT_EQ(asNobody("Authorization: Bearer " + token + "\r\n"), 200);

    // A token already there stays, and so does the file.
    service->stop();
    service->start();
    EXPECT_EQ(install.readFile("telvo.cfg"), written);
}

TEST(AccessToken, IsWrittenIntoTheWebSectionKeepingEveryOtherLine)
{
    const std::string t = kestravon::AccessToken::make();
    EXPECT_NE(kestravon::AccessToken::make(), t);
    const std::pair<std::string, std::string> cases[] = {
        { "[web]\naccess.token=\n[log]\n", "[web]\naccess.token=" + t + "\n[log]\n" },
        { "; comment\n[web]\ntcp.port=1\n\n[log]\nx=1\n",
          "; comment\n[web]\ntcp.port=1\naccess.token=" + t + "\n\n[log]\nx=1\n" },
        { "[telvo]\na=1", "[telvo]\na=1\n[web]\naccess.token=" + t + "\n" },
        { "[web]\r\naccess.token = old\r\n", "[web]\r\naccess.token=" + t + "\r\n" },
        { "[log]\naccess.token=x\n[web]\n",
          "[log]\naccess.token=x\n[web]\naccess.token=" + t + "\n" },
    };
    QTemporaryDir folder;
    const std::string file = folder.filePath("telvo.cfg").toStdString();
    for (const auto &[before, after] : cases) {
        QFile out(QString::fromStdString(file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(before.data(), static_cast<qint64>(before.size()));
        out.close();
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                           | QFileDevice::ReadOther);
        kestravon::AccessToken::store(file, t);
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        EXPECT_EQ(out.readAll().toStdString(), after) << before;
        EXPECT_EQ(modeOf(file), 0600);
    }
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList { "telvo.cfg" });
    nettest::expectThrow<qel::IOException>(
        [&] { kestravon::AccessToken::store(folder.filePath("none.cfg").toStdString(), t); },
        qel::ErrorCode::IO,
        "Error writing the access token to <" + folder.filePath("none.cfg").toStdString()
            + ">: open: No such file or directory");
}

} // namespace
