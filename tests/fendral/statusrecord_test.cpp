/*
 * Pins down how StatusRecord turns a Device and a Regressive into the plain DeviceStatus record
 * that callers of the public interface read. Tests start from a connected device with no other
 * bits set, change a few fields and compare exact results. The state, event and rounding rules are
 * called directly, while texts, readings and the countdown go through fill(), which writes into a
 * record the test owns. Tables of cases hold the expected numbers, so a changed priority or
 * rounding rule shows up as a named case or a printed value.
 */
#include "fendral/statusrecord.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

using kestravon::Device;
using kestravon::Regressive;
using kestravon::StatusRecord;

namespace {

// The baseline reads as state 4, event 3, so a case's numbers come from the bits it sets itself.
// The callback runs last and can therefore clear the connected flag; an empty one is skipped,
// since calling an empty std::function throws.
Device connected(const std::function<void(Device &)> &set = {})
{
    Device device;
    device.id = "0011223344";
    device.flags.connected = true;
    if (set)
        set(device);
    return device;
}

Regressive countdownWith(bool active, int value)
{
    Regressive countdown;
    countdown.active = active;
    countdown.value = value;
    return countdown;
}

} // namespace

// State and event are worked out separately, so one can change while the other keeps its baseline
// value. Cases that set several bits fix which one wins.
TEST(StatusRecordTest, StateAndEventFollowTheBitsInOrderOfImportance)
{
    const struct
    {
        const char *name;
        std::function<void(Device &)> set;
        int state;
        int event;
    } cases[] = {
        { "on line", nullptr, 4, 3 },
        { "not connected, whatever else",
          [](Device &d) {
              d.flags.connected = false;
              d.flags.opBattery = true;
              d.fail.overtemp = true;
          },
          0, 0 },
        { "warning before battery",
          [](Device &d) {
              // The warning decides the state, 5, but neither bit moves the event away from 3.
              d.flags.opWarning = true;
              d.flags.opBattery = true;
          },
          5, 3 },
        { "start-up", [](Device &d) { d.flags.opStartup = true; }, 1, 1 },
        { "stand-by before battery",
          [](Device &d) {
              d.flags.opStandBy = true;
              d.flags.opBattery = true;
          },
          2, 3 },
        { "battery, low",
          [](Device &d) {
              // Event 2 needs more than opBattery, which leaves the event at 3 in the warning and
              // stand-by cases.
              d.flags.opBattery = true;
              d.flags.loBattery = true;
              d.flags.loVInput = true;
          },
          3, 2 },
        { "overtemp before end of battery",
          [](Device &d) {
              d.fail.endBattery = true;
              d.fail.overtemp = true;
          },
          4, 14 },
        { "failures before status bits",
          [](Device &d) {
              // The start-up bit still gives state 1, but the failure replaces its event: 22
              // instead of 1.
              d.fail.tiristor = true;
              d.flags.opStartup = true;
          },
          1, 22 },
        { "fan alone has no code", [](Device &d) { d.fail.fan = true; }, 4, 3 },
        { "failure loVInput", [](Device &d) { d.fail.loVInput = true; }, 4, 13 },
        { "no sync before frequency",
          [](Device &d) {
              d.flags.noSyncInput = true;
              d.flags.loFInput = true;
          },
          4, 11 },
        { "high frequency", [](Device &d) { d.flags.hiFInput = true; }, 4, 8 },
        { "high voltage before no voltage",
          [](Device &d) {
              d.flags.hiVInput = true;
              d.flags.noVInput = true;
          },
          4, 6 },
        { "no input", [](Device &d) { d.flags.noVInput = true; }, 4, 4 },
    };
    for (const auto &c : cases) {
        const Device device = connected(c.set);
        EXPECT_EQ(StatusRecord::state(device), c.state) << c.name;
        EXPECT_EQ(StatusRecord::event(device), c.event) << c.name;
    }
}

TEST(StatusRecordTest, TextsAreCutToTheirFieldsAndEndInZeros)
{
    Device device = connected();
    device.name = std::string(40, 'N');
    device.version = "1.2.3";
    DeviceStatus status;
    // Non-zero filler makes sure the zeros checked below were written by fill() and were not there
    // by chance.
    std::memset(&status, 0x55, sizeof status);
    StatusRecord::fill(device, countdownWith(false, -1), &status);
    EXPECT_EQ(std::string(status.name), std::string(29, 'N'));
    EXPECT_EQ(status.name[29], 0);
    EXPECT_EQ(std::string(status.version, 5), "1.2.3");
    EXPECT_EQ(status.version[5], 0);
    EXPECT_EQ(status.reserved, 0);

    // The record still holds the 29 letters of the first fill, so a shorter name must also clear
    // everything after it.
    device.name = "UPS";
    device.version = "";
    StatusRecord::fill(device, countdownWith(false, -1), &status);
    for (size_t i = 3; i < sizeof status.name; ++i)
        EXPECT_EQ(status.name[i], 0) << i;
    for (char c : status.version)
        EXPECT_EQ(c, 0);
}

// Active values are divided by 1000 and cut, not rounded: 1999 gives 1 and 999 gives 0. Zero still
// counts as running; an inactive countdown gives -1 even with 5000 left in its value.
TEST(StatusRecordTest, CountdownInWholeSeconds)
{
    const struct
    {
        bool active;
        int value;
        int seconds;
    } cases[] = {
        { true, 1999, 1 },     { true, 999, 0 },  { true, 0, 0 },
        { true, 120000, 120 }, { false, -1, -1 }, { false, 5000, -1 },
    };
    DeviceStatus status;
    for (const auto &c : cases) {
        StatusRecord::fill(connected(), countdownWith(c.active, c.value), &status);
        EXPECT_EQ(status.countdown, c.seconds) << c.active << " " << c.value;
    }
}

TEST(StatusRecordTest, ReadingsCopiedAndRoundedHalvesToEven)
{
    Device device = connected();
    device.vars.vInput = 219.5f;
    device.vars.vOutput = 220.25f;
    device.vars.pOutput = 42.5f;
    device.vars.fOutput = 59.9f;
    device.vars.vBattery = 13.6f;
    device.vars.temperature = 31.5f;
    device.vars.cBattery = 99.6f;
    DeviceStatus status;
    StatusRecord::fill(device, countdownWith(false, -1), &status);
    EXPECT_EQ(status.vInput, 219.5f);
    EXPECT_EQ(status.vOutput, 220.25f);
    EXPECT_EQ(status.fOutput, 59.9f);
    EXPECT_EQ(status.vBattery, 13.6f);
    EXPECT_EQ(status.temperature, 31.5f);
    EXPECT_EQ(status.pOutput, 42);
    EXPECT_EQ(status.cBattery, 100);

    // Ties go to the even neighbour: 42.5 gives 42, 43.5 gives 44. NaN becomes 0 and values beyond
    // int, such as 3e9, stop at its limits, because converting them directly is undefined in C++.
    const struct
    {
        float value;
        int rounded;
    } cases[] = {
        { 42.5f, 42 },     { 43.5f, 44 },      { -0.5f, 0 },          { -1.5f, -2 },
        { 99.6f, 100 },    { NAN, 0 },         { INFINITY, INT_MAX }, { -INFINITY, INT_MIN },
        { 3e9f, INT_MAX }, { -3e9f, INT_MIN },
    };
    for (const auto &c : cases)
        EXPECT_EQ(StatusRecord::rounded(c.value), c.rounded) << c.value;
}
