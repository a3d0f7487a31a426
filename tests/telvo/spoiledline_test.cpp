// A unit on a serial line that spoils some of its answers as a line that is only slightly off
// does: a doubled header, a junk byte before the answer, junk after it, its last byte cut. The
// agent with the real device library and shutdown on does nothing there that it does not do on
// the clean line: no event, no countdown, no command, no write to the unit, no reading other
// than the unit's. The unit may be lost and found again.

#include "realdevicetest.h"
#include "spoilrelay.h"
#include "upssimulator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <set>

using namespace agenttest;
using namespace kestravon;

namespace {

constexpr int CleanSeconds = 20;
constexpr int SpoiltSeconds = 180;
constexpr double SpoiltShare = 15;

// What the agent showed while it was watched.
struct Watched
{
    int looks = 0;
    int lostLooks = 0;
    int countdowns = 0;
    int wrongReadings = 0;
};

class SpoiledLineTest : public RealDeviceTest
{
public:
    // Looks at the unit as the agent shows it, every 100 ms for that long, and on until enough
    // holds (at most as long again): a busy machine polls the line less often.
    Watched watchFor(
        int seconds, const std::function<bool()> &enough = [] { return true; })
    {
        Watched seen;
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        const auto last = start + std::chrono::seconds(2 * seconds);
        for (auto now = start; now < end || (now < last && !enough());
             now = std::chrono::steady_clock::now()) {
            ++seen.looks;
            Regressive counter;
            agent().getRegressiveCounter(handle, watched.c_str(), &counter);
            seen.countdowns += counter.active ? 1 : 0;
            Device unit;
            if (agent().getDevice(handle, watched.c_str(), &unit) != 1 || !unit.flags.connected) {
                ++seen.lostLooks;
            } else if (!readsTheUnit(unit)) {
                ++seen.wrongReadings;
                ADD_FAILURE() << unit.toString();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return seen;
    }

    // The sample memory on line power: 230.1 V in, 95 %, synchronised, battery full, no
    // failure, no countdown of its own.
    static bool readsTheUnit(const Device &unit)
    {
        const DeviceFlags &f = unit.flags;
        return std::fabs(unit.vars.vInput - 230.1f) < 0.01f && unit.vars.cBattery == 95.0f
            && unit.vars.nightoffTimer == -1 && !f.opBattery && !f.opStandBy && !f.loBattery
            && !f.remoteControlActive && !f.shutdownTimerActive && f.syncInput && f.maxBattery
            && unit.fail.toString() == DeviceFailFlags().toString();
    }

    std::set<int> eventCodes()
    {
        const std::vector<int> codes = copiedEvents();
        return std::set<int>(codes.begin(), codes.end());
    }
};

} // namespace

TEST_F(SpoiledLineTest, TheAgentDoesNothingThereThatTheCleanLineDoesNot)
{
    std::vector<std::string> arguments = UpsSimulator::sampleUnitArguments();
    // No night-off programmed: a unit found again would start that countdown by it alone.
    arguments.insert(arguments.end(), { "--poke", "98=FFFF" });
    UpsSimulator simulator(arguments);
    ASSERT_FALSE(simulator.path().empty());
    SpoilRelay relay(simulator.path(), 0);
    ASSERT_FALSE(relay.path().empty());
    unplug();
    probeSerialPorts(relay.path());
    watched = TavrellDevice(PortInfo(PortType::RS232, relay.path(), "", 0, 0)).deviceIdText();

    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(waitFor([&] { return deviceCount() == 1; }, UpsSimulator::DetectionDeadlineMs));
    ASSERT_TRUE(waitFor([&] { return count(31) == 1; }));
    // Countdowns of a second: one that started would be at zero, and shutting the unit down,
    // at once.
    enableShutdown();
    const Watched clean = watchFor(CleanSeconds);
    EXPECT_EQ(clean.countdowns, 0);
    EXPECT_EQ(clean.lostLooks, 0);
    const std::vector<std::string> cleanWrites = relay.writes();
    const std::set<int> cleanEvents = eventCodes();
    EXPECT_EQ(cleanEvents, std::set<int> { 31 });
    const std::string settings = simulator.command("peek C0 10");

    ASSERT_TRUE(relay.setShare(SpoiltShare));
    const int answersBefore = relay.answers();
    const Watched spoilt = watchFor(SpoiltSeconds, [&] { return relay.spoilt() > 100; });
    ASSERT_TRUE(relay.setShare(0));
    std::cout << relay.spoilt() << " of " << relay.answers() - answersBefore
              << " answers spoilt; the unit was lost in " << spoilt.lostLooks << " of "
              << spoilt.looks << " looks\n";
    EXPECT_GT(relay.spoilt(), 100);
    EXPECT_EQ(spoilt.countdowns, 0);
    EXPECT_EQ(spoilt.wrongReadings, 0);

    // Back on a clean line the unit is there as before, and nothing happened to it.
    ASSERT_TRUE(waitFor(
        [&] {
            Device unit;
            return agent().getDevice(handle, watched.c_str(), &unit) == 1 && unit.flags.connected
                && readsTheUnit(unit);
        },
        UpsSimulator::DetectionDeadlineMs));
    const std::set<int> events = eventCodes();
    EXPECT_TRUE(std::includes(cleanEvents.begin(), cleanEvents.end(), events.begin(), events.end()))
        << "events " << ::testing::PrintToString(events);
    const std::vector<std::string> writes = relay.writes();
    EXPECT_TRUE(std::includes(cleanWrites.begin(), cleanWrites.end(), writes.begin(), writes.end()))
        << "written " << ::testing::PrintToString(writes) << ", on the clean line "
        << ::testing::PrintToString(cleanWrites);
    EXPECT_EQ(simulator.command("peek C0 10"), settings);
    EXPECT_FALSE(countdown().active);
}
