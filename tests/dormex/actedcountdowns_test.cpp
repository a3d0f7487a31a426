// The record of the countdowns the shutdown service acted on: what a service started again
// reads back, and what it keeps.

#include "dormex/actedcountdowns.h"

#include "qel/jsonobject.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kestravon::ActedCountdowns;
using kestravon::Regressive;
using Step = kestravon::ActedCountdowns::Step;

namespace {

const long long Now = 1700000000000;
const long long Day = 24LL * 3600 * 1000;

Regressive countdown(int cause, long long started)
{
    qel::JsonObject json;
    json.insert("cause", qel::JsonValue(cause));
    json.insert("active", qel::JsonValue(1));
    json.insert("value", qel::JsonValue(0));
    json.insert("started", qel::JsonValue(started));
    Regressive result;
    result.fromJson(json);
    return result;
}

class ActedCountdownsTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    std::string path() const { return m_dir.filePath("acted.json").toStdString(); }

    ActedCountdowns loaded(long long now)
    {
        ActedCountdowns record(path());
        std::string error;
        EXPECT_TRUE(record.load(now, &error)) << error;
        return record;
    }

    void write(const std::string &text)
    {
        QFile file(QString::fromStdString(path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), qint64(text.size()));
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

// A countdown is its unit, cause and start; its step only goes forward, and a new service reads
// it back from a file that is its owner's alone.
TEST_F(ActedCountdownsTest, StepsAreReadBackByUnitCauseAndStart)
{
    ActedCountdowns record = loaded(Now);
    const Regressive first = countdown(2, Now - 60000);
    std::string error;
    ASSERT_TRUE(record.record("0000000200", first, Step::CommandRun, Now, &error)) << error;
    ASSERT_TRUE(
        record.record("0000000300", countdown(4, Now - 5000), Step::PowerDone, Now + 1, &error));
    // Never back to an earlier step, and the command's time stays.
    ASSERT_TRUE(record.record("0000000200", first, Step::PowerDone, Now + 2000, &error));
    ASSERT_TRUE(record.record("0000000200", first, Step::CommandRun, Now + 3000, &error));
    EXPECT_EQ(QFile(QString::fromStdString(path())).permissions() & 0x0077, 0);

    const ActedCountdowns back = loaded(Now + 4000);
    EXPECT_EQ(back.step("0000000200", first), Step::PowerDone);
    EXPECT_EQ(back.commandAt("0000000200", first), Now);
    EXPECT_EQ(back.step("0000000300", countdown(4, Now - 5000)), Step::PowerDone);
    // Another countdown of the same cause, another cause, another unit: not acted on.
    EXPECT_EQ(back.step("0000000200", countdown(2, Now - 59000)), Step::None);
    EXPECT_EQ(back.step("0000000200", countdown(4, Now - 60000)), Step::None);
    EXPECT_EQ(back.step("0000000400", first), Step::None);
}

TEST_F(ActedCountdownsTest, ACountdownWithoutAStartIsNotKept)
{
    ActedCountdowns record = loaded(Now);
    std::string error;
    ASSERT_TRUE(record.record("0000000200", countdown(1, 0), Step::PowerDone, Now, &error));
    EXPECT_EQ(record.step("0000000200", countdown(1, 0)), Step::None);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path())));
}

TEST_F(ActedCountdownsTest, EntriesADayOldAreDropped)
{
    ActedCountdowns record = loaded(Now);
    std::string error;
    ASSERT_TRUE(
        record.record("0000000200", countdown(1, Now - 1000), Step::PowerDone, Now, &error));
    ASSERT_TRUE(record.record("0000000200", countdown(1, Now + Day / 2), Step::PowerDone,
                              Now + Day / 2, &error));
    const ActedCountdowns later = loaded(Now + Day);
    EXPECT_EQ(later.step("0000000200", countdown(1, Now - 1000)), Step::None);
    EXPECT_EQ(later.step("0000000200", countdown(1, Now + Day / 2)), Step::PowerDone);
}

TEST_F(ActedCountdownsTest, AFileThatIsNoRecordIsReportedAndKnowsNothing)
{
    write("{\"countdowns\": [");
    ActedCountdowns record(path());
    std::string error;
    EXPECT_FALSE(record.load(Now, &error));
    EXPECT_EQ(error, "not a record of countdowns");
    EXPECT_EQ(record.step("0000000200", countdown(1, Now)), Step::None);
    // The next step written replaces it whole.
    ASSERT_TRUE(record.record("0000000200", countdown(1, Now), Step::CommandRun, Now, &error));
    EXPECT_EQ(loaded(Now).step("0000000200", countdown(1, Now)), Step::CommandRun);
}

// A record an earlier release kept elsewhere is taken over where there is none at the path yet:
// written to the path, then removed. Where there is one, the earlier one is neither read nor
// removed; one that cannot be read is reported by its own path.
TEST_F(ActedCountdownsTest, AnEarlierRecordIsTakenOverOnlyWhereThereIsNoneYet)
{
    const Regressive earlierOne = countdown(1, Now - 1000);
    const Regressive ownOne = countdown(1, Now - 2000);
    const struct
    {
        const char *name;
        const char *earlierText; // null: no earlier record
        bool own; // a record at the path already
        bool loads;
        Step earlierStep; // what the loaded record knows of each
        Step ownStep;
        bool earlierLeft;
    } cases[] = {
        { "only the earlier one", "record", false, true, Step::PowerDone, Step::None, false },
        { "both", "record", true, true, Step::None, Step::CommandRun, true },
        { "none", nullptr, false, true, Step::None, Step::None, false },
        { "an earlier one that is no record", "{", false, false, Step::None, Step::None, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string earlier = path() + ".earlier";
        QFile::remove(QString::fromStdString(path()));
        QFile::remove(QString::fromStdString(earlier));
        std::string error;
        if (c.earlierText && std::string(c.earlierText) == "record") {
            ActedCountdowns old(earlier);
            ASSERT_TRUE(old.record("0000000200", earlierOne, Step::PowerDone, Now, &error));
        } else if (c.earlierText) {
            QFile file(QString::fromStdString(earlier));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.earlierText);
        }
        if (c.own) {
            ActedCountdowns own(path());
            ASSERT_TRUE(own.record("0000000200", ownOne, Step::CommandRun, Now, &error));
        }
        ActedCountdowns record(path(), earlier);
        error.clear();
        EXPECT_EQ(record.load(Now, &error), c.loads) << error;
        if (!c.loads) {
            EXPECT_EQ(error, earlier + ": not a record of countdowns");
        }
        EXPECT_EQ(record.step("0000000200", earlierOne), c.earlierStep);
        EXPECT_EQ(record.step("0000000200", ownOne), c.ownStep);
        EXPECT_EQ(QFile::exists(QString::fromStdString(earlier)), c.earlierLeft);
        // What was taken over is the path's now, the earlier one gone or not.
        const ActedCountdowns again = loaded(Now);
        EXPECT_EQ(again.step("0000000200", earlierOne), c.loads ? c.earlierStep : Step::None);
        EXPECT_EQ(again.step("0000000200", ownOne), c.ownStep);
    }
}
