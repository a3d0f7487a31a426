// The agent acts on a unit's record at its first sight of a change: the device library shows
// a change only once two of its readings agree on it, so one poll of the library is enough for
// a bit that starts a countdown or writes an event, a charge that crosses the low-battery level
// or a night-off that appears, even when it is the same reading polled on several ticks.

#include "monitoringtest.h"
#include "tests/support/confirmededges.h"

using namespace agenttest;
using namespace confirmededges;
using namespace kestravon;

namespace {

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

TEST_P(Confirmation, OnePollOfTheLibrarysRecordActs)
{
    const Edge &edge = GetParam();
    listed.flags.opBattery = edge.onBattery;
    Device changed(listed);
    edge.spoil(changed);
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

    // One reading of the library, however often polled.
    read(changed, 2);
    ASSERT_TRUE(ticks(2));
    EXPECT_TRUE(edge.shown(device()));
    if (edge.event >= 0) {
        EXPECT_TRUE(written(edge.event));
    }
    if (edge.cause != None) {
        EXPECT_TRUE(waitFor([&] { return countdown().cause() == edge.cause; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, Confirmation, ::testing::ValuesIn(Edges),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MonitoringTest, TheFirstReadingOfAUnitIsTakenAsItIs)
{
    // A unit the agent has not seen connected changes from nothing it had read.
    listed.fail.internal = true;
    listed.last = 1;
    startWithUnit(listed);
    EXPECT_TRUE(device().fail.internal);
    EXPECT_TRUE(written(3));
}
