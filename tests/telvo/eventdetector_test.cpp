// A unit's events between two ticks, by a table of old and new states.

#include "eventdetector.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestravon;

namespace {

// Each row of a table builds an old and a new device state, runs the detector once on the pair,
// and compares both the returned event numbers and the updated connection counter. Both states
// start as the same connected device, so a row names only what differs from that. The rows share
// nothing, so they can run in any order.
struct EventCase
{
    const char *name;
    // Applies to the old state only: a flag set here and not in the after step counts as having
    // ended, as in BackOnMains, where opBattery goes from true to false and gives 11.
    std::function<void(Device &)> before;
    std::function<void(Device &)> after;
    // Compared as a whole vector, so order and repeats count: { 2, 53, 10 } does not match { 10,
    // 2, 53 }.
    std::vector<int> events;
    // At 3 a steady connection gives no event and stays at 3; starting from 2 it reaches 3 and
    // gives event 31.
    int connOkBefore = 3; // a connection that has held already
    int connOkAfter = 3;
};

// Must stay in the namespace of EventCase, where GoogleTest finds it by argument-dependent lookup;
// otherwise a failure prints the raw bytes of the row.
void PrintTo(const EventCase &c, std::ostream *stream)
{
    *stream << c.name;
}

class EventDetectorTest : public testing::TestWithParam<EventCase>
{
};

TEST_P(EventDetectorTest, TheChangeGivesItsEventsInOrder)
{
    const EventCase &c = GetParam();
    Device oldState;
    oldState.flags.connected = true;
    // Copied before either edit runs, so changes made by the before step do not leak into the new
    // state.
    Device newState(oldState);
    if (c.before)
        c.before(oldState);
    if (c.after)
        c.after(newState);
    // The detector updates the counter it is given, so it gets a copy of the constant row's value.
    int connOk = c.connOkBefore;
    EXPECT_EQ(EventDetector::detect(oldState, newState, connOk), c.events);
    EXPECT_EQ(connOk, c.connOkAfter);
}

const auto none = [](Device &) {
};

// clang-format off
const EventCase EventCases[] = {
    { "NothingChanged", none, none, {} },
    { "BatteryModeBegins", none, [](Device &d) { d.flags.opBattery = true; }, { 10 } },
    { "BatteryModeBeginsInStandBy", none,
      [](Device &d) { d.flags.opBattery = true; d.flags.opStandBy = true; }, { 12 } },
    { "BatteryModeBeginsAlreadyInStandBy", [](Device &d) { d.flags.opStandBy = true; },
      [](Device &d) { d.flags.opBattery = true; d.flags.opStandBy = true; }, {} },
    { "StandByBegins", none, [](Device &d) { d.flags.opStandBy = true; }, { 12 } },
    { "BackOnMains", [](Device &d) { d.flags.opBattery = true; }, none, { 11 } },
    { "BackOnMainsWhileStartingUpIsNotYetBack", [](Device &d) { d.flags.opBattery = true; },
      [](Device &d) { d.flags.opStartup = true; }, { 15 } },
    { "BatteryAndStandByEndTogetherOnce",
      [](Device &d) { d.flags.opBattery = true; d.flags.opStandBy = true; }, none, { 11 } },
    { "FailuresInTheirOrderBeforeTheStatus", none,
      [](Device &d) { d.fail.tiristor = true; d.fail.overtemp = true; d.flags.opBattery = true; },
      { 2, 53, 10 } },
    { "NoFailureWhileStartingUp", [](Device &d) { d.flags.opStartup = true; },
      [](Device &d) { d.flags.opStartup = true; d.fail.overload = true; }, {} },
    { "NoFailureWhileGone", [](Device &d) { d.flags.connected = false; },
      [](Device &d) { d.flags.connected = false; d.fail.overload = true; }, {} },
    { "RisingBitsInTheirOrder", none,
      [](Device &d) { d.flags.loBattery = true; d.flags.noVInput = true; d.flags.loFInput = true; },
      { 16, 24, 26 } },
    { "AnInputFaultEndsBackToNormal", [](Device &d) { d.flags.loVInput = true; }, none, { 18 } },
    { "AnInputFaultEndsWithAnotherLeft",
      [](Device &d) { d.flags.loVInput = true; d.flags.hiFInput = true; },
      [](Device &d) { d.flags.hiFInput = true; }, {} },
    { "TheConnectionHoldsAtTheThirdTick", none, none, { 31 }, 2, 3 },
    { "TheConnectionCountsUp", none, none, {}, 0, 1 },
    { "ConnectedAgainCountsFromNothing", [](Device &d) { d.flags.connected = false; }, none, {},
      3, 0 },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Changes, EventDetectorTest, testing::ValuesIn(EventCases),
                         [](const testing::TestParamInfo<EventCase> &info) {
                             // GoogleTest accepts only unique names of letters, digits and
                             // underscores here, which limits what a row may be called.
                             return std::string(info.param.name);
                         });

} // namespace
