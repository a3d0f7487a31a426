/*
 * Exercises LogDAO on the table HISTLOGHOUR, with times given in milliseconds and kept as whole
 * seconds. The fixture makes sure the table exists before each test. The tests then write through
 * its log object and read back through the same object, or through outside(), which takes plain
 * SQL and so shows what was really stored. Rows read back are mostly compared as the short text
 * that times() builds.
 */
#include "storagetest.h"

#include "telvo/storage/logdao.h"

#include "qel/datetime.h"

using namespace kestravon;
using namespace storagetest;

namespace {

// The time is in milliseconds. Variables, flags and failures keep their defaults.
LogEntry entry(const char *id, long long ms, int event)
{
    LogEntry e;
    e.id = id;
    e.dateTime = ms;
    e.event = event;
    return e;
}

// "dt:event" of each entry, in order.
std::string times(const std::vector<LogEntry> &entries)
{
    // Dividing by 1000 hides leftover milliseconds, so 2000 and 2999 both print as second 2. Tests
    // that care about the cut look at dateTime itself.
    std::string text;
    for (const LogEntry &e : entries)
        text += (text.empty() ? "" : " ") + std::to_string(e.dateTime / 1000) + ":"
            + std::to_string(e.event);
    return text;
}

} // namespace

class LogTablesTest : public DatabaseTest
{
protected:
    void SetUp() override
    {
        // The base goes first, because exists() and create() already work on db.
        DatabaseTest::SetUp();
        if (!log.exists())
            log.create();
    }

    // Rows of two devices at the seconds 1 to 5, event 3, and one more at second 2.
    void fill()
    {
        // The first device gets 999 extra milliseconds: 1999 has to land in second 1, where
        // rounding would give 2.
        for (int s = 1; s <= 5; ++s) {
            log.insert(entry("0000000A01", s * 1000 + 999, 3));
            log.insert(entry("0000000B02", s * 1000, 3));
        }
        // Shares second 2 with an event 3 row. It is inserted last yet expected before that row,
        // so results cannot simply follow insertion order.
        log.insert(entry("0000000A01", 2000, 1));
    }

    LogDAO log { &db, "HISTLOGHOUR" };
};

TEST_F(LogTablesTest, TimesAreWholeSeconds)
{
    // 5999 is stored as 5 and comes back as 5000, cut and not rounded.
    log.insert(entry("0000000A01", 5999, -1));
    EXPECT_EQ(outside("SELECT id, dt, event FROM HISTLOGHOUR"), "0000000A01|5|-1");
    const std::vector<LogEntry> back = log.select("0000000A01");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].dateTime, 5000);
    EXPECT_EQ(back[0].event, -1);
    EXPECT_EQ(back[0].id, "0000000A01");

    // No time: the current second.
    const long long before = qel::DateTime::now() / 1000;
    // The two rows need different events, since both may fall in the same second and would then
    // collide on the key.
    log.insert(entry("0000000B02", 0, 0));
    log.insert(entry("0000000B02", -7, 1));
    const long long after = qel::DateTime::now() / 1000;
    for (const LogEntry &e : log.select(std::string("0000000B02"))) {
        EXPECT_GE(e.dateTime / 1000, before);
        EXPECT_LE(e.dateTime / 1000, after);
    }
}

TEST_F(LogTablesTest, OneRowPerDeviceSecondAndEvent)
{
    log.insert(entry("0000000A01", 7000, 5));
    // 7000 and 7500 are both second 7, so with the same event the second insert is refused and the
    // first row stays.
    const Failure got = failure([&] { log.insert(entry("0000000A01", 7500, 5)); });
    EXPECT_EQ(got.code, -330);
    // Finding the text at position 0 makes this a check of the prefix; the rest of the message is
    // left open.
    EXPECT_EQ(got.message.rfind("Error executing query. ", 0), 0u) << got.message;
    log.insert(entry("0000000A01", 7100, 2));
    log.insert(entry("0000000A01", 6000, 9));
    // Ordered by second, then event: 6:9 comes first although it was written last.
    EXPECT_EQ(times(log.select("0000000A01")), "6:9 7:2 7:5");
    EXPECT_EQ(outside("SELECT count(*) FROM HISTLOGHOUR"), "3");
}

TEST_F(LogTablesTest, RangesAndOneRow)
{
    fill();
    struct Case
    {
        // Both bounds are in milliseconds, are cut to seconds and are inclusive; zero or less
        // leaves that side open. A start of 2500 becomes second 2, so the rows of second 2 still
        // count.
        long long start, end;
        const char *rows;
    } cases[] = {
        { 0, 0, "1:3 2:1 2:3 3:3 4:3 5:3" },
        { -1, -1, "1:3 2:1 2:3 3:3 4:3 5:3" },
        { 2500, 0, "2:1 2:3 3:3 4:3 5:3" },
        { 0, 3999, "1:3 2:1 2:3 3:3" },
        { 1999, 2001, "1:3 2:1 2:3" },
        { 4000, 4000, "4:3" },
        { 6000, 0, "" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(times(log.selectRange("0000000A01", c.start, c.end)), c.rows)
            << c.start << ".." << c.end;
    EXPECT_EQ(times(log.selectRange(std::string("0000000B02"), 3000, 4000)), "3:3 4:3");

    // One row, by its second.
    EXPECT_EQ(log.selectOne("0000000A01", 2000, 1).event, 1);
    EXPECT_EQ(log.selectOne("0000000A01", 1999, 3).dateTime, 1000);
    EXPECT_EQ(log.selectOne(std::string("0000000A01"), 1000, 3).dateTime, 1000);
    // A missing row is no error: the result is an entry with event -1, time 0 and an empty id.
    const LogEntry none = log.selectOne("0000000A01", 9000, 3);
    EXPECT_EQ(none.event, -1);
    EXPECT_EQ(none.dateTime, 0);
    EXPECT_EQ(none.id, "");

    // 2999 means second 2, and only its event 3 row goes while 2:1 stays. Removing the absent
    // second 9 passes quietly.
    log.removeOne("0000000A01", 2999, 3);
    log.removeOne("0000000A01", 9000, 3);
    EXPECT_EQ(times(log.select("0000000A01")), "1:3 2:1 3:3 4:3 5:3");
    log.removeOne(std::string("0000000A01"), 2000, 1);
    EXPECT_EQ(times(log.select("0000000A01")), "1:3 3:3 4:3 5:3");

    // The last row, which closes a run that ended without its stop row.
    log.insert(entry("0000000A01", 5000, 7));
    // Second 5 now holds events 3 and 7, and the row with event 7 is the one expected.
    EXPECT_EQ(times({ log.selectLast("0000000A01") }), "5:7");
    EXPECT_EQ(log.selectLast("0000000C03").event, -1);
}

TEST_F(LogTablesTest, RemoveRangeKeepsTheOtherDevices)
{
    struct Case
    {
        long long start, end;
        const char *left;
    } cases[] = {
        { 0, 3999, "4:3 5:3" },
        { 2000, 3000, "1:3 4:3 5:3" },
        { 4000, 0, "1:3 2:1 2:3 3:3" },
        { 0, 0, "" },
    };
    for (const Case &c : cases) {
        // Rows of the second device survive each case, so filling again without emptying the table
        // would hit duplicate keys.
        exec("DELETE FROM HISTLOGHOUR");
        fill();
        log.removeRange("0000000A01", c.start, c.end);
        EXPECT_EQ(times(log.select("0000000A01")), c.left) << c.start << ".." << c.end;
        EXPECT_EQ(outside("SELECT count(*) FROM HISTLOGHOUR WHERE id = '0000000B02'"), "5");
    }
    // Seconds 1 and 2 go, leaving 3 of the 5 rows.
    log.removeRange(std::string("0000000B02"), 0, 2000);
    EXPECT_EQ(outside("SELECT count(*) FROM HISTLOGHOUR WHERE id = '0000000B02'"), "3");
}

TEST_F(LogTablesTest, SelectAllGroupsByDevice)
{
    EXPECT_TRUE(log.selectAll().empty());
    fill();
    const auto all = log.selectAll();
    // Stops here on a wrong count, before at() could throw for a missing device.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(times(all.at("0000000A01")), "1:3 2:1 2:3 3:3 4:3 5:3");
    EXPECT_EQ(times(all.at("0000000B02")), "1:3 2:3 3:3 4:3 5:3");
}

TEST_F(LogTablesTest, EveryStoredValueComesBack)
{
    LogEntry e = entry("0000000A01", 1700000000123, 7);
    DeviceVars &v = e.vars;
    v.vInput = 221.5f;
    v.vOutput = 119.9f;
    // Values such as 0.1 have no exact binary form, yet the same float has to come back.
    v.iOutput = 0.1f;
    v.pOutput = 75.0f;
    v.fOutput = 59.95f;
    v.vBattery = 13.62f;
    v.cBattery = 100.0f;
    v.temperature = -4.25f;
    v.icBattery = 1;
    v.shutdownTimer = -1;
    v.wakeupTimer = 120;
    v.nightoffTimer = 2147483647;
    v.nominalVInput = 220.0f;
    v.nominalVOutput = 115.0f;
    v.nominalPOutput = 1400.0f;
    v.nominalFOutput = 60.0f;
    v.nominalVBattery = 24.0f;
    v.ledRed = 255;
    v.ledGreen = 0;
    v.ledBlue = -2;
    v.random = true;
    // Not kept.
    v.lineSense = 3;
    v.tPowerLo = 5;
    v.pPowerLo = 6;
    e.flags.inShutdown = true;
    e.flags.connected = true;
    e.flags.opBattery = true;
    e.flags.noCalibrated = true;
    e.fail.overtemp = true;
    e.fail.abnormalVBattery = true;
    log.insert(e);

    // The boolean is stored as the real 1.0, while flags and failures read as 0 or 1.
    EXPECT_EQ(outside("SELECT var_vInput, var_temperature, var_random, typeof(var_random), "
                      "var_icBattery, var_ledBlue, flag_connected, flag_opStartup, "
                      "flag_noCalibrated, fail_overtemp, fail_abnormalVBattery FROM HISTLOGHOUR"),
              "221.5|-4.25|1.0|real|1|-2|1|0|1|1|1");

    const LogEntry back = log.select("0000000A01").at(0);
    // Starts as a copy of what was written and changes only what storage loses: the 123
    // milliseconds, the variables not kept, of which lineSense reads back as 12, and inShutdown.
    LogEntry expected(e);
    expected.dateTime = 1700000000000;
    expected.vars.lineSense = 12;
    expected.vars.tPowerLo = 0;
    expected.vars.pPowerLo = 0;
    expected.flags.inShutdown = false;
    EXPECT_EQ(back.toString(), expected.toString());
    // Compared directly, so the check does not depend on how toString() formats floats.
    EXPECT_EQ(back.vars.fOutput, 59.95f);
    EXPECT_EQ(back.vars.vBattery, 13.62f);
    EXPECT_EQ(back.vars.nightoffTimer, 2147483647);
    EXPECT_TRUE(back.vars.random);
}
