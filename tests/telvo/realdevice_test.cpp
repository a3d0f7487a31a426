// The monitoring agent with the real device library and one emulated unit of emu.cfg.

#include "agenttest.h"

using namespace agenttest;
using namespace kestravon;

namespace {

constexpr const char EmulatedId[] = "0000000200"; // group emu1

class RealDeviceTest : public AgentTest
{
};

} // namespace

TEST_F(RealDeviceTest, AnEmulatedUnitIsMonitored)
{
    // An installation of its own: the fake device library is loaded under the fixture's path.
    const std::string dir = folder("real");
    for (const char *name : { "libconfig.so", "devices.xml" })
        copyFile(installDir + name, name, dir);
    copyFile(DEVICE_LIBRARY, "libdevice.so", dir);
    copyFile(KESTRAVON_DATA_DIR "/emu.cfg", "emu.cfg", dir);
    // No serial port of this machine is probed.
    writeTelvoConfig({ { "rs232.enable", "0" } });
    copyFile(installDir + "telvo.cfg", "telvo.cfg", dir);
    setInstallDir(dir);
    dbPath = dir + "telvo.db";

    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(waitFor(
        [&] {
            DeviceMap devices;
            agent().getDeviceList(handle, &devices);
            const auto found = devices.find(EmulatedId);
            return found != devices.end() && found->second.flags.connected;
        },
        20000));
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
