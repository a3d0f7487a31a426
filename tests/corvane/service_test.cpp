// The network service object in this process, on a temporary installation with the real
// configuration library and the fake monitoring agent, which records every call; the HTTP
// interface is asked over real HTTP.
#include "testinstallation.h"
#include "webtest.h"

#include "../bindings/fakelibrary.h"
#include "../qel/net/nettestsupport.h"

#include "peeraccount.h"
#include "tests/support/accountchild.h"
#include "tests/support/waitfor.h"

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

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using kestravon::KesService;

using corvanetest::contains;
using corvanetest::Unit;

namespace {

// Stands for another computer. Device commands and posted settings aimed at it must not reach the
// agent, while log readings and the mail test request work for it as for the local one. This holds
// as long as the machine running the tests does not have this address itself, since its own
// address counts as local.
const char Remote[] = "192.168.7.7";

// The service's operations as a route asks for them: for a computer and a unit.
kestravon::ServiceCall callOf(const kestravon::OperationName &operation, const char *host,
                              const char *id)
{
    // The braces fill the call's members in order, and both pointers go in as they are, so a test
    // can pass a null host or a null id to see how the service treats it.
    return kestravon::ServiceCall { operation, host, id };
}

// What the service keeps of field for the unit, or of the computer.
template<class Field> auto settingOf(KesService &service, Field field, const char *id = Unit)
{
    // The field is a pointer to a member of ServiceSettings, so one helper reads the per-unit maps
    // (mailCfgs) and the single records (kesConfig) alike. The plain auto return drops any
    // reference: the caller holds a copy, and must ask again to see a later change.
    return service.setting(callOf({ "read" }, nullptr, id), field);
}

// The agent's calls but the tick's reads, which the tick also makes when it comes meanwhile.
std::vector<std::string> withoutTickReads(std::vector<std::string> calls)
{
    // The list came in by value, so erasing here changes this copy and not the caller's list.
    calls.erase(
        std::remove_if(calls.begin(), calls.end(),
                       [](const std::string &call) {
                           // Each name ends in its opening parenthesis, so an export that merely
                           // begins with the same letters is kept. Searching backwards from
                           // position 0 can match at the start of the call alone, which makes it a
                           // prefix test.
                           for (const char *read :
                                { "getDeviceList(", "getRegressiveCounter(", "getDeviceConfig(" })
                               if (call.rfind(read, 0) == 0)
                                   return true;
                           return false;
                       }),
        calls.end());
    return calls;
}

// Counts rather than merely finds, as the log grows through a whole test: when the same line is
// logged for several cases, only a count taken before and after shows that this case added one.
std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    // The search goes on one character after the last match, so overlapping matches count: "aa" in
    // "aaa" is found at 0 and at 1, and the search from 2 finds nothing, which gives 2.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Gives each test a temporary installation, the fake agent in it and a service not yet started. A
// test sets the agent's answers, starts the service, drives it through a tick or over HTTP, and
// then compares three things: the reply, the log and the agent's journal. An answer that affects
// the start must be set before start(), one for a later call after it.
class ServiceTest : public ::testing::Test
{
protected:
    // The libraries have to be in the installation before the agent can be opened by its path
    // there, so the agent is made in the body and not in an initialiser.
    ServiceTest()
    {
        install.linkLibraries(FAKE_TELVO);
        agent = std::make_unique<FakeLibrary>((install.dir() + "libtelvo.so").c_str());
    }

    // Many tests end with the service still running. It goes first, while the agent and the
    // installation it works with still exist. The members' order would have the same effect; the
    // explicit reset keeps it so if they are ever reordered.
    ~ServiceTest() override { service.reset(); }

    // Starts the service on a free port with this telvo.cfg.
    void start(bool monitoring = true, const std::map<std::string, std::string> &debug = {})
    {
        // The service takes its port from telvo.cfg, not from an argument, so the file is written
        // with the offered port before the start. The helper returns the port that was used, which
        // the clients and the checks of a closed port need later.
        port = nettest::startOnFreePort([&](int free) {
            install.writeTelvoConfig(free, monitoring, debug);
            service->start();
        });
    }

    // The start fails with a qel::Exception; its message.
    std::string failedStart()
    {
        // With a function that does nothing the helper yields just a port number. The start is
        // made outside it, so that its exception arrives in the catch below, and the port is kept
        // to check afterwards that nobody listens on it.
        port = nettest::startOnFreePort([](int) {});
        install.writeTelvoConfig(port);
        try {
            service->start();
        } catch (const qel::Exception &error) {
            return error.getMessage();
        }
        // ADD_FAILURE records the failure and goes on, whereas an ASSERT macro would not compile
        // in a function that returns a value. The test is failed from here on, whatever the caller
        // makes of the returned string.
        ADD_FAILURE() << "the start did not fail";
        return std::string();
    }

    // A new client for each request, made with the port as it is at that moment: this works after
    // start() has set the port, and also after a later start on another one.
    webtest::WebReply get(const std::string &path) { return webtest::WebClient(port).get(path); }
    // The model name the interface serves for the test's unit.
    std::string modelName()
    {
        return get("/mon/1.1/device/0011223344/config")
            .json()
            .value("config")
            .toObject()
            .value("name")
            .toString();
    }

    // Reading the journal also empties it: each call returns what the agent was asked since the
    // last one. A bare journal() in a test therefore throws away what came before, so that the
    // next comparison can be exact.
    std::vector<std::string> journal() { return agent->journal(); }

    // Expects nothing of the service to be left behind: no agent, no agent thread, no port.
    void expectNothingRunning()
    {
        EXPECT_FALSE(service->isRunning());
        EXPECT_EQ(agent->liveHandles(), 0);
        EXPECT_EQ(agent->runningThreads(), 0);
        // Port 0 means that the test never got one, so there is nothing to try. A test whose port
        // is held by another server cannot use this method, as the connection would be accepted
        // there.
        EXPECT_TRUE(port == 0 || nettest::refusesConnections(port));
    }

    // Declared first and so destroyed last: the agent's library file and the service's
    // configuration and log lie in it.
    corvanetest::TestInstallation install;
    std::unique_ptr<FakeLibrary> agent;
    // Built before the constructor's body has put any library in place, so constructing a
    // KesService must not need one; the libraries matter from start() on.
    std::unique_ptr<KesService> service = std::make_unique<KesService>();
    int port = 0;
};

// Follows one service through its whole life. The journal is compared complete and in order at
// each stage, so a call that is added, left out or moved fails the test, even if the served data
// stays the same.
TEST_F(ServiceTest, StartConfiguresAndStartsTheAgentThenServesWhatTheTickPublishes)
{
    // Only devicemanager gets a file and a level of its own here. The agent's other logger checked
    // below, devicetelvo, is left out on purpose to show what it falls back to: corvane.log at
    // level Trace.
    start(true,
          { { "devicemanager.filename", "units.log" }, { "devicemanager.level", "WARNING" } });
    EXPECT_TRUE(service->isRunning());
    // The order carries the rules of a start: the loggers are set before the agent starts, the
    // settings of the computer are read before the unit list, and the settings of each unit follow
    // the list, since the ids come from it. The listener is registered last, when all that a tick
    // may touch is there.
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
            "devSchedule(#1, 0011223344, &DeviceSchedule)",
            // the service publishes after the agent's ticks, with no timer of its own
            "setTickListener(#1, listener)" };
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
    // The fake agent's values differ from the defaults on purpose: 42 here where the default is
    // 10, and 9 for the style above where it is 2. Serving a default would therefore be noticed.
    EXPECT_EQ(get("/mon/1.1/notifycfg").json().value("valPercent").toDouble(), 42);
    EXPECT_EQ(settingOf(*service, &kestravon::ServiceSettings::mailCfgs).server, "smtp.fake");
    const kestravon::ComputerMap computers = service->getComputerList();
    ASSERT_EQ(computers.size(), 1u);
    EXPECT_EQ(computers.begin()->second.port, static_cast<std::uint32_t>(port));

    // Before the agent's first tick no unit is known; the end of the tick publishes it with its
    // countdown and its model, under the loopback address and the computer's own.
    EXPECT_EQ(get("/mon/1.1/device/0011223344").status, 404);
    agent->tick();
    // A server object that was never started is enough to learn the computer's own address, the
    // second name under which the interface knows the local computer.
    const std::string ip = qel::HttpServer().getIp();
    // The explicit std::string gives both elements the same type, which a braced list in a range
    // loop needs.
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
    // Exactly the three reads of one tick, although several requests were answered since the last
    // look at the journal. The interface replies from what the tick published and does not ask the
    // agent for a GET of a unit or of its model.
    EXPECT_EQ(journal(),
              (std::vector<std::string> { "getDeviceList(#1, &DeviceMap)",
                                          "getRegressiveCounter(#1, 0011223344, &Regressive)",
                                          "getDeviceConfig(#1, 0011223344, &DeviceConfig)" }));

    // The stop takes the listener back before anything else: no tick publishes into a stopped
    // service.
    service->stop();
    EXPECT_EQ(journal(),
              (std::vector<std::string> { "setTickListener(#1, null)", "stop(#1)",
                                          "closeDeviceTelvo(#1)" }));
    EXPECT_TRUE(contains(install.log(), "KesService: <stop> Server is down."));
    // A tick after the stop must find no listener. Were the service still registered, its reads
    // would show up in the journal.
    agent->tick();
    EXPECT_TRUE(journal().empty());
    expectNothingRunning();
    // A second stop has nothing left to release, so it must not call the agent again; the handle
    // is already closed.
    service->stop();
    EXPECT_TRUE(journal().empty());
}

// An agent that stops without storing changes it answered fails the service's stop, so that
// the program exits non-zero; everything is released all the same.
TEST_F(ServiceTest, AStopOfAnAgentThatLostChangesFailsOnceAllIsReleased)
{
    start();
    // Set after the start, as it concerns the stop alone. The code the export answers is the one
    // that the exception must carry to the caller.
    agent->setResult("stop", qel::ErrorCode::IO);
    try {
        service->stop();
        ADD_FAILURE() << "the stop did not fail";
    } catch (const qel::Exception &error) {
        EXPECT_EQ(error.getCode(), qel::ErrorCode::IO);
    }
    const std::vector<std::string> calls = journal();
    // Has to be an ASSERT: with fewer than two calls, the iterator arithmetic below would point
    // before the beginning of the list.
    ASSERT_GE(calls.size(), 2u);
    // The journal still holds the calls of the start, so only its end is compared. The handle is
    // closed although the stop before it failed: the error is passed on after the release, not in
    // place of it.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string> { "stop(#1)", "closeDeviceTelvo(#1)" }));
    expectNothingRunning();
}

// An agent that does not tell its ticks is published all the same, on the service's own
// timer, and nothing is taken back from it at the stop.
TEST_F(ServiceTest, AnAgentThatDoesNotTellItsTicksIsPublishedOnTheServicesOwnTimer)
{
    // Must come before the start, which registers the listener as its last step. The refusal makes
    // the service fall back on its own timer.
    agent->setResult("setTickListener", -1);
    start();
    // Nothing in this test makes a tick, so the unit can only appear through the timer. The long
    // deadline leaves room for its period; the wait ends at the first look that finds the unit.
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return get("/mon/1.1/device/0011223344").status == 200; }, 60000, 200));
    journal();
    service->stop();
    // No call that sets the listener to null, in contrast to a service whose listener was
    // accepted: what was never registered must not be taken back.
    EXPECT_EQ(journal(), (std::vector<std::string> { "stop(#1)", "closeDeviceTelvo(#1)" }));
    expectNothingRunning();
}

// A connected unit's model description is asked for again only when its model is another; a
// unit not connected is asked for it every tick, as the device library may have none for it.
TEST_F(ServiceTest, AConnectedUnitsModelIsAskedForAgainOnlyWhenItChanges)
{
    // Reading the journal empties it, so each count covers the ticks since the previous count and
    // not those of the whole test.
    const auto asked = [&] {
        const std::vector<std::string> calls = journal();
        return std::count(calls.begin(), calls.end(),
                          "getDeviceConfig(#1, 0011223344, &DeviceConfig)");
    };
    agent->setListedModel(5, 1, true);
    start();
    service->onTimer();
    service->onTimer();
    // Two ticks but one question: the first finds no description yet, the second finds the unit
    // connected and its model unchanged. The same happens below when the model goes from 1 to 2.
    EXPECT_EQ(asked(), 1);
    agent->setListedModel(5, 2, true);
    service->onTimer();
    service->onTimer();
    EXPECT_EQ(asked(), 1);
    agent->setListedModel(5, 2, false);
    service->onTimer();
    service->onTimer();
    // At least two, not exactly two, because a unit that is not connected is asked for at every
    // tick, and a tick of the agent's own in between adds another. For a connected unit such a
    // tick adds nothing, so the counts above can be exact.
    EXPECT_GE(asked(), 2);
    EXPECT_EQ(modelName(), "fake model");
}

// Lets the start fail at one step after the other. Each time the log must name the step, the
// exports after it must not have been called, and neither handle, thread nor port may be left. All
// cases use the same service object, so whatever a failed start left in it would also disturb the
// next.
TEST_F(ServiceTest, FailedStartLogsItsStepAndUndoesEveryStepBefore)
{
    struct Case
    {
        const char *failing; // the agent's export that fails
        int result;
        std::string line; // the FATAL line
        const char *notAsked; // an export the start no longer reaches, if any
    };
    // Listed in the order in which the start takes its steps, so the export named last in a row is
    // the first one its failure must keep from being called. The last step has no such export.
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
        // Takes back the result set for the case before and empties the journal. Without it the
        // start would fail at the earlier step again and not get as far as this one.
        agent->reset();
        agent->setResult(c.failing, c.result);
        const std::string message = failedStart();
        // The log collects the lines of all cases, but each expected line names another step, so
        // none can be satisfied by a case before it.
        EXPECT_TRUE(contains(install.log(), "[FATAL] {corvane} KesService: <start> " + c.line))
            << install.log();
        // The arguments are this way round because the log may put the name of the step before the
        // message: the message is looked for in the line. For notifyConfig the line begins with
        // "Error getting Notify configuration: ".
        EXPECT_TRUE(contains(c.line, message)) << message;
        for (const std::string &call : journal()) {
            // The parenthesis is added so that the whole name is compared: "start(" does not match
            // a longer name that begins with start.
            EXPECT_TRUE(!c.notAsked || call.rfind(std::string(c.notAsked) + "(", 0) != 0) << call;
        }
        expectNothingRunning();
    }
    // Nothing of the failed starts stands in the way of the next one.
    agent->reset();
    // The same object is started once more, now with an agent that refuses nothing.
    start();
    EXPECT_TRUE(service->isRunning());
    EXPECT_EQ(get("/mon/1.1").status, 200);
}

// The port is taken first: a port in use ends the start before the agent is loaded.
TEST_F(ServiceTest, PortInUseFailsTheStartBeforeTheAgentStarts)
{
    // Listens on the loopback address, as the service does by the installation's telvo.cfg, so
    // that the two compete for the same address and port.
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
    // These checks are written out instead of calling expectNothingRunning(), which would expect
    // the port to refuse connections, while the other server goes on accepting them.
    EXPECT_FALSE(service->isRunning());
    EXPECT_EQ(agent->liveHandles(), 0);
    EXPECT_EQ(agent->runningThreads(), 0);
    // A stop after a failed start must be harmless: there is no handle to close and no listener to
    // take back, so the agent hears nothing.
    service->stop();
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(nettest::refusesConnections(port)); // the other server still has it
}

// The configuration library is the first thing a start needs, as port and monitoring switch come
// from it. The message is only checked for the path of the missing file, because its other words
// belong to the system's loader.
TEST_F(ServiceTest, MissingConfigurationLibraryFailsTheStartWithTheLoadersMessage)
{
    install.remove("libconfig.so");
    const std::string message = failedStart();
    EXPECT_TRUE(contains(message, install.dir() + "libconfig.so")) << message;
    EXPECT_TRUE(contains(install.log(), "[FATAL] {corvane} KesService: <start> Error: " + message));
    expectNothingRunning();
}

// Without monitoring the interface still runs, with an empty unit list and default settings. What
// would have to be stored in the agent is refused, since a setting kept by the service alone would
// be gone after a restart.
TEST_F(ServiceTest, MonitoringSwitchedOffServesTheInterfaceWithoutTheAgent)
{
    start(false);
    EXPECT_TRUE(service->isRunning());
    EXPECT_TRUE(journal().empty());
    const std::string log = install.log();
    const std::string line = "[FATAL] {corvane} KesService: <start> Monitoring is switched off";
    EXPECT_TRUE(contains(log, line)) << log;
    // The first and the last occurrence are at the same place, so the line was logged exactly
    // once.
    EXPECT_EQ(log.find(line), log.rfind(line));
    // A tick without an agent must do nothing at all; the list asked for next stays empty.
    service->onTimer();
    EXPECT_EQ(get("/mon/1.1/device").body, "{\"devices\":[]}");
    EXPECT_EQ(get("/mon/1.1").status, 200);
    EXPECT_EQ(get("/mon/1.1/kescfg").json().value("style").toDouble(), 2); // the default
    const webtest::WebReply post = webtest::WebClient(port).send(
        "POST", "/mon/1.1/kescfg", "{\"detect\":1,\"theme\":1,\"style\":5}");
    EXPECT_EQ(post.status, 500);
    EXPECT_EQ(post.json().value("error").toString(), "Library libtelvo not loaded.");
    // Still the default 2 and not the posted 5: the service takes over a posted setting after the
    // agent has stored it, and here no agent could.
    EXPECT_EQ(settingOf(*service, &kestravon::ServiceSettings::kesConfig).style, 2u);
    service->stop();
    EXPECT_TRUE(nettest::refusesConnections(port));
}

// A tick reads the unit list, then the countdown, then the model, and publishes as much as it got.
// How far it came decides what a client sees, so the cases let each of the three reads fail in
// turn.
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
    // The name in a description that was never filled, which is what the interface serves for a
    // unit whose model could not be read.
    const std::string none = kestravon::DeviceConfig().name;
    // The first case publishes everything, so the later ones also show that nothing is carried
    // over: when the model cannot be read, the name from the tick before is not served on. A
    // failed countdown gives -1 and ends the reading of that unit, and a failed list drops the
    // unit altogether.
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
        // A unit that is not listed has no state to compare, so the numbers in its row are
        // placeholders.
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
        EXPECT_EQ(modelName(), c.model);
    }
}

// One device command, as a client asks for it.
struct Command
{
    const char *operation;
    std::string logText; // before "<host="
    // False for the commands whose log line names the host alone, without the unit.
    bool logsId;
    const char *method;
    std::string route; // after the unit's path
    std::string body;
    int status;
    std::string agentCall; // with "ID" for the id
    // The bare name of the export in agentCall, as setResult() needs it to make the command fail.
    const char *agentExport;
    // The units are read and published again after it, so that the next read shows the change.
    bool republishes = false;
};

// The commands that both the reaching and the failing test go through; a new device command is
// covered by both with one row here. The table is built at the first call and shared after that.
// The agent's call shows the types too: the counter 60 arrives as the long 60L, the random flag as
// a bool.
const std::vector<Command> &commands()
{
    static const std::vector<Command> table = {
        { "delDevice", "Delete Device ", true, "DELETE", "", "", 204, "deleteDevice(#1, ID)",
          "deleteDevice", true },
        { "putDeviceUser", "User configuration ", true, "PUT", "/user",
          "{\"userName\":\"Rack\",\"userProd\":\"UPS\"}", 200,
          "changeUserDevice(#1, ID, Rack, UPS)", "changeUserDevice", true },
        { "putDeviceShutdown", "Manual Shutdown ", true, "PUT", "/shutdown", "{\"confirm\":1}", 200,
          "manualDevShutdown(#1, ID)", "manualDevShutdown", true },
        { "delDeviceShutdown", "Cancel Shutdown ", true, "DELETE", "/shutdown", "{\"confirm\":1}",
          204, "cancelDevShutdown(#1, ID)", "cancelDevShutdown", true },
        { "putDeviceDischarge", "Device discharge battery ", true, "PUT", "/discharge",
          "{\"confirm\":1,\"discharge\":1}", 200, "manualDevDischarge(#1, ID, 1)",
          "manualDevDischarge" },
        { "putDeviceSetICBattery", "Device IC Battery ", true, "PUT", "/icbattery",
          "{\"confirm\":1,\"icbattery\":1}", 200, "deviceSetICBattery(#1, ID, 1)",
          "deviceSetICBattery" },
        { "putDeviceSetLineSense", "Device Line Sense ", true, "PUT", "/linesense",
          "{\"confirm\":1,\"linesense\":3}", 200, "deviceSetLineSense(#1, ID, 3)",
          "deviceSetLineSense" },
        { "putDeviceProgPowerLook", "Device PowerLook ", true, "PUT", "/powerlook",
          "{\"confirm\":1,\"status\":1,\"restart\":0,\"counter\":60}", 200,
          "deviceProgPowerLook(#1, ID, 1, 0, 60L)", "deviceProgPowerLook" },
        { "putChangeColor", "Change device LED Color ", false, "PUT", "/color",
          "{\"confirm\":1,\"red\":255,\"green\":0,\"blue\":16,\"random\":true}", 200,
          "changeColorDevice(#1, ID, 255, 0, 16, true)", "changeColorDevice", true },
        { "putClearEvents", "Clear device Events ", false, "PUT", "/clearevents", "{\"confirm\":1}",
          200, "clearEventsDevice(#1, ID)", "clearEventsDevice", true },
    };
    return table;
}

// What a command that republishes reads of the agent after its call, as the tick does.
const std::vector<std::string> RepublishReads
    = { "getDeviceList(#1, &DeviceMap)", "getRegressiveCounter(#1, 0011223344, &Regressive)",
        "getDeviceConfig(#1, 0011223344, &DeviceConfig)" };

// Puts the unit's id into an expected call: "deleteDevice(#1, ID)" becomes "deleteDevice(#1,
// 0011223344)". A null id becomes the word null, as the fake agent writes it.
std::string withId(std::string text, const char *id)
{
    // Replaces the first "ID" in the text, so the placeholder has to be there, or replace() throws
    // out_of_range, and no export name before it may contain these two capitals.
    text.replace(text.find("ID"), 2, id ? id : "null");
    return text;
}

// Sends each command four ways: by the short path, by the loopback address, by the computer's own
// address and by another computer's. The first three must act alike, and the fourth must be
// answered 404 with neither a log line nor a call to the agent.
TEST_F(ServiceTest, CommandsReachTheAgentForTheLocalComputerOnly)
{
    start();
    // Publishes the unit first, as before the first tick the interface knows none.
    service->onTimer();
    struct Target
    {
        std::string base; // of the unit's path
        bool local;
    };
    const Target targets[] = {
        { "/mon/1.1", true },
        { "/mon/1.1/computer/127.0.0.1", true },
        { "/mon/1.1/computer/" + qel::HttpServer().getIp(), true },
        { std::string("/mon/1.1/computer/") + Remote, false },
    };
    webtest::WebClient client(port);
    for (const Command &command : commands()) {
        const std::string line = "[TRACE] {corvane} KesService: <" + std::string(command.operation)
            + "> " + command.logText + "<host=127.0.0.1"
            + (command.logsId ? std::string(", deviceId=") + Unit : std::string()) + ">\n";
        for (const Target &target : targets) {
            SCOPED_TRACE(std::string(command.operation) + " at " + target.base);
            agent->reset();
            // The three local targets log the very same line, so its mere presence would prove
            // nothing from the second one on. The count has to grow by one for a local target and
            // stay for the other computer.
            const std::size_t logged = occurrences(install.log(), line);
            const webtest::WebReply reply = client.send(
                command.method, target.base + "/device/" + Unit + command.route, command.body);
            EXPECT_EQ(reply.status, target.local ? command.status : 404) << reply.body;
            EXPECT_EQ(occurrences(install.log(), line), logged + (target.local ? 1 : 0)) << line;
            std::vector<std::string> expected;
            if (target.local)
                expected.push_back(withId(command.agentCall, Unit));
            if (target.local && command.republishes)
                expected.insert(expected.end(), RepublishReads.begin(), RepublishReads.end());
            // Compared exactly: one call of the command, followed by the tick's three reads when
            // the command republishes, and nothing at all for another computer.
            EXPECT_EQ(journal(), expected);
        }
    }
}

// Calls the service directly, below the HTTP routes, to reach hosts and ids that a path cannot
// carry, such as null. Both choices of the operation, what its log line names and whether it
// republishes, are combined with all targets, which makes 2 x 2 x 5 = 20 calls.
TEST_F(ServiceTest, ACommandActsForTheLocalComputerOnlyAndRepublishesWhenAsked)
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
    for (const kestravon::LogTarget named : { kestravon::NamesUnit, kestravon::NamesHost }) {
        for (const kestravon::Publish publish :
             { kestravon::Unpublished, kestravon::Republished }) {
            for (const Target &target : targets) {
                SCOPED_TRACE(std::string("host=") + (target.host ? target.host : "null")
                             + (publish == kestravon::Republished ? ", republished" : "")
                             + (named == kestravon::NamesUnit ? ", naming the unit" : ""));
                agent->reset();
                // The service decides by the host whether to run the function it is given. For
                // another computer the function must not run, which shows as an empty journal.
                service->command(
                    callOf({ "putDeviceDischarge", "Device discharge battery ", named, publish },
                           target.host, target.id),
                    [&](kestravon::TelvoManagerBase &telvo) {
                        telvo.manualDevDischarge(target.id, 1);
                    },
                    nullptr);
                // The line is expected for another computer as well, with that computer's host:
                // the command is logged before it is decided whether it is carried out here. A
                // null or empty host is logged as 127.0.0.1.
                std::string line
                    = "[TRACE] {corvane} KesService: <putDeviceDischarge> Device discharge "
                      "battery <host="
                    + target.logged;
                // A null id is written as "empty" in the log, whereas the fake agent's journal
                // writes "null" for the same pointer.
                if (named == kestravon::NamesUnit)
                    line += std::string(", deviceId=") + (target.id ? target.id : "empty");
                EXPECT_TRUE(contains(install.log(), line + ">\n")) << line;
                std::vector<std::string> expected;
                if (target.local)
                    expected.push_back(withId("manualDevDischarge(#1, ID, 1)", target.id));
                if (target.local && publish == kestravon::Republished)
                    expected.insert(expected.end(), RepublishReads.begin(), RepublishReads.end());
                EXPECT_EQ(journal(), expected);
            }
        }
    }
}

// A command that the agent refuses is told twice, to the client as a 500 and to the log as a FATAL
// line. The unit stays published, so the next command in the table can be tried on the same
// running service.
TEST_F(ServiceTest, FailingCommandIsLoggedAndAnswered)
{
    start();
    service->onTimer();
    webtest::WebClient client(port);
    for (const Command &command : commands()) {
        SCOPED_TRACE(command.operation);
        agent->setResult(command.agentExport, -302);
        const webtest::WebReply reply = client.send(
            command.method, std::string("/mon/1.1/device/") + Unit + command.route, command.body);
        const std::string message
            = "Error executing libtelvo::" + std::string(command.agentExport) + "().";
        EXPECT_EQ(reply.status, 500);
        // The reply adds the unit's id to the message. The log line does not, which the line break
        // right after the message below makes sure of.
        EXPECT_EQ(reply.json().value("error").toString(),
                  message + " (id=" + std::string(Unit) + ")");
        EXPECT_TRUE(contains(install.log(),
                             "[FATAL] {corvane} KesService: <" + std::string(command.operation)
                                 + "> Error: " + message + "\n"));
        // Puts back the answer for success, so that the refusal does not outlast its own command.
        agent->setResult(command.agentExport, 1);
    }
}

// One kind of posted settings, as a client posts and reads them.
struct Posting
{
    const char *operation;
    std::string logText; // before "<host="
    // Serves twice: to make the agent refuse the post, and to recognise the one call that the post
    // may cause.
    const char *agentExport;
    const char *method;
    std::string route; // below the unit's path, or the API's for a setting of the computer's
    // False for the two settings that belong to the computer and not to a unit. They have no route
    // under another computer, so that case is left out for them.
    bool perUnit;
    std::string json; // what the post changes of the record read, one key only
    // The field the post sets and the one the fake agent marks in each record it is given or
    // fills, as the service keeps them.
    std::function<std::string(KesService &)> read;
    std::string posted; // read after the post: the record the agent stored
    std::string before; // read before, from the agent or the defaults
};

// Goes through a whole number because std::to_string of a double would write 7 as "7.000000". The
// double parameter takes the records' different number types without a cast at each call.
std::string number(double value)
{
    return std::to_string(static_cast<long long>(value));
}

// Each row's read function joins the field that the post changes and one that it leaves alone. For
// the computer's options "1/9" becomes "3/9": the theme is the posted one, and the 9 shows that
// the rest of the record came through whole.
const std::vector<Posting> &postings()
{
    using kestravon::ServiceSettings;
    static const std::vector<Posting> table = {
        { "putDeviceSetSchedule", "Put Device Schedule ", "updDevSchedule", "PUT", "/schedule",
          true, "{\"houron\":7}",
          [](KesService &s) {
              const auto schedule = settingOf(s, &ServiceSettings::schedules);
              return number(schedule.hourOn) + "/" + number(schedule.allMonth);
          },
          "7/4095", "0/4095" },
        { "postDeviceMailCfg", "Posting Device Email ", "updDevMailConfig", "POST", "/mailcfg",
          true, "{\"port\":25}",
          [](KesService &s) {
              const auto mail = settingOf(s, &ServiceSettings::mailCfgs);
              return number(mail.port) + "/" + mail.server;
          },
          "25/smtp.fake", "587/smtp.fake" },
        { "postDeviceEventApp", "Posting Device EventApp ", "updDevEventApp", "POST", "/eventapp",
          true, "{\"idEvent1\":10}",
          [](KesService &s) {
              const auto events = settingOf(s, &ServiceSettings::eventApps);
              return number(events.idEvent1) + "/" + number(events.param1);
          },
          "10/4242", "0/4242" },
        { "postDeviceDialCfg", "Post Device Dialer ", "updDevDialerConfig", "POST", "/dialcfg",
          true, "{\"phone2\":\"5550199\"}",
          [](KesService &s) {
              const auto dial = settingOf(s, &ServiceSettings::dialCfgs);
              return dial.phone2 + "/" + dial.phone1;
          },
          "5550199/5550100", "/5550100" },
        { "postDeviceShutdown", "Post Device Shutdown ", "updDevShutdownConfig", "POST", "/shutcfg",
          true, "{\"counterManual\":45}",
          [](KesService &s) {
              const auto shut = settingOf(s, &ServiceSettings::shutCfgs);
              return number(shut.counterManual) + "/" + shut.cliRun;
          },
          "45/fake command", "20/fake command" },
        { "postKesCfg", "Change Kestravon options ", "updKestravonConfig", "POST", "/kescfg", false,
          "{\"theme\":3}",
          [](KesService &s) {
              const auto config = settingOf(s, &ServiceSettings::kesConfig);
              return number(config.theme) + "/" + number(config.style);
          },
          "3/9", "1/9" },
        { "postNotifyCfg", "Change Notify options ", "updNotifyConfig", "POST", "/notifycfg", false,
          "{\"option\":2}",
          [](KesService &s) {
              const auto config = settingOf(s, &ServiceSettings::notifyConfig);
              return number(config.option) + "/" + number(config.valPercent);
          },
          "2/42", "1/42" },
    };
    return table;
}

// The record as the interface reads it, changed as the JSON object changes says: a post carries
// the whole record.
std::string changedRecord(webtest::WebClient &client, const std::string &path,
                          const std::string &changes)
{
    qel::JsonObject record = client.get(path).json();
    const qel::JsonObject changed = qel::JsonDocument().fromJson(changes).object();
    // Inserting a key that is there replaces its value, and the others keep what was read:
    // {"theme":3} on a record with theme 1 and style 9 gives theme 3 and style 9.
    for (const std::string &key : changed.keys())
        record.insert(key, changed.value(key));
    return qel::JsonDocument(record).toJson(false);
}

// The agent comes first: a post that it refuses, or that is meant for another computer, must leave
// the service's record as it was, or the interface would show a setting that is stored nowhere.
TEST_F(ServiceTest, PostIsStoredInTheAgentBeforeTheServiceKeepsIt)
{
    start();
    service->onTimer();
    struct Case
    {
        const char *name;
        const char *computer; // of the path; null for the local routes
        bool failing;
        bool stored;
    };
    // In this order: the service keeps what the agent gave at the start until the last case.
    const Case cases[] = {
        { "another computer", Remote, false, false },
        { "refused by the agent", nullptr, true, false },
        { "local", nullptr, false, true },
    };
    webtest::WebClient client(port);
    for (const Posting &posting : postings()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(posting.operation) + ": " + c.name);
            // A setting of the computer's has no route for another.
            if (c.computer && !posting.perUnit)
                continue;
            agent->reset();
            // Also checks the case before: had a refused post or one for another computer got
            // through, the record would no longer be the one from the start.
            EXPECT_EQ(posting.read(*service), posting.before);
            if (c.failing)
                agent->setResult(posting.agentExport, -330);
            const std::string base = "/mon/1.1"
                + (c.computer ? std::string("/computer/") + c.computer : std::string());
            const std::string path
                = (posting.perUnit ? base + "/device/" + Unit : base) + posting.route;
            // The record to change is read by the local path even when the post goes to another
            // computer, where a 404 would give no record to start from.
            const std::string local = "/mon/1.1"
                + (posting.perUnit ? std::string("/device/") + Unit : "") + posting.route;
            const std::string line = "KesService: <" + std::string(posting.operation) + "> "
                + posting.logText + "<host=127.0.0.1>\n";
            const std::size_t logged = occurrences(install.log(), line);
            // The arguments are evaluated before the call, so the GET that fetches the record is
            // finished before the same client sends the post.
            const webtest::WebReply reply
                = client.send(posting.method, path, changedRecord(client, local, posting.json));
            EXPECT_EQ(posting.read(*service), c.stored ? posting.posted : posting.before);
            agent->setResult(posting.agentExport, 1);
            if (c.computer) {
                EXPECT_EQ(reply.status, 404) << reply.body;
                // Leaves out the reads that a tick may have made in the meantime; whatever
                // remained would be a call caused by the post.
                EXPECT_TRUE(withoutTickReads(journal()).empty());
                continue;
            }
            EXPECT_EQ(reply.status, c.failing ? 500 : 200) << reply.body;
            EXPECT_EQ(occurrences(install.log(), line), logged + 1) << line;
            const std::vector<std::string> calls = withoutTickReads(journal());
            // Exactly one call, so the post is not repeated and reads nothing back. An ASSERT,
            // because the next check takes the first element.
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
    service->onTimer();
    webtest::WebClient client(port);
    const std::string path = std::string("/mon/1.1/device/") + Unit + "/shutcfg";
    // A body with another unit's id is stored for the unit of the path: the agent keeps it so,
    // and a reader tells fetched settings from defaults by the id.
    for (const char *changes :
         { "{\"counterManual\":45}", "{\"id\":\"0099887766\",\"counterManual\":46}" }) {
        SCOPED_TRACE(changes);
        const webtest::WebReply reply
            = client.send("POST", path, changedRecord(client, path, changes));
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.json().value("id").toString(), Unit);
        const kestravon::DeviceShutCfg shut
            = settingOf(*service, &kestravon::ServiceSettings::shutCfgs);
        EXPECT_EQ(shut.id, Unit);
        // The default is 20, so any other value shows that the posted record was stored and not
        // dropped for the foreign id in its body. The two bodies post 45 and 46.
        EXPECT_NE(shut.counterManual, 20u);
    }
}

// Follows one event setting through its states: 0 at first, 10 after a post, still 10 when the
// clearing goes to another computer or the agent refuses it, and 0 again once the agent has done
// it. Resetting before the agent agreed would show at the third step.
TEST_F(ServiceTest, ClearedEventsResetTheKeptEventSettingsOnceTheAgentClearedThem)
{
    start();
    service->onTimer();
    webtest::WebClient client(port);
    const std::string unit = std::string("/mon/1.1/device/") + Unit;
    // As kept, and as the unit's reply carries them: a repeated GET of the unit that found its
    // reply kept must not keep the events from before.
    const auto idEvent1 = [&] {
        const std::uint32_t kept
            = settingOf(*service, &kestravon::ServiceSettings::eventApps).idEvent1;
        for (int again = 0; again < 2; ++again) {
            const qel::JsonValue carried = client.get(unit)
                                               .json()
                                               .value("device")
                                               .toObject()
                                               .value("eventApp")
                                               .toObject()
                                               .value("idEvent1");
            // The kept number is compared as a double, as JSON numbers are read as such.
            EXPECT_EQ(carried.toDouble(), double(kept));
        }
        return kept;
    };
    EXPECT_EQ(idEvent1(), 0u);
    ASSERT_EQ(client
                  .send("POST", unit + "/eventapp",
                        changedRecord(client, unit + "/eventapp", "{\"idEvent1\":10}"))
                  .status,
              200);
    const std::string clear = "{\"confirm\":1}";
    EXPECT_EQ(
        client
            .send("PUT",
                  std::string("/mon/1.1/computer/") + Remote + "/device/" + Unit + "/clearevents",
                  clear)
            .status,
        404);
    EXPECT_EQ(idEvent1(), 10u);
    // With the refusal set, the request goes to the right computer and reaches the agent, so what
    // keeps the 10 this time is the agent's answer and not the path.
    agent->setResult("clearEventsDevice", -305);
    EXPECT_EQ(client.send("PUT", unit + "/clearevents", clear).status, 500);
    EXPECT_EQ(idEvent1(), 10u);
    agent->setResult("clearEventsDevice", 1);
    EXPECT_EQ(client.send("PUT", unit + "/clearevents", clear).status, 200);
    EXPECT_EQ(idEvent1(), 0u);
}

// Unlike a posted setting, the mail test flag is kept in the service alone and the agent is not
// told. For that reason it needs neither the local computer nor a unit that the agent knows.
TEST_F(ServiceTest, MailTestRequestLivesInTheServiceForAnyHost)
{
    start();
    service->onTimer();
    // Empties the journal of the calls made by the start and the tick, so that the check at the
    // end sees just what the requests caused.
    agent->reset();
    const auto mailTest = [&](const char *id) {
        return settingOf(*service, &kestravon::ServiceSettings::mailCfgs, id).test;
    };
    webtest::WebClient client(port);
    const std::string path = std::string("/mon/1.1/device/") + Unit + "/mailtest";
    EXPECT_EQ(client.send("PUT", path, "{\"confirm\":1}").status, 200);
    EXPECT_EQ(mailTest(Unit), 1u);
    EXPECT_EQ(client.send("DELETE", path, "{\"confirm\":1}").status, 200);
    EXPECT_EQ(mailTest(Unit), 0u);
    // Kept for another computer's unit too, and for a unit the agent does not know.
    const char fresh[] = "00AABBCCDD";
    // Called directly with a host and a unit that no tick has published. The index operator on the
    // map creates the record for the new id with default values, so only the flag set here differs
    // from them, and the fake agent's smtp.fake is not in it.
    service->keep(callOf({ "putDeviceMailTest", "Setting email test " }, Remote, fresh),
                  [&](kestravon::ServiceSettings &settings) { settings.mailCfgs[fresh].test = 1; });
    EXPECT_EQ(mailTest(fresh), 1u);
    EXPECT_EQ(settingOf(*service, &kestravon::ServiceSettings::mailCfgs, fresh).server, "");
    EXPECT_TRUE(withoutTickReads(journal()).empty());
    const std::string log = install.log();
    EXPECT_TRUE(contains(log,
                         "KesService: <putDeviceMailTest> Setting email test <host=127.0.0.1, "
                         "deviceId=0011223344>\n"));
    EXPECT_TRUE(contains(log,
                         "KesService: <delDeviceMailTest> Deleting email test "
                         "<host=127.0.0.1, deviceId=0011223344>\n"));
    EXPECT_TRUE(contains(log,
                         "KesService: <putDeviceMailTest> Setting email test <host="
                             + std::string(Remote) + ", deviceId=00AABBCCDD>\n"));
}

// One service method serves all four logs: the caller passes the agent's read function as a
// pointer to a member. The host is not looked at, so the agent is asked even for another computer.
TEST_F(ServiceTest, LogsComeFromTheAgentForAnyHostAndFailuresReachTheCaller)
{
    using Read = kestravon::ServiceOperations::LogRead;
    using kestravon::TelvoManagerBase;
    const std::pair<Read, const char *> reads[]
        = { { &TelvoManagerBase::deviceLog, "deviceLog" },
            { &TelvoManagerBase::deviceLogHour, "deviceLogHour" },
            { &TelvoManagerBase::deviceLogDay, "deviceLogDay" },
            { &TelvoManagerBase::deviceLogMonth, "deviceLogMonth" } };
    // Before the start there is no agent to ask, and the answer is an empty list, not an
    // exception.
    for (const auto &read : reads)
        EXPECT_TRUE(service->log(callOf({ "log" }, nullptr, Unit), read.first).empty())
            << "before the start";
    start();
    agent->reset();
    for (const auto &read : reads) {
        SCOPED_TRACE(read.second);
        const kestravon::LogEntryList entries
            = service->log(callOf({ "log" }, Remote, Unit), read.first);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].event, 7u);
        EXPECT_EQ(journal(),
                  (std::vector<std::string> { std::string(read.second)
                                              + "(#1, 0011223344, &LogEntryList)" }));
        // A failed read is thrown to the caller and is not logged here; the check after the loop
        // finds no FATAL line for any of the four.
        agent->setResult(read.second, -305);
        EXPECT_THROW(service->log(callOf({ "log" }, nullptr, Unit), read.first),
                     qel::SystemException);
        // Throws away the call that just failed, as the next turn compares the journal exactly.
        journal();
        // The lock was given back: the next reading goes through.
        EXPECT_EQ(settingOf(*service, &kestravon::ServiceSettings::kesConfig).style, 9u);
    }
    EXPECT_FALSE(contains(install.log(), "[FATAL]"));
}

// A service that was not started answers with the defaults and without calling the agent. A unit
// it has never heard of gets a default record too, so readers need no check for a missing one.
TEST_F(ServiceTest, ReadingsBeforeTheStartAreDefaults)
{
    using kestravon::ServiceSettings;
    EXPECT_TRUE(service->getComputerList().empty());
    EXPECT_EQ(settingOf(*service, &ServiceSettings::kesConfig).style, 2u);
    EXPECT_EQ(settingOf(*service, &ServiceSettings::notifyConfig).valPercent, 10u);
    EXPECT_EQ(settingOf(*service, &ServiceSettings::shutCfgs).counterManual, 20u);
    EXPECT_TRUE(journal().empty());
}

// The same question is asked twice with the file removed in between. An answer kept from the first
// time would hide the loss, so the second call has to throw and log it.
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

// The file's permission bits, or 0 when it cannot be examined, which can never pass for the
// expected 0600.
mode_t modeOf(const std::string &file)
{
    // The word struct is needed because stat is also the name of the function called below.
    struct stat status
    {
    };
    // The mask drops the file type and keeps the permissions with the setuid, setgid and sticky
    // bits: a regular file's 0100600 becomes 0600.
    return ::stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The other tests change things without a token because their requests come from the account that
// runs the service. Here a child process under another account sends the same request, once
// without and once with the token that the first start wrote into telvo.cfg.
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
    // The token gives the right to make changes, so it must not appear in the log, which other
    // people may get to read.
    EXPECT_FALSE(contains(install.log(), token));

    const std::string body = "{\"confirm\":1}";
    const std::string path = std::string("/mon/1.1/device/") + Unit + "/shutdown";
    // Builds the request by hand, so that the header can be left out or added, and sends it from
    // the other account, as the service looks at who is connected.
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
    // The whole file is compared, not just the token: a second start that made a new token would
    // shut out the clients that already use the old one.
    EXPECT_EQ(install.readFile("telvo.cfg"), written);
}

TEST(AccessToken, IsWrittenIntoTheWebSectionKeepingEveryOtherLine)
{
    const std::string t = kestravon::AccessToken::make();
    EXPECT_NE(kestravon::AccessToken::make(), t);
    // The cases in order: an empty value is filled in; a missing key goes after the section's last
    // filled line, before the blank one; a missing section is added at the end, after completing a
    // last line without a line break; an old value is replaced and Windows line ends stay; the
    // same key in another section is left alone.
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
        // The file starts out readable by others, so the 0600 found afterwards is the work of the
        // store and not of the way the test made the file.
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                           | QFileDevice::ReadOther);
        kestravon::AccessToken::store(file, t);
        // Opened again by name after the store, so the check reads what lies under the name now,
        // even if the store put a new file in its place.
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        EXPECT_EQ(out.readAll().toStdString(), after) << before;
        EXPECT_EQ(modeOf(file), 0600);
    }
    // After all the writes telvo.cfg is the one file in the folder: no temporary or backup copy
    // holding a token is left beside it.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList { "telvo.cfg" });
    // A file that does not exist is an error and is not created. The message has to name the file,
    // the step that failed and the system's reason, so that whoever reads the log can act on it.
    nettest::expectThrow<qel::IOException>(
        [&] { kestravon::AccessToken::store(folder.filePath("none.cfg").toStdString(), t); },
        qel::ErrorCode::IO,
        "Error writing the access token to <" + folder.filePath("none.cfg").toStdString()
            + ">: open: No such file or directory");
}

} // namespace
