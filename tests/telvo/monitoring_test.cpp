// Monitoring through libtelvo.so as time goes by: a unit's changes turned into events and
// countdowns, the countdown at zero reaching the device library, schedules, histories and the
// requests the operations leave for the tick.

#include "monitoringtest.h"

#include "qel/datetime.h"

#include <ctime>
#include <functional>
#include <sstream>

using namespace agenttest;
using namespace kestravon;

TEST_F(MonitoringTest, UnitTimeline)
{
    startWithUnit(listed);
    // First sight: the connection settles on the third steady tick.
    ASSERT_TRUE(written(31));
    enableShutdown([](DeviceShutCfg &s) { s.counterOpBattery = 2; });

    // On battery: the end-of-autonomy countdown runs.
    change([](Device &d) { d.flags.opBattery = true; });
    ASSERT_TRUE(written(10));
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == EndAutonomy; }));
    EXPECT_TRUE(countdown().active);
    EXPECT_GT(countdown().value, 100000);

    // Back on line: one event 11, the countdown cancelled.
    change([](Device &d) { d.flags.opBattery = false; });
    ASSERT_TRUE(written(11));
    ASSERT_TRUE(waitFor([&] { return !countdown().active; }));

    // Stand-by and back; battery and stand-by ending together write one event 11.
    change([](Device &d) { d.flags.opStandBy = true; });
    ASSERT_TRUE(written(12));
    nextSecond();
    change([](Device &d) { d.flags.opStandBy = false; });
    ASSERT_TRUE(written(11, 2));
    nextSecond();
    change([](Device &d) { d.flags.opBattery = d.flags.opStandBy = true; });
    ASSERT_TRUE(written(12, 2));
    EXPECT_EQ(count(10), 1); // battery entered while in stand-by is stand-by
    nextSecond();
    change([](Device &d) { d.flags.opBattery = d.flags.opStandBy = false; });
    ASSERT_TRUE(written(11, 3));
    ASSERT_TRUE(ticks(3));
    EXPECT_EQ(count(11), 3);

    // Input faults: one row each, and one "back to normal" when the last has gone.
    change([](Device &d) { d.flags.loVInput = d.flags.noiseInput = true; });
    ASSERT_TRUE(written(21));
    ASSERT_TRUE(written(28));
    change([](Device &d) { d.flags.loVInput = false; });
    ASSERT_TRUE(ticks(2));
    EXPECT_EQ(count(18), 0);
    change([](Device &d) { d.flags.noiseInput = false; });
    ASSERT_TRUE(written(18));

    // Failures: one row per failure that appears; the fan writes none and starts nothing.
    change([](Device &d) { d.fail.fan = true; });
    ASSERT_TRUE(ticks(3));
    EXPECT_FALSE(countdown().active);
    change([](Device &d) { d.fail.overload = d.fail.overtemp = true; });
    ASSERT_TRUE(written(5));
    ASSERT_TRUE(written(2));
    EXPECT_EQ(timeOf(2), timeOf(5));
    // Their countdown ends at zero: the unit is told to shut down, and event 39 follows.
    ASSERT_TRUE(written(39));
    EXPECT_EQ(calls({ "shutdown" }),
              std::vector<std::string> { "shutdown(#1, 00AABB0105, 120, false, 0)" });
    EXPECT_EQ(countdown().cause(), Failure);
    EXPECT_EQ(countdown().value, 0);
    EXPECT_TRUE(countdown().inShutdown);
    EXPECT_TRUE(device().flags.inShutdown);
    // The zero stays while the unit runs, and is acted on once.
    ASSERT_TRUE(ticks(5));
    EXPECT_EQ(countdown().value, 0);
    EXPECT_TRUE(calls({ "shutdown" }).empty());
    EXPECT_EQ(count(39), 1);
    // The unit was told to switch off: no cancel takes that back. The zero ends once the
    // failures have cleared and its hold (30 s) is over.
    EXPECT_EQ(agent().cancelDevShutdown(handle, UnitId), -205);
    change([](Device &d) { d.fail.overload = d.fail.overtemp = d.fail.fan = false; });
    ASSERT_TRUE(waitFor([&] { return !countdown().active; }, 60000));
    EXPECT_FALSE(device().flags.inShutdown);
    EXPECT_EQ(count(50), 0);

    // On battery, a low battery crossing starts its countdown, ahead of the end of autonomy's;
    // crossing back cancels it. On mains a low charge is a battery being charged: nothing.
    change([](Device &d) { d.vars.cBattery = 11.0f; });
    ASSERT_TRUE(ticks(1));
    enableShutdown([](DeviceShutCfg &s) {
        s.counterLoBattery = 60;
        s.counterOpBattery = 2;
    });
    ASSERT_TRUE(ticks(2));
    change([](Device &d) { d.vars.cBattery = 10.0f; });
    ASSERT_TRUE(ticks(3));
    EXPECT_FALSE(countdown().active);
    change([](Device &d) {
        d.vars.cBattery = 11.0f;
        d.flags.opBattery = true;
    });
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == EndAutonomy; }));
    change([](Device &d) { d.vars.cBattery = 10.0f; });
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == LoBattery; }));
    change([](Device &d) { d.vars.cBattery = 11.0f; });
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == EndAutonomy; }));
    change([](Device &d) { d.vars.cBattery = 5.0f; });
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == LoBattery; }));
    nextSecond();
    ASSERT_EQ(agent().cancelDevShutdown(handle, UnitId), 1);
    ASSERT_TRUE(written(50));
    ASSERT_TRUE(ticks(3));
    EXPECT_FALSE(countdown().active); // a charge that stays low starts nothing by itself
    change([](Device &d) { d.flags.opBattery = false; });
    ASSERT_TRUE(written(11, 4));

    // Remote control held for remCtrlDelay: event 33 and the manual countdown.
    enableShutdown([](DeviceShutCfg &s) { s.counterManual = 60; });
    change([](Device &d) { d.flags.remoteControlActive = true; });
    ASSERT_TRUE(written(33));
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == Manual; }));
    change([](Device &d) { d.flags.remoteControlActive = false; });
    ASSERT_TRUE(ticks(3));
    EXPECT_EQ(count(33), 1);
    nextSecond();
    ASSERT_EQ(agent().cancelDevShutdown(handle, UnitId), 1);
    ASSERT_TRUE(written(50, 2));

    // Manual shutdown and cancel, then one that reaches zero.
    ASSERT_EQ(agent().manualDevShutdown(handle, UnitId), 1);
    ASSERT_TRUE(written(37));
    EXPECT_EQ(countdown().cause(), Manual);
    nextSecond();
    ASSERT_EQ(agent().cancelDevShutdown(handle, UnitId), 1);
    ASSERT_TRUE(written(50, 3));
    enableShutdown([](DeviceShutCfg &s) { s.devStandByKeep = 1; });
    commands();
    nextSecond();
    ASSERT_EQ(agent().manualDevShutdown(handle, UnitId), 1);
    ASSERT_TRUE(written(37, 2));
    nextSecond(); // the countdown of a second ends in the next one
    ASSERT_TRUE(written(37, 3)); // asked for, then at zero
    EXPECT_EQ(calls({ "shutdown" }),
              std::vector<std::string> { "shutdown(#1, 00AABB0105, 120, true, 1)" });

    // Disconnected: no event of its own, the row keeps the time it was last seen.
    fake->removeDevice(UnitId);
    ASSERT_TRUE(waitFor([&] { return !device().flags.connected; }));
    EXPECT_GT(device().last, 0);
    ASSERT_TRUE(ticks(2));
    EXPECT_EQ(count(11), 4);
    nextSecond();
    fake->setDevice(listed);
    ASSERT_TRUE(written(31, 2));

    stopAndCheckTheFileHoldsWhatWasShown();
    EXPECT_EQ(sql("SELECT enabled, devStandByKeep FROM SHUTCFG WHERE id = '00AABB0105'"), "1|1");
}

TEST_F(MonitoringTest, CommandsThatWouldDoNothingFail)
{
    startWithUnit(listed);
    // Shutdown settings off: the manual shutdown has nothing to act with; the agent says why.
    EXPECT_EQ(agent().manualDevShutdown(handle, UnitId), -205);
    EXPECT_EQ(lastError(), std::string("Shutdown of device id <") + UnitId + "> is disabled.");
    // A battery test of no known kind is a wrong request, whatever the unit's state.
    EXPECT_EQ(agent().manualDevDischarge(handle, UnitId, 4), -202);
    EXPECT_EQ(lastError(),
              "Invalid battery test <4>: 1 starts a full test, 2 a short one, 3 cancels the test.");
    EXPECT_TRUE(calls({ "dischargeFullBattery" }).empty());
    enableShutdown();
    EXPECT_EQ(agent().cancelDevShutdown(handle, UnitId), 1); // nothing to cancel: fine
    const std::vector<std::pair<const char *, std::function<void(Device &)>>> states = {
        { "in stand-by",
          [](Device &d) {
              d.flags.opStandBy = true;
          } },
        { "starting up",
          [](Device &d) {
              d.flags.opStartup = true;
          } },
    };
    for (const auto &state : states) {
        SCOPED_TRACE(state.first);
        listed = unit();
        change(state.second);
        ASSERT_TRUE(waitFor([&] {
            const Device now = device();
            return now.flags.opStandBy == listed.flags.opStandBy
                && now.flags.opStartup == listed.flags.opStartup;
        }));
        commands();
        EXPECT_EQ(agent().manualDevShutdown(handle, UnitId), -205);
        EXPECT_EQ(lastError(), std::string("Device id <") + UnitId + "> is " + state.first + ".");
        EXPECT_EQ(agent().changeColorDevice(handle, UnitId, 1, 2, 3, false), -205);
        EXPECT_EQ(agent().manualDevDischarge(handle, UnitId, 1), -205);
        EXPECT_TRUE(calls({ "changeColor", "dischargeFullBattery" }).empty());
    }
    // A schedule is taken in stand-by, where its switch-on acts, not while starting up.
    DeviceSchedule schedule;
    schedule.utcOff = 1;
    EXPECT_EQ(agent().updDevSchedule(handle, UnitId, &schedule), -205);
    listed = unit();
    change([](Device &d) { d.flags.opStandBy = true; });
    ASSERT_TRUE(waitFor([&] { return !device().flags.opStartup && device().flags.opStandBy; }));
    EXPECT_EQ(agent().updDevSchedule(handle, UnitId, &schedule), 1);
    fake->removeDevice(UnitId);
    ASSERT_TRUE(waitFor([&] { return !device().flags.connected; }));
    EXPECT_EQ(agent().updDevSchedule(handle, UnitId, &schedule), -205);
    EXPECT_EQ(agent().manualDevShutdown(handle, UnitId), -205);
}

TEST_F(MonitoringTest, AFailingRequestDoesNotBlockTheOnesBehindIt)
{
    startWithUnit(listed);
    enableShutdown([](DeviceShutCfg &s) { s.counterManual = 60; });
    ASSERT_EQ(agent().manualDevShutdown(handle, UnitId), 1);
    ASSERT_TRUE(written(37));
    // The password cannot be protected: its key file cannot be made.
    QDir().mkpath(QString::fromStdString(registryDir() + "telvo.key"));
    DeviceMailCfg mail;
    mail.password = "secret";
    mail.server = "smtp.example";
    // Not stored, so not answered as stored: kept, and written once the key file can be had.
    ASSERT_EQ(agent().updDevMailConfig(handle, UnitId, &mail), qel::ErrorCode::IO);
    ASSERT_EQ(agent().cancelDevShutdown(handle, UnitId), 1);
    ASSERT_TRUE(written(50));
    EXPECT_FALSE(countdown().active);
    // Requests of every kind are still served, two of a kind for two devices too.
    DeviceEventApp events;
    events.idEvent1 = 37;
    DeviceDialCfg dialer;
    dialer.phone1 = "5550100";
    KesConfig general;
    general.style = 7;
    general.id = 9; // the settings are row 1 whatever the record says
    NotifyConfig notify;
    notify.valPercent = 25;
    ASSERT_EQ(agent().updDevEventApp(handle, UnitId, &events), 1);
    ASSERT_EQ(agent().updDevDialerConfig(handle, UnitId, &dialer), 1);
    ASSERT_EQ(agent().updKestravonConfig(handle, &general), 1);
    ASSERT_EQ(agent().updNotifyConfig(handle, &notify), 1);
    ASSERT_EQ(agent().changeUserDevice(handle, UnitId, "Rack 2", "Servers"), 1);
    ASSERT_EQ(agent().changeColorDevice(handle, UnitId, 10, 20, 30, false), 1);
    ASSERT_TRUE(written(41));
    ASSERT_TRUE(waitFor([&] {
        return sql("SELECT userName FROM DEVICELIST") == "Rack 2"
            && sql("SELECT listStyle FROM KESCFG WHERE id = 1") == "7"
            && sql("SELECT valPercent FROM NOTIFYCFG WHERE id = 1") == "25"
            && sql("SELECT phone1 FROM DIALCFG") == "5550100"
            && sql("SELECT idEvent1 FROM EVENTAPP") == "37";
    }));
    EXPECT_EQ(sql("SELECT count(*) FROM KESCFG"), "1");
    EXPECT_EQ(sql("SELECT count(*) FROM MAILCFG"), "0"); // still waiting for its key file
    EXPECT_EQ(device().userName, "Rack 2");
    ASSERT_EQ(agent().clearEventsDevice(handle, UnitId), 1);
    ASSERT_TRUE(waitFor([&] { return sql("SELECT count(*) FROM EVENTAPP") == "0"; }));
    // Power look: programmed in the unit, its countdown started by the tick; at zero no
    // shutdown command, only its event.
    ASSERT_EQ(agent().deviceProgPowerLook(handle, UnitId, 1, 0, 30L), 1);
    ASSERT_TRUE(ticks(2));
    EXPECT_FALSE(countdown().active); // no restart asked for: no countdown
    ASSERT_EQ(agent().deviceProgPowerLook(handle, UnitId, 1, 1, 30L), 1);
    ASSERT_TRUE(written(42, 2));
    const std::vector<std::string> made = commands();
    EXPECT_TRUE(only(made, { "shutdown" }).empty());
    EXPECT_EQ(only(made, { "changeColor", "discoveryStatus", "progPowerLook" }),
              (std::vector<std::string> { "discoveryStatus(#1, 1)", "discoveryStatus(#1, 1)",
                                          "changeColor(#1, 00AABB0105, 10, 20, 30, false)",
                                          "progPowerLook(#1, 00AABB0105, 1, 30L)",
                                          "progPowerLook(#1, 00AABB0105, 1, 30L)" }));
}

TEST_F(MonitoringTest, DeleteWaitsForTheUnitToGoThenTakesItAndItsRowsAtOnce)
{
    startWithUnit(listed);
    enableShutdown();
    ASSERT_TRUE(waitFor([&] {
        return sql("SELECT count(*) FROM DEVICELIST") == "1"
            && sql("SELECT count(*) FROM SHUTCFG") == "1";
    }));
    ASSERT_EQ(agent().deleteDevice(handle, UnitId), 1); // connected: nothing
    fake->removeDevice(UnitId);
    ASSERT_TRUE(waitFor([&] { return !device().flags.connected; }));
    ASSERT_EQ(agent().deleteDevice(handle, UnitId), 1);
    EXPECT_EQ(deviceCount(), 0);
    Device gone;
    EXPECT_EQ(agent().getDevice(handle, UnitId, &gone), -1); // as for any id it does not list
    // Its rows go with it, from every table.
    const std::string rows = "SELECT (SELECT count(*) FROM DEVICELIST) || (SELECT count(*) FROM "
                             "SHUTCFG) || (SELECT count(*) FROM EVENTLOG) || (SELECT count(*) "
                             "FROM HISTLOGHOUR) || (SELECT count(*) FROM HISTLOGDAY)";
    ASSERT_TRUE(waitFor([&] { return sql(rows) == "00000"; })) << sql(rows);
    ASSERT_EQ(stop(), 1);
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(deviceCount(), 0);
    // Seen again, it is a new unit with the default settings.
    fake->setDevice(listed);
    ASSERT_TRUE(waitFor([&] { return deviceCount() == 1; }));
    DeviceShutCfg shut;
    ASSERT_EQ(agent().devShutdownConfig(handle, UnitId, &shut), 1);
    EXPECT_EQ(shut.enabled, 0);
}

TEST_F(MonitoringTest, BatteryTestOfModeTwoIsCancelledOnTheFourthTick)
{
    startWithUnit(listed);
    commands();
    ASSERT_EQ(agent().manualDevDischarge(handle, UnitId, 2), 1);
    const int requested = fake->pollCount();
    std::vector<std::string> seen;
    ASSERT_TRUE(waitFor([&] {
        const std::vector<std::string> more = calls({ "dischargeFullBattery" });
        seen.insert(seen.end(), more.begin(), more.end());
        return seen.size() >= 2;
    }));
    EXPECT_GE(fake->pollCount() - requested, 3);
    EXPECT_EQ(seen,
              (std::vector<std::string> { "dischargeFullBattery(#1, 00AABB0105, 2)",
                                          "dischargeFullBattery(#1, 00AABB0105, 3)" }));
}

TEST_F(MonitoringTest, HistoriesAreSampledAndPurged)
{
    // Rows of two hours ago are past the hour the settings keep.
    writeTelvoConfig({ { "hist.hours", "1" } });
    startWithUnit(listed);
    ASSERT_EQ(stop(), 1);
    const long long old = qel::DateTime::now() / 1000 - 7200;
    sql("INSERT INTO HISTLOGHOUR (id, dt, event) VALUES ('00AABB0105', " + std::to_string(old)
        + ", -1), ('00AABB0105', " + std::to_string(old + 4000) + ", -1)");
    ASSERT_EQ(start(), 1);
    // The copy starts with the row it keeps; the old one is gone from it and from the table.
    LogEntryList rows;
    ASSERT_EQ(agent().deviceLogHour(handle, UnitId, &rows), 1);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().dateTime, (old + 4000) * 1000);
    ASSERT_TRUE(ticks(9)); // past the first daily sample
    ASSERT_EQ(stop(), 1);
    EXPECT_EQ(sql("SELECT count(*) FROM HISTLOGHOUR WHERE dt = " + std::to_string(old)), "0");
    EXPECT_EQ(sql("SELECT count(*) FROM HISTLOGHOUR WHERE dt = " + std::to_string(old + 4000)),
              "1");
    EXPECT_GE(std::stoi(sql("SELECT count(*) FROM HISTLOGDAY")), 2);
    EXPECT_GE(std::stoi(sql("SELECT count(*) FROM HISTLOGMONTH")), 1);
    // The samples carry the unit's readings.
    EXPECT_EQ(
        sql("SELECT DISTINCT var_vInput FROM HISTLOGHOUR WHERE dt > " + std::to_string(old + 4000)),
        "220.0");
}

TEST_F(MonitoringTest, ExpiredRowsAreNeverReadAndLeaveTheFileInBatches)
{
    // With an hour kept, expired rows stay up to 6 minutes (120 ticks) before they are deleted.
    writeTelvoConfig({ { "hist.hours", "1" } });
    startWithUnit(listed);
    ASSERT_EQ(stop(), 1);
    const long long old = qel::DateTime::now() / 1000 - 7200;
    const auto insert = [&](long long dt) {
        const std::string row = "('00AABB0105', " + std::to_string(dt) + ", -1)";
        sql("PRAGMA busy_timeout = 30000; INSERT INTO HISTLOGHOUR (id, dt, event) VALUES " + row);
    };
    const auto kept = [&](long long dt) {
        return sql("SELECT count(*) FROM HISTLOGHOUR WHERE dt = " + std::to_string(dt)) == "1";
    };
    insert(old);
    ASSERT_EQ(start(), 1);
    // The first tick's purge, committed with its batch.
    ASSERT_TRUE(waitFor([&] { return !kept(old); }, 60000));
    insert(old + 1);
    ASSERT_TRUE(ticks(25)); // a batch committed since
    EXPECT_TRUE(kept(old + 1));
    LogEntryList rows;
    ASSERT_EQ(agent().deviceLogHour(handle, UnitId, &rows), 1);
    ASSERT_FALSE(rows.empty());
    EXPECT_GT(rows.front().dateTime, (old + 1) * 1000);
    ASSERT_TRUE(waitFor([&] { return !kept(old + 1); }, 120000));
}

namespace {

// The local date and time of now, as the schedules read it.
std::tm localNow()
{
    const std::time_t t = static_cast<std::time_t>(qel::DateTime::now() / 1000);
    std::tm local {};
    ::localtime_r(&t, &local);
    return local;
}

// Waits, when needed, until at least 15 s of the current minute are left.
void roomInThisMinute()
{
    waitFor([] { return localNow().tm_sec < 45; }, 20000);
}

} // namespace

TEST_F(MonitoringTest, AOneOffScheduleStopsTheUnitAndProgramsItsWakeUp)
{
    startWithUnit(listed);
    enableShutdown();
    roomInThisMinute();
    const std::tm now = localNow();
    const long long nowSec = qel::DateTime::now() / 1000;
    DeviceSchedule schedule;
    schedule.specific = true;
    schedule.year = now.tm_year + 1900;
    schedule.month = now.tm_mon + 1;
    schedule.day = now.tm_mday;
    schedule.hourOff = now.tm_hour;
    schedule.minOff = now.tm_min;
    schedule.utcOff = static_cast<std::uint32_t>(nowSec);
    schedule.hourOn = (now.tm_hour + 2) % 24;
    schedule.minOn = now.tm_min;
    schedule.utcOn = static_cast<std::uint32_t>(nowSec + 7200);
    commands();
    ASSERT_EQ(agent().updDevSchedule(handle, UnitId, &schedule), 1);
    // The switch-off minute starts the scheduled countdown; at zero the unit is told when to
    // switch on again, then to shut down.
    ASSERT_TRUE(written(40));
    const std::vector<std::string> made = calls({ "progNightOff", "progWakeUp", "shutdown" });
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0], "progNightOff(#1, 00AABB0105, 5L)");
    long long delay = 0;
    ASSERT_EQ(std::sscanf(made[1].c_str(), "progWakeUp(#1, 00AABB0105, %lldL, false)", &delay), 1)
        << made[1];
    EXPECT_GT(delay, 7190);
    EXPECT_LE(delay, 7200);
    EXPECT_EQ(made[2], "shutdown(#1, 00AABB0105, 120, true, 0)");
    // Done: the row says so, and a restart within the minute does not act again.
    DeviceSchedule stored;
    ASSERT_EQ(agent().devSchedule(handle, UnitId, &stored), 1);
    EXPECT_EQ(stored.status, 2u);
    ASSERT_EQ(stop(), 1);
    EXPECT_EQ(sql("SELECT status FROM SCHEDULE WHERE id = '00AABB0105'"), "2");
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(ticks(4));
    EXPECT_TRUE(calls({ "progNightOff", "shutdown" }).empty());
}

TEST_F(MonitoringTest, ARecurringScheduleActsOncePerDayEvenAcrossARestartAndItsOwnNightOff)
{
    startWithUnit(listed);
    enableShutdown();
    roomInThisMinute();
    const std::tm now = localNow();
    DeviceSchedule schedule;
    schedule.specific = false;
    schedule.allWeekDay = 1u << now.tm_wday;
    schedule.allMonth = 1u << now.tm_mon;
    schedule.hourOff = now.tm_hour;
    schedule.minOff = now.tm_min;
    schedule.hourOn = 7;
    schedule.minOn = 0;
    schedule.utcOff = 2;
    schedule.utcOn = 1; // before utcOff: the rule gives the wake-up
    commands();
    ASSERT_EQ(agent().updDevSchedule(handle, UnitId, &schedule), 1);
    ASSERT_TRUE(written(40));
    // The unit shows the night-off the agent programmed: that is no new stop.
    change([](Device &d) { d.vars.nightoffTimer = 5; });
    ASSERT_TRUE(ticks(4));
    const std::vector<std::string> made = calls({ "progNightOff", "shutdown" });
    EXPECT_EQ(made,
              (std::vector<std::string> { "progNightOff(#1, 00AABB0105, 5L)",
                                          "shutdown(#1, 00AABB0105, 120, true, 0)" }));
    ASSERT_EQ(stop(), 1);
    EXPECT_EQ(sql("SELECT activeDay FROM SCHEDULE WHERE id = '00AABB0105'"),
              std::to_string(now.tm_mday));
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(ticks(4));
    EXPECT_TRUE(calls({ "progNightOff", "shutdown" }).empty());
    EXPECT_EQ(count(40), 1);
}

TEST_F(MonitoringTest, ARecurringWakeUpCountsTheHourLostToSummerTime)
{
    // A zone of the test's own, near noon now, whose summer time begins tomorrow at 02:00.
    const long long nowSec = qel::DateTime::now() / 1000;
    std::tm utc {};
    const std::time_t t = static_cast<std::time_t>(nowSec);
    ::gmtime_r(&t, &utc);
    const int east = 12 - utc.tm_hour;
    const long long tomorrowStart = ((nowSec + east * 3600) / 86400 + 1) * 86400 - east * 3600;
    std::tm tomorrow {};
    const std::time_t dayAfter = static_cast<std::time_t>(nowSec + east * 3600 + 86400);
    ::gmtime_r(&dayAfter, &tomorrow);
    const std::string zone = "KST" + std::to_string(-east) + "KDT,"
        + std::to_string(tomorrow.tm_yday) + "/2," + std::to_string((tomorrow.tm_yday + 100) % 365)
        + "/2";
    setZone(zone.c_str());
    startWithUnit(listed);
    enableShutdown();
    roomInThisMinute();
    const std::tm now = localNow();
    ASSERT_EQ(now.tm_isdst, 0) << zone;
    DeviceSchedule schedule;
    schedule.specific = false;
    schedule.allWeekDay = (1u << now.tm_wday) | (1u << tomorrow.tm_wday);
    schedule.allMonth = (1u << now.tm_mon) | (1u << tomorrow.tm_mon);
    schedule.hourOff = now.tm_hour;
    schedule.minOff = now.tm_min;
    schedule.hourOn = 8;
    schedule.minOn = 0;
    schedule.utcOff = 2;
    schedule.utcOn = 1;
    commands();
    const long long asked = qel::DateTime::now() / 1000;
    ASSERT_EQ(agent().updDevSchedule(handle, UnitId, &schedule), 1);
    ASSERT_TRUE(written(40));
    const long long seen = qel::DateTime::now() / 1000;
    // Tomorrow's 08:00 is summer time: 07:00 of the standard offset.
    const long long wakeUp = tomorrowStart + 7 * 3600;
    const std::vector<std::string> made = calls({ "progWakeUp" });
    ASSERT_EQ(made.size(), 1u);
    long long delay = 0;
    ASSERT_EQ(std::sscanf(made[0].c_str(), "progWakeUp(#1, 00AABB0105, %lldL, false)", &delay), 1)
        << made[0];
    EXPECT_LE(delay, wakeUp - asked) << zone;
    EXPECT_GE(delay, wakeUp - seen) << zone;
    ASSERT_EQ(stop(), 1);
}

// A test mail's outcome comes from the mail service with the settings it tested, which may be
// older than ones posted meanwhile: its report changes the outcome alone. A post of settings
// keeps the last outcome, whatever outcome it carries.
TEST_F(MonitoringTest, ATestMailReportChangesTheOutcomeAlone)
{
    startWithUnit(listed);
    DeviceMailCfg tested;
    tested.server = "old.example";
    tested.to = { "a@example.com" };
    DeviceMailCfg current = tested;
    current.server = "smtp.example";
    ASSERT_EQ(agent().updDevMailConfig(handle, UnitId, &current), 1);

    const struct
    {
        const char *post;
        std::function<void(DeviceMailCfg &)> edit;
        const char *result, *text, *server; // stored after it
    } steps[] = {
        { "a report on older settings",
          [&](DeviceMailCfg &m) {
              m = tested;
              m.testReport = true;
              m.testResult = "refused";
              m.testTime = 1765000000;
              m.testText = "554 5.6.0 Rejected";
          },
          "refused", "554 5.6.0 Rejected", "smtp.example" },
        { "settings without an outcome",
          [&](DeviceMailCfg &m) {
              m = current;
              m.server = "smtp2.example";
          },
          "refused", "554 5.6.0 Rejected", "smtp2.example" },
        { "settings read back with another outcome",
          [&](DeviceMailCfg &m) {
              m = current;
              m.server = "smtp3.example";
              m.testResult = "sent";
              m.testText = "";
          },
          "refused", "554 5.6.0 Rejected", "smtp3.example" },
        { "the next report",
          [&](DeviceMailCfg &m) {
              m = current;
              m.testReport = true;
              m.testResult = "sent";
              m.testTime = 1765000100;
          },
          "sent", "", "smtp3.example" },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.post);
        DeviceMailCfg posted;
        step.edit(posted);
        ASSERT_EQ(agent().updDevMailConfig(handle, UnitId, &posted), 1);
        DeviceMailCfg read;
        ASSERT_EQ(agent().devMailConfig(handle, UnitId, &read), 1);
        // The caller's record ends as the one stored, and carries no report mark.
        for (const DeviceMailCfg *m : { &posted, &read }) {
            EXPECT_EQ(m->testResult, step.result);
            EXPECT_EQ(m->testText, step.text);
            EXPECT_EQ(m->server, step.server);
            EXPECT_FALSE(m->testReport);
        }
        const std::string row = std::string(step.server) + "|" + step.result + "|" + step.text;
        EXPECT_TRUE(waitFor([&] {
            return sql("SELECT server, testresult, testtext FROM MAILCFG WHERE id = '"
                       + std::string(UnitId) + "'")
                == row;
        })) << sql("SELECT * FROM MAILCFG");
    }
    ASSERT_EQ(stop(), 1);
}

// The mail password belongs to the login it was given for: a post without one keeps it for the
// same server, port, security and user, and drops it for any other, also in the database.
TEST_F(MonitoringTest, AStoredMailPasswordGoesWithItsLoginOnly)
{
    startWithUnit(listed);
    DeviceMailCfg first;
    first.server = "smtp.example";
    first.port = 587;
    first.secure = 1;
    first.auth = 1;
    first.username = "ups";
    const struct
    {
        const char *change;
        std::function<void(DeviceMailCfg &)> edit;
        const char *kept; // the password stored after a post without one
    } cases[] = {
        { "nothing but the recipients", [](DeviceMailCfg &m) { m.to = { "b@example.com" }; },
          "s3cret" },
        { "the sender and the test flag",
          [](DeviceMailCfg &m) {
              m.from = "other@example.com";
              m.test = 1;
          },
          "s3cret" },
        { "the server", [](DeviceMailCfg &m) { m.server = "smtp.example.net"; }, "" },
        { "the port", [](DeviceMailCfg &m) { m.port = 25; }, "" },
        { "the security", [](DeviceMailCfg &m) { m.secure = 0; }, "" },
        { "the user", [](DeviceMailCfg &m) { m.username = "admin"; }, "" },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.change);
        DeviceMailCfg given = first;
        given.password = "s3cret";
        ASSERT_EQ(agent().updDevMailConfig(handle, UnitId, &given), 1);
        DeviceMailCfg posted = first;
        test.edit(posted);
        ASSERT_EQ(agent().updDevMailConfig(handle, UnitId, &posted), 1);
        // The caller learns what was kept, and so does the next read.
        EXPECT_EQ(posted.password, test.kept);
        DeviceMailCfg read;
        ASSERT_EQ(agent().devMailConfig(handle, UnitId, &read), 1);
        EXPECT_EQ(read.password, test.kept);
        EXPECT_EQ(read.server, posted.server);
        const std::string column = test.kept[0] ? "1" : "0";
        EXPECT_TRUE(waitFor([&] {
            return sql("SELECT password <> '' FROM MAILCFG WHERE id = '" + std::string(UnitId)
                       + "' AND server = '" + posted.server + "'")
                == column;
        })) << sql("SELECT * FROM MAILCFG");
    }
    // A new password with the new login is taken as given.
    DeviceMailCfg moved = first;
    moved.server = "smtp.example.net";
    moved.password = "n3w";
    ASSERT_EQ(agent().updDevMailConfig(handle, UnitId, &moved), 1);
    DeviceMailCfg read;
    ASSERT_EQ(agent().devMailConfig(handle, UnitId, &read), 1);
    EXPECT_EQ(read.password, "n3w");
}
