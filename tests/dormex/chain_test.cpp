// The shutdown service on the whole chain: corvane with the real monitoring agent and device
// library serving two emulated units, the real client library, and the service in this process
// with power commands that only record their calls and a session of the test's own user. A
// countdown started through the HTTP interface travels agent, network service, client cache and
// the service's tick before anything runs, so the waits are counted in those cadences.

#include "chaintest.h"
#include "dormextest.h"

#include "dormex/shutservice.h"

#include "model/deviceshutcfg.h"
#include "qel/jsondocument.h"
#include "qel/system.h"

#include <QDateTime>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>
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
    { }

    ~DormexChain()
    {
        if (service)
            service->stop();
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

} // namespace
