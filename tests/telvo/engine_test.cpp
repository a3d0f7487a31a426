// The engine's own pieces, linked in: the calendar of the scheduled stops in a zone with
// daylight saving, the in-memory log copies, the request queue.

#include "logwindow.h"
#include "schedulecalendar.h"
#include "telvorequests.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace kestravon;

namespace {

// Lisbon: daylight saving from the last Sunday of March, 01:00 UTC, to the last Sunday of
// October.
class LisbonTime : public testing::Test
{
protected:
    void SetUp() override
    {
        const char *old = std::getenv("TZ");
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        ::setenv("TZ", "Europe/Lisbon", 1);
        ::tzset();
    }
    void TearDown() override
    {
        if (m_hadOld)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_old;
    bool m_hadOld = false;
};

// Seconds since the epoch of a local time in the zone.
long long local(int year, int month, int day, int hour, int minute)
{
    std::tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&t));
}

DeviceSchedule recurring(unsigned int weekDays, unsigned int months, unsigned int hourOn,
                         unsigned int minOn)
{
    DeviceSchedule schedule;
    schedule.specific = false;
    schedule.allWeekDay = weekDays;
    schedule.allMonth = months;
    schedule.hourOn = hourOn;
    schedule.minOn = minOn;
    schedule.utcOff = 2; // utcOn before utcOff: the rule gives the switch-on
    schedule.utcOn = 1;
    return schedule;
}

} // namespace

TEST(ScheduleCalendar, WeekdaysOfDates)
{
    struct Case
    {
        int day, month, year, weekday;
    };
    const Case cases[] = {
        { 1, 1, 2024, 1 }, { 29, 2, 2024, 4 }, { 1, 3, 2024, 5 },  { 31, 12, 1999, 5 },
        { 1, 3, 2100, 1 }, { 1, 1, 1600, 6 },  { 31, 3, 2024, 0 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScheduleCalendar::weekDayOf(c.day, c.month, c.year), c.weekday)
            << c.day << "/" << c.month << "/" << c.year;
    // March 2024 begins on a Friday: its first Sunday is in the second row.
    EXPECT_EQ(ScheduleCalendar::weekOfMonth(1, 2, 2024), 1);
    EXPECT_EQ(ScheduleCalendar::weekOfMonth(2, 2, 2024), 1);
    EXPECT_EQ(ScheduleCalendar::weekOfMonth(3, 2, 2024), 2);
    EXPECT_EQ(ScheduleCalendar::weekOfMonth(31, 2, 2024), 6);
}

TEST_F(LisbonTime, NthWeekdayTakesDaylightSavingFromTheZoneAndStaysInItsMonth)
{
    // The sixth row of March 2024 holds only Sunday the 31st, the day the clocks go forward.
    EXPECT_EQ(ScheduleCalendar::nthWeekDayTime(2024, 2, 0, 6, 8, 0), local(2024, 3, 31, 8, 0));
    EXPECT_EQ(local(2024, 3, 31, 8, 0), 1711868400); // 07:00 UTC: summer time
    // A Monday of that row does not exist: the month's last Monday, not a day of April.
    EXPECT_EQ(ScheduleCalendar::nthWeekDayTime(2024, 2, 1, 6, 8, 0), local(2024, 3, 25, 8, 0));
    // Summer and winter dates each in their own offset.
    EXPECT_EQ(ScheduleCalendar::nthWeekDayTime(2024, 6, 0, 3, 8, 0), 1720940400); // 14 July
    EXPECT_EQ(ScheduleCalendar::nthWeekDayTime(2024, 0, 1, 1, 8, 0), local(2024, 1, 1, 8, 0));
    EXPECT_EQ(local(2024, 1, 1, 8, 0) % 86400, 8 * 3600);
}

TEST_F(LisbonTime, RecurringWakeUpDelays)
{
    const unsigned int everyMonth = 0xFFF;
    struct Case
    {
        const char *name;
        DeviceSchedule schedule;
        long long now;
        long long delay;
    };
    const Case cases[] = {
        // Friday night to Sunday morning across the change to summer time: 33 hours, not 34.
        { "AcrossDaylightSaving", recurring(1u << 0, everyMonth, 8, 0), local(2024, 3, 29, 22, 0),
          118800 },
        // Tuesday 30 January to Thursday 1 February.
        { "AcrossTheMonthEnd", recurring(1u << 4, everyMonth, 8, 0), local(2024, 1, 30, 23, 0),
          118800 },
        // Monday 30 December to Monday 6 January: the same weekday a week later, next year.
        { "NoWeekdayIsTheSameDayAWeekLater", recurring(0, everyMonth, 8, 0),
          local(2024, 12, 30, 12, 0), 590400 },
        // Thursday 29 December 2022 to Monday 2 January 2023: 2022 began on a Saturday, 2023
        // on a Sunday, so the row of the 2nd is read in the calendar of 2023.
        { "IntoAYearThatBeginsOnAnotherWeekday", recurring(1u << 1, everyMonth, 8, 0),
          local(2022, 12, 29, 22, 0), local(2023, 1, 2, 8, 0) - local(2022, 12, 29, 22, 0) },
        // Back from summer time: Friday to Sunday 27 October is 35 hours.
        { "AcrossTheEndOfSummerTime", recurring(1u << 0, everyMonth, 8, 0),
          local(2024, 10, 25, 22, 0), 126000 },
        // Only the current month: the search stops there.
        { "OnlyThisMonth", recurring(1u << 4, 1u << 0, 8, 0), local(2024, 1, 2, 12, 0),
          local(2024, 1, 4, 8, 0) - local(2024, 1, 2, 12, 0) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScheduleCalendar::wakeUpDelay(c.schedule, c.now), c.delay);
    }
}

TEST_F(LisbonTime, WakeUpDelayIsNeverZeroOrNegative)
{
    const long long now = local(2024, 5, 10, 21, 30);
    DeviceSchedule once;
    once.specific = true;
    once.hourOn = 7;
    once.minOn = 15;
    once.utcOn = static_cast<std::uint32_t>(now + 3600);
    once.utcOff = static_cast<std::uint32_t>(now - 60);
    EXPECT_EQ(ScheduleCalendar::wakeUpDelay(once, now), 3600);
    // A switch-on time that has passed: the next 07:15.
    once.utcOn = static_cast<std::uint32_t>(now - 600);
    EXPECT_EQ(ScheduleCalendar::wakeUpDelay(once, now), local(2024, 5, 11, 7, 15) - now);
    once.utcOn = static_cast<std::uint32_t>(now);
    EXPECT_GT(ScheduleCalendar::wakeUpDelay(once, now), 0);
    // Later today when the time of day is still to come.
    EXPECT_EQ(ScheduleCalendar::nextTimeOfDay(now, 22, 0), now + 1800);
    EXPECT_EQ(ScheduleCalendar::nextTimeOfDay(now, 21, 30), local(2024, 5, 11, 21, 30));
}

TEST(LogWindow, KeepsRowsAsTheTableWouldGiveThemBack)
{
    LogWindow window;
    LogEntry row;
    row.id = "00AABB0105";
    row.event = 30;
    row.dateTime = 5000777;
    row.vars.lineSense = 3;
    row.vars.tPowerLo = 9;
    row.flags.inShutdown = true;
    row.flags.connected = true;
    window.add(row);
    row.event = 12; // the same second, a lower code: before it
    window.add(row);
    row.dateTime = 4000000;
    row.event = 1;
    window.add(row);
    const std::vector<LogEntry> rows = window.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].dateTime, 4000000);
    EXPECT_EQ(rows[1].event, 12);
    EXPECT_EQ(rows[2].event, 30);
    EXPECT_EQ(rows[2].dateTime, 5000000);
    EXPECT_EQ(rows[2].vars.lineSense, DeviceVars().lineSense);
    EXPECT_EQ(rows[2].vars.tPowerLo, 0);
    EXPECT_FALSE(rows[2].flags.inShutdown);
    EXPECT_TRUE(rows[2].flags.connected);
    // Expiry compares whole seconds, like the table's delete.
    window.dropUpTo(4000999);
    EXPECT_EQ(window.size(), 2u);
    window.dropUpTo(5000000);
    EXPECT_EQ(window.size(), 0u);
}

// A reader takes the copy under the engine lock and reads the table after it: a row committed
// meanwhile, not yet taken from its copy, is in both and comes once.
TEST(LogWindow, MergesItsRowsIntoAPageOfTheTableOnce)
{
    const auto entry = [](long long ms, int event) {
        LogEntry row;
        row.id = "00AABB0105";
        row.dateTime = ms;
        row.event = event;
        row.vars.vInput = 100;
        return row;
    };
    LogWindow window;
    for (const LogEntry &row : { entry(2000, 5), entry(3000, 1), entry(3000, 7), entry(9000, 2) })
        window.add(row);
    std::vector<LogEntry> read { entry(1000, 4), entry(3000, 1), entry(5000, 3) };
    read[1].vars.vInput = 200; // the table's, not the copy's
    const auto keys = [](const std::vector<LogEntry> &rows) {
        std::string text;
        for (const LogEntry &row : rows)
            text += std::to_string(row.dateTime / 1000) + ":" + std::to_string(row.event) + " ";
        return text;
    };
    LogPage page;
    page.toMs = 8000;
    std::vector<LogEntry> rows = LogWindow::merged(read, window.rows(), page);
    EXPECT_EQ(keys(rows), "1:4 2:5 3:1 3:7 5:3 ");
    EXPECT_EQ(rows[2].vars.vInput, 200);
    // After a row, and cut at the page's count.
    page.after = true;
    page.afterMs = 2500; // the row 2:5, in whole seconds
    page.afterEvent = 5;
    page.count = 2;
    rows = LogWindow::merged({ entry(3000, 1), entry(5000, 3) }, window.rows(), page);
    EXPECT_EQ(keys(rows), "3:1 3:7 ");
}

TEST(TelvoRequests, EachKindKeepsEveryDeviceAndKindsComeInOrder)
{
    TelvoRequests requests;
    requests.add(TelvoRequests::Cancel, "00AABB0102");
    requests.add(TelvoRequests::Mail, "00AABB0102");
    requests.add(TelvoRequests::Color, "00AABB0102");
    requests.add(TelvoRequests::Mail, "00AABB0101");
    requests.add(TelvoRequests::Mail, "00AABB0101"); // once is enough
    requests.add(TelvoRequests::KesConfig);
    requests.add(TelvoRequests::Manual, "00AABB0101");
    requests.add(TelvoRequests::Cancel, "00AABB0102");
    requests.add(TelvoRequests::Delete, "00AABB0103");
    requests.add(TelvoRequests::ClearEvents, "00AABB0101");
    requests.add(TelvoRequests::User, "00AABB0101");
    EXPECT_TRUE(requests.isPending(TelvoRequests::Cancel, "00AABB0102"));
    TelvoRequests::Kind kind;
    std::string id;
    using Served = std::vector<std::pair<int, std::string>>;
    // The commands apart, in the order they came.
    Served commands;
    while (requests.takeCommand(&kind, &id))
        commands.emplace_back(kind, id);
    EXPECT_EQ(commands,
              (Served { { TelvoRequests::Cancel, "00AABB0102" },
                        { TelvoRequests::Manual, "00AABB0101" } }));
    EXPECT_FALSE(requests.isPending(TelvoRequests::Cancel, "00AABB0102"));
    Served served;
    while (requests.take(&kind, &id))
        served.emplace_back(kind, id);
    EXPECT_EQ(served,
              (Served { { TelvoRequests::Color, "00AABB0102" },
                        { TelvoRequests::ClearEvents, "00AABB0101" },
                        { TelvoRequests::Delete, "00AABB0103" } }));
    // The stores stay until they are written as they last changed.
    Served stores;
    for (const TelvoRequests::Store &store : requests.stores())
        stores.emplace_back(store.kind, store.id);
    EXPECT_EQ(stores,
              (Served { { TelvoRequests::Mail, "00AABB0101" },
                        { TelvoRequests::Mail, "00AABB0102" },
                        { TelvoRequests::KesConfig, "" },
                        { TelvoRequests::User, "00AABB0101" } }));
    const std::vector<TelvoRequests::Store> written = requests.stores();
    requests.add(TelvoRequests::Mail, "00AABB0101"); // changed while it was written
    for (const TelvoRequests::Store &store : written)
        requests.stored(store);
    ASSERT_EQ(requests.stores().size(), 1u);
    EXPECT_EQ(requests.stores().front().id, "00AABB0101");
    requests.forget("00AABB0101");
    EXPECT_TRUE(requests.stores().empty());
}
