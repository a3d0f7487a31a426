// The device library with a simulated unit on a pseudo-terminal: found, polled, commanded,
// unplugged and back (the manual shutdown over a spoilt line is in spoiltshutdown_test.cpp).

#include "simulatedunittest.h"
#include "spoilrelay.h"
#include "upssimulator.h"

#include "device/devicedetector.h"
#include "device/tavrelldevice.h"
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

// A catalogue that reads the input voltage as a signed number and makes the no-input bit from
// it: an answer of -200 V is refused as a reading, and so is the bit it would make, so the unit
// shows neither an outage nor 0 V; a real outage still shows.
TEST_F(SimulatedUnitTest, AReadingRefusedAsImpossibleMakesNoFlag)
{
    std::string catalogue = librarytest::readText(KESTRAVON_DATA_DIR "/devices.xml");
    const auto replace = [&](const std::string &from, const std::string &to) {
        const size_t at = catalogue.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        catalogue.replace(at, from.size(), to);
    };
    replace("\"(VIN_H * 256 + VIN_L) / 10\"",
            "\"(VIN_H &gt; 127 ? VIN_H * 256 + VIN_L - 65536 : VIN_H * 256 + VIN_L) / 10\"");
    replace("<flag name=\"noVInput\" value=\"IN_NONE == 1\"/>",
            "<flag name=\"noVInput\" value=\"IN_NONE == 1 || vInput &lt; 50\"/>");
    writeFile("devices.xml", catalogue);
    UpsSimulator simulator(librarytest::sampleUnitArguments());
    const std::string id = startWith(simulator.path());
    ASSERT_FALSE(id.empty());
    auto asBefore = [&](const Device &d) {
        return std::fabs(d.vars.vInput - 230.1f) < 0.01f && !d.flags.noVInput && !d.flags.opBattery;
    };
    ASSERT_TRUE(waitFor([&] { return asBefore(library.getDevice(id)); }, 3000));

    ASSERT_EQ(simulator.command("poke 82 F830"), "ok"); // -2000 tenths of a volt
    const long before = requestsOf(simulator);
    // Eight readings of two requests each: one would do to raise the bit, two to show it.
    while (requestsOf(simulator) < before + 16) {
        const Device shown = library.getDevice(id);
        ASSERT_TRUE(asBefore(shown)) << shown.toString();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(asBefore(library.getDevice(id)));
    EXPECT_EQ(logLines("Error: reading <vInput>").size(), 1u);

    ASSERT_EQ(simulator.command("poke 82 0000"), "ok");
    EXPECT_TRUE(waitFor([&] { return library.getDevice(id).flags.noVInput; }, 3000));
    EXPECT_EQ(library.getDevice(id).vars.vInput, 0.0f);
}

// A line that spoils every answer for two seconds now and then, and 15 % of them between the
// bursts: the unit is kept through each burst, and nothing is sent to it again as to a unit
// found anew. Noise that goes on loses it a few seconds later; a unit that stops answering is
// still lost as soon as before: three readings that each miss their answer twice.
TEST_F(SimulatedUnitTest, ABurstOfNoiseLosesNoUnitButSilenceDoes)
{
    UpsSimulator simulator(librarytest::sampleUnitArguments());
    ASSERT_FALSE(simulator.path().empty());
    SpoilRelay relay(simulator.path(), 0,
                     { "doubled", "lead", "trail", "cut", "noise", "header", "half", "random" });
    const std::string id = startWith(relay.path());
    ASSERT_FALSE(id.empty());
    // The three start commands are through.
    ASSERT_TRUE(waitFor([&] { return relay.writeCount() == 3; }, 3000));
    const int writes = relay.writeCount();
    // Listed at every look for that long.
    const auto kept = [&](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (unitId() != id)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    };
    ASSERT_TRUE(relay.setShare(15));
    for (int burst = 0; burst < 4; ++burst) {
        SCOPED_TRACE(burst);
        ASSERT_TRUE(kept(3000));
        ASSERT_TRUE(relay.setShare(100));
        ASSERT_TRUE(kept(2000));
        ASSERT_TRUE(relay.setShare(15));
    }
    ASSERT_TRUE(kept(3000));
    EXPECT_TRUE(logLines("Aborting").empty());
    EXPECT_EQ(relay.writeCount(), writes);
    std::cout << relay.spoilt() << " of " << relay.answers() << " answers spoilt\n";

    const auto sinceMs = [](std::chrono::steady_clock::time_point since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - since)
            .count();
    };
    // Nothing but noise: lost once the noise outlasts a burst, and the readings after it fail
    // as readings without an answer do.
    ASSERT_TRUE(relay.setShare(100));
    const auto noisy = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitFor([&] { return unitId().empty(); }, DeviceDetector::NoisyReadMs + 8000));
    std::cout << "a unit answering only noise lost after " << sinceMs(noisy) << " ms\n";
    ASSERT_TRUE(relay.setShare(0));
    ASSERT_TRUE(waitFor([&] { return unitId() == id; }, UpsSimulator::DetectionDeadlineMs));
    // Found anew: its start commands again, which a silent unit would hold up.
    ASSERT_TRUE(waitFor([&] { return relay.writeCount() == writes + 3; }, 3000));

    ASSERT_EQ(simulator.command("mode silent"), "ok");
    const auto silent = std::chrono::steady_clock::now();
    // Each missing answer is waited for up to the late-answer time after the line's own.
    const int lost = DeviceDetector::MaxReadFailures
        * (DeviceDetector::ReadTries * (TavrellDevice::LateAnswerMs + 200)
           + DeviceDetector::CycleMs);
    EXPECT_TRUE(waitFor([&] { return unitId().empty(); }, lost + 5000));
    std::cout << "a silent unit lost after " << sinceMs(silent) << " ms (" << lost
              << " ms expected)\n";
}

// A shutdown whose switch-off write is acknowledged spoilt every time was taken whole all the
// same: the byte read back says so, so it is done, and the write is not sent again (each send
// would restart the unit's delay). A unit lost right after it took its shutdown whole still
// reports it done, until another shutdown is queued for it.
TEST_F(SimulatedUnitTest, AShutdownTheUnitTookIsNotSentAgainAndStaysTaken)
{
    UpsSimulator simulator(librarytest::sampleUnitArguments());
    const std::string id = startWith(simulator.path());
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(waitFor([&] { return peek(simulator, 0xC9) == 2; }, 3000));
    const auto written = [&] {
        return std::stoi(simulator.command("written C0").substr(3));
    };
    ASSERT_EQ(simulator.command("poke C0 40 00"), "ok");
    const int before = written();
    // Every acknowledgement of the switch-off bit (an OR mask) comes with a wrong header.
    ASSERT_EQ(simulator.command("spoil-acks C0 3 header 3"), "ok");
    library.shutdown(id.c_str(), 120, true, 0);
    CommandState state = CommandState::Waiting;
    ASSERT_TRUE(waitFor(
        [&] {
            state = library.shutdownState(id.c_str());
            return state != CommandState::Waiting;
        },
        10000));
    EXPECT_EQ(state, CommandState::Done);
    EXPECT_EQ(peek(simulator, 0xC0) & 0x81, 0x01);
    EXPECT_EQ(peek(simulator, 0xC1), 120);
    // The manual bit cleared, the switch-off bit set: once each, as each spoilt acknowledgement
    // is followed by a read that finds the bit set. On a loaded machine the simulator may answer
    // one such read too late: the write is then unknown and goes once more. Sent again at every
    // spoilt acknowledgement, it would go four times.
    EXPECT_GE(written() - before, 2);
    EXPECT_LE(written() - before, 3);

    simulator.command("vanish");
    ASSERT_TRUE(waitFor(
        [&] {
            try {
                library.getDeviceConfig(id.c_str());
                return false;
            } catch (const qel::Exception &) {
                return true; // no detector of it is left
            }
        },
        10000));
    EXPECT_EQ(library.shutdownState(id.c_str()), CommandState::Done);

    simulator.reopen();
    plugIn(simulator.path());
    ASSERT_TRUE(waitFor([&] { return unitId() == id; }, UpsSimulator::DetectionDeadlineMs));
    EXPECT_EQ(library.shutdownState(id.c_str()), CommandState::Done);
    // A shutdown that a unit now silent cannot take is not the one it took before.
    ASSERT_EQ(simulator.command("mode silent"), "ok");
    library.shutdown(id.c_str(), 120, true, 0);
    ASSERT_TRUE(waitFor(
        [&] {
            state = library.shutdownState(id.c_str());
            return state != CommandState::Waiting;
        },
        30000));
    EXPECT_NE(state, CommandState::Done);
}
