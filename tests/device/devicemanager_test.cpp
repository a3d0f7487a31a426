// The device manager in this process, for what its exports do not show: the discovery count,
// and memory ranges longer than one request.

#include "librarytest.h"

#include "upssimulator.h"

#include "device/devicemanager.h"

#include <cstdio>

using namespace kestravon;
using librarytest::DeviceLibraryTest;
using librarytest::emulatedUnit;
using librarytest::waitFor;

TEST_F(DeviceLibraryTest, LimitedDiscoveryEndsAfterThirtyRounds)
{
    writeFile("emu.cfg", emulatedUnit("emu1"));
    DeviceManager manager;
    manager.start();
    EXPECT_EQ(manager.discovery(), 1);
    for (int run = 0; run < 2; ++run) {
        // Counting starts again from 0 each time.
        EXPECT_EQ(manager.discoveryStatus(2), 2);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitFor([&] { return manager.discovery() == 0; }, 15000));
        // One detector, one round a cycle of 200 ms.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5500));
    }
    // Units already running go on.
    EXPECT_EQ(manager.getDevicesCount(), IdList { "0000000200" });
    // A negative status is taken, and stops probing like 0.
    EXPECT_EQ(manager.discoveryStatus(-1), -1);
    EXPECT_THROW(manager.discoveryStatus(3), qel::InvalidArgumentException);
    manager.stop();
}

TEST_F(DeviceLibraryTest, LongRangeIsReadInPieces)
{
    // The readings' range stretched to 300 bytes: one request can ask for 255 at most.
    std::string catalogue = librarytest::readText(KESTRAVON_DATA_DIR "/devices.xml");
    const std::string range = "<range start=\"0080h\" size=\"32\"/>";
    ASSERT_NE(catalogue.find(range), std::string::npos);
    catalogue.replace(catalogue.find(range), range.size(), "<range start=\"0000h\" size=\"300\"/>");
    writeFile("devices.xml", catalogue);
    UpsSimulator simulator(librarytest::sampleUnitArguments());
    ASSERT_FALSE(simulator.path().empty());
    ::setenv(qel::SerialPortList::ExtraPortsVariable, simulator.path().c_str(), 1);

    logHere();
    DeviceManager manager;
    manager.start();
    ASSERT_TRUE(waitFor([&] { return manager.getDevicesCount().size() == 1; }, 20000));
    const Device device = manager.getDeviceList().begin()->second;
    EXPECT_NEAR(device.vars.vInput, 230.1f, 0.01f);
    EXPECT_TRUE(device.flags.maxBattery);
    manager.stop();
    EXPECT_TRUE(logLines("Error reading data from device").empty());
    EXPECT_FALSE(logLines("Starting enumerator...").empty());
}
