// The monitoring agent with the real device library and one emulated unit of emu.cfg, changed
// by the test as it goes.

#include "monitoringtest.h"

#include <QSaveFile>

#include <fstream>

using namespace agenttest;
using namespace kestravon;

namespace {

constexpr const char EmulatedId[] = "0000000200"; // group emu1

class RealDeviceTest : public MonitoringTest
{
public:
    void SetUp() override
    {
        MonitoringTest::SetUp();
        watched = EmulatedId;
        // An installation of its own: the fake device library stays loaded under the fixture's.
        m_dir = folder("real");
        for (const char *name : { "libconfig.so", "devices.xml" })
            copyFile(installDir + name, name, m_dir);
        copyFile(DEVICE_LIBRARY, "libdevice.so", m_dir);
        // No serial port of this machine is probed.
        writeTelvoConfig({ { "rs232.enable", "0" } });
        copyFile(installDir + "telvo.cfg", "telvo.cfg", m_dir);
        setInstallDir(m_dir);
        dbPath = m_dir + "telvo.db";
        emulate({});
    }

    // Rewrites emu.cfg: the shipped unit with the values given so far replaced. The library
    // reads the file several times a second, so it is replaced whole, never seen half written.
    void emulate(const std::map<std::string, std::string> &values)
    {
        for (const auto &value : values)
            m_values[value.first] = value.second;
        std::ifstream shipped(KESTRAVON_DATA_DIR "/emu.cfg");
        std::string text;
        for (std::string line; std::getline(shipped, line);) {
            const std::size_t equals = line.find('=');
            if (!line.empty() && line[0] != ';' && equals != std::string::npos) {
                const auto found = m_values.find(line.substr(0, equals));
                if (found != m_values.end())
                    line = found->first + "=" + found->second;
            }
            text += line + "\n";
        }
        writeEmulated(text);
    }

    // The unit unplugged: no group left in the file.
    void unplug() { writeEmulated("; no unit\n"); }

    void writeEmulated(const std::string &text)
    {
        QSaveFile file(QString::fromStdString(m_dir + "emu.cfg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), qint64(text.size()));
        ASSERT_TRUE(file.commit());
    }

    // Lets at least n of the agent's ticks go by.
    static void pause(int n)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds((n + 1) * TickMs));
    }

    bool connected()
    {
        DeviceMap devices;
        agent().getDeviceList(handle, &devices);
        const auto found = devices.find(EmulatedId);
        return found != devices.end() && found->second.flags.connected;
    }

private:
    std::string m_dir;
    std::map<std::string, std::string> m_values;
};

} // namespace

TEST_F(RealDeviceTest, AnEmulatedUnitIsMonitored)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(waitFor([&] { return connected(); }, 20000));
    const Device unit = device(EmulatedId);
    EXPECT_EQ(unit.family, 5);
    EXPECT_EQ(unit.model, 1);
    EXPECT_FLOAT_EQ(unit.vars.vInput, 230.0f);
    IdList ids;
    EXPECT_GE(agent().getDevicesCount(handle, &ids), 1);
    EXPECT_NE(std::find(ids.begin(), ids.end(), EmulatedId), ids.end());
    ASSERT_EQ(stop(), 1);
    EXPECT_EQ(sql("SELECT id, family, model FROM DEVICELIST WHERE id = '0000000200'"),
              "0000000200|5|1");
    EXPECT_EQ(events("1", EmulatedId), "1");
}

TEST_F(RealDeviceTest, EditsOfTheEmulatedUnitBecomeEventsAndCountdowns)
{
    ASSERT_EQ(start(), 1);
    // First sight: the connection settles on the third steady tick.
    ASSERT_TRUE(waitFor([&] { return connected() && count(31) == 1; }, 20000));
    enableShutdown([](DeviceShutCfg &s) { s.counterOpBattery = 2; });

    // On battery: the end-of-autonomy countdown runs; back on line cancels it.
    emulate({ { "flag.opBattery", "1" } });
    ASSERT_TRUE(written(10));
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == EndAutonomy; }));
    EXPECT_TRUE(countdown().active);
    EXPECT_GT(countdown().value, 100000);
    emulate({ { "flag.opBattery", "0" } });
    ASSERT_TRUE(written(11));
    ASSERT_TRUE(waitFor([&] { return !countdown().active; }));

    // Stand-by and back.
    nextSecond();
    emulate({ { "flag.opStandBy", "1" } });
    ASSERT_TRUE(written(12));
    nextSecond();
    emulate({ { "flag.opStandBy", "0" } });
    ASSERT_TRUE(written(11, 2));

    // On battery, the charge crossing the level starts its countdown, ahead of the end of
    // autonomy's; crossing back cancels it. On mains it starts nothing.
    enableShutdown([](DeviceShutCfg &s) { s.counterLoBattery = 60; });
    emulate({ { "var.cBattery", "11.0" } });
    pause(2);
    emulate({ { "var.cBattery", "10.0" } });
    pause(3);
    EXPECT_FALSE(countdown().active);
    emulate({ { "var.cBattery", "11.0" }, { "flag.opBattery", "1" } });
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == EndAutonomy; }));
    emulate({ { "var.cBattery", "10.0" } });
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == LoBattery; }));
    emulate({ { "var.cBattery", "11.0" } });
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == EndAutonomy; }));
    emulate({ { "var.cBattery", "100.0" }, { "flag.opBattery", "0" } });
    ASSERT_TRUE(waitFor([&] { return !countdown().active; }));

    // A failure: its countdown of a second ends at zero, the library takes the shutdown
    // command (event 39 is written once it has), and the zero stays until cancelled.
    enableShutdown();
    emulate({ { "fail.overload", "1" } });
    ASSERT_TRUE(written(5));
    ASSERT_TRUE(written(39));
    EXPECT_EQ(countdown().cause(), Failure);
    EXPECT_EQ(countdown().value, 0);
    EXPECT_TRUE(countdown().inShutdown);
    EXPECT_TRUE(device(EmulatedId).flags.inShutdown);
    pause(5);
    EXPECT_EQ(countdown().value, 0);
    EXPECT_EQ(count(39), 1);
    ASSERT_EQ(agent().cancelDevShutdown(handle, EmulatedId), 1);
    ASSERT_TRUE(written(50));
    EXPECT_FALSE(countdown().active);
    emulate({ { "fail.overload", "0" } });

    // Remote control held for remCtrlDelay: event 33 and the manual countdown.
    enableShutdown([](DeviceShutCfg &s) { s.counterManual = 60; });
    emulate({ { "flag.remoteControlActive", "1" } });
    ASSERT_TRUE(written(33));
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == Manual; }));
    emulate({ { "flag.remoteControlActive", "0" } });
    nextSecond();
    ASSERT_EQ(agent().cancelDevShutdown(handle, EmulatedId), 1);
    ASSERT_TRUE(written(50, 2));
    EXPECT_EQ(count(33), 1);

    // Manual shutdown and cancel.
    ASSERT_EQ(agent().manualDevShutdown(handle, EmulatedId), 1);
    ASSERT_TRUE(written(37));
    EXPECT_EQ(countdown().cause(), Manual);
    nextSecond();
    ASSERT_EQ(agent().cancelDevShutdown(handle, EmulatedId), 1);
    ASSERT_TRUE(written(50, 3));

    // Unplugged and back: seen again as at first sight.
    unplug();
    ASSERT_TRUE(waitFor([&] { return !device(EmulatedId).flags.connected; }));
    nextSecond();
    emulate({});
    ASSERT_TRUE(written(31, 2));

    stopAndCheckTheFileHoldsWhatWasShown();
}
