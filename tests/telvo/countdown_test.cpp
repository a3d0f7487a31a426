// The shutdown countdowns across what could make them act twice or late: a restart of the
// agent, a unit missing for a moment, and requests that could keep a cancel waiting. How a zero
// is held and ends is tested on a clock of the test's own (countdowns_test.cpp).

#include "monitoringtest.h"

#include <atomic>
#include <limits>
#include <thread>

using namespace agenttest;
using namespace kestravon;

namespace {

class CountdownTest : public MonitoringTest
{
public:
    bool atZero() { return countdown().active && countdown().value == 0; }

    std::vector<std::string> shutdowns() { return calls({ "shutdown" }); }
};

// A restart goes on with the countdowns that ran: with the time left, at zero at once when the
// deadline passed meanwhile, a zero acted on shown without acting again, and not one whose
// cause ended while the agent was away.
TEST_F(CountdownTest, AStartGoesOnWithTheCountdownsOfTheLastRun)
{
    startWithUnit(listed);
    enableShutdown([](DeviceShutCfg &s) { s.counterManual = 20; });
    ASSERT_EQ(agent().manualDevShutdown(handle, UnitId), 1);
    ASSERT_TRUE(waitFor([&] { return countdown().active; }));
    const Regressive before = countdown();
    EXPECT_NE(before.started, 0);
    ASSERT_TRUE(ticks(2));
    ASSERT_EQ(stop(), 1);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(waitFor([&] { return countdown().active; }));
    const Regressive resumed = countdown();
    EXPECT_EQ(resumed.cause(), Manual);
    EXPECT_EQ(resumed.started, before.started);
    const long long left = before.started + 20000 - qel::DateTime::now();
    EXPECT_LE(resumed.value, left + 500);
    EXPECT_GE(resumed.value, left - 2000);

    // Away past the deadline: at zero on the first tick, and acted on.
    ASSERT_EQ(stop(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(left + 1000));
    commands();
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(waitFor([&] { return atZero() && countdown().inShutdown; }));
    EXPECT_EQ(countdown().started, before.started);
    const std::vector<std::string> sent = shutdowns();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("00AABB0105, 120, true, 0)"), std::string::npos) << sent[0];

    // Acted on: shown at zero again, not sent to the unit again.
    ASSERT_TRUE(ticks(2));
    ASSERT_EQ(stop(), 1);
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(waitFor([&] { return atZero(); }));
    EXPECT_TRUE(countdown().inShutdown);
    EXPECT_TRUE(device().flags.inShutdown);
    ASSERT_TRUE(ticks(3));
    EXPECT_TRUE(shutdowns().empty());
    // The unit was told to switch off before the restart: no cancel takes that back.
    EXPECT_EQ(agent().cancelDevShutdown(handle, UnitId), -205);
    EXPECT_EQ(lastError().rfind("the unit has been told to switch off at ", 0), 0u) << lastError();
    EXPECT_TRUE(atZero());
}

// A countdown whose cause ended while the agent was away does not go on.
TEST_F(CountdownTest, AStartDropsACountdownWhoseCauseEndedMeanwhile)
{
    startWithUnit(listed);
    enableShutdown([](DeviceShutCfg &s) { s.counterOpBattery = 5; });
    change([](Device &d) { d.flags.opBattery = true; });
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == EndAutonomy; }));
    ASSERT_TRUE(ticks(2));
    ASSERT_EQ(stop(), 1);
    EXPECT_EQ(sql("SELECT cause, duration FROM COUNTDOWN"), "2|300000");
    change([](Device &d) { d.flags.opBattery = false; });
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(waitFor([&] { return sql("SELECT count(*) FROM COUNTDOWN") == "0"; }));
    EXPECT_FALSE(countdown().active);
}

// Requests that come every tick cannot hold back a cancel: it stops the countdown before the
// zero it was about to reach.
TEST_F(CountdownTest, ACancelIsServedWhileSettingsArriveEveryTick)
{
    startWithUnit(listed);
    enableShutdown([](DeviceShutCfg &s) { s.counterManual = 2; });
    std::atomic<bool> posting { true };
    std::thread poster([&] {
        DeviceEventApp events;
        events.id = UnitId;
        while (posting) {
            agent().updDevEventApp(handle, UnitId, &events);
            std::this_thread::sleep_for(std::chrono::milliseconds(TickMs / 3));
        }
    });
    EXPECT_EQ(agent().manualDevShutdown(handle, UnitId), 1);
    EXPECT_TRUE(waitFor([&] { return countdown().active; }));
    EXPECT_EQ(agent().cancelDevShutdown(handle, UnitId), 1);
    EXPECT_TRUE(waitFor([&] { return !countdown().active; }, 4 * TickMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    posting = false;
    poster.join();
    EXPECT_FALSE(countdown().active);
    EXPECT_TRUE(shutdowns().empty());
    EXPECT_EQ(count(50), 1);
}

// The low-battery countdown of the charge needs the battery: on mains a low charge is only a
// battery being charged. The unit's own low-battery bit starts it on mains too.
TEST_F(CountdownTest, OnMainsOnlyTheUnitsLowBatteryBitStartsTheLowBatteryCountdown)
{
    startWithUnit(listed);
    enableShutdown([](DeviceShutCfg &s) { s.counterLoBattery = 60; });
    change([](Device &d) { d.vars.cBattery = 11.0f; });
    ASSERT_TRUE(ticks(2));
    change([](Device &d) { d.vars.cBattery = 4.0f; });
    ASSERT_TRUE(ticks(3));
    EXPECT_FALSE(countdown().active);
    change([](Device &d) { d.flags.loBattery = true; });
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == LoBattery; }));
    change([](Device &d) { d.flags.loBattery = false; });
    ASSERT_TRUE(waitFor([&] { return !countdown().active; }));
    EXPECT_TRUE(shutdowns().empty());
}

// A unit gone for a few seconds keeps its countdowns as they ran; one whose cause ended while
// it was gone does not go on.
TEST_F(CountdownTest, AUnitMissingForAMomentKeepsItsCountdowns)
{
    startWithUnit(listed);
    enableShutdown([](DeviceShutCfg &s) { s.counterOpBattery = 5; });
    change([](Device &d) { d.flags.opBattery = true; });
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == EndAutonomy; }));
    const Regressive before = countdown();
    fake->removeDevice(UnitId);
    ASSERT_TRUE(waitFor([&] { return !device().flags.connected; }));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    fake->setDevice(listed);
    ASSERT_TRUE(waitFor([&] { return device().flags.connected; }));
    ASSERT_TRUE(ticks(2));
    const Regressive after = countdown();
    EXPECT_EQ(after.cause(), EndAutonomy);
    EXPECT_EQ(after.started, before.started);
    EXPECT_LE(after.value, before.value - 4000);

    fake->removeDevice(UnitId);
    ASSERT_TRUE(waitFor([&] { return !device().flags.connected; }));
    change([](Device &d) { d.flags.opBattery = false; });
    ASSERT_TRUE(waitFor([&] { return device().flags.connected; }));
    ASSERT_TRUE(waitFor([&] { return !countdown().active; }));
}

} // namespace

namespace {

// A cancel answered cancels what was asked before it, however close the two came: a manual
// shutdown or a power look still waiting for the tick is dropped, so no countdown follows.
TEST_F(CountdownTest, ACancelRightAfterARequestLeavesNoCountdown)
{
    startWithUnit(listed);
    enableShutdown([](DeviceShutCfg &s) {
        s.counterManual = 60;
        s.counterPowerLo = 60;
    });
    const struct
    {
        const char *what;
        std::function<int()> ask;
    } requests[] = {
        { "manual",
          [&] {
              return agent().manualDevShutdown(handle, UnitId);
          } },
        { "power look",
          [&] {
              return agent().deviceProgPowerLook(handle, UnitId, 1, 1, 5);
          } },
    };
    for (const auto &request : requests) {
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(std::string(request.what) + " " + std::to_string(round));
            ASSERT_EQ(request.ask(), 1);
            ASSERT_EQ(agent().cancelDevShutdown(handle, UnitId), 1);
            ASSERT_TRUE(ticks(1));
            EXPECT_FALSE(countdown().active);
            // The next round in a second of its own: rows of one code in one second are one.
            const long long second = qel::DateTime::now() / 1000;
            ASSERT_TRUE(waitFor([&] { return qel::DateTime::now() / 1000 != second; }));
        }
    }
    // A countdown that began before the cancel came was cancelled.
    EXPECT_EQ(count(37) + count(42), count(50));
    EXPECT_TRUE(shutdowns().empty());
}

// A clean stop ends no command half-way: a cancel answered before it removes the countdown
// for the next start, and a request answered before it begins the countdown that the next start
// goes on with.
TEST_F(CountdownTest, TheCommandsAnsweredBeforeAStopAreCarriedOut)
{
    startWithUnit(listed);
    enableShutdown([](DeviceShutCfg &s) { s.counterManual = 60; });
    ASSERT_EQ(agent().manualDevShutdown(handle, UnitId), 1);
    ASSERT_TRUE(waitFor([&] { return countdown().active; }));
    ASSERT_TRUE(ticks(2));
    ASSERT_EQ(sql("SELECT count(*) FROM COUNTDOWN"), "1");
    ASSERT_EQ(agent().cancelDevShutdown(handle, UnitId), 1);
    ASSERT_EQ(stop(), 1);
    EXPECT_EQ(sql("SELECT count(*) FROM COUNTDOWN"), "0");
    EXPECT_EQ(events("50"), "50");
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(ticks(3));
    EXPECT_FALSE(countdown().active);

    ASSERT_EQ(agent().manualDevShutdown(handle, UnitId), 1);
    ASSERT_EQ(stop(), 1);
    EXPECT_EQ(sql("SELECT cause FROM COUNTDOWN"), "1");
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == Manual; }));
}

// A charge the unit's answer cannot give (NaN: its formula never gave a value) is at no level:
// on battery it starts no low-battery countdown, only the battery's own.
TEST_F(CountdownTest, AnUnknownChargeStartsNoLowBatteryCountdown)
{
    startWithUnit(listed);
    enableShutdown();
    change([](Device &d) {
        d.vars.cBattery = std::numeric_limits<float>::quiet_NaN();
        d.flags.opBattery = true;
    });
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == EndAutonomy; }));
    ASSERT_TRUE(ticks(3));
    EXPECT_EQ(countdown().cause(), EndAutonomy);
    EXPECT_GT(countdown().value, 60000);
    EXPECT_TRUE(shutdowns().empty());
}

// A unit found again soon on its port goes on from the state it was lost in: only what
// changed while it was away is an event, and its return is told as before.
TEST_F(CountdownTest, AUnitFoundAgainSoonKeepsItsState)
{
    startWithUnit(listed);
    change([](Device &d) { d.flags.opBattery = true; });
    ASSERT_TRUE(written(10));
    ASSERT_TRUE(written(31));
    for (int loss = 0; loss < 3; ++loss) {
        nextSecond(); // one row of an event a second
        fake->removeDevice(UnitId);
        ASSERT_TRUE(waitFor([&] { return !device().flags.connected; }));
        fake->setDevice(listed);
        ASSERT_TRUE(waitFor([&] { return device().flags.connected; }));
        ASSERT_TRUE(written(31, loss + 2)) << ::testing::PrintToString(copiedEvents());
    }
    EXPECT_EQ(count(10), 1);

    // Mains back while it was away: that is told, once.
    nextSecond();
    fake->removeDevice(UnitId);
    ASSERT_TRUE(waitFor([&] { return !device().flags.connected; }));
    change([](Device &d) { d.flags.opBattery = false; });
    ASSERT_TRUE(waitFor([&] { return device().flags.connected; }));
    ASSERT_TRUE(written(11));
    ASSERT_TRUE(ticks(2));
    EXPECT_EQ(count(10), 1);
    EXPECT_EQ(count(11), 1);
}

} // namespace

namespace {

// A shutdown the device library could not get through to the unit whole is neither shown nor
// recorded as done: it is sent again on every tick while its zero holds, and shown and recorded
// once it went through.
TEST_F(CountdownTest, AShutdownThatDidNotGoThroughIsSentAgainAndNotShownAsDone)
{
    startWithUnit(listed);
    enableShutdown();
    fake->setResult("shutdownState", -1);
    ASSERT_EQ(agent().manualDevShutdown(handle, UnitId), 1);
    std::size_t sent = 0;
    ASSERT_TRUE(waitFor([&] {
        sent += shutdowns().size();
        return sent >= 3;
    }));
    EXPECT_TRUE(atZero());
    EXPECT_FALSE(countdown().inShutdown);
    EXPECT_FALSE(device().flags.inShutdown);
    EXPECT_EQ(count(37), 1); // the request's row only
    EXPECT_EQ(logLines("Error shutting down device"), 0);

    fake->setResult("shutdownState", 1);
    ASSERT_TRUE(waitFor([&] { return countdown().inShutdown && device().flags.inShutdown; }));
    ASSERT_TRUE(written(37, 2));
    shutdowns();
    ASSERT_TRUE(ticks(3));
    EXPECT_TRUE(shutdowns().empty());
    EXPECT_EQ(count(37), 2);
}

// Once the unit has been told to switch off, which nothing takes back, a cancel is refused
// with the reason and the zero stays shown, so that the computer's shutdown goes on; a cancel
// before the zero still wins.
TEST_F(CountdownTest, ACancelPastTheSwitchOffIsRefusedAndTheZeroStays)
{
    startWithUnit(listed);
    enableShutdown([](DeviceShutCfg &s) { s.counterManual = 30; });
    ASSERT_EQ(agent().manualDevShutdown(handle, UnitId), 1);
    ASSERT_TRUE(waitFor([&] { return countdown().active; }));
    EXPECT_EQ(agent().cancelDevShutdown(handle, UnitId), 1);
    EXPECT_FALSE(countdown().active);

    enableShutdown();
    ASSERT_EQ(agent().manualDevShutdown(handle, UnitId), 1);
    ASSERT_TRUE(waitFor([&] { return atZero() && countdown().inShutdown; }));
    ASSERT_EQ(shutdowns().size(), 1u);
    EXPECT_EQ(agent().cancelDevShutdown(handle, UnitId), -205);
    const std::string reason = lastError();
    EXPECT_EQ(reason.rfind("the unit has been told to switch off at ", 0), 0u) << reason;
    EXPECT_NE(reason.find("; this computer's shutdown goes on"), std::string::npos) << reason;
    ASSERT_TRUE(ticks(3));
    EXPECT_TRUE(atZero() && countdown().inShutdown);
    EXPECT_TRUE(device().flags.inShutdown);
    EXPECT_EQ(count(50), 1); // the first cancel's only
    EXPECT_TRUE(shutdowns().empty());
}

// A cancelled countdown of the end of autonomy stays cancelled while the outage goes on, also
// after a restart; an outage that comes after mains were back starts it again.
TEST_F(CountdownTest, ACancelledOutageStaysCancelledAcrossARestart)
{
    startWithUnit(listed);
    enableShutdown([](DeviceShutCfg &s) { s.counterOpBattery = 5; });
    change([](Device &d) { d.flags.opBattery = true; });
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == EndAutonomy; }));
    ASSERT_EQ(agent().cancelDevShutdown(handle, UnitId), 1);
    EXPECT_FALSE(countdown().active);
    ASSERT_TRUE(ticks(2));
    ASSERT_EQ(stop(), 1);
    EXPECT_EQ(sql("SELECT cause, cancelled FROM COUNTDOWN"), "2|1");
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(waitFor([&] { return device().flags.connected && device().flags.opBattery; }));
    ASSERT_TRUE(ticks(3));
    EXPECT_FALSE(countdown().active);

    change([](Device &d) { d.flags.opBattery = false; });
    ASSERT_TRUE(waitFor([&] { return sql("SELECT count(*) FROM COUNTDOWN") == "0"; }));
    change([](Device &d) { d.flags.opBattery = true; });
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == EndAutonomy; }));
}

} // namespace

namespace {

// A unit handed its switch-off switches off whatever the agent does: a restart while the unit
// cannot be reached shows the zero at once, not only once the unit is seen again, so that the
// shutdown service goes on; seen again, the unit is not sent the switch-off twice.
TEST_F(CountdownTest, AZeroHandedToTheUnitIsShownAfterARestartBeforeTheUnitIsSeen)
{
    startWithUnit(listed);
    enableShutdown();
    ASSERT_EQ(agent().manualDevShutdown(handle, UnitId), 1);
    ASSERT_TRUE(waitFor([&] { return atZero() && countdown().inShutdown; }));
    EXPECT_EQ(shutdowns().size(), 1u);
    fake->removeDevice(UnitId);
    ASSERT_TRUE(waitFor([&] { return !device().flags.connected; }));
    ASSERT_TRUE(ticks(2));
    ASSERT_EQ(stop(), 1);
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(waitFor([&] { return atZero(); }, 4000)) << countdown().toString();
    EXPECT_TRUE(countdown().inShutdown);
    EXPECT_EQ(countdown().cause(), Manual);

    fake->setDevice(listed);
    ASSERT_TRUE(waitFor([&] { return device().flags.connected; }));
    ASSERT_TRUE(ticks(3));
    EXPECT_TRUE(atZero());
    EXPECT_TRUE(shutdowns().empty());
}

} // namespace

namespace {

// A cancel stops a cause only while it holds: a zero still held after its cause ended is
// cancelled alone, and the cause coming back right after counts down again.
TEST_F(CountdownTest, ACauseThatEndedBeforeACancelCountsAgainWhenItComesBack)
{
    startWithUnit(listed);
    enableShutdown([](DeviceShutCfg &s) {
        s.counterLoBattery = 0;
        s.counterBatLevel = 20;
        s.devShutEnabled = 0; // a zero the unit was not handed can be cancelled
    });
    change([](Device &d) {
        d.flags.opBattery = true;
        d.vars.cBattery = 15.0f;
    });
    ASSERT_TRUE(waitFor([&] { return atZero() && countdown().cause() == LoBattery; }));
    change([](Device &d) { d.vars.cBattery = 45.0f; });
    ASSERT_TRUE(ticks(2));
    ASSERT_TRUE(atZero()); // held after its cause ended
    ASSERT_EQ(agent().cancelDevShutdown(handle, UnitId), 1);
    change([](Device &d) { d.flags.loBattery = true; });
    EXPECT_TRUE(waitFor([&] { return atZero() && countdown().cause() == LoBattery; }, 3000))
        << countdown().toString();
}

} // namespace
