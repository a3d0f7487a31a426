// The engine's writes, queued under its lock and written after it: in order, done only once
// committed, all of an undone transaction written again, and bounded.

#include "logretention.h"
#include "writequeue.h"

#include "qel/datetime.h"
#include "telvo/storage/sqldatabase.h"
#include "telvo/storage/sqlexception.h"
#include "tests/telvo/storage/storagetest.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

using namespace kestravon;

namespace {

class WriteQueueTest : public storagetest::DatabaseTest
{
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        exec("CREATE TABLE t (a TEXT PRIMARY KEY)");
    }

    // An item that inserts the text, and notes when it is done; fail: what its writes throw
    // first, once each.
    WriteQueue::Item item(WriteQueue::Kind kind, const std::string &text,
                          const std::string &key = std::string())
    {
        WriteQueue::Item item;
        item.kind = kind;
        item.table = "t";
        item.key = key;
        item.write = [this, text] {
            const auto found = failures.find(text);
            if (found != failures.end()) {
                const int code = found->second;
                failures.erase(found);
                if (code == 0)
                    throw qel::FileException("no key", qel::ErrorCode::File);
                throw qel::SqlException("injected", code);
            }
            qel::SqlQuery query = db.prepare("INSERT INTO t VALUES (:a)");
            query.bindValue(":a", qel::Variant(text));
            query.exec();
        };
        item.done = [this, text] {
            done.push_back(text);
        };
        item.dropped = [this, text] {
            givenUp.push_back(text);
        };
        return item;
    }

    void run(WriteQueue::Result result)
    {
        for (const auto &completion : result.done)
            completion();
        for (const auto &dropped : result.dropped)
            dropped();
    }

    std::string rows() const { return outside("SELECT group_concat(a, ' ') FROM t"); }

    WriteQueue queue;
    std::map<std::string, int> failures; // text -> SQLite code (0: not the database's)
    std::vector<std::string> done;
    std::vector<std::string> givenUp;
};

} // namespace

TEST_F(WriteQueueTest, WritesInOrderAndIsDoneOnlyOnceCommitted)
{
    queue.add(item(WriteQueue::History, "h1"));
    WriteQueue::Result result = queue.flush(db);
    // Every flush commits what it wrote: no transaction stays open after it.
    EXPECT_TRUE(result.committed);
    run(result);
    EXPECT_EQ(rows(), "h1");
    EXPECT_EQ(done, (std::vector<std::string> { "h1" }));
    // Another connection gets the write lock at once.
    EXPECT_EQ(outside("BEGIN IMMEDIATE; SELECT 'got it'; COMMIT;"), "got it");
    queue.add(item(WriteQueue::Row, "e1"));
    queue.add(item(WriteQueue::History, "h2"));
    result = queue.flush(db);
    EXPECT_TRUE(result.committed);
    run(result);
    EXPECT_EQ(rows(), "h1 e1 h2");
    EXPECT_EQ(done, (std::vector<std::string> { "h1", "e1", "h2" }));
    EXPECT_EQ(queue.size(), 0u);
}

TEST_F(WriteQueueTest, AFailureOfTheDatabaseWritesTheWholeTransactionAgain)
{
    failures["s1"] = 5; // busy: another connection holds the lock
    WriteQueue::Answers waiting { std::make_shared<WriteQueue::Answer>() };
    queue.add(item(WriteQueue::History, "h1"));
    queue.attach(waiting);
    queue.add(item(WriteQueue::Row, "e1"));
    queue.add(item(WriteQueue::Store, "s1"));
    queue.attach({});
    queue.add(item(WriteQueue::Row, "e2"));
    waiting[0]->served = true;
    WriteQueue::Result result = queue.flush(db);
    EXPECT_TRUE(result.aborted);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].table, "t");
    EXPECT_TRUE(result.failures[0].kept);
    EXPECT_TRUE(result.written.empty());
    for (const auto &answered : result.answered)
        answered();
    // The one waiting for two of the items is told why, and that it may pass.
    EXPECT_EQ(waiting[0]->failure, "injected");
    EXPECT_TRUE(waiting[0]->busy);
    EXPECT_FALSE(waiting[0]->settled());
    EXPECT_EQ(rows(), "");
    EXPECT_EQ(queue.size(), 4u);
    result = queue.flush(db);
    for (const auto &answered : result.answered)
        answered();
    run(result);
    EXPECT_EQ(rows(), "h1 e1 s1 e2");
    EXPECT_EQ(done, (std::vector<std::string> { "h1", "e1", "s1", "e2" }));
    EXPECT_TRUE(waiting[0]->settled());
}

// A statement that fails on its own (its table is gone) holds back its item only, and its
// waiter: the items behind it are written and committed, the waiter of one of them answered.
TEST_F(WriteQueueTest, AStatementThatFailsHoldsBackOnlyItsOwnItem)
{
    failures["s1"] = 1; // no such table
    failures["h1"] = 1;
    const auto first = std::make_shared<WriteQueue::Answer>();
    const auto second = std::make_shared<WriteQueue::Answer>();
    queue.attach({ first });
    queue.add(item(WriteQueue::Store, "s1", "T/1"));
    queue.attach({ second });
    queue.add(item(WriteQueue::Store, "s2", "T/2"));
    queue.attach({});
    queue.add(item(WriteQueue::History, "h1"));
    queue.add(item(WriteQueue::Row, "e1"));
    first->served = second->served = true;
    WriteQueue::Result result = queue.flush(db);
    EXPECT_FALSE(result.aborted);
    EXPECT_TRUE(result.committed);
    for (const auto &answered : result.answered)
        answered();
    run(result);
    EXPECT_EQ(rows(), "s2 e1");
    EXPECT_FALSE(first->settled());
    EXPECT_EQ(first->failure, "injected");
    EXPECT_FALSE(first->busy);
    EXPECT_TRUE(second->settled());
    EXPECT_EQ(queue.size(), 2u); // s1 and h1 wait for the next flush
    // A later change of the record that failed takes its waiter over.
    const auto third = std::make_shared<WriteQueue::Answer>();
    third->served = true;
    queue.attach({ third });
    queue.add(item(WriteQueue::Store, "s1b", "T/1"));
    queue.attach({});
    result = queue.flush(db);
    for (const auto &answered : result.answered)
        answered();
    EXPECT_EQ(rows(), "s2 e1 h1 s1b");
    EXPECT_TRUE(first->settled());
    EXPECT_TRUE(third->settled());
    EXPECT_EQ(queue.size(), 0u);
}

TEST_F(WriteQueueTest, WhatFailsOnItsOwnWaitsOrGoesAndTheRestIsWritten)
{
    exec("INSERT INTO t VALUES ('taken')");
    failures["s1"] = 0; // its key file cannot be had: tried again
    queue.add(item(WriteQueue::Store, "s1"));
    queue.add(item(WriteQueue::Row, "taken")); // in the table already: given up
    queue.add(item(WriteQueue::History, "taken")); // a second sample of a second: given up
    queue.add(item(WriteQueue::Row, "e1"));
    WriteQueue::Result result = queue.flush(db);
    EXPECT_FALSE(result.aborted);
    ASSERT_EQ(result.failures.size(), 1u); // one line per table and flush
    EXPECT_EQ(result.failures[0].message, "no key");
    run(result);
    EXPECT_EQ(rows(), "taken e1");
    EXPECT_EQ(done, (std::vector<std::string> { "e1" }));
    EXPECT_EQ(givenUp, (std::vector<std::string> { "taken", "taken" }));
    EXPECT_EQ(queue.size(), 1u);
    run(queue.flush(db));
    EXPECT_EQ(rows(), "taken e1 s1");
}

TEST_F(WriteQueueTest, ALaterItemOfAKeyTakesThePlaceOfOneNotWrittenAndRowsAreBounded)
{
    failures["first"] = 13; // a full disk: nothing is written
    queue.add(item(WriteQueue::Store, "first", "MAILCFG/1"));
    run(queue.flush(db));
    EXPECT_TRUE(queue.has("MAILCFG/1"));
    queue.add(item(WriteQueue::Store, "second", "MAILCFG/1"));
    EXPECT_EQ(queue.size(), 1u);
    run(queue.flush(db));
    EXPECT_EQ(rows(), "second");
    EXPECT_FALSE(queue.has("MAILCFG/1"));

    for (std::size_t n = 0; n < WriteQueue::MaxHistory + 3; ++n)
        queue.add(item(WriteQueue::History, "h" + std::to_string(n)));
    EXPECT_EQ(queue.size(), WriteQueue::MaxHistory);
    EXPECT_EQ(queue.takeDropped(), 3u);
    EXPECT_EQ(queue.takeDropped(), 0u);
    // The items given up are told so once, by the next flush.
    run(queue.flush(db));
    EXPECT_EQ(givenUp, (std::vector<std::string> { "h0", "h1", "h2" }));
    EXPECT_EQ(outside("SELECT min(a) FROM t WHERE a LIKE 'h%' AND length(a) = 2"), "h3");
}

// History samples alone wait for their batch; anything else takes them along at once, in a
// commit synced of its own, which one of history alone is not. Random adds and flushes, with
// failures of the database now and then; the seed is printed when it fails.
TEST_F(WriteQueueTest, HistoryAloneWaitsForItsBatchAndGoesAtOnceWithAnythingElse)
{
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto synchronous = [this] {
        qel::SqlQuery query = db.prepare("PRAGMA synchronous");
        query.exec();
        return query.next() ? query.value(0).toInt() : -1;
    };
    std::vector<std::string> added; // in order; done must follow it
    std::size_t historyWaiting = 0;
    std::size_t othersWaiting = 0;
    for (int step = 0; step < 400; ++step) {
        const int what = int(random() % 10);
        if (what < 6) {
            const WriteQueue::Kind kind = what < 4 ? WriteQueue::History
                : what == 4                        ? WriteQueue::Row
                                                   : WriteQueue::Store;
            const std::string text = std::to_string(step);
            if (random() % 8 == 0)
                failures[text] = 5; // busy: the whole transaction is written again
            queue.add(item(kind, text));
            added.push_back(text);
            (kind == WriteQueue::History ? historyWaiting : othersWaiting) += 1;
            continue;
        }
        const bool historyDue = random() % 3 == 0;
        const std::size_t doneBefore = done.size();
        WriteQueue::Result result = queue.flush(db, historyDue);
        run(result);
        if (othersWaiting == 0 && !historyDue) {
            EXPECT_FALSE(result.committed) << "step " << step;
            EXPECT_FALSE(result.aborted) << "step " << step;
            EXPECT_EQ(done.size(), doneBefore) << "step " << step;
            continue;
        }
        if (historyWaiting + othersWaiting == 0)
            continue;
        EXPECT_EQ(synchronous(), othersWaiting == 0 ? 1 : 2) << "step " << step;
        if (result.aborted)
            continue; // all of it waits, and goes with the next flush
        EXPECT_TRUE(result.committed) << "step " << step;
        EXPECT_EQ(queue.size(), 0u) << "step " << step;
        historyWaiting = othersWaiting = 0;
    }
    // A busy database may abort the last flushes too, until each failure has run out.
    for (int flushes = 0; flushes < 10 && queue.size() != 0; ++flushes)
        run(queue.flush(db));
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(done, added);
    std::string all;
    for (const std::string &text : added)
        all += (all.empty() ? "" : " ") + text;
    EXPECT_EQ(rows(), all);

    // The samples of many units go before they fill half the room, due or not.
    for (std::size_t n = 1; n < WriteQueue::MaxHistory / 2; ++n)
        queue.add(item(WriteQueue::History, "many" + std::to_string(n)));
    EXPECT_FALSE(queue.flush(db, false).committed);
    queue.add(item(WriteQueue::History, "many0"));
    EXPECT_TRUE(queue.flush(db, false).committed);
    EXPECT_EQ(queue.takeDropped(), 0u);
}

TEST(LogRetention, ValuesAreClampedAndTheLargestKeepsEveryRow)
{
    const long long now = qel::DateTime::fromString("2025-06-15 12:00:00", "yyyy-MM-dd HH:mm:ss");
    const struct
    {
        std::uint32_t hours, days, months, eventMonths;
        bool keepsUnits;
    } cases[] = {
        { 1, 1, 1, 6, false },
        { 0, 0, 0, 0, false },
        { UINT_MAX, 1, 1, 6, true },
        { 1, LogRetention::KeepDays, 1, 6, true },
        { 1, 1, 2147483648u, 6, true },
        { 1, 1, 1, LogRetention::KeepMonths, true },
        { 1, 1, 1, LogRetention::KeepMonths - 1, true }, // before the epoch: nothing expires
    };
    for (const auto &c : cases) {
        TelvoLogConfig config;
        config.histHours = c.hours;
        config.histDays = c.days;
        config.histMonths = c.months;
        config.eventMonths = c.eventMonths;
        const LogRetention keep(config);
        SCOPED_TRACE(config.toString());
        const std::uint32_t given[] = { c.hours, c.days, c.months, c.eventMonths };
        const std::uint32_t largest[] = { LogRetention::KeepHours, LogRetention::KeepDays,
                                          LogRetention::KeepMonths, LogRetention::KeepMonths };
        for (int t = 0; t < LogRetention::TableCount; ++t) {
            const auto table = static_cast<LogRetention::Table>(t);
            EXPECT_EQ(keep.value(table), std::min(given[t], largest[t]));
            EXPECT_EQ(keep.keepsEverything(table), given[t] >= largest[t]);
            const long long cutoff = keep.cutoff(table, now);
            // Never after now; before the epoch there is nothing to expire.
            EXPECT_LE(cutoff, now);
            EXPECT_GE(cutoff, 0);
            if (given[t] == 0) {
                EXPECT_EQ(cutoff, now);
            }
        }
        EXPECT_EQ(keep.unitCutoff(now) == 0, c.keepsUnits);
    }
    TelvoLogConfig defaults;
    const LogRetention keep(defaults);
    EXPECT_EQ(keep.cutoff(LogRetention::Hour, now), now - 3600000);
    // Units last seen before the longest retention, six months of events, have outlived it.
    EXPECT_EQ(keep.unitCutoff(now), keep.cutoff(LogRetention::Event, now));
}
