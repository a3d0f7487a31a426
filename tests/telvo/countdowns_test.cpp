// The countdowns on a clock the test moves: a zero acted on stays visible through its hold and
// ends once its cause is gone, without waiting the hold's real seconds; a cancel past the
// switch-off, a cancel across a restart, and a restart after a step of the wall clock or a
// reboot, on a table kept in memory.

#include "countdowns.h"

#include "qel/datetime.h"
#include "qel/exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

using namespace kestravon;

namespace {

constexpr std::uint32_t TickMs = 3000;

class TestClock : public EngineClock
{
public:
    std::uint32_t tick() const override { return m_tick; }
    long long now() const override { return m_now; }
    long long sinceBoot() const override { return m_sinceBoot; }
    std::string bootId() const override { return m_bootId; }
    void advance(std::uint32_t ms)
    {
        m_tick += ms;
        m_now += ms;
        m_sinceBoot += ms;
    }
    // A step of the wall clock alone (a time server's first answer, a hand set clock).
    void step(long long ms) { m_now += ms; }
    // The machine is off for that long and starts again: a new boot, its clock from zero.
    void reboot(long long offMs)
    {
        m_now += offMs;
        m_sinceBoot = 15000;
        m_tick = 15000;
        m_bootId += "-next";
    }

private:
    // Near the wrap of the 32-bit tick, which the countdowns must count across.
    std::uint32_t m_tick = 0xffffffffu - 20000;
    long long m_now = 1700000000000LL;
    long long m_sinceBoot = 86400000LL;
    std::string m_bootId = "5b0b5e6c-2f61-4d7e-9a55-0c1f3c0d2a11";
};

// The COUNTDOWN table as the agent's writes leave it.
class MemoryTable : public CountdownDAO
{
public:
    MemoryTable()
        : CountdownDAO(nullptr)
    { }
    std::vector<Row> selectAll() override
    {
        std::vector<Row> all;
        for (const auto &entry : rows)
            all.push_back(entry.second);
        return all;
    }
    void store(const Row &row) override { rows[{ row.id, row.cause }] = row; }
    void remove(const std::string &id, int cause) override { rows.erase({ id, cause }); }

    std::map<std::pair<std::string, int>, Row> rows;
};

// What the countdowns did outside the unit: the event codes and the shutdowns sent.
class Journal : public Countdowns::Owner
{
public:
    void event(const Unit &, const Device &, int code, long long at) override
    {
        events.push_back(code);
        times.push_back(at);
    }
    void shutdown(const Unit &, int counter, bool, int) override
    {
        if (beforeShutdown)
            beforeShutdown();
        if (refuseShutdown)
            throw qel::IOException("the port is gone", qel::ErrorCode::IO);
        ++shutdowns;
        // The unit counts down to its switch-off, and shows it.
        if (reads) {
            reads->vars.shutdownTimer = counter;
            reads->flags.shutdownTimerActive = true;
        }
    }
    void progNightOff(const Unit &, int) override { }
    void progWakeUp(const Unit &, long, bool) override { }
    CommandState shutdownState(const Unit &) override
    {
        return refuseShutdown ? CommandState::Failed : answer;
    }
    void failed(const std::string &, const std::string &) override { }
    void succeeded(const std::string &) override { }
    void scheduleChanged(const Unit &) override { }

    std::vector<int> events;
    std::vector<long long> times; // of the events: 0 for now
    int shutdowns = 0;
    bool refuseShutdown = false;
    std::function<void()> beforeShutdown; // what the test looks at as the unit is told
    CommandState answer = CommandState::Done; // of a shutdown sent
    Device *reads = nullptr; // what the unit shows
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
    CountdownsTest() { startAgent(); }

    // The agent (started again): the rows of the last run read, the unit not seen yet, its
    // settings those of the test.
    void startAgent()
    {
        countdowns.reset();
        store = std::make_unique<CountdownStore>(table);
        countdowns = std::make_unique<Countdowns>(journal, clock, *store, 60000, nullptr);
        store->load(clock.tick(), CountdownStore::readSwitchOffs(kept));
        Device shows;
        if (unit)
            shows.copy(unit->data.actualState);
        units.clear();
        Unit &added = units.emplace(Id, Unit(Id)).first->second;
        unit = &added;
        DeviceShutCfg &shut = unit->shut;
        shut.enabled = 1;
        shut.counterManual = 1;
        shut.counterLoBattery = 1;
        shut.counterFailure = 1;
        shut.counterOpBattery = 0; // the end of autonomy at once
        unit->data.config.caps.hasManualShutdown = true;
        unit->data.config.caps.hasShutdownTimer = true;
        journal.reads = &unit->data.actualState;
        if (shows.flags.connected) {
            unit->data.actualState.copy(shows);
            unit->data.actualState.flags.inShutdown = false;
        } else {
            unit->data.actualState.flags.connected = true;
            unit->data.actualState.vars.cBattery = 80.0f;
            unit->data.oldState.copy(unit->data.actualState);
        }
    }

    // One tick of the engine: the time, the countdowns counted, the unit's change; without the
    // send, a tick whose run is killed right after its rows were written.
    void tick(bool send = true)
    {
        clock.advance(TickMs);
        countdowns->count(units);
        TelvoData &data = unit->data;
        const Device oldState(data.oldState);
        const Device newState(data.actualState);
        countdowns->update(*unit, oldState, newState);
        data.actualState.flags.inShutdown = data.regressiveCounter.isInShutdown();
        data.oldState.copy(data.actualState);
        // The rows the agent writes at the end of the tick.
        countdowns->sync(units);
        for (const CountdownStore::Write &write : store->takeWrites()) {
            rows.push_back(write);
            if (full)
                continue;
            if (write.remove)
                table.remove(write.row.id, write.row.cause);
            else
                table.store(write.row);
        }
        kept = store->switchOffText();
        if (send)
            countdowns->sendDue(units);
    }

    // A tick, then the countdown of the cause begun (none: a manual request), ticked until its
    // zero is acted on.
    bool reachZero(const std::function<void(Device &)> &begins)
    {
        tick();
        if (begins)
            begins(unit->data.actualState);
        else
            countdowns->start(*unit, Manual, 1000);
        for (int waited = 0; !(atZero() && countdown().inShutdown) && waited < 3; ++waited)
            tick();
        return atZero() && countdown().inShutdown;
    }

    Regressive countdown() const { return unit->data.regressiveCounter.current(); }
    bool atZero() const { return countdown().active && countdown().value == 0; }

    static constexpr const char *Id = "00AABB0105";
    TestClock clock;
    Journal journal;
    MemoryTable table;
    std::unique_ptr<CountdownStore> store;
    std::unique_ptr<Countdowns> countdowns;
    std::map<std::string, Unit> units;
    Unit *unit = nullptr;
    std::vector<CountdownStore::Write> rows;
    bool full = false; // the table takes no write
    std::string kept; // the lines the agent keeps beside the table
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
    // The cause's row was stored with its zero, and is gone once the zero ended, so a restart
    // does not act on it again.
    bool zeroStored = false;
    for (const CountdownStore::Write &write : rows) {
        if (write.row.cause == c.cause && !write.remove && write.row.zero != 0)
            zeroStored = true;
    }
    EXPECT_TRUE(zeroStored);
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(rows.back().remove);
    EXPECT_EQ(rows.back().row.cause, c.cause);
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

struct CancelCase
{
    const char *name;
    // Brings the unit to the moment of the cancel.
    std::function<void(CountdownsTest &)> before;
    bool refused; // the unit has been told to switch off
};

void PrintTo(const CancelCase &c, std::ostream *stream)
{
    *stream << c.name;
}

class CancelTest : public CountdownsTest, public testing::WithParamInterface<CancelCase>
{
};

// A cancel wins until the unit is handed its switch-off, which nothing takes back: from then on
// it is refused with the reason, and the zero stays shown and held, also after a restart, so
// that the shutdown service still shuts the computer down in time.
TEST_P(CancelTest, ACancelWinsUntilTheUnitIsToldToSwitchOff)
{
    const CancelCase &c = GetParam();
    unit->shut.counterManual = 10;
    c.before(*this);
    const int sent = journal.shutdowns;
    const std::string refusal = Countdowns::cancelRefusal(*unit);
    EXPECT_EQ(countdowns->cancel(*unit), !c.refused);
    if (!c.refused) {
        EXPECT_EQ(refusal, "");
        for (int i = 0; i < 3; ++i) {
            tick();
            EXPECT_FALSE(countdown().active);
        }
        EXPECT_TRUE(table.rows.empty());
        EXPECT_EQ(journal.shutdowns, sent);
        return;
    }
    EXPECT_EQ(refusal,
              "the unit has been told to switch off at "
                  + qel::DateTime::toString(unit->switchOffAt, "yyyy-MM-dd HH:mm:ss")
                  + "; this computer's shutdown goes on");
    EXPECT_NE(unit->switchOffAt, 0);
    for (int restarted = 0; restarted < 2; ++restarted) {
        for (int i = 0; i < 3; ++i) {
            tick();
            EXPECT_TRUE(atZero() && countdown().inShutdown) << "restarted " << restarted;
            EXPECT_TRUE(unit->data.actualState.flags.inShutdown);
        }
        EXPECT_FALSE(countdowns->cancel(*unit));
        EXPECT_EQ(Countdowns::cancelRefusal(*unit), refusal);
        startAgent();
    }
    EXPECT_EQ(journal.shutdowns, 1); // never sent again
}

// clang-format off
const CancelCase CancelCases[] = {
    { "BeforeTheZero", [](CountdownsTest &t) {
          t.tick();
          t.countdowns->start(*t.unit, Manual, 10000);
          t.tick();
          ASSERT_TRUE(t.countdown().active && !t.atZero());
      }, false },
    { "AtAZeroThatSendsNoSwitchOff", [](CountdownsTest &t) {
          t.unit->shut.devShutEnabled = 0;
          ASSERT_TRUE(t.reachZero(nullptr));
      }, false },
    { "AtAZeroWhoseSwitchOffTheLibraryRefused", [](CountdownsTest &t) {
          t.journal.refuseShutdown = true;
          t.tick();
          t.countdowns->start(*t.unit, Manual, 1000);
          for (int i = 0; i < 3; ++i)
              t.tick();
          ASSERT_TRUE(t.unit->zeroHeld);
          ASSERT_EQ(t.journal.shutdowns, 0);
      }, false },
    { "PastTheSwitchOff", [](CountdownsTest &t) { ASSERT_TRUE(t.reachZero(nullptr)); }, true },
    { "PastTheSwitchOffOfTheEndOfAutonomy", [](CountdownsTest &t) {
          ASSERT_TRUE(t.reachZero([](Device &d) { d.flags.opBattery = true; }));
      }, true },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Moments, CancelTest, testing::ValuesIn(CancelCases),
                         [](const testing::TestParamInfo<CancelCase> &info) {
                             return std::string(info.param.name);
                         });

class CancelledCauseTest : public CountdownsTest, public testing::WithParamInterface<ZeroCase>
{
};

// A cancelled cause of the unit's state starts no countdown while it holds, across a restart
// too; once it has ended and comes back, it starts one again.
TEST_P(CancelledCauseTest, ACancelHoldsUntilItsCauseEnds)
{
    const ZeroCase &c = GetParam();
    unit->shut.counterOpBattery = 5;
    unit->shut.counterLoBattery = 100;
    unit->shut.counterFailure = 100;
    tick();
    c.begins(unit->data.actualState);
    tick();
    ASSERT_EQ(countdown().cause(), c.cause);
    ASSERT_TRUE(countdowns->cancel(*unit));
    tick();
    EXPECT_FALSE(countdown().active);
    for (int restarted = 0; restarted < 2; ++restarted) {
        startAgent();
        for (int i = 0; i < 3; ++i) {
            tick();
            EXPECT_FALSE(countdown().active) << "restarted " << restarted << ", tick " << i;
        }
        ASSERT_EQ(table.rows.size(), 1u);
        EXPECT_TRUE(table.rows.begin()->second.cancelled);
    }
    c.ends(unit->data.actualState);
    tick();
    EXPECT_TRUE(table.rows.empty());
    c.begins(unit->data.actualState);
    tick();
    EXPECT_EQ(countdown().cause(), c.cause);
    EXPECT_TRUE(countdown().active);
}

INSTANTIATE_TEST_SUITE_P(Causes, CancelledCauseTest,
                         testing::ValuesIn(std::begin(ZeroCases), std::begin(ZeroCases) + 3),
                         [](const testing::TestParamInfo<ZeroCase> &info) {
                             return std::string(info.param.name);
                         });

struct AwayCase
{
    const char *name;
    std::function<void(TestClock &)> whileRunning;
    std::function<void(TestClock &)> whileStopped; // the 10 s the agent is away included
};

void PrintTo(const AwayCase &c, std::ostream *stream)
{
    *stream << c.name;
}

class RestartTest : public CountdownsTest, public testing::WithParamInterface<AwayCase>
{
};

// A restart goes on with the time that was left, less the time the agent was away, whatever
// the wall clock did meanwhile: within the boot the boot's clock says how long it was; across
// a reboot only the wall clock can.
TEST_P(RestartTest, ARestartGoesOnWithTheTimeLeft)
{
    const AwayCase &c = GetParam();
    const long long AwayMs = 10000;
    unit->shut.counterOpBattery = 5;
    tick();
    unit->data.actualState.flags.opBattery = true;
    tick();
    ASSERT_EQ(countdown().cause(), EndAutonomy);
    for (int i = 0; i < 10; ++i) {
        tick();
        if (i == 4 && c.whileRunning)
            c.whileRunning(clock);
    }
    const long long left = countdown().value;
    ASSERT_EQ(left, 300000 - 10 * TickMs);
    c.whileStopped(clock);
    startAgent();
    tick();
    EXPECT_EQ(countdown().cause(), EndAutonomy);
    EXPECT_EQ(countdown().value, left - AwayMs - TickMs);
    EXPECT_FALSE(atZero());
    EXPECT_EQ(journal.shutdowns, 0);
}

// clang-format off
const AwayCase AwayCases[] = {
    { "NothingElse", nullptr, [](TestClock &k) { k.advance(10000); } },
    { "WallClockADayAhead", nullptr, [](TestClock &k) {
          k.advance(10000);
          k.step(86400000LL);
      } },
    { "WallClockAnHourBack", nullptr, [](TestClock &k) {
          k.advance(10000);
          k.step(-3600000LL);
      } },
    { "WallClockADayAheadWhileItRan", [](TestClock &k) { k.step(86400000LL); },
      [](TestClock &k) { k.advance(10000); } },
    { "AReboot", nullptr, [](TestClock &k) { k.reboot(10000); } },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Away, RestartTest, testing::ValuesIn(AwayCases),
                         [](const testing::TestParamInfo<AwayCase> &info) {
                             return std::string(info.param.name);
                         });

// A zero acted on before a step of the wall clock and a restart keeps the rest of its hold: it
// neither ends at once nor lasts longer.
TEST_F(CountdownsTest, AHeldZeroKeepsItsHoldAcrossAStepAndARestart)
{
    unit->shut.devShutTimer = 0;
    ASSERT_TRUE(reachZero([](Device &d) { d.flags.opBattery = true; }));
    const std::uint32_t zero = clock.tick();
    tick();
    unit->data.actualState.flags.opBattery = false; // mains back: the hold alone keeps it
    clock.step(-3600000LL);
    startAgent();
    while (clock.tick() - zero + TickMs < Countdowns::ZeroHoldMs) {
        tick();
        ASSERT_TRUE(atZero()) << clock.tick() - zero << " ms after the zero";
    }
    tick();
    EXPECT_FALSE(countdown().active);
    EXPECT_EQ(journal.shutdowns, 1);
}

// A restart while the unit's answer to its switch-off is still awaited: the zero is shown and
// recorded at the time it came, and the unit is not told again.
TEST_F(CountdownsTest, ASwitchOffAwaitingItsAnswerAtARestartIsShownNotSentAgain)
{
    journal.answer = CommandState::Waiting;
    tick();
    countdowns->start(*unit, Manual, 1000);
    for (int i = 0; i < 3; ++i)
        tick();
    ASSERT_TRUE(unit->zeroHeld);
    ASSERT_EQ(journal.shutdowns, 1);
    EXPECT_TRUE(journal.events.empty());
    const long long zero = unit->zeroAt;
    startAgent();
    for (int i = 0; i < 3; ++i) {
        tick();
        EXPECT_TRUE(atZero() && countdown().inShutdown);
    }
    EXPECT_EQ(journal.events, std::vector<int>({ 37 }));
    EXPECT_EQ(journal.shutdowns, 1);
    EXPECT_EQ(unit->zeroAt, zero);
    startAgent();
    tick();
    EXPECT_EQ(journal.events.size(), 1u); // recorded once
}

struct KillCase
{
    const char *name;
    bool sent; // the run was killed right after the send, not right before it
    std::function<void(CountdownsTest &)> away; // between the kill and the next start
    std::function<void(CountdownsTest &)> started; // after the start
    int sends; // in all
};

void PrintTo(const KillCase &c, std::ostream *stream)
{
    *stream << c.name;
}

class KillTest : public CountdownsTest, public testing::WithParamInterface<KillCase>
{
};

// A run killed between the switch-off's mark and the unit's answer: the next start reads the
// unit back and sends the switch-off only to a unit that shows none under way, so that a unit
// whose countdown was due is told once, neither never (the kill came before the send) nor
// twice (after it: each send puts the unit's switch-off off). The zero is held and a cancel
// refused from the start, and its row written once.
TEST_P(KillTest, AKilledRunsSwitchOffReachesTheUnitOnce)
{
    const KillCase &c = GetParam();
    tick();
    countdowns->start(*unit, Manual, 1000);
    for (int i = 0; i < 3 && !unit->zeroHeld; ++i)
        tick(c.sent);
    ASSERT_TRUE(unit->zeroHeld);
    ASSERT_EQ(journal.shutdowns, c.sent ? 1 : 0);
    ASSERT_FALSE(table.rows.begin()->second.shown);
    if (c.away)
        c.away(*this);
    startAgent();
    if (c.started)
        c.started(*this);
    const std::size_t events = journal.events.size();
    for (int i = 0; i < 3; ++i) {
        tick();
        EXPECT_TRUE(atZero()) << "tick " << i;
        EXPECT_FALSE(countdowns->cancel(*unit)) << "tick " << i;
    }
    EXPECT_EQ(journal.shutdowns, c.sends);
    EXPECT_TRUE(countdown().inShutdown);
    EXPECT_EQ(std::vector<int>(journal.events.begin() + events, journal.events.end()),
              std::vector<int>({ 37 }));
    startAgent();
    tick();
    EXPECT_EQ(journal.shutdowns, c.sends);
    EXPECT_EQ(journal.events.size(), events + 1);
}

// clang-format off
const KillCase KillCases[] = {
    { "BeforeTheSend", false, nullptr, nullptr, 1 },
    { "AfterTheSend", true, nullptr, nullptr, 1 },
    { "AfterTheSendTheUnitShowingItsBitAlone", true,
      [](CountdownsTest &t) { t.unit->data.actualState.vars.shutdownTimer = -1; }, nullptr, 1 },
    { "AfterTheSendTheUnitShowingItsTimerAlone", true,
      [](CountdownsTest &t) { t.unit->data.actualState.flags.shutdownTimerActive = false; },
      nullptr, 1 },
    { "BeforeTheSendTheUnitSeenOnlyLater", false, nullptr, [](CountdownsTest &t) {
          t.unit->data.actualState.flags.connected = false;
          t.tick();
          t.tick();
          EXPECT_EQ(t.journal.shutdowns, 0);
          t.unit->data.actualState.flags.connected = true;
      }, 1 },
    // A unit told at the mark would have ended its delay: its readings cannot tell, and it is
    // not told again.
    { "BeforeTheSendRestartedPastTheUnitsDelay", false,
      [](CountdownsTest &t) { t.clock.advance(120000); }, nullptr, 0 },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Moments, KillTest, testing::ValuesIn(KillCases),
                         [](const testing::TestParamInfo<KillCase> &info) {
                             return std::string(info.param.name);
                         });

// A zero whose switch-off the unit took while another countdown came to zero too, and is shown
// ahead of it, is stored as taken: a restart neither records it again nor asks the unit.
TEST_F(CountdownsTest, ASwitchOffTakenBesideAnotherZeroIsStoredAsTaken)
{
    int sends = 0;
    journal.beforeShutdown = [&] { journal.refuseShutdown = sends++ == 0; };
    tick();
    unit->data.actualState.flags.loBattery = true;
    for (int i = 0; i < 3 && !unit->zeroHeld; ++i)
        tick();
    ASSERT_TRUE(unit->zeroHeld);
    ASSERT_EQ(unit->zeroCause, LoBattery);
    ASSERT_EQ(sends, 1); // refused: sent again at the next tick
    countdowns->start(*unit, Manual, 0); // shown first: its cause's number is lower
    tick();
    tick();
    ASSERT_EQ(journal.shutdowns, 1);
    const auto row = table.rows.find({ Id, LoBattery });
    ASSERT_NE(row, table.rows.end());
    EXPECT_TRUE(row->second.shown);
    const std::size_t events = journal.events.size();
    journal.reads = nullptr;
    unit->data.actualState.vars.shutdownTimer = -1; // a reading that lacks it
    unit->data.actualState.flags.shutdownTimerActive = false;
    startAgent();
    tick();
    EXPECT_EQ(journal.shutdowns, 1);
    EXPECT_EQ(journal.events.size(), events);
}

// A run on a wall clock stepped a day ahead is killed before its zero's row is stored: the next
// run, on the right time, dates that row and the switch-off by its own clock.
TEST_F(CountdownsTest, AZeroOfARunOnASteppedClockIsDatedByTheNextRunsClock)
{
    const long long Day = 86400000LL;
    clock.step(Day);
    tick();
    countdowns->start(*unit, Manual, 1000);
    for (int i = 0; i < 3 && !unit->zeroHeld; ++i)
        tick();
    ASSERT_TRUE(unit->zeroHeld);
    ASSERT_EQ(journal.shutdowns, 1);
    const long long zero = unit->zeroAt - Day;
    const long long switchOff = unit->switchOffAt - Day;
    clock.step(-Day);
    clock.advance(2000);
    startAgent();
    tick();
    ASSERT_EQ(journal.events.size(), 2u);
    EXPECT_EQ(journal.events.back(), 37);
    EXPECT_EQ(journal.times.back(), zero);
    EXPECT_EQ(unit->switchOffAt, switchOff);
    EXPECT_EQ(journal.shutdowns, 1);
}

struct LostCase
{
    const char *name;
    CommandState answer; // what the device library says of the switch-off once the unit is gone
    std::vector<int> events;
};

void PrintTo(const LostCase &c, std::ostream *stream)
{
    *stream << c.name;
}

class LostUnitTest : public CountdownsTest, public testing::WithParamInterface<LostCase>
{
};

// A unit lost while its answer to the switch-off is awaited: a switch-off it took whole is shown
// and recorded at its zero's time; a lost unit is never told again, whatever became of it.
TEST_P(LostUnitTest, AUnitLostAfterItsSwitchOffIsNeverToldAgain)
{
    const LostCase &c = GetParam();
    journal.answer = CommandState::Waiting;
    tick();
    countdowns->start(*unit, Manual, 1000);
    for (int i = 0; i < 3 && journal.shutdowns == 0; ++i)
        tick();
    ASSERT_TRUE(unit->zeroHeld);
    ASSERT_EQ(journal.shutdowns, 1);
    const long long zero = unit->zeroAt;
    unit->data.actualState.flags.connected = false;
    tick();
    journal.answer = c.answer;
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_EQ(journal.events, c.events);
    EXPECT_EQ(unit->data.actualState.flags.inShutdown, !c.events.empty());
    EXPECT_EQ(journal.shutdowns, 1);
    EXPECT_EQ(unit->zeroAt, zero);
}

const LostCase LostCases[] = {
    { "TakenWhole", CommandState::Done, { 37 } },
    { "Failed", CommandState::Failed, {} },
    { "GoneWithItsQueue", CommandState::None, {} },
};

INSTANTIATE_TEST_SUITE_P(Answers, LostUnitTest, testing::ValuesIn(LostCases),
                         [](const testing::TestParamInfo<LostCase> &info) {
                             return std::string(info.param.name);
                         });

// How many sends the device library refuses before one goes out.
class StoredFirstTest : public CountdownsTest, public testing::WithParamInterface<int>
{
};

// A switch-off goes to the unit only once its row says so on disk, the first send and one sent
// again after refusals alike: a run killed right after the send has the next start show the
// zero without sending it again.
TEST_P(StoredFirstTest, ASwitchOffIsStoredBeforeItIsSent)
{
    const int refusals = GetParam();
    int sends = 0;
    bool stored = false;
    journal.beforeShutdown = [&] {
        journal.refuseShutdown = sends++ < refusals;
        if (journal.refuseShutdown)
            return;
        for (const auto &entry : table.rows)
            stored = stored || entry.second.switchOff != 0;
    };
    tick();
    countdowns->start(*unit, Manual, 1000);
    for (int i = 0; i < refusals + 3 && journal.shutdowns == 0; ++i)
        tick();
    EXPECT_EQ(journal.shutdowns, 1);
    EXPECT_EQ(sends, refusals + 1);
    EXPECT_TRUE(stored);
}

INSTANTIATE_TEST_SUITE_P(Refusals, StoredFirstTest, testing::Values(0, 1, 2, 3));

// A switch-off handed out while the table takes nothing (a full disk) is kept beside it: the
// next start shows and holds its zero, refuses a cancel and does not send it again, and the
// table has the row once it takes writes again.
TEST_F(CountdownsTest, ASwitchOffTheTableCouldNotTakeIsHeldAfterARestart)
{
    full = true;
    ASSERT_TRUE(reachZero(nullptr));
    ASSERT_EQ(journal.shutdowns, 1);
    ASSERT_TRUE(table.rows.empty());
    startAgent();
    for (int i = 0; i < 3; ++i) {
        tick();
        EXPECT_TRUE(atZero() && countdown().inShutdown) << "tick " << i;
    }
    EXPECT_FALSE(countdowns->cancel(*unit));
    EXPECT_TRUE(atZero());
    EXPECT_EQ(journal.shutdowns, 1);
    full = false;
    startAgent(); // the table still lacks it: the kept lines hold it
    tick();
    EXPECT_TRUE(atZero() && countdown().inShutdown);
    EXPECT_EQ(journal.shutdowns, 1);
    const auto row = table.rows.find({ Id, Manual });
    ASSERT_NE(row, table.rows.end());
    EXPECT_NE(row->second.switchOff, 0);
}

// The kept lines read back as the rows they were made of, whatever ids, times and marks they
// hold; a text cut anywhere (the room of its file) gives its whole lines only.
TEST(CountdownStoreLines, KeptRowsReadBackWholeFromAnyCut)
{
    auto same = [](const CountdownDAO::Row &a, const CountdownDAO::Row &b) {
        return a.id == b.id && a.cause == b.cause && a.deadline == b.deadline
            && a.duration == b.duration && a.zero == b.zero && a.boot == b.boot
            && a.bootStart == b.bootStart && a.bootZero == b.bootZero && a.switchOff == b.switchOff
            && a.shown == b.shown && a.cancelled == b.cancelled;
    };
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937_64 random(seed);
        auto number = [&random] {
            return static_cast<long long>(random()) >> (random() % 64);
        };
        auto word = [&random](std::size_t most) {
            const std::string letters = "0123456789ABCDEFabcdef-_ .:";
            std::string text(random() % (most + 1), ' ');
            for (char &c : text)
                c = letters[random() % letters.size()];
            return text;
        };
        std::vector<CountdownDAO::Row> rows;
        for (int i = static_cast<int>(random() % 6); i > 0; --i) {
            CountdownDAO::Row row;
            row.id = "U" + word(12);
            row.cause = static_cast<int>(random() % 8) - 1;
            row.deadline = number();
            row.duration = number();
            row.zero = number();
            row.boot = word(36);
            row.bootStart = number();
            row.bootZero = number();
            row.switchOff = random() % 4 == 0 ? 0 : number() | 1;
            row.shown = random() % 2;
            row.cancelled = random() % 2;
            rows.push_back(row);
        }
        MemoryTable table;
        CountdownStore loaded(table);
        loaded.load(0, rows);
        const std::string text = loaded.switchOffText();
        const std::vector<CountdownDAO::Row> back = CountdownStore::readSwitchOffs(text);
        const auto kept = std::count_if(
            rows.begin(), rows.end(), [](const CountdownDAO::Row &r) { return r.switchOff != 0; });
        ASSERT_EQ(static_cast<long>(back.size()), kept) << "seed " << seed << ": " << text;
        for (const CountdownDAO::Row &row : back) {
            EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                                    [&](const CountdownDAO::Row &r) { return same(r, row); }))
                << "seed " << seed << ": " << row.id << " read back changed from " << text;
        }
        const std::size_t cut = text.empty() ? 0 : random() % text.size();
        const std::vector<CountdownDAO::Row> part
            = CountdownStore::readSwitchOffs(text.substr(0, cut));
        ASSERT_EQ(part.size(),
                  static_cast<std::size_t>(std::count(text.begin(), text.begin() + cut, '\n')))
            << "seed " << seed << ", cut at " << cut;
        for (std::size_t i = 0; i < part.size(); ++i)
            EXPECT_TRUE(same(part[i], back[i])) << "seed " << seed << ", cut at " << cut;
    }
}

} // namespace
