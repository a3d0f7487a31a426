// The agent on a telvo.db that is not perfect: locked by another process, damaged, deleted or
// replaced while the agent runs.

#include "monitoringtest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <random>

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

TEST_F(DatabaseFaultTest, ARequestIsAnsweredAtOnceWhileAnotherProcessHoldsTheWriteLock)
{
    startWithUnit(listed);
    captureLog();
    const double holdSeconds = 6; // several times the engine's wait for a lock
    QProcess holder;
    holder.start(
        "python3",
        { "-c", LockHolder, QString::fromStdString(dbPath), QString::number(holdSeconds) });
    ASSERT_TRUE(holder.waitForReadyRead(20000)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.readLine().trimmed().toStdString(), "locked");
    const long long lockedAt = qel::DateTime::now() / 1000 + 1;

    long long worstMs = 0;
    const auto timed = [&](const std::function<int()> &request) {
        const auto begun = std::chrono::steady_clock::now();
        const int result = request();
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - begun)
                                 .count();
        worstMs = std::max(worstMs, ms);
        return result;
    };
    DeviceShutCfg shut;
    shut.enabled = 1;
    shut.counterManual = 60;
    EXPECT_EQ(timed([&] { return agent().updDevShutdownConfig(handle, UnitId, &shut); }), 1);
    EXPECT_EQ(timed([&] { return agent().manualDevShutdown(handle, UnitId); }), 1);
    bool counting = false;
    const auto until = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(static_cast<int>(holdSeconds * 1000) - 1500);
    while (std::chrono::steady_clock::now() < until) {
        Device unitNow;
        LogEntryList rows;
        DeviceMap devices;
        Regressive counter;
        DeviceShutCfg settings;
        EXPECT_EQ(timed([&] { return agent().getDevice(handle, UnitId, &unitNow); }), 1);
        EXPECT_EQ(timed([&] { return agent().deviceLog(handle, UnitId, &rows); }), 1);
        EXPECT_EQ(timed([&] { return agent().deviceLogHour(handle, UnitId, &rows); }), 1);
        EXPECT_EQ(timed([&] { return agent().getDeviceList(handle, &devices); }), 1);
        EXPECT_EQ(timed([&] { return agent().devShutdownConfig(handle, UnitId, &settings); }), 1);
        EXPECT_EQ(timed([&] { return agent().getRegressiveCounter(handle, UnitId, &counter); }), 1);
        // The command is carried out by the next tick, lock or not.
        counting = counting || counter.active;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(counting);
    EXPECT_EQ(sql("SELECT count(*) FROM SHUTCFG"), "0"); // the lock is still held
    ASSERT_TRUE(holder.waitForFinished(20000));
    const long long releasedAt = qel::DateTime::now() / 1000;
    std::printf("slowest of the requests while the lock was held: %lld ms\n", worstMs);
    // Generous for a loaded machine: a request that waited for the lock would take seconds.
    EXPECT_LT(worstMs, 1000);

    // What waited is written once the lock is gone: nothing was lost.
    ASSERT_TRUE(waitFor([&] {
        return sql("SELECT counterManual FROM SHUTCFG") == "60"
            && sql("SELECT count(*) FROM EVENTLOG WHERE event = 37") == "1";
    }));
    const int heldRows
        = std::stoi(sql("SELECT count(*) FROM HISTLOGHOUR WHERE dt BETWEEN "
                        + std::to_string(lockedAt) + " AND " + std::to_string(releasedAt - 1)));
    EXPECT_GE(heldRows, 3);
    // One line for the episode, not one a tick.
    EXPECT_EQ(logLines("database is locked"), 1) << logText();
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
