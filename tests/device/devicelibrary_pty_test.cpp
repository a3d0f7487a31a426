// The device library with a simulated unit on a pseudo-terminal: found, polled, commanded,
// unplugged and back (the manual shutdown over a spoilt line is in spoiltshutdown_test.cpp).

#include "simulatedunittest.h"

#include "device/devicedetector.h"
#include "model/device.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <thread>

using namespace kestravon;
using librarytest::peek;
using librarytest::waitFor;

namespace {

long requestsOf(UpsSimulator &simulator)
{
    const std::string reply = simulator.command("stats");
    const size_t at = reply.find("requests=");
    return at == std::string::npos ? -1 : std::stol(reply.substr(at + 9));
}

} // namespace

TEST_F(SimulatedUnitTest, DetectedPolledCommandedUnpluggedAndBack)
{
    UpsSimulator simulator(librarytest::sampleUnitArguments());
    const std::string id = startWith(simulator.path());
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id.size(), 10u);
    EXPECT_EQ(id.substr(8), "00"); // an RS232 unit: a hash of its port's path

    Device device = library.getDevice(id);
    EXPECT_EQ(device.family, 5);
    EXPECT_EQ(device.model, 1);
    EXPECT_EQ(device.port.path, m_link);
    EXPECT_EQ(device.port.type, PortType::RS232);
    EXPECT_NEAR(device.vars.vInput, 230.1f, 0.01f);
    EXPECT_NEAR(device.vars.vBattery, 27.3f, 0.01f);
    EXPECT_TRUE(device.flags.syncInput);
    EXPECT_TRUE(device.flags.maxBattery);
    EXPECT_FALSE(device.flags.opBattery);
    EXPECT_FALSE(device.flags.connected); // set for emulated units only
    // The model's own description comes at the end of the first cycle that learnt the model.
    EXPECT_TRUE(
        waitFor([&] { return library.getDeviceConfig(id.c_str()).name == "Orvane 1200"; }, 3000));

    // The start commands: the host is present, IC battery off, normal sensitivity.
    // They run one a cycle, in this order.
    EXPECT_TRUE(waitFor([&] { return (peek(simulator, 0xC8) & 0x01) == 0; }, 3000));
    EXPECT_EQ(peek(simulator, 0xC0) & 0x40, 0x40);
    EXPECT_EQ(peek(simulator, 0xC9), 2);

    // Polled: a new reading shows within a few cycles.
    simulator.command("poke 82 08FC");
    EXPECT_TRUE(waitFor([&] { return library.getDevice(id).vars.vInput < 230.05f; }, 3000));
    EXPECT_NEAR(library.getDevice(id).vars.vInput, 230.0f, 0.01f);

    // One poll cycle against the bytes it moves: two ranges, 6 + 33 and 6 + 17 bytes, each
    // answer read 100 ms after its request.
    const long before = requestsOf(simulator);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const long requests = requestsOf(simulator) - before;
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GT(requests, 0);
    const double cycleMs = seconds * 1000.0 / (double(requests) / 2.0);
    // Each cycle sleeps 200 ms first: faster means a busy loop.
    EXPECT_GE(cycleMs, 195.0);
    EXPECT_LT(cycleMs, 2000.0);
    std::cout << "poll cycle on the pty: " << cycleMs << " ms for 62 bytes on the line\n";
    RecordProperty("pollCycleMs", std::to_string(cycleMs));

    // Commands reach the unit's memory through the catalogue's scripts.
    library.shutdown(id.c_str(), 3, true, 0);
    EXPECT_TRUE(waitFor([&] { return peek(simulator, 0xC1) == 4; }, 3000));
    EXPECT_TRUE(waitFor([&] { return (peek(simulator, 0xC0) & 0x81) == 0x01; }, 3000));
    library.changeColor(id.c_str(), 255, 256, 11, false);
    EXPECT_TRUE(waitFor([&] { return peek(simulator, 0xCC) == 0x0A; }, 3000));
    EXPECT_EQ(peek(simulator, 0xCA), 0xFE);
    EXPECT_EQ(peek(simulator, 0xCB), 0xFE);

    // A unit that answers only garbage is dropped, not kept with stale readings; it is found
    // again once it talks sense.
    simulator.command("mode garbage");
    EXPECT_TRUE(waitFor([&] { return unitId().empty(); }, 15000));
    simulator.command("mode normal");
    ASSERT_TRUE(waitFor([&] { return unitId() == id; }, UpsSimulator::DetectionDeadlineMs));

    // Unplugged: gone within 5 s, with a handful of lines, not one a cycle.
    const size_t readErrors = logLines("Error reading data from device").size();
    const size_t aborts = logLines("Aborting...").size();
    simulator.command("vanish");
    const auto unplugged = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return unitId().empty(); }, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - unplugged, std::chrono::milliseconds(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_LE(logLines("Error reading data from device").size(), readErrors + 3);
    EXPECT_LE(logLines("Aborting...").size(), aborts + 1);

    // Plugged in again: found again, with the same id, without a restart.
    simulator.reopen();
    ASSERT_FALSE(simulator.path().empty());
    plugIn(simulator.path());
    EXPECT_TRUE(waitFor([&] { return unitId() == id; }, UpsSimulator::DetectionDeadlineMs));
}

// A port where nobody answers is probed again and again, with growing pauses between the
// probes; a unit that starts answering there is still found, within a pause more than it
// takes when it is there from the start.
TEST_F(SimulatedUnitTest, AUnitThatStartsAnsweringOnAProbedPortIsFound)
{
    std::vector<std::string> arguments = librarytest::sampleUnitArguments();
    arguments.insert(arguments.end(), { "--mode", "silent" });
    UpsSimulator simulator(arguments);
    plugIn(simulator.path());
    loadAndStart();
    // Probed: its who-is requests come; then a few probes that find nobody, with their pauses.
    ASSERT_TRUE(
        waitFor([&] { return simulator.command("received").find("AF FE") != std::string::npos; },
                UpsSimulator::DetectionDeadlineMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(UpsSimulator::DetectionDeadlineMs / 2));
    EXPECT_TRUE(unitId().empty());
    simulator.command("mode normal");
    EXPECT_TRUE(waitFor([&] { return !unitId().empty(); },
                        UpsSimulator::DetectionDeadlineMs + DeviceDetector::ProbeWaitMaxMs));
}

// One reading that says the unit starts up, with a frequency no line has, changes nothing the
// unit's record shows: the start-up bit waits for a second reading, and the frequency keeps the
// value before it.
TEST_F(SimulatedUnitTest, OneReadingOfAStartUpOrOfAnImpossibleValueChangesNothingShown)
{
    UpsSimulator simulator(librarytest::sampleUnitArguments());
    const std::string id = startWith(simulator.path());
    ASSERT_FALSE(id.empty());
    auto asBefore = [&](const Device &d) {
        return std::fabs(d.vars.vInput - 230.1f) < 0.01f
            && std::fabs(d.vars.fOutput - 50.0f) < 0.01f && d.vars.cBattery == 95.0f
            && !d.flags.opStartup && !d.flags.opBattery;
    };
    ASSERT_TRUE(waitFor([&] { return asBefore(library.getDevice(id)); }, 3000));

    // 89-90 in one answer: 6553.2 Hz, then the readings as they are, the start-up bit.
    ASSERT_EQ(simulator.command("poke-once 89 FFF4 0111 5F1F 00 10"), "ok");
    const long before = requestsOf(simulator);
    // Until the spoilt reading and two more were taken.
    while (simulator.command("once") != "ok 0" || requestsOf(simulator) < before + 6) {
        const Device shown = library.getDevice(id);
        ASSERT_TRUE(asBefore(shown)) << shown.toString();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(asBefore(library.getDevice(id)));
    EXPECT_EQ(logLines("Error: reading <fOutput>").size(), 1u);

    // Two readings of it: the unit starts up, and shows nothing else.
    simulator.command("poke 90 10");
    EXPECT_TRUE(waitFor([&] { return library.getDevice(id).flags.opStartup; }, 3000));
    EXPECT_EQ(library.getDevice(id).vars.vInput, 0.0f);
}
