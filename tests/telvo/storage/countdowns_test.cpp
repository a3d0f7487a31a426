#include "storagetest.h"

#include "telvo/storage/countdowndao.h"

using namespace kestravon;
using namespace storagetest;

namespace {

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
    table.store(row("0000000A01", 2, 1700001800000, 1700001800250));
    EXPECT_EQ(outside("SELECT * FROM COUNTDOWN ORDER BY id, cause"),
              "0000000A01|1|1700000020000|1800000|0\n"
              "0000000A01|2|1700001800000|1800000|1700001800250\n"
              "0000000B02|4|1700000020000|1800000|0");
    const std::vector<CountdownDAO::Row> rows = table.selectAll();
    ASSERT_EQ(rows.size(), 3u);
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

TEST_F(CountdownTableTest, AnEmptyIdOrNoDatabaseIsRefused)
{
    const Failure empty = failure([&] { table.store(row("", 1, 1)); });
    EXPECT_EQ(empty.message, "Error: Device ID is empty.");
    EXPECT_EQ(empty.code, -202);
    EXPECT_EQ(failure([&] { table.remove("", 1); }).code, -202);
    CountdownDAO none(nullptr);
    const Failure null = failure([&] { none.selectAll(); });
    EXPECT_EQ(null.message, "Error: NULL database.");
    EXPECT_EQ(null.code, -200);
    EXPECT_EQ(outside("SELECT count(*) FROM COUNTDOWN"), "0");
}
