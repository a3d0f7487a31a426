// The agent on a telvo.db that is not perfect: locked by another process, damaged, deleted or
// replaced while the agent runs.

#include "monitoringtest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace agenttest;
using namespace kestravon;

namespace {

using DatabaseFaultTest = MonitoringTest;

// Holds the database's write lock from another process, as sqlite3 or a backup tool would.
const char *const LockHolder = R"(import sqlite3, sys, time
c = sqlite3.connect(sys.argv[1], timeout=60, isolation_level=None)
c.execute('BEGIN IMMEDIATE')
print('locked', flush=True)
time.sleep(float(sys.argv[2]))
c.execute('COMMIT')
)";

QByteArray randomBytes(int size, unsigned seed)
{
    std::mt19937 generator(seed);
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

} // namespace

// A change is answered once it is stored. While another process holds the write lock past the
// bound, it is answered as not stored, with the reason, and kept: stored once the lock goes, or
// by a clean stop. The questions are answered at once all the while.
TEST_F(DatabaseFaultTest, WhileAnotherProcessHoldsTheWriteLockAChangeIsAnsweredAsNotStoredAndKept)
{
    startWithUnit(listed);
    captureLog();
    const auto holdLock = [&](QProcess &holder, double seconds) {
        holder.start(
            "python3",
            { "-c", LockHolder, QString::fromStdString(dbPath), QString::number(seconds) });
        ASSERT_TRUE(holder.waitForReadyRead(20000)) << holder.readAllStandardError().toStdString();
        ASSERT_EQ(holder.readLine().trimmed().toStdString(), "locked");
    };
    QProcess holder;
    holdLock(holder, 6); // longer than a change waits
    const long long lockedAt = qel::DateTime::now() / 1000 + 1;

    std::atomic<bool> changing { true };
    std::atomic<long long> worstMs { 0 };
    std::thread questions([&] {
        while (changing) {
            const auto begun = std::chrono::steady_clock::now();
            Device unitNow;
            LogEntryList rows;
            Regressive counter;
            DeviceShutCfg settings;
            EXPECT_EQ(agent().getDevice(handle, UnitId, &unitNow), 1);
            EXPECT_EQ(agent().deviceLogHour(handle, UnitId, &rows), 1);
            EXPECT_EQ(agent().devShutdownConfig(handle, UnitId, &settings), 1);
            EXPECT_EQ(agent().getRegressiveCounter(handle, UnitId, &counter), 1);
            const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - begun)
                                     .count();
            worstMs = std::max<long long>(worstMs, ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    DeviceShutCfg shut;
    shut.enabled = 1;
    shut.counterManual = 60;
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(agent().updDevShutdownConfig(handle, UnitId, &shut), qel::ErrorCode::IO);
    const auto waited = std::chrono::steady_clock::now() - begun;
    const std::string reason = lastError();
    changing = false;
    questions.join();
    EXPECT_NE(reason.find("database is locked"), std::string::npos) << reason;
    // Bounded: the wait, and at most one write that waits for the lock after it.
    EXPECT_GE(waited, std::chrono::seconds(3));
    EXPECT_LT(waited, std::chrono::seconds(6));
    std::printf("slowest question while a change waited for the lock: %lld ms\n", worstMs.load());
    EXPECT_LT(worstMs, 1000); // generous for a loaded machine: a wait for the lock takes seconds
    DeviceShutCfg shown;
    ASSERT_EQ(agent().devShutdownConfig(handle, UnitId, &shown), 1);
    EXPECT_EQ(shown.counterManual, 60u); // the agent uses what it was given
    EXPECT_EQ(sql("SELECT count(*) FROM SHUTCFG"), "0"); // the lock is still held

    ASSERT_TRUE(holder.waitForFinished(20000));
    const long long releasedAt = qel::DateTime::now() / 1000;
    ASSERT_TRUE(waitFor([&] { return sql("SELECT counterManual FROM SHUTCFG") == "60"; }));
    // The samples of the ticks under the lock were kept and written.
    const int heldRows
        = std::stoi(sql("SELECT count(*) FROM HISTLOGHOUR WHERE dt BETWEEN "
                        + std::to_string(lockedAt) + " AND " + std::to_string(releasedAt - 1)));
    EXPECT_GE(heldRows, 2);
    // Once for the episode, for each table that met the lock first: the change, or a sample
    // of a tick written in the same transaction before it.
    const int changeLines = logLines("Error updating table <SHUTCFG>");
    const int sampleLines = logLines("Error updating table <HISTLOGHOUR>");
    EXPECT_LE(changeLines, 1) << logText();
    EXPECT_LE(sampleLines, 1) << logText();
    EXPECT_GE(changeLines + sampleLines, 1) << logText();

    // A clean stop stores what waits once the lock goes within its attempts.
    holdLock(holder, 4);
    shut.counterManual = 61;
    EXPECT_EQ(agent().updDevShutdownConfig(handle, UnitId, &shut), qel::ErrorCode::IO);
    ASSERT_EQ(stop(), 1);
    EXPECT_EQ(sql("SELECT counterManual FROM SHUTCFG"), "61");
    ASSERT_TRUE(holder.waitForFinished(20000));
}

// No transaction of the agent stays open between ticks: another writer gets the lock within a
// second every time, while the agent writes its samples and stores changes.
TEST_F(DatabaseFaultTest, AnOutsideWriterGetsTheLockWithinASecond)
{
    startWithUnit(listed);
    const char *const writer = R"(import sqlite3, sys, time
c = sqlite3.connect(sys.argv[1], timeout=1.0, isolation_level=None)
won = 0
for n in range(40):
    try:
        c.execute('BEGIN IMMEDIATE')
        c.execute('COMMIT')
        won += 1
    except sqlite3.OperationalError:
        pass
    time.sleep(0.07 * (n % 5))
print(won, flush=True)
)";
    std::atomic<bool> changing { true };
    std::thread changes([&] {
        DeviceShutCfg shut;
        shut.enabled = 1;
        for (std::uint32_t n = 1; changing; ++n) {
            shut.counterManual = n;
            agent().updDevShutdownConfig(handle, UnitId, &shut);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    QProcess outside;
    outside.start("python3", { "-c", writer, QString::fromStdString(dbPath) });
    const bool ended = outside.waitForFinished(120000);
    changing = false;
    changes.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(outside.readAllStandardOutput().trimmed().toStdString(), "40")
        << outside.readAllStandardError().toStdString();
    EXPECT_GE(std::stoi(sql("SELECT count(*) FROM HISTLOGHOUR")), 3);
}

// A table dropped by someone else while the agent runs is made again: the change that met it
// is stored, and so are those after it and the samples.
TEST_F(DatabaseFaultTest, ATableDroppedWhileRunningIsMadeAgainAndTheChangesStored)
{
    startWithUnit(listed);
    captureLog();
    enableShutdown([](DeviceShutCfg &s) { s.counterManual = 50; });
    sql("DROP TABLE SHUTCFG; DROP TABLE HISTLOGHOUR;");
    DeviceShutCfg shut;
    shut.enabled = 1;
    shut.counterManual = 70;
    EXPECT_EQ(agent().updDevShutdownConfig(handle, UnitId, &shut), 1) << lastError();
    EXPECT_EQ(sql("SELECT counterManual FROM SHUTCFG"), "70");
    DeviceDialCfg dialer;
    dialer.phone1 = "5550123";
    EXPECT_EQ(agent().updDevDialerConfig(handle, UnitId, &dialer), 1) << lastError();
    EXPECT_EQ(sql("SELECT phone1 FROM DIALCFG"), "5550123");
    ASSERT_TRUE(waitFor([&] { return sql("SELECT count(*) FROM HISTLOGHOUR") != "0"; }))
        << logText();
    EXPECT_EQ(logLines("was gone while in use: it is made again"), 1) << logText();
    ASSERT_EQ(stop(), 1);
}

// A write-ahead log that is not the file's own is moved aside before SQLite replays it: the
// settings of the file are kept. One of another database, and the stale one of a later run
// found beside an older backup.
TEST_F(DatabaseFaultTest, ALogThatIsNotTheFilesOwnIsMovedAsideAndTheSettingsKept)
{
    const char *const crashedWriter = R"py(import os, sqlite3, sys
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute('PRAGMA journal_mode=WAL')
c.execute('CREATE TABLE other (a TEXT)')
c.execute("INSERT INTO other VALUES ('x')")
os._exit(0)
)py";
    const QString db = QString::fromStdString(dbPath);
    const QString log = QString::fromStdString(dbPath + "-wal");
    const auto settingsAre = [&](std::uint32_t counter) {
        ASSERT_EQ(start(), 1);
        DeviceShutCfg shown;
        ASSERT_EQ(agent().devShutdownConfig(handle, UnitId, &shown), 1);
        EXPECT_EQ(shown.counterManual, counter);
        EXPECT_EQ(logLines("-wal> does not belong to <" + dbPath + ">"), 1) << logText();
        const QStringList aside = QDir(QString::fromStdString(installDir))
                                      .entryList({ "telvo.db-wal.foreign-*" }, QDir::Files);
        EXPECT_EQ(aside.size(), 1) << logText();
        for (const QString &name : aside)
            QFile::remove(QString::fromStdString(installDir) + name);
        ASSERT_EQ(stop(), 1);
    };

    startWithUnit(listed);
    enableShutdown([](DeviceShutCfg &s) { s.counterManual = 51; });
    ASSERT_EQ(stop(), 1);
    {
        SCOPED_TRACE("another database's");
        const std::string other = installDir + "other.db";
        QProcess writer;
        writer.start("python3", { "-c", crashedWriter, QString::fromStdString(other) });
        ASSERT_TRUE(writer.waitForFinished(20000));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(other + "-wal"), log));
        captureLog();
        settingsAre(51);
    }
    {
        SCOPED_TRACE("a later run's, beside an older backup");
        const QString backup = db + ".backup";
        ASSERT_TRUE(QFile::copy(db, backup));
        ASSERT_EQ(start(), 1);
        enableShutdown([](DeviceShutCfg &s) { s.counterManual = 52; });
        ASSERT_EQ(stop(), 1);
        // All of it in the file: the next run's log starts from this file, not the backup.
        sql("PRAGMA wal_checkpoint(TRUNCATE);");
        ASSERT_EQ(start(), 1); // the run that is to crash
        enableShutdown([](DeviceShutCfg &s) { s.counterManual = 53; });
        const QString stale = db + ".stale-wal";
        ASSERT_TRUE(QFile::copy(log, stale));
        ASSERT_EQ(stop(), 1);
        ASSERT_TRUE(QFile::remove(db));
        ASSERT_TRUE(QFile::rename(backup, db));
        ASSERT_TRUE(QFile::rename(stale, log));
        captureLog();
        settingsAre(51);
    }
    // The file's own log, after a crash, is replayed: nothing is moved aside.
    captureLog();
    ASSERT_EQ(start(), 1);
    enableShutdown([](DeviceShutCfg &s) { s.counterManual = 54; });
    const QString own = db + ".own-wal";
    const QString main = db + ".main";
    ASSERT_TRUE(QFile::copy(log, own));
    ASSERT_TRUE(QFile::copy(db, main));
    ASSERT_EQ(stop(), 1);
    ASSERT_TRUE(QFile::remove(db));
    ASSERT_TRUE(QFile::rename(main, db));
    ASSERT_TRUE(QFile::rename(own, log));
    captureLog();
    ASSERT_EQ(start(), 1);
    DeviceShutCfg shown;
    ASSERT_EQ(agent().devShutdownConfig(handle, UnitId, &shown), 1);
    EXPECT_EQ(shown.counterManual, 54u);
    EXPECT_EQ(logLines("does not belong"), 0) << logText();
    ASSERT_EQ(stop(), 1);
}

TEST_F(DatabaseFaultTest, ADamagedDatabaseIsPutAsideAndANewOneMade)
{
    const struct
    {
        const char *name;
        int offset; // where random bytes go over the file
        int size; // -1: the whole file is random bytes
    } cases[] = {
        { "header", 0, 100 },
        { "pages", 4096, 8192 },
        { "random file", 0, -1 },
    };
    unsigned seed = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake->setDevice(listed);
        ASSERT_EQ(start(), 1);
        ASSERT_TRUE(waitFor([&] { return deviceCount() == 1; }));
        enableShutdown([](DeviceShutCfg &s) { s.counterManual = 45; });
        ASSERT_TRUE(waitFor([&] { return sql("SELECT counterManual FROM SHUTCFG") == "45"; }));
        ASSERT_EQ(stop(), 1);

        QFile file(QString::fromStdString(dbPath));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        if (c.size < 0) {
            file.resize(0);
            file.write(randomBytes(8192, seed++));
        } else {
            ASSERT_GT(file.size(), c.offset);
            file.seek(c.offset);
            file.write(randomBytes(c.size, seed++));
        }
        file.close();
        const qint64 damagedSize = QFileInfo(file).size();

        captureLog();
        ASSERT_EQ(start(), 1);
        EXPECT_TRUE(running());
        const QStringList aside = QDir(QString::fromStdString(installDir))
                                      .entryList({ "telvo.db.damaged-*" }, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << aside.join(" ").toStdString();
        const std::string asidePath = installDir + aside.front().toStdString();
        EXPECT_EQ(QFileInfo(QString::fromStdString(asidePath)).size(), damagedSize);
        EXPECT_EQ(logLines("DeviceTelvo: Error: <" + dbPath + "> is damaged ("), 1) << logText();
        EXPECT_EQ(logLines("renamed to <" + asidePath
                           + ">, and a new database is made. The settings, events and histories "
                             "it held are lost"),
                  1)
            << logText();
        // A new database, in which the unit starts again with the defaults.
        ASSERT_TRUE(waitFor([&] { return deviceCount() == 1 && hourRows() > 0; }));
        EXPECT_EQ(sql("PRAGMA integrity_check"), "ok");
        DeviceShutCfg shut;
        ASSERT_EQ(agent().devShutdownConfig(handle, UnitId, &shut), 1);
        EXPECT_EQ(shut.counterManual, DeviceShutCfg().counterManual);
        ASSERT_EQ(stop(), 1);
        QFile::remove(QString::fromStdString(asidePath));
        QFile::remove(QString::fromStdString(asidePath + "-wal"));
    }
}

TEST_F(DatabaseFaultTest, ADatabaseDeletedOrReplacedWhileInUseIsOpenedAgainWithWhatTheAgentHolds)
{
    for (bool deleted : { true, false }) {
        SCOPED_TRACE(deleted ? "deleted" : "replaced");
        startWithUnit(listed);
        enableShutdown([](DeviceShutCfg &s) { s.counterManual = 45; });
        ASSERT_EQ(agent().changeUserDevice(handle, UnitId, "Rack 1", "Servers"), 1);
        ASSERT_TRUE(written(31)); // the connection settled
        ASSERT_TRUE(waitFor([&] {
            return sql("SELECT counterManual FROM SHUTCFG") == "45"
                && sql("SELECT userName FROM DEVICELIST") == "Rack 1";
        }));
        const std::size_t shown = eventRows().size();
        captureLog();

        if (deleted) {
            ASSERT_TRUE(QFile::remove(QString::fromStdString(dbPath)));
        } else {
            const std::string other = installDir + "other.db";
            ASSERT_EQ(sqlite(other, "CREATE TABLE unrelated (x INTEGER)"), "");
            ASSERT_EQ(::rename(other.c_str(), dbPath.c_str()), 0);
        }
        // Asked nothing until the agent has seen it: sqlite3 would make a file of its own.
        const std::string noticed = std::string("DeviceTelvo: Error: <") + dbPath + "> was "
            + (deleted ? "deleted" : "replaced by another file")
            + " while in use: it is opened again";
        ASSERT_TRUE(waitFor([&] { return logLines(noticed) == 1; })) << logText();
        ASSERT_TRUE(waitFor([&] {
            return sql("SELECT counterManual FROM SHUTCFG") == "45"
                && sql("SELECT userName FROM DEVICELIST") == "Rack 1"
                && std::stoul(sql("SELECT count(*) FROM EVENTLOG")) >= shown;
        })) << logText();
        // Written on into the new file, and found there by the next start.
        ASSERT_TRUE(ticks(3));
        ASSERT_EQ(stop(), 1);
        ASSERT_EQ(start(), 1);
        DeviceShutCfg shut;
        ASSERT_EQ(agent().devShutdownConfig(handle, UnitId, &shut), 1);
        EXPECT_EQ(shut.counterManual, 45u);
        EXPECT_EQ(device().userName, "Rack 1");
        EXPECT_GE(eventRows().size(), shown);
        ASSERT_EQ(stop(), 1);
    }
}
