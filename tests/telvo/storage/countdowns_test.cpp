/*
 * Exercises the storage of countdowns in the COUNTDOWN table, keyed by device id and cause. The
 * fixture creates the table, the tests write rows through the storage class, and the result is
 * checked both as raw columns from outside() and as rows from selectAll(). The upgrade test first
 * swaps in a table with fewer columns and calls exists() before it reads the rows.
 */
#include "storagetest.h"

#include "telvo/storage/countdowndao.h"

using namespace kestravon;
using namespace storagetest;

namespace {

// Gives a row with a fixed duration of 1800000; the boot, switch-off and cancel members keep the
// defaults of Row, so a test that needs them sets them afterwards.
CountdownDAO::Row row(const char *id, int cause, long long deadline, long long zero = 0)
{
    CountdownDAO::Row r;
    r.id = id;
    r.cause = cause;
    r.deadline = deadline;
    r.duration = 1800000;
    r.zero = zero;
    return r;
}

class CountdownTableTest : public DatabaseTest
{
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        table.create();
    }

    // db belongs to the base fixture and is constructed before this member, so its address can be
    // taken here.
    CountdownDAO table { &db };
};

} // namespace

// One row per device and cause: a store replaces it, a remove takes only it.
TEST_F(CountdownTableTest, OneRowPerDeviceAndCause)
{
    EXPECT_TRUE(table.exists());
    table.store(row("0000000B02", 4, 1700000020000));
    table.store(row("0000000A01", 2, 1700001800000));
    table.store(row("0000000A01", 1, 1700000020000));
    // Same id and cause as the second store: four stores leave three rows, and only zero changes,
    // from 0 to 1700001800250.
    table.store(row("0000000A01", 2, 1700001800000, 1700001800250));
    EXPECT_EQ(outside("SELECT id, cause, deadline, duration, zero FROM COUNTDOWN ORDER BY id, "
                      "cause"),
              "0000000A01|1|1700000020000|1800000|0\n"
              "0000000A01|2|1700001800000|1800000|1700001800250\n"
              "0000000B02|4|1700000020000|1800000|0");
    const std::vector<CountdownDAO::Row> rows = table.selectAll();
    ASSERT_EQ(rows.size(), 3u);
    // With the rows ordered by id and then cause, index 1 is cause 2 of 0000000A01; the checks
    // below rest on that position.
    EXPECT_EQ(rows[1].id, "0000000A01");
    EXPECT_EQ(rows[1].cause, 2);
    EXPECT_EQ(rows[1].deadline, 1700001800000);
    EXPECT_EQ(rows[1].duration, 1800000);
    EXPECT_EQ(rows[1].zero, 1700001800250);

    table.remove("0000000A01", 2);
    table.remove("0000000A01", 5); // none: no error
    EXPECT_EQ(outside("SELECT id, cause FROM COUNTDOWN ORDER BY id, cause"),
              "0000000A01|1\n0000000B02|4");
    // A deleted device takes all of its rows.
    table.store(row("0000000A01", 3, 1700000020000));
    table.remove(std::string("0000000A01"));
    EXPECT_EQ(outside("SELECT id, cause FROM COUNTDOWN"), "0000000B02|4");
}

// What a restart needs beside the wall-clock times reads back as written.
TEST_F(CountdownTableTest, TheBootsTimesTheSwitchOffAndACancelReadBack)
{
    // The times fit together: zero comes 100 after the deadline, the switch-off 50 after zero, and
    // bootZero 20100 after bootStart.
    CountdownDAO::Row held = row("0000000A01", 1, 1700000020000, 1700000020100);
    held.boot = "5b0b5e6c-2f61-4d7e-9a55-0c1f3c0d2a11";
    held.bootStart = 86400000;
    held.bootZero = 86420100;
    held.switchOff = 1700000020150;
    CountdownDAO::Row cancelled = row("0000000A01", 2, 0);
    cancelled.duration = 0;
    cancelled.cancelled = true;
    table.store(held);
    table.store(cancelled);
    const std::vector<CountdownDAO::Row> rows = table.selectAll();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].boot, held.boot);
    EXPECT_EQ(rows[0].bootStart, 86400000);
    EXPECT_EQ(rows[0].bootZero, 86420100);
    EXPECT_EQ(rows[0].switchOff, 1700000020150);
    EXPECT_FALSE(rows[0].cancelled);
    EXPECT_TRUE(rows[1].cancelled);
}

// A table of an older release gets the columns it lacks in place; its rows stay, read with no
// boot (their wall-clock times decide) and nothing cancelled.
TEST_F(CountdownTableTest, AnOlderTableIsUpgradedInPlace)
{
    outside("DROP TABLE COUNTDOWN; CREATE TABLE COUNTDOWN (id TEXT NOT NULL, cause INTEGER NOT "
            "NULL, deadline INTEGER, duration INTEGER, zero INTEGER, PRIMARY KEY (id, cause)); "
            "INSERT INTO COUNTDOWN VALUES ('0000000A01', 2, 1700001800000, 1800000, 0)");
    CountdownDAO older { &db };
    EXPECT_TRUE(older.exists());
    EXPECT_TRUE(older.exists()); // once only
    std::vector<CountdownDAO::Row> rows = older.selectAll();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].deadline, 1700001800000);
    EXPECT_EQ(rows[0].boot, "");
    EXPECT_EQ(rows[0].bootStart, 0);
    EXPECT_FALSE(rows[0].cancelled);
    CountdownDAO::Row cancelled = row("0000000A01", 3, 0);
    cancelled.cancelled = true;
    older.store(cancelled);
    // The old row shows 0 and not an empty column, so the added column holds a value for rows that
    // were there before it.
    EXPECT_EQ(outside("SELECT cause, cancelled FROM COUNTDOWN ORDER BY cause"), "2|0\n3|1");
}

TEST_F(CountdownTableTest, AnEmptyIdOrNoDatabaseIsRefused)
{
    const Failure empty = failure([&] { table.store(row("", 1, 1)); });
    EXPECT_EQ(empty.message, "Error: Device ID is empty.");
    EXPECT_EQ(empty.code, -202);
    EXPECT_EQ(failure([&] { table.remove("", 1); }).code, -202);
    // Construction with a null database is accepted; the refusal comes with the first call that
    // needs one.
    CountdownDAO none(nullptr);
    const Failure null = failure([&] { none.selectAll(); });
    EXPECT_EQ(null.message, "Error: NULL database.");
    EXPECT_EQ(null.code, -200);
    EXPECT_EQ(outside("SELECT count(*) FROM COUNTDOWN"), "0");
}
