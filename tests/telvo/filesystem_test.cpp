// The agent with its installation on a small file system of the test's own (a tmpfs in the mount
// namespace the test program runs in): full, then with room again; read-only.

#include "monitoringtest.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace agenttest;
using namespace kestravon;

namespace {

class SmallFileSystemTest : public MonitoringTest
{
public:
    void SetUp() override
    {
        MonitoringTest::SetUp();
        m_mount = moveToSmallFileSystem("2m");
        if (m_mount.empty())
            GTEST_SKIP() << "no file system of the test's own: " << std::strerror(errno);
        m_mounted = true;
    }

    void TearDown() override
    {
        MonitoringTest::TearDown();
        if (m_mounted)
            ::umount2(m_mount.c_str(), MNT_DETACH);
    }

    // Takes every free block of the file system.
    void fill()
    {
        const int fd = ::open((m_mount + "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) { }
        ::close(fd);
    }

    void makeRoom() { ASSERT_EQ(::unlink((m_mount + "filler").c_str()), 0); }

    void remount(bool readOnly)
    {
        ASSERT_EQ(::mount("kestravon", m_mount.c_str(), "tmpfs",
                          MS_REMOUNT | (readOnly ? MS_RDONLY : 0), "size=2m,mode=0700"),
                  0)
            << std::strerror(errno);
    }

private:
    std::string m_mount;
    bool m_mounted = false;
};

} // namespace

TEST_F(SmallFileSystemTest, AFullFileSystemDelaysRowsAndSettingsUntilThereIsRoom)
{
    fill();
    captureLog();
    fake->setDevice(listed);
    ASSERT_EQ(start(), 1); // no table can be made, yet the agent runs
    ASSERT_TRUE(waitFor([&] { return deviceCount() == 1; }));
    DeviceShutCfg shut;
    shut.enabled = 1;
    shut.counterManual = 45;
    // Not stored, and answered so at once with the reason: the change is kept.
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(agent().updDevShutdownConfig(handle, UnitId, &shut), qel::ErrorCode::IO);
    EXPECT_LT(std::chrono::steady_clock::now() - begun,
              std::chrono::seconds(3)); // the longest a change waits for its commit
    EXPECT_NE(lastError().find("full"), std::string::npos) << lastError();
    DeviceShutCfg shown;
    ASSERT_EQ(agent().devShutdownConfig(handle, UnitId, &shown), 1);
    EXPECT_EQ(shown.counterManual, 45u);
    const long long full = qel::DateTime::now() / 1000;
    ASSERT_TRUE(ticks(10));
    EXPECT_EQ(hourRows(), 0u); // nothing is shown that is not stored
    // Once per table for the episode; no write is tried without its table.
    EXPECT_EQ(logLines("Error creating table <SHUTCFG>: "), 1) << logText();
    EXPECT_EQ(logLines("Error updating table <"), 0) << logText();

    makeRoom();
    ASSERT_TRUE(waitFor([&] {
        return sql("SELECT counterManual FROM SHUTCFG") == "45"
            && sql("SELECT count(*) FROM DEVICELIST") == "1";
    })) << logText();
    // The event and the samples of the ticks without room were kept and are written now.
    EXPECT_EQ(events(), "31");
    EXPECT_LE(std::stoll(sql("SELECT min(dt) FROM HISTLOGHOUR")), full + 1);
    EXPECT_EQ(sql("PRAGMA journal_mode"), "wal");
    ASSERT_EQ(stop(), 1);
    ASSERT_EQ(start(), 1);
    ASSERT_EQ(agent().devShutdownConfig(handle, UnitId, &shown), 1);
    EXPECT_EQ(shown.counterManual, 45u);
}

// A clean stop that cannot store the changes it answered as kept names each on the standard
// error too (the log may be on the full disk) and fails; the next start says it again, once.
TEST_F(SmallFileSystemTest, ACleanStopOnAFullDiskTellsWhatItCouldNotStore)
{
    startWithUnit(listed);
    fill();
    DeviceShutCfg shut;
    shut.enabled = 1;
    shut.counterManual = 46;
    EXPECT_EQ(agent().updDevShutdownConfig(handle, UnitId, &shut), qel::ErrorCode::IO);
    EXPECT_EQ(agent().changeUserDevice(handle, UnitId, "Rack", "UPS"), qel::ErrorCode::IO);
    testing::internal::CaptureStderr();
    EXPECT_EQ(stop(), qel::ErrorCode::IO);
    const std::string told = testing::internal::GetCapturedStderr();
    const std::string changes
        = std::string("shutdown settings of ") + UnitId + ", user names of " + UnitId;
    EXPECT_NE(told.find("the agent stops with 2 settings changes not stored in <" + dbPath),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("full"), std::string::npos) << told;
    EXPECT_NE(told.find(changes + "; they are lost."), std::string::npos) << told;
    EXPECT_NE(lastError().find(changes), std::string::npos) << lastError();

    makeRoom();
    for (int start = 0; start < 2; ++start) {
        testing::internal::CaptureStderr();
        fake->setDevice(listed);
        ASSERT_EQ(this->start(), 1);
        const std::string again = testing::internal::GetCapturedStderr();
        const std::string line = "the last stop could not store what follows, which is lost: ";
        EXPECT_EQ(again.find(line) != std::string::npos, start == 0) << again;
        if (start == 0) {
            EXPECT_NE(again.find(changes + "."), std::string::npos) << again;
        }
        ASSERT_EQ(stop(), 1);
    }
}

// A database that cannot be opened for writing is no damaged one: it is left as it is, and the
// start that cannot use it says so.
TEST_F(SmallFileSystemTest, AReadOnlyDatabaseIsLeftAsItIsAndNamedInTheFailure)
{
    startWithUnit(listed);
    enableShutdown([](DeviceShutCfg &s) { s.counterManual = 45; });
    ASSERT_TRUE(waitFor([&] { return sql("SELECT counterManual FROM SHUTCFG") == "45"; }));
    ASSERT_EQ(stop(), 1);
    remount(true);
    captureLog();
    EXPECT_EQ(start(), -330);
    EXPECT_EQ(logLines("DeviceTelvo: Error connecting <" + dbPath + ">: "), 1) << logText();
    EXPECT_EQ(logLines("is damaged"), 0) << logText();
    remount(false);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dbPath + ".damaged")));
    ASSERT_EQ(start(), 1);
    DeviceShutCfg shut;
    ASSERT_EQ(agent().devShutdownConfig(handle, UnitId, &shut), 1);
    EXPECT_EQ(shut.counterManual, 45u);
}

namespace {

// Whether the disk has room again before the start that follows the stop.
class FullDiskSwitchOffTest : public SmallFileSystemTest, public testing::WithParamInterface<bool>
{
};

} // namespace

// A unit handed its switch-off on a full disk switches off all the same: the mark is kept at
// once beside the database (a kill may come before any stop), and the next start shows and holds
// the zero, refuses a cancel and does not send the switch-off again; the table gets the row once
// there is room.
TEST_P(FullDiskSwitchOffTest, ASwitchOffHandedOutOnAFullDiskSurvivesAStopAndAStart)
{
    const bool roomFirst = GetParam();
    startWithUnit(listed);
    enableShutdown([](DeviceShutCfg &s) { s.counterLoBattery = 2; });
    ASSERT_TRUE(waitFor([&] { return sql("SELECT counterLoBattery FROM SHUTCFG") == "2"; }));
    fill();
    change([](Device &d) {
        d.flags.opBattery = true;
        d.flags.loBattery = true;
    });
    ASSERT_TRUE(waitFor([&] { return calls({ "shutdown" }).size() == 1; })) << logText();
    QFile kept(QString::fromStdString(dbPath + ".switchoff"));
    EXPECT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll().startsWith(UnitId)) << "kept before the stop";
    kept.close();
    testing::internal::CaptureStderr();
    const int stopped = stop();
    const std::string told = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped == 1 || stopped == qel::ErrorCode::IO) << stopped << ": " << told;

    if (roomFirst)
        makeRoom();
    fake->setDevice(listed);
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(waitFor([&] { return countdown().active && countdown().value == 0; }))
        << countdown().toString();
    EXPECT_EQ(countdown().cause(), LoBattery);
    EXPECT_TRUE(countdown().inShutdown);
    EXPECT_EQ(agent().cancelDevShutdown(handle, UnitId), -205);
    ASSERT_TRUE(ticks(3));
    EXPECT_TRUE(countdown().active && countdown().value == 0) << countdown().toString();
    EXPECT_TRUE(calls({ "shutdown" }).empty());

    if (!roomFirst)
        makeRoom();
    EXPECT_TRUE(waitFor([&] {
        return sql("SELECT switchOff != 0 FROM COUNTDOWN WHERE id = '" + std::string(UnitId)
                   + "' AND cause = " + std::to_string(LoBattery))
            == "1";
    })) << sql("SELECT * FROM COUNTDOWN");
}

INSTANTIATE_TEST_SUITE_P(RoomBeforeTheStart, FullDiskSwitchOffTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "RoomFirst" : "StillFull";
                         });
