// The countdowns on a clock the test moves: a zero acted on stays visible through its hold and
// ends once its cause is gone, without waiting the hold's real seconds.

#include "countdowns.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestravon;

namespace {

constexpr std::uint32_t TickMs = 3000;

class TestClock : public EngineClock
{
public:
    std::uint32_t tick() const override { return m_tick; }
    long long now() const override { return m_now; }
    void advance(std::uint32_t ms)
    {
        m_tick += ms;
        m_now += ms;
    }

private:
    // Near the wrap of the 32-bit tick, which the countdowns must count across.
    std::uint32_t m_tick = 0xffffffffu - 20000;
    long long m_now = 1700000000000LL;
};

// What the countdowns did outside the unit: the event codes and the shutdowns sent.
class Journal : public Countdowns::Owner
{
public:
    void event(const Unit &, const Device &, int code, long long) override
    {
        events.push_back(code);
    }
    void shutdown(const Unit &, int, bool, int) override { ++shutdowns; }
    void progNightOff(const Unit &, int) override { }
    void progWakeUp(const Unit &, long, bool) override { }
    CommandState shutdownState(const Unit &) override { return CommandState::Done; }
    void failed(const std::string &, const std::string &) override { }
    void succeeded(const std::string &) override { }
    void scheduleChanged(const Unit &) override { }

    std::vector<int> events;
    int shutdowns = 0;
};

struct ZeroCase
{
    const char *name;
    int cause;
    std::function<void(Device &)> begins; // makes the cause hold; none: a manual request
    std::function<void(Device &)> ends; // ends the cause; none: only time ends it
    std::uint32_t devShutTimer; // s
    int event; // the row of the zero
};

void PrintTo(const ZeroCase &c, std::ostream *stream)
{
    *stream << c.name;
}

class CountdownsTest : public testing::Test
{
public:
    CountdownsTest()
        : table(nullptr)
        , store(table)
        , countdowns(journal, clock, store, 60000, nullptr)
    {
        Unit &added = units.emplace(Id, Unit(Id)).first->second;
        unit = &added;
        DeviceShutCfg &shut = unit->shut;
        shut.enabled = 1;
        shut.counterManual = 1;
        shut.counterLoBattery = 1;
        shut.counterFailure = 1;
        shut.counterOpBattery = 0; // the end of autonomy at once
        unit->data.config.caps.hasManualShutdown = true;
        unit->data.actualState.flags.connected = true;
        unit->data.actualState.vars.cBattery = 80.0f;
        unit->data.oldState.copy(unit->data.actualState);
    }

    // One tick of the engine: the time, the countdowns counted, the unit's change.
    void tick()
    {
        clock.advance(TickMs);
        countdowns.count(units);
        TelvoData &data = unit->data;
        const Device oldState(data.oldState);
        const Device newState(data.actualState);
        countdowns.update(*unit, oldState, newState);
        data.actualState.flags.inShutdown = data.regressiveCounter.isInShutdown();
        data.oldState.copy(data.actualState);
    }

    // A tick, then the countdown of the cause begun (none: a manual request), ticked until its
    // zero is acted on.
    bool reachZero(const std::function<void(Device &)> &begins)
    {
        tick();
        if (begins)
            begins(unit->data.actualState);
        else
            countdowns.start(*unit, Manual, 1000);
        for (int waited = 0; !(atZero() && countdown().inShutdown) && waited < 3; ++waited)
            tick();
        return atZero() && countdown().inShutdown;
    }

    Regressive countdown() const { return unit->data.regressiveCounter.current(); }
    bool atZero() const { return countdown().active && countdown().value == 0; }

    static constexpr const char *Id = "00AABB0105";
    TestClock clock;
    Journal journal;
    CountdownDAO table;
    CountdownStore store;
    Countdowns countdowns;
    std::map<std::string, Unit> units;
    Unit *unit = nullptr;
};

class ZeroEndTest : public CountdownsTest, public testing::WithParamInterface<ZeroCase>
{
};

// A zero acted on stays while its cause holds, past the hold, and ends once the cause is gone;
// a manual one ends after the unit's delay and the hold.
TEST_P(ZeroEndTest, AZeroEndsWhenItsCauseEnds)
{
    const ZeroCase &c = GetParam();
    unit->shut.devShutTimer = c.devShutTimer;
    tick();
    ASSERT_TRUE(reachZero(c.begins));
    EXPECT_EQ(countdown().cause(), c.cause);
    EXPECT_TRUE(unit->data.actualState.flags.inShutdown);
    EXPECT_EQ(journal.shutdowns, 1);
    EXPECT_EQ(journal.events, std::vector<int>({ c.event }));

    // Held for the hold, and a manual one for the unit's delay too, on every tick until then.
    const std::uint32_t zero = clock.tick();
    const std::uint32_t lasts = Countdowns::ZeroHoldMs + c.devShutTimer * 1000;
    while (clock.tick() - zero + TickMs < lasts) {
        tick();
        ASSERT_TRUE(atZero()) << clock.tick() - zero << " ms after the zero";
    }
    if (c.ends) {
        // The cause still there past the hold keeps the zero.
        tick();
        tick();
        EXPECT_TRUE(atZero());
        c.ends(unit->data.actualState);
    }
    tick();
    EXPECT_FALSE(countdown().active);
    EXPECT_GE(clock.tick() - zero, lasts);
    EXPECT_FALSE(unit->data.actualState.flags.inShutdown);
    EXPECT_FALSE(unit->zeroHeld);
    EXPECT_EQ(journal.shutdowns, 1); // acted on once
    EXPECT_EQ(journal.events.size(), 1u);
}

// clang-format off
const ZeroCase ZeroCases[] = {
    { "EndOfAutonomyEndsWithMainsBack", EndAutonomy,
      [](Device &d) { d.flags.opBattery = true; },
      [](Device &d) { d.flags.opBattery = false; }, 0, 36 },
    { "LowBatteryEndsWithTheChargeBackAndTheBitClear", LoBattery,
      [](Device &d) { d.flags.loBattery = true; d.vars.cBattery = 8.0f; },
      [](Device &d) { d.flags.loBattery = false; d.vars.cBattery = 40.0f; }, 0, 38 },
    { "FailureEndsWhenTheFailureBitsClear", Failure,
      [](Device &d) { d.fail.overload = true; },
      [](Device &d) { d.fail.overload = false; }, 0, 39 },
    { "ManualEndsAfterTheUnitsDelayAndTheHold", Manual, nullptr, nullptr, 4, 37 },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Causes, ZeroEndTest, testing::ValuesIn(ZeroCases),
                         [](const testing::TestParamInfo<ZeroCase> &info) {
                             return std::string(info.param.name);
                         });

struct HoldCase
{
    const char *name;
    std::function<void(Device &)> begins; // makes the cause hold; none: a manual request
    std::function<void(Device &)> then; // what the unit does at once after the zero
};

void PrintTo(const HoldCase &c, std::ostream *stream)
{
    *stream << c.name;
}

class ZeroHoldTest : public CountdownsTest, public testing::WithParamInterface<HoldCase>
{
};

// A zero is held for the hold even when its cause ends or the unit obeys at once, so that the
// shutdown service sees it; then it ends on the first tick past the hold.
TEST_P(ZeroHoldTest, AZeroIsHeldForTheHoldWhateverTheUnitDoes)
{
    const HoldCase &c = GetParam();
    unit->shut.devShutTimer = 0;
    ASSERT_TRUE(reachZero(c.begins));
    const std::uint32_t zero = clock.tick();
    c.then(unit->data.actualState);
    while (clock.tick() - zero + TickMs < Countdowns::ZeroHoldMs) {
        tick();
        ASSERT_TRUE(atZero()) << clock.tick() - zero << " ms after the zero";
        EXPECT_TRUE(unit->data.actualState.flags.inShutdown);
    }
    tick();
    EXPECT_FALSE(countdown().active);
    EXPECT_FALSE(unit->data.actualState.flags.inShutdown);
    EXPECT_EQ(journal.shutdowns, 1);
}

// clang-format off
const HoldCase HoldCases[] = {
    { "MainsBackAtOnce", [](Device &d) { d.flags.opBattery = true; },
      [](Device &d) { d.flags.opBattery = false; } },
    { "TheUnitGoesToStandBy", nullptr, [](Device &d) { d.flags.opStandBy = true; } },
    { "TheUnitIsGone", nullptr, [](Device &d) { d.flags.connected = false; } },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Units, ZeroHoldTest, testing::ValuesIn(HoldCases),
                         [](const testing::TestParamInfo<HoldCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
