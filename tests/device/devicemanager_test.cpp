// The device manager in this process, for what its exports do not show: the discovery count,
// memory ranges longer than one request, and HID units through the simulated HID backend.

#include "librarytest.h"

#include "fakehid.h"
#include "upssimulator.h"

#include "device/devicemanager.h"

#include <cstdio>
#include <fcntl.h>
#include <iostream>

using namespace kestravon;
using librarytest::DeviceLibraryTest;
using librarytest::emulatedUnit;
using librarytest::peek;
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
    ASSERT_TRUE(waitFor([&] { return manager.getDevicesCount().size() == 1; },
                        UpsSimulator::DetectionDeadlineMs));
    const Device device = manager.getDeviceList().begin()->second;
    EXPECT_NEAR(device.vars.vInput, 230.1f, 0.01f);
    EXPECT_TRUE(device.flags.maxBattery);
    manager.stop();
    EXPECT_TRUE(logLines("Error reading data from device").empty());
    EXPECT_FALSE(logLines("Starting enumerator...").empty());
}

TEST_F(DeviceLibraryTest, HidUnitCommandedInOrderAndGoneSoonAfterItIsUnplugged)
{
    // A unit of the catalogue's HID ids whose bytes the simulator plays.
    UpsSimulator simulator(librarytest::sampleUnitArguments());
    ASSERT_FALSE(simulator.path().empty());
    const int stream = ::open(simulator.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(stream, 0);
    fakehid::Backend backend;
    fakehid::Installed installed(backend);
    backend.add("/dev/hidraw7", 0xF0E1, 0x4B01)->attachStream(stream);

    DeviceManager manager;
    manager.start();
    ASSERT_TRUE(waitFor([&] { return manager.getDevicesCount().size() == 1; }, 20000));
    const Device device = manager.getDeviceList().begin()->second;
    EXPECT_EQ(device.port.type, PortType::HID);
    EXPECT_EQ(device.port.path, "/dev/hidraw7");
    EXPECT_EQ(device.id.substr(8), "05"); // a USB unit: its identifier and family
    EXPECT_NEAR(device.vars.vInput, 230.1f, 0.01f);
    // The start commands done (the last one sets normal sensitivity).
    ASSERT_TRUE(waitFor([&] { return peek(simulator, 0xC9) == 2; }, 5000));

    // Two commands queued at once run oldest first: the last colour stays.
    manager.changeColor(device.id.c_str(), 10, 10, 10, false);
    manager.changeColor(device.id.c_str(), 20, 20, 20, false);
    ASSERT_TRUE(waitFor([&] { return peek(simulator, 0xCA) == 20; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(peek(simulator, 0xCA), 20);

    backend.remove("/dev/hidraw7");
    const auto unplugged = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return manager.getDevicesCount().empty(); }, 5000));
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - unplugged).count();
    std::cout << "HID unit gone from the list " << seconds << " s after it was unplugged\n";
    RecordProperty("goneAfterSeconds", std::to_string(seconds));
    manager.stop();
    ::close(stream);
}
