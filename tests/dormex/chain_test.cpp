// The shutdown service on the whole chain: corvane with the real monitoring agent and device
// library serving two emulated units, the real client library, and the service in this process
// with power commands that only record their calls and a session of the test's own user. A
// countdown started through the HTTP interface travels agent, network service, client cache and
// the service's tick before anything runs, so the waits are counted in those cadences.

#include "chaintest.h"
#include "dormextest.h"

#include "dormex/resumewatch.h"
#include "dormex/shutservice.h"

#include "model/deviceshutcfg.h"
#include "qel/jsonarray.h"
#include "qel/jsondocument.h"
#include "qel/system.h"

#include <QDateTime>
#include <QDir>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using dormextest::waitUntil;
using kestravon::DeviceShutCfg;

namespace {

// The cadences a countdown travels: the agent's tick, the network service's, the client's poll
// and the shutdown service's tick (shortened here).
constexpr int AgentTickMs = 3000;
constexpr int ServiceTickMs = 3000;
constexpr int ClientPollMs = 3000;
constexpr int DormexTickMs = 500;
// From a change in the agent to the shutdown service's decision; waits allow several, for a
// loaded machine.
constexpr int TripMs = AgentTickMs + ServiceTickMs + ClientPollMs + DormexTickMs;
constexpr int DeadlineMs = 5 * TripMs;
// How often a wait looks at the service's log, which grows by a few kB a tick.
constexpr int LookMs = 200;
// The client command's delay before the power command.
constexpr int DelayS = 1;

enum Unit { Lower, Upper };
const char *const UnitNames[] = { "lower", "upper" };

enum class Start {
    Before, // the service runs before the countdowns start
    AtZero, // the service starts once they are at zero
};

struct Case
{
    const char *name;
    std::vector<Unit> counting; // the units whose manual countdown is started
    bool lowerClient; // the lower unit's client shutdown (the upper's is always on)
    bool hibernate; // both units hibernate, and the system can
    int powerFailures; // power-off attempts that fail before one succeeds
    Start start;
    bool serviceStopped; // corvane is stopped while the countdown runs
    std::uint32_t counterS; // length of the countdowns
    const char *ran; // the client commands that ran, one line each
    std::vector<std::string> calls; // the power commands, in order
};

// One chain with two emulated units, the recording power commands and the session user; the
// service is started by the test.
class DormexChain
{
public:
    DormexChain()
        : chain(std::string(), 2)
        , power(chain.install.base() + "/power/",
                [this](const std::string &text) { return chain.install.addMachineSettings(text); })
    {
        // The computer sleeps as soon as hibernation is asked for.
        kestravon::ResumeWatch::setOffsetSource(
            [this] { return power.count("hibernate") * 60000LL; });
    }

    ~DormexChain()
    {
        if (service)
            service->stop();
        kestravon::ResumeWatch::setOffsetSource(nullptr);
    }

    ::testing::AssertionResult start()
    {
        if (!power.isValid() || !user.isValid())
            return ::testing::AssertionFailure() << "no recorder or session folder";
        if (!chain.start())
            return ::testing::AssertionFailure() << chain.corvane->errors();
        if (chain.unitIds.size() != 2)
            return ::testing::AssertionFailure() << chain.unitIds.size() << " units";
        chain.install.link("libclient.so", CLIENT_LIBRARY);
        chain.install.writeClientConfig("127.0.0.1", chain.port, { { "dormex.level", "TRACE" } });
        return ::testing::AssertionSuccess();
    }

    const std::string &id(Unit unit) const { return chain.unitIds.at(unit); }

    // A command that appends the unit's name to a file of the session user, and the time.
    std::string command(Unit unit) const
    {
        return std::string("echo ") + UnitNames[unit] + " >> '" + user.file("ran")
            + "'; date +%s%3N >> '" + user.file("ran.times") + "'";
    }

    bool setShutdown(Unit unit, const DeviceShutCfg &config) const
    {
        const std::string body = qel::JsonDocument(config.toJson()).toJson(false);
        return webtest::WebClient(chain.port)
                   .send("POST", "/mon/1.1/device/" + id(unit) + "/shutcfg", body)
                   .status
            == 200;
    }

    bool startCountdown(Unit unit) const
    {
        return webtest::WebClient(chain.port)
                   .send("PUT", "/mon/1.1/device/" + id(unit) + "/shutdown", "{\"confirm\":1}")
                   .status
            == 200;
    }

    // The unit's countdown as the interface shows it: at zero, or running.
    bool countdownIs(Unit unit, bool zero) const
    {
        const qel::JsonObject countdown = chain.get("/mon/1.1/device/" + id(unit))
                                              .json()
                                              .value("device")
                                              .toObject()
                                              .value("regressive")
                                              .toObject();
        const double value = countdown.value("value").toDouble();
        return countdown.value("active").toBool() && (zero ? value == 0 : value > 0);
    }

    void startService()
    {
        service = std::make_unique<kestravon::ShutService>(DormexTickMs);
        service->start();
    }

    // The service's reads of the unit so far: the countdown's text of each.
    std::vector<std::string> reads(Unit unit) const
    {
        std::vector<std::string> countdowns;
        const QStringList lines = QString::fromStdString(log()).split('\n');
        const QString unitLine = QString::fromStdString("} id=" + id(unit) + ",");
        bool mine = false;
        for (int i = 0; i + 1 < lines.size(); ++i) {
            // "status: {" and the record's lines, the first its id; then "regressive: {...".
            if (lines[i].endsWith("status: {"))
                mine = lines[i + 1].endsWith(unitLine);
            else if (mine && lines[i].contains("regressive: {"))
                countdowns.push_back(lines[i].toStdString());
        }
        return countdowns;
    }

    int readsWith(Unit unit, const std::string &text) const
    {
        int count = 0;
        for (const std::string &countdown : reads(unit))
            count += countdown.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    // Waits until the service has read the unit that many more times.
    bool readAgain(Unit unit, int times, int timeoutMs = DeadlineMs) const
    {
        const size_t from = reads(unit).size();
        return waitUntil([&] { return reads(unit).size() >= from + times; }, timeoutMs, LookMs);
    }

    std::string ran() const { return dormextest::SessionUser::read(user.file("ran")); }
    std::string log() const { return chain.install.readFile("log/dormex.log"); }

    corvanetest::Chain chain;
    dormextest::PowerRecorder power;
    dormextest::SessionUser user;
    std::unique_ptr<kestravon::ShutService> service;
};

DeviceShutCfg settings(const Case &c, Unit unit, const std::string &command)
{
    DeviceShutCfg config;
    config.enabled = 1;
    config.counterManual = c.counterS;
    config.cliShutEnabled = unit == Lower ? c.lowerClient : 1;
    config.cliHibernate = c.hibernate;
    config.cliShutTimer = DelayS;
    config.cliRun = command;
    return config;
}

const char Running[] = "active=1,cause=1,value=";
const char AtZero[] = "active=1,cause=1,value=0,";

// The cases, named for the test list: the units counting, the lower's client shutdown,
// hibernation, failed power-offs, when the service starts, corvane stopped, the countdown's
// length; then the commands that ran and the power commands.
// clang-format off
const Case Cases[] = {
    { "PowersOffAfterTheCommand",
      { Lower }, true, false, 0, Start::Before, false, 1, "lower\n", { "poweroff" } },
    // The lower unit is idle: it must not end the wait of the one that hibernated.
    { "HibernatesOnceWhereTheSystemCan",
      { Upper }, true, true, 0, Start::Before, false, 1, "upper\n", { "hibernate" } },
    { "LowerUnitWithClientShutdownOffLeavesTheOtherToTrigger",
      { Lower, Upper }, false, false, 0, Start::Before, false, 1, "upper\n", { "poweroff" } },
    { "FailedPowerOffIsTriedAgainWithoutTheCommand",
      { Upper }, true, false, 2, Start::Before, false, 1, "upper\n",
      { "poweroff", "poweroff", "poweroff" } },
    // Until the client has fetched a unit's settings it answers their defaults, under which
    // the unit would trigger.
    { "StartedAtZeroWithClientShutdownOffTriggersNothing",
      { Lower }, false, false, 0, Start::AtZero, false, 1, "", {} },
    // Long enough for the service to see the countdown run before the stop.
    { "NetworkServiceStoppedBeforeTheZeroTriggersNothing",
      { Upper }, true, false, 0, Start::Before, true, 3 * TripMs / 1000, "", {} },
};
// clang-format on

void PrintTo(const Case &c, std::ostream *stream)
{
    *stream << c.name;
}

class DormexChainTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(DormexChainTest, CountdownThroughTheChain)
{
    const Case &c = GetParam();
    DormexChain run;
    ASSERT_TRUE(run.start());
    for (Unit unit : { Lower, Upper })
        ASSERT_TRUE(run.setShutdown(unit, settings(c, unit, run.command(unit))));
    run.power.setHibernateSupported(c.hibernate);
    run.power.setFailures("poweroff", c.powerFailures);
    if (c.start == Start::Before) {
        run.startService();
        // Both units read as the service sees them, their settings fetched by the client.
        ASSERT_TRUE(run.readAgain(Upper, 2 * ClientPollMs / DormexTickMs)) << run.log();
    }

    const qint64 requested = QDateTime::currentMSecsSinceEpoch();
    for (Unit unit : c.counting)
        ASSERT_TRUE(run.startCountdown(unit)) << UnitNames[unit];
    const Unit last = c.counting.back();
    if (c.serviceStopped) {
        ASSERT_TRUE(
            waitUntil([&] { return run.readsWith(last, Running) > 0; }, DeadlineMs, LookMs));
        ASSERT_TRUE(run.countdownIs(last, false)) << "the zero came before the stop";
        ASSERT_EQ(run.chain.corvane->stop(SIGTERM), 0) << run.chain.corvane->errors();
        // By then the zero would have come, and the client would have read it.
        const qint64 zero = requested + qint64(c.counterS) * 1000 + AgentTickMs + ClientPollMs;
        ASSERT_TRUE(waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > zero; },
                              2 * DeadlineMs, LookMs));
        EXPECT_TRUE(run.readAgain(last, 2));
        EXPECT_EQ(run.readsWith(last, AtZero), 0);
    } else {
        ASSERT_TRUE(waitUntil([&] { return run.countdownIs(last, true); }, DeadlineMs, LookMs));
    }
    if (c.start == Start::AtZero)
        run.startService();

    if (!c.calls.empty()) {
        EXPECT_TRUE(run.power.waitFor(c.calls.back(), int(c.calls.size()), 2 * DeadlineMs));
    } else if (!c.serviceStopped) {
        // At zero in the service's reads through two polls of the client.
        EXPECT_TRUE(waitUntil(
            [&] { return run.readsWith(last, AtZero) >= 2 * ClientPollMs / DormexTickMs; },
            2 * DeadlineMs, LookMs));
    }
    // A service that watches again reads the units at every tick, so a second trigger would
    // follow at once; once the computer goes down it reads nothing more.
    run.readAgain(Lower, 4, 2 * ClientPollMs);
    EXPECT_EQ(run.ran(), c.ran);
    EXPECT_EQ(run.power.calls(), c.calls);
    if (!c.calls.empty()) {
        // The power command waited for the client command's delay.
        const std::string times = dormextest::SessionUser::read(run.user.file("ran.times"));
        ASSERT_FALSE(times.empty());
        ASSERT_FALSE(run.power.times().empty());
        EXPECT_GE(run.power.times().front(), std::stoll(times) + DelayS * 1000) << times;
    }
    EXPECT_TRUE(run.service->isRunning());
}

INSTANTIATE_TEST_SUITE_P(Cases, DormexChainTest, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

// The shutdown program itself against the whole chain, restarted, stopped and killed as a
// computer's services are, and the network service killed and started again: over each
// scenario the client command runs at most once and the computer powers off exactly once per
// countdown due, never later than the countdown's zero allows.

// The cadences of these scenarios: the agent's and the program's ticks are shortened.
constexpr int ScenarioAgentTickMs = 500;
constexpr int ScenarioDormexTickMs = 500;
constexpr int ScenarioTripMs
    = ScenarioAgentTickMs + ServiceTickMs + ClientPollMs + ScenarioDormexTickMs;
// The client command's delay before the power command: long enough to stop the program in it.
constexpr int ScenarioDelayS = 3;
// Reads of a started program by which the client has fetched the unit's settings: its first
// poll, the one that fetches them and one more.
constexpr int SettledReads = 3 * ClientPollMs / ScenarioDormexTickMs;

enum class Cause {
    Manual, // asked for over the interface
    Failure, // an overload that stays
    Outage, // on battery: the end of autonomy, counterS in minutes
    LowBattery, // on battery with the charge below the level
};

enum class Event {
    None,
    DormexRestartedCounting, // the program stopped and started while the countdown runs
    DormexTerminatedInDelay, // SIGTERM after the client command, before the power command
    DormexKilledInDelay, // SIGKILL there
    DormexRestartedAfterPowerOff, // stopped 1 s after its power-off and started again
    MainsBackThenDormexLater, // the computer off, mains back and the charge up; the program
                              // started once the agent ended the zero (the computer booted)
    CorvaneKilledCounting, // the network service killed while the countdown runs, started again
    CorvaneKilledAfterZero, // killed just after the agent acted on the zero, started again
    Cancelled, // the countdown cancelled over the interface
    CancelledAfterZero, // a cancel once the unit has been told to switch off: refused
    MainsBackThenSecondOutage, // mains back before the zero, then a second outage
};

struct Scenario
{
    const char *name;
    Cause cause;
    std::uint32_t counterS;
    Event event;
    int powerFailures; // power commands that fail before one succeeds
    int commands; // client commands expected
    int powerOffs; // power commands expected to succeed
    int lateMs; // at most from the countdown's zero to the power command
};

void PrintTo(const Scenario &s, std::ostream *stream)
{
    *stream << s.name;
}

int zeroEvent(Cause cause)
{
    switch (cause) {
    case Cause::Manual:
        return 37;
    case Cause::Failure:
        return 39;
    case Cause::Outage:
        return 36;
    case Cause::LowBattery:
        return 38;
    }
    return -1;
}

long long lengthMs(const Scenario &s)
{
    return s.cause == Cause::Outage ? s.counterS * 60000LL : s.counterS * 1000LL;
}

long long now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The chain with one emulated unit, and the shutdown program run from its installation with
// the recording power commands and a session of the test's own.
class ScenarioRun
{
public:
    ScenarioRun()
        : power(chain.install.base() + "/power/",
                [this](const std::string &text) { return chain.install.addMachineSettings(text); })
    {
        chain.environment << QString("KESTRAVON_TELVO_TICK_MS=%1").arg(ScenarioAgentTickMs);
    }

    ::testing::AssertionResult start(const Scenario &s)
    {
        const std::string root = user.writeLogindState(":7");
        if (!power.isValid() || !user.isValid() || root.empty())
            return ::testing::AssertionFailure() << "no recorder or session";
        m_environment << QString::fromStdString("PATH=" + power.path())
                      << QString::fromStdString(std::string(qel::System::SessionRootVariable) + "="
                                                + root)
                      << QString("KESTRAVON_DORMEX_TICK_MS=%1").arg(ScenarioDormexTickMs);
        if (!chain.start())
            return ::testing::AssertionFailure() << chain.corvane->errors();
        chain.install.link("libclient.so", CLIENT_LIBRARY);
        chain.install.writeClientConfig("127.0.0.1", chain.port, { { "dormex.level", "TRACE" } });
        DeviceShutCfg config;
        config.enabled = 1;
        config.counterManual = s.counterS;
        config.counterFailure = s.counterS;
        config.counterOpBattery = s.cause == Cause::Outage ? s.counterS : 30;
        config.counterLoBattery = s.counterS;
        config.cliShutEnabled = 1;
        config.cliShutTimer = ScenarioDelayS;
        config.cliRun = "echo ran >> '" + user.file("ran") + "'";
        const std::string body = qel::JsonDocument(config.toJson()).toJson(false);
        if (webtest::WebClient(chain.port)
                .send("POST", "/mon/1.1/device/" + chain.unitId + "/shutcfg", body)
                .status
            != 200)
            return ::testing::AssertionFailure() << "shutdown settings refused";
        startDormex();
        if (!readAgain(SettledReads))
            return ::testing::AssertionFailure() << "the program does not read the unit:\n"
                                                 << log();
        return ::testing::AssertionSuccess();
    }

    void startDormex()
    {
        dormex = std::make_unique<corvanetest::CorvaneProcess>(chain.install, QStringList(),
                                                               m_environment, DORMEX_PROGRAM);
    }

    // Stops the program with the signal and starts it again once it has ended.
    void restartDormex(int signal)
    {
        dormex->stop(signal);
        startDormex();
    }

    // The countdown as the interface shows it.
    qel::JsonObject countdown() const { return chain.unit().value("regressive").toObject(); }

    void begin(Cause cause)
    {
        switch (cause) {
        case Cause::Manual:
            EXPECT_EQ(
                webtest::WebClient(chain.port)
                    .send("PUT", "/mon/1.1/device/" + chain.unitId + "/shutdown", "{\"confirm\":1}")
                    .status,
                200);
            return;
        case Cause::Failure:
            chain.setUnit({ { "fail.overload", "1" } });
            return;
        case Cause::Outage:
            chain.setUnit({ { "flag.opBattery", "1" } });
            return;
        case Cause::LowBattery:
            chain.setUnit({ { "flag.opBattery", "1" }, { "var.cBattery", "5.0" } });
            return;
        }
    }

    void mainsBack() { chain.setUnit({ { "flag.opBattery", "0" }, { "var.cBattery", "100.0" } }); }

    // The program's reads of the unit so far, in its log.
    int reads() const
    {
        const std::string text = log();
        int count = 0;
        for (size_t at = text.find("regressive: {"); at != std::string::npos;
             at = text.find("regressive: {", at + 1))
            ++count;
        return count;
    }

    bool readAgain(int times, int timeoutMs = 4 * ScenarioTripMs) const
    {
        const int from = reads();
        return waitUntil([&] { return reads() >= from + times; }, timeoutMs, LookMs);
    }

    int commands() const
    {
        const std::string ran = dormextest::SessionUser::read(user.file("ran"));
        return int(std::count(ran.begin(), ran.end(), '\n'));
    }

    // The times of the unit's events of that code, in ms.
    std::vector<long long> eventTimes(int code) const
    {
        std::vector<long long> times;
        const qel::JsonArray logs
            = chain.get("/mon/1.1/device/" + chain.unitId + "/log").json().value("logs").toArray();
        for (int i = 0; i < logs.size(); ++i) {
            const qel::JsonObject row = logs.at(i).toObject();
            if (row.value("event").toDouble() == code)
                times.push_back(static_cast<long long>(row.value("dateTime").toDouble()));
        }
        return times;
    }

    // The program's log, with the files it has filled and set aside.
    std::string log() const
    {
        std::string text;
        const QDir folder(QString::fromStdString(chain.install.dir() + "log"));
        for (const QString &name : folder.entryList({ "dormex*.log" }, QDir::Files, QDir::Name))
            text += chain.install.readFile("log/" + name.toStdString());
        return text;
    }

    corvanetest::Chain chain;
    dormextest::PowerRecorder power;
    dormextest::SessionUser user;
    std::unique_ptr<corvanetest::CorvaneProcess> dormex;

private:
    QStringList m_environment;
};

// The countdown's start as the agent reports it, once it runs.
long long startOf(const ScenarioRun &run, long long after)
{
    long long started = 0;
    waitUntil(
        [&] {
            const qel::JsonObject countdown = run.countdown();
            started = static_cast<long long>(countdown.value("started").toDouble());
            return countdown.value("active").toBool() && started > after;
        },
        DeadlineMs, LookMs);
    return started;
}

class DormexScenarioTest : public ::testing::TestWithParam<Scenario>
{
};

TEST_P(DormexScenarioTest, ActsOncePerCountdownDueAndOnTime)
{
    const Scenario &s = GetParam();
    ScenarioRun run;
    ASSERT_TRUE(run.start(s));
    run.power.setFailures("poweroff", s.powerFailures);
    const int calls = s.powerOffs ? s.powerFailures + 1 : 0;
    auto poweredOff = [&](int timeoutMs) {
        return run.power.waitFor("poweroff", calls, timeoutMs);
    };

    const long long begun = now();
    run.begin(s.cause);
    long long started = startOf(run, begun - 1000);
    ASSERT_GT(started, 0) << "no countdown";
    long long deadline = started + lengthMs(s);
    const int dueMs = int(deadline - now()) + s.lateMs;

    switch (s.event) {
    case Event::None:
        break;
    case Event::DormexRestartedCounting:
        ASSERT_TRUE(waitUntil(
            [&] { return run.log().find("active=1,cause=1,value=") != std::string::npos; },
            DeadlineMs, LookMs));
        ASSERT_GT(deadline - now(), 2 * ScenarioTripMs) << "the zero came before the stop";
        run.restartDormex(SIGTERM);
        break;
    case Event::DormexTerminatedInDelay:
    case Event::DormexKilledInDelay:
        ASSERT_TRUE(waitUntil([&] { return run.commands() > 0; }, dueMs, 100));
        ASSERT_TRUE(run.power.calls().empty()) << "the power command came before the stop";
        run.restartDormex(s.event == Event::DormexKilledInDelay ? SIGKILL : SIGTERM);
        break;
    case Event::DormexRestartedAfterPowerOff:
        ASSERT_TRUE(poweredOff(dueMs));
        qel::System::sleep(1000);
        run.restartDormex(SIGTERM);
        EXPECT_TRUE(run.readAgain(SettledReads));
        break;
    case Event::MainsBackThenDormexLater:
        ASSERT_TRUE(poweredOff(dueMs));
        run.dormex->stop(SIGTERM);
        run.mainsBack();
        ASSERT_TRUE(
            waitUntil([&] { return !run.countdown().value("active").toBool(); }, 60000, LookMs))
            << "the zero stays";
        run.startDormex();
        EXPECT_TRUE(run.readAgain(SettledReads));
        break;
    case Event::CorvaneKilledCounting:
    case Event::CorvaneKilledAfterZero: {
        if (s.event == Event::CorvaneKilledCounting)
            qel::System::sleep(3000);
        else
            waitUntil([&] { return now() > deadline + ScenarioAgentTickMs + 300; }, dueMs, 20);
        ASSERT_EQ(run.chain.corvane->stop(SIGKILL), -1);
        ASSERT_TRUE(run.chain.restart()) << run.chain.corvane->errors();
        // The same countdown, never with more time than it had.
        EXPECT_EQ(startOf(run, 0), started);
        const qel::JsonObject countdown = run.countdown();
        // As the agent's tick before the network service's first tick left it: up to an agent's
        // tick old then, and read a moment later.
        if (s.event == Event::CorvaneKilledAfterZero)
            EXPECT_EQ(countdown.value("value").toDouble(), 0);
        else
            EXPECT_LE(countdown.value("value").toDouble(),
                      deadline - now() + 2 * ScenarioAgentTickMs);
        break;
    }
    case Event::Cancelled:
        qel::System::sleep(2000);
        ASSERT_EQ(webtest::WebClient(run.chain.port)
                      .send("DELETE", "/mon/1.1/device/" + run.chain.unitId + "/shutdown",
                            "{\"confirm\":1}")
                      .status,
                  204);
        break;
    case Event::CancelledAfterZero: {
        ASSERT_TRUE(waitUntil(
            [&] {
                const qel::JsonObject countdown = run.countdown();
                return countdown.value("value").toDouble() == 0
                    && countdown.value("inShutdown").toBool();
            },
            dueMs + ScenarioTripMs, 50));
        // The unit will switch off whatever is said now: so does the computer.
        const webtest::WebReply refused
            = webtest::WebClient(run.chain.port)
                  .send("DELETE", "/mon/1.1/device/" + run.chain.unitId + "/shutdown",
                        "{\"confirm\":1}");
        EXPECT_EQ(refused.status, 409) << refused.body;
        break;
    }
    case Event::MainsBackThenSecondOutage:
        qel::System::sleep(10000);
        run.mainsBack();
        ASSERT_TRUE(waitUntil([&] { return !run.countdown().value("active").toBool(); }, DeadlineMs,
                              LookMs));
        qel::System::sleep(3000);
        run.begin(Cause::Outage);
        // The battery time counts again from its full length (flapping input resets it).
        started = startOf(run, started);
        ASSERT_GT(started, 0) << "no second countdown";
        deadline = started + lengthMs(s);
        break;
    }

    if (s.powerOffs) {
        EXPECT_TRUE(poweredOff(int(deadline - now()) + s.lateMs + ScenarioTripMs));
    } else {
        waitUntil([&] { return now() > deadline + ScenarioTripMs; }, dueMs + ScenarioTripMs,
                  LookMs);
    }
    // Time for a second trigger, had there been one: a program that watches reads the unit at
    // every tick.
    qel::System::sleep(2 * ClientPollMs);

    const int commands = run.commands();
    const int powerOffs = std::max(0, run.power.count("poweroff") - s.powerFailures);
    EXPECT_EQ(commands, s.commands);
    EXPECT_EQ(powerOffs, s.powerOffs);
    EXPECT_EQ(run.power.count("hibernate"), 0);
    // The agent acted on the zero once, on its tick after the deadline (rows keep seconds).
    std::vector<long long> zeros = run.eventTimes(zeroEvent(s.cause));
    if (s.cause == Cause::Manual && !zeros.empty())
        zeros.erase(zeros.begin()); // the request's own row
    ASSERT_EQ(zeros.size(), s.powerOffs ? 1u : 0u);
    double late = -1;
    if (!zeros.empty()) {
        EXPECT_GE(zeros.front(), deadline - 1000);
        EXPECT_LE(zeros.front(), deadline + ScenarioAgentTickMs);
        ASSERT_FALSE(run.power.times().empty());
        late = double(run.power.times().back() - deadline) / 1000;
        EXPECT_LE(late * 1000, s.lateMs);
    }
    std::cout << "Scenario " << s.name << ": client commands " << commands << ", power-offs "
              << powerOffs << " (" << run.power.count("poweroff") << " power commands)"
              << ", zero to power-off " << late << " s\n";
}

// The bounds from the zero to the power command: one trip through agent, network service,
// client and program, and the delay, with some slack; more where the program or the network
// service has to start again first.
constexpr int Late = ScenarioTripMs + ScenarioDelayS * 1000 + 3000;
constexpr int LateAfterStart = Late + 2 * ClientPollMs + 3000;

// clang-format off
const Scenario Scenarios[] = {
    { "HeldFailure",
      Cause::Failure, 8, Event::None, 0, 1, 1, Late },
    { "MainsBackThenASecondOutage",
      Cause::Outage, 1, Event::MainsBackThenSecondOutage, 0, 1, 1, Late },
    { "ProgramRestartedWhileCounting",
      Cause::Manual, 20, Event::DormexRestartedCounting, 0, 1, 1, Late },
    { "ProgramTerminatedInTheDelay",
      Cause::Manual, 8, Event::DormexTerminatedInDelay, 0, 1, 1, LateAfterStart },
    { "ProgramKilledInTheDelay",
      Cause::Manual, 8, Event::DormexKilledInDelay, 0, 1, 1, LateAfterStart },
    { "ProgramRestartedAfterItsPowerOff",
      Cause::Failure, 8, Event::DormexRestartedAfterPowerOff, 0, 1, 1, Late },
    // On battery with the charge low, the countdown of seconds rather than the end of
    // autonomy's minutes.
    { "MainsBackAndTheProgramStartedLater",
      Cause::LowBattery, 8, Event::MainsBackThenDormexLater, 0, 1, 1, Late },
    { "NetworkServiceKilledWhileCounting",
      Cause::Failure, 25, Event::CorvaneKilledCounting, 0, 1, 1, Late },
    { "NetworkServiceKilledJustAfterTheZero",
      Cause::Failure, 8, Event::CorvaneKilledAfterZero, 0, 1, 1, LateAfterStart },
    { "PowerCommandFailingTwice",
      Cause::Manual, 8, Event::None, 2, 1, 1, Late + 3 * ScenarioDormexTickMs },
    { "ManualCountdownCancelled",
      Cause::Manual, 10, Event::Cancelled, 0, 0, 0, Late },
    { "CancelRefusedPastTheSwitchOff",
      Cause::Manual, 8, Event::CancelledAfterZero, 0, 1, 1, Late },
    { "LowBattery",
      Cause::LowBattery, 8, Event::None, 0, 1, 1, Late },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Scenarios, DormexScenarioTest, ::testing::ValuesIn(Scenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
