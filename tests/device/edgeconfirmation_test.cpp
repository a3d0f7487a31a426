// One reading of a unit never changes what its record shows of what the suite acts on: a bit
// that starts a countdown or writes an event, a night-off that appears, a charge across a level.
// Each shows once two readings in a row say it; the first reading of a unit is taken as it is.

#include "device/edgeconfirmation.h"
#include "tests/support/confirmededges.h"

#include <gtest/gtest.h>

#include <vector>

using namespace confirmededges;
using namespace kestravon;

namespace {

Device unit()
{
    Device device;
    device.id = "0000000200";
    device.flags.connected = true;
    device.flags.maxBattery = true;
    device.vars.vInput = 230.0f;
    device.vars.cBattery = 95.0f;
    return device;
}

class Confirmation : public ::testing::TestWithParam<Edge>
{
public:
    // What the record shows of that reading; held whether it keeps something back.
    Device show(const Device &reading, bool *held = nullptr)
    {
        Device shown(reading);
        const bool kept = edges.confirm(shown);
        if (held)
            *held = kept;
        return shown;
    }

    EdgeConfirmation edges;
};

} // namespace

TEST_P(Confirmation, OneReadingShowsNothingTwoInARowDo)
{
    const Edge &edge = GetParam();
    const Device clean = unit();
    Device spoilt(clean);
    edge.spoil(spoilt);
    show(clean);

    bool held = false;
    EXPECT_FALSE(edge.shown(show(spoilt, &held)));
    EXPECT_TRUE(held); // an emulated unit is read again for it
    EXPECT_FALSE(edge.shown(show(clean, &held)));
    EXPECT_FALSE(held);

    EXPECT_FALSE(edge.shown(show(spoilt)));
    EXPECT_TRUE(edge.shown(show(spoilt, &held)));
    EXPECT_FALSE(held);
    // Going back takes two readings too.
    EXPECT_TRUE(edge.shown(show(clean)));
    EXPECT_FALSE(edge.shown(show(clean)));

    // The first reading of a unit found again is taken as it is.
    edges.reset();
    EXPECT_TRUE(edge.shown(show(spoilt, &held)));
    EXPECT_FALSE(held);
}

INSTANTIATE_TEST_SUITE_P(Edges, Confirmation, ::testing::ValuesIn(Edges),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EdgeConfirmation, ABitThatComesAndGoesWithEveryReadingIsNeverShown)
{
    EdgeConfirmation edges;
    for (int reading = 0; reading < 8; ++reading) {
        Device device = unit();
        device.fail.internal = reading % 2 == 1;
        edges.confirm(device);
        EXPECT_FALSE(device.fail.internal) << "reading " << reading;
    }
}

TEST(EdgeConfirmation, TheChargeShownCrossesALevelOnlyWhenTwoReadingsInARowArePastIt)
{
    const struct
    {
        const char *what;
        std::vector<float> read;
        std::vector<float> shown;
    } cases[] = {
        { "one low reading", { 95, 5, 95, 95 }, { 95, 95, 95, 95 } },
        { "two low readings", { 95, 5, 5 }, { 95, 95, 5 } },
        // Every level between two readings in a row is crossed once both are past it.
        { "a discharge", { 50, 40, 30, 30 }, { 50, 50, 40, 30 } },
        { "a charge", { 30, 40, 50, 50 }, { 30, 30, 40, 50 } },
        // Around a level: it stays on its side.
        { "readings that jitter", { 20, 19, 21, 19, 21 }, { 20, 20, 20, 20, 20 } },
        { "one high reading in a discharge", { 50, 48, 90, 46, 44 }, { 50, 50, 50, 50, 46 } },
    };
    for (const auto &c : cases) {
        EdgeConfirmation edges;
        for (size_t i = 0; i < c.read.size(); ++i) {
            Device device = unit();
            device.vars.cBattery = c.read[i];
            edges.confirm(device);
            EXPECT_EQ(device.vars.cBattery, c.shown[i]) << c.what << ", reading " << i;
        }
    }
}

TEST(EdgeConfirmation, ARecordThatIsNoReadingShowsWhatWasConfirmed)
{
    EdgeConfirmation edges;
    Device left = unit();
    left.flags.opBattery = true;
    edges.apply(left); // nothing read yet
    EXPECT_TRUE(left.flags.opBattery);

    Device device = unit();
    edges.confirm(device);
    Device onBattery = unit();
    onBattery.flags.opBattery = true;
    Device reading(onBattery);
    edges.confirm(reading);
    // A failed read between two readings leaves the record as confirmed, and the engine's
    // own bits as they are; the next reading is the second in a row.
    left.flags.connected = false;
    edges.apply(left);
    EXPECT_FALSE(left.flags.opBattery);
    EXPECT_FALSE(left.flags.connected);
    reading = onBattery;
    edges.confirm(reading);
    EXPECT_TRUE(reading.flags.opBattery);
}
