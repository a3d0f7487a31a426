// One reading of a unit never makes the agent act: a bit that starts a countdown or writes an
// event, a charge that crosses the low-battery level, a night-off that appears, each counts
// once two readings in a row show it. The device library stamps each of its readings with its
// time: a reading polled on several ticks is still one.

#include "monitoringtest.h"

using namespace agenttest;
using namespace kestravon;

namespace {

struct Edge
{
    const char *name;
    void (*spoil)(Device &);
    // Whether the agent's view of the unit shows it.
    bool (*shown)(const Device &);
    int event; // -1: none of its own
    int cause; // the countdown it starts; None for none
    bool onBattery; // the unit runs on battery all along
};

void PrintTo(const Edge &edge, std::ostream *stream)
{
    *stream << edge.name;
}

// X(name, what a reading shows, the value it shows, event, countdown, on battery all along)
#define KES_EDGES(X)                                                                               \
    X(overtemp, fail.overtemp, true, 2, Failure, false)                                            \
    X(internal, fail.internal, true, 3, Failure, false)                                            \
    X(endBattery, fail.endBattery, true, 4, Failure, false)                                        \
    X(overload, fail.overload, true, 5, Failure, false)                                            \
    X(shortcircuit, fail.shortcircuit, true, 6, Failure, false)                                    \
    X(abnormalVOutput, fail.abnormalVOutput, true, 7, Failure, false)                              \
    X(abnormalVBattery, fail.abnormalVBattery, true, 8, Failure, false)                            \
    X(inverter, fail.inverter, true, 9, Failure, false)                                            \
    X(loVInputFailure, fail.loVInput, true, 51, Failure, false)                                    \
    X(hiPOutputFailure, fail.hiPOutput, true, 52, Failure, false)                                  \
    X(tiristor, fail.tiristor, true, 53, Failure, false)                                           \
    X(remoteControl, flags.remoteControlActive, true, 33, Manual, false)                           \
    X(onBattery, flags.opBattery, true, 10, EndAutonomy, false)                                    \
    X(lowBattery, flags.loBattery, true, 26, LoBattery, false)                                     \
    X(chargeBelowTheLevel, vars.cBattery, 5.0f, -1, LoBattery, true)                               \
    X(nightOff, vars.nightoffTimer, 16, -1, Scheduled, false)                                      \
    X(standBy, flags.opStandBy, true, 12, None, false)

#define KES_EDGE(name, field, value, event, cause, onBattery)                                      \
    { #name,                                                                                       \
      [](Device &d) { d.field = value; },                                                          \
      [](const Device &d) { return d.field == value; },                                            \
      event,                                                                                       \
      cause,                                                                                       \
      onBattery },
const Edge Edges[] = { KES_EDGES(KES_EDGE) };
#undef KES_EDGE
#undef KES_EDGES

class Confirmation : public MonitoringTest, public ::testing::WithParamInterface<Edge>
{
public:
    // The library's reading of the unit, as the test made it, stamped.
    void read(const Device &device, long long stamp)
    {
        Device reading(device);
        reading.last = stamp;
        fake->setDevice(reading);
    }
};

} // namespace

TEST_P(Confirmation, OneReadingStartsNothingTwoInARowDo)
{
    const Edge &edge = GetParam();
    listed.flags.opBattery = edge.onBattery;
    Device spoilt(listed);
    edge.spoil(spoilt);
    listed.last = 1;
    startWithUnit(listed);
    ASSERT_TRUE(written(31));
    // Countdowns long enough to be seen running.
    enableShutdown([](DeviceShutCfg &s) {
        s.counterManual = s.counterLoBattery = s.counterFailure = s.counterTimer = 60;
        s.counterOpBattery = 60;
    });
    ASSERT_TRUE(ticks(2));
    commands();
    const int running = countdown().cause();

    // One spoilt reading, seen on several ticks, then the unit as it is.
    read(spoilt, 2);
    ASSERT_TRUE(ticks(3));
    EXPECT_FALSE(edge.shown(device()));
    read(listed, 3);
    ASSERT_TRUE(ticks(3));
    if (edge.event >= 0) {
        EXPECT_EQ(count(edge.event), 0);
    }
    EXPECT_EQ(countdown().cause(), running);
    EXPECT_TRUE(commands().empty());
    EXPECT_FALSE(edge.shown(device()));

    // The same in two readings in a row.
    read(spoilt, 4);
    ASSERT_TRUE(ticks(2));
    read(spoilt, 5);
    ASSERT_TRUE(waitFor([&] { return edge.shown(device()); }));
    if (edge.event >= 0) {
        EXPECT_TRUE(written(edge.event));
    }
    if (edge.cause != None) {
        EXPECT_TRUE(waitFor([&] { return countdown().cause() == edge.cause; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, Confirmation, ::testing::ValuesIn(Edges),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MonitoringTest, ABitThatComesAndGoesWithEveryReadingIsNeverTaken)
{
    listed.last = 1;
    startWithUnit(listed);
    enableShutdown([](DeviceShutCfg &s) { s.counterFailure = 60; });
    Device failing(listed);
    failing.fail.internal = true;
    for (long long stamp = 2; stamp < 10; ++stamp) {
        Device reading(stamp % 2 == 0 ? failing : listed);
        reading.last = stamp;
        fake->setDevice(reading);
        ASSERT_TRUE(ticks(1));
    }
    EXPECT_EQ(count(3), 0);
    EXPECT_FALSE(countdown().active);
    // A library that does not stamp its readings: each poll is a reading of its own.
    failing.last = 0;
    fake->setDevice(failing);
    EXPECT_TRUE(written(3));
}

TEST_F(MonitoringTest, TheFirstReadingOfAUnitIsTakenAsItIs)
{
    // A unit the agent has not seen connected changes from nothing it had read.
    listed.fail.internal = true;
    listed.last = 1;
    startWithUnit(listed);
    EXPECT_TRUE(device().fail.internal);
    EXPECT_TRUE(written(3));
}
