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
#include <map>
#include <memory>
#include <set>
#include <thread>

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

namespace {

// One unit behind a relay that spoils its answers in one way only.
struct SpoiltUnit
{
    explicit SpoiltUnit(const std::string &kind)
        : kind(kind)
        , simulator(arguments())
        , relay(simulator.path(), 0, { kind })
        , id(TavrellDevice(PortInfo(PortType::RS232, relay.path(), "", 0, 0)).deviceIdText())
    { }

    static std::vector<std::string> arguments()
    {
        std::vector<std::string> list = UpsSimulator::sampleUnitArguments();
        list.insert(list.end(), { "--poke", "98=FFFF" }); // no night-off programmed
        return list;
    }

    // Mains gone (on battery, no input) or back.
    void powerCut(bool on) { simulator.command(on ? "poke 90 0101" : "poke 90 0040"); }

    std::string kind;
    UpsSimulator simulator;
    SpoilRelay relay;
    std::string id;
    bool wasConnected = true;
    int losses = 0;
    int wrongCountdowns = 0;
    int wrongReadings = 0;
};

// The sample unit's readings, on mains or in the power cut.
bool plausible(const Device &unit)
{
    const bool mains = !unit.flags.opBattery;
    const bool input
        = mains ? std::fabs(unit.vars.vInput - 230.1f) < 0.01f : unit.vars.vInput == 0.0f;
    return input && unit.vars.cBattery == 95.0f && std::fabs(unit.vars.fOutput - 50.0f) < 0.01f
        && unit.vars.nightoffTimer == -1 && unit.fail.toString() == DeviceFailFlags().toString()
        && unit.flags.maxBattery && !unit.flags.opStandBy && !unit.flags.opStartup;
}

std::multiset<int> multisetOf(const std::vector<int> &codes)
{
    return std::multiset<int>(codes.begin(), codes.end());
}

} // namespace

// Each kind of spoil at 15 % for three minutes, one unit per kind on one agent, with shutdown on
// and a power cut in the middle: each unit is lost at most once, writes nothing the clean line
// does not, and tells the power cut exactly as the clean line told it.
TEST_F(SpoiledLineTest, EachKindOfSpoilAloneChangesNothingTheAgentDoes)
{
    const char *const kinds[] = { "doubled", "lead", "trail", "cut", "flip", "delay", "noise" };
    std::vector<std::unique_ptr<SpoiltUnit>> units;
    std::string ports;
    for (const char *kind : kinds) {
        units.push_back(std::make_unique<SpoiltUnit>(kind));
        ASSERT_FALSE(units.back()->relay.path().empty()) << kind;
        ports += (ports.empty() ? "" : ":") + units.back()->relay.path();
    }
    unplug();
    probeSerialPorts(ports);
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(waitFor([&] { return deviceCount() == long(units.size()); },
                        2 * UpsSimulator::DetectionDeadlineMs));
    for (auto &unit : units) {
        watched = unit->id;
        ASSERT_TRUE(waitFor([&] { return count(31) == 1; })) << unit->kind;
        enableShutdown();
    }

    // Looks at every unit every 100 ms while the clock runs, with a power cut from one third of
    // the time to two thirds.
    auto watch = [&](int seconds) {
        const auto begin = std::chrono::steady_clock::now();
        const auto end = begin + std::chrono::seconds(seconds);
        int phase = 0;
        while (std::chrono::steady_clock::now() < end) {
            const auto elapsed = std::chrono::steady_clock::now() - begin;
            const int due = elapsed < std::chrono::seconds(seconds) / 3 ? 0
                : elapsed < std::chrono::seconds(seconds) * 2 / 3       ? 1
                                                                        : 2;
            if (due != phase) {
                phase = due;
                for (auto &unit : units)
                    unit->powerCut(phase == 1);
            }
            for (auto &unit : units) {
                Device shown;
                const bool connected = agent().getDevice(handle, unit->id.c_str(), &shown) == 1
                    && shown.flags.connected;
                unit->losses += unit->wasConnected && !connected ? 1 : 0;
                unit->wasConnected = connected;
                Regressive counter;
                agent().getRegressiveCounter(handle, unit->id.c_str(), &counter);
                // Only the battery's own countdown, which the power cut starts.
                if (counter.active && counter.cause() != EndAutonomy)
                    ++unit->wrongCountdowns;
                if (connected && !plausible(shown))
                    ++unit->wrongReadings;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };

    // The clean line, power cut included: what the agent does with the unit's real changes.
    watch(30);
    std::map<std::string, std::multiset<int>> cleanEvents;
    std::map<std::string, std::vector<std::string>> cleanWrites;
    std::map<std::string, int> writesBefore;
    for (auto &unit : units) {
        watched = unit->id;
        cleanEvents[unit->kind] = multisetOf(copiedEvents());
        cleanWrites[unit->kind] = unit->relay.writes();
        writesBefore[unit->kind] = unit->relay.writeCount();
        EXPECT_EQ(unit->losses, 0) << unit->kind;
        EXPECT_EQ(unit->wrongCountdowns, 0) << unit->kind;
        EXPECT_EQ(unit->wrongReadings, 0) << unit->kind;
        unit->wrongReadings = 0;
        ASSERT_TRUE(unit->relay.setShare(SpoiltShare));
    }
    nextSecond();

    watch(SpoiltSeconds);
    for (auto &unit : units)
        ASSERT_TRUE(unit->relay.setShare(0));
    for (auto &unit : units) {
        SCOPED_TRACE(unit->kind);
        watched = unit->id;
        ASSERT_TRUE(waitFor(
            [&] {
                Device shown;
                return agent().getDevice(handle, watched.c_str(), &shown) == 1
                    && shown.flags.connected && plausible(shown) && !shown.flags.opBattery;
            },
            UpsSimulator::DetectionDeadlineMs));
        const std::multiset<int> all = multisetOf(copiedEvents());
        std::multiset<int> spoilt = all;
        for (int code : cleanEvents[unit->kind]) {
            // An event of the clean line missing on the spoilt one shows in the comparison below.
            const auto found = spoilt.find(code);
            if (found != spoilt.end())
                spoilt.erase(found);
        }
        std::multiset<int> expected = cleanEvents[unit->kind];
        expected.erase(31); // told again only after a loss
        for (int loss = 0; loss < unit->losses; ++loss)
            expected.insert(31);
        const int writes = unit->relay.writeCount() - writesBefore[unit->kind];
        std::cout << unit->kind << ": " << unit->relay.spoilt() << " answers spoilt, "
                  << unit->losses << " losses, " << spoilt.size() << " events "
                  << ::testing::PrintToString(spoilt) << ", " << writes << " writes to the unit, "
                  << unit->wrongReadings << " looks at readings that are not the unit's\n";
        EXPECT_GE(unit->relay.spoilt(), 50);
        EXPECT_LE(unit->losses, 1);
        EXPECT_EQ(spoilt, expected);
        EXPECT_EQ(unit->wrongCountdowns, 0);
        EXPECT_TRUE(waitFor([&] { return !countdown().active; }));
        // A flipped byte within its quantity's range cannot be told from a reading.
        if (unit->kind != "flip") {
            EXPECT_EQ(unit->wrongReadings, 0);
        }
        const std::vector<std::string> written = unit->relay.writes();
        const std::vector<std::string> &clean = cleanWrites[unit->kind];
        EXPECT_TRUE(std::includes(clean.begin(), clean.end(), written.begin(), written.end()))
            << "written " << ::testing::PrintToString(written) << ", on the clean line "
            << ::testing::PrintToString(clean);
    }
}
