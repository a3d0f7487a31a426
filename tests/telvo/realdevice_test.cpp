// The monitoring agent with the real device library and one emulated unit of emu.cfg, changed
// by the test as it goes.

#include "realdevicetest.h"

using namespace agenttest;
using namespace kestravon;

TEST_F(RealDeviceTest, AnEmulatedUnitIsMonitored)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(waitFor([&] { return connected(); }, 20000));
    const Device unit = device(EmulatedId);
    EXPECT_EQ(unit.family, 5);
    EXPECT_EQ(unit.model, 1);
    EXPECT_FLOAT_EQ(unit.vars.vInput, 230.0f);
    IdList ids;
    EXPECT_GE(agent().getDevicesCount(handle, &ids), 1);
    EXPECT_NE(std::find(ids.begin(), ids.end(), EmulatedId), ids.end());
    ASSERT_EQ(stop(), 1);
    EXPECT_EQ(sql("SELECT id, family, model FROM DEVICELIST WHERE id = '0000000200'"),
              "0000000200|5|1");
    EXPECT_EQ(events("1", EmulatedId), "1");
}

TEST_F(RealDeviceTest, EditsOfTheEmulatedUnitBecomeEventsAndCountdowns)
{
    ASSERT_EQ(start(), 1);
    // First sight: the connection settles on the third steady tick.
    ASSERT_TRUE(waitFor([&] { return connected() && count(31) == 1; }, 20000));
    enableShutdown([](DeviceShutCfg &s) { s.counterOpBattery = 2; });

    // On battery: the end-of-autonomy countdown runs; back on line cancels it.
    emulate({ { "flag.opBattery", "1" } });
    ASSERT_TRUE(written(10));
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == EndAutonomy; }));
    EXPECT_TRUE(countdown().active);
    EXPECT_GT(countdown().value, 100000);
    emulate({ { "flag.opBattery", "0" } });
    ASSERT_TRUE(written(11));
    ASSERT_TRUE(waitFor([&] { return !countdown().active; }));

    // Stand-by and back.
    nextSecond();
    emulate({ { "flag.opStandBy", "1" } });
    ASSERT_TRUE(written(12));
    nextSecond();
    emulate({ { "flag.opStandBy", "0" } });
    ASSERT_TRUE(written(11, 2));

    // On battery, the charge crossing the level starts its countdown, ahead of the end of
    // autonomy's; crossing back cancels it. On mains it starts nothing.
    enableShutdown([](DeviceShutCfg &s) { s.counterLoBattery = 60; });
    emulate({ { "var.cBattery", "11.0" } });
    pause(2);
    emulate({ { "var.cBattery", "10.0" } });
    pause(3);
    EXPECT_FALSE(countdown().active);
    emulate({ { "var.cBattery", "11.0" }, { "flag.opBattery", "1" } });
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == EndAutonomy; }));
    emulate({ { "var.cBattery", "10.0" } });
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == LoBattery; }));
    emulate({ { "var.cBattery", "11.0" } });
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == EndAutonomy; }));
    emulate({ { "var.cBattery", "100.0" }, { "flag.opBattery", "0" } });
    ASSERT_TRUE(waitFor([&] { return !countdown().active; }));

    // A failure: its countdown of a second ends at zero, the library takes the shutdown
    // command (event 39 is written once it has), and the zero stays past its cause.
    enableShutdown();
    emulate({ { "fail.overload", "1" } });
    ASSERT_TRUE(written(5));
    ASSERT_TRUE(written(39));
    EXPECT_EQ(countdown().cause(), Failure);
    EXPECT_EQ(countdown().value, 0);
    EXPECT_TRUE(countdown().inShutdown);
    EXPECT_TRUE(device(EmulatedId).flags.inShutdown);
    pause(5);
    EXPECT_EQ(countdown().value, 0);
    EXPECT_EQ(count(39), 1);
    // Told to switch off: no cancel takes that back; the zero ends with the failure, after its
    // hold.
    EXPECT_EQ(agent().cancelDevShutdown(handle, EmulatedId), -205);
    emulate({ { "fail.overload", "0" } });
    ASSERT_TRUE(waitFor([&] { return !countdown().active; }, 60000));

    // Remote control held for remCtrlDelay: event 33 and the manual countdown.
    enableShutdown([](DeviceShutCfg &s) { s.counterManual = 60; });
    emulate({ { "flag.remoteControlActive", "1" } });
    ASSERT_TRUE(written(33));
    ASSERT_TRUE(waitFor([&] { return countdown().cause() == Manual; }));
    emulate({ { "flag.remoteControlActive", "0" } });
    nextSecond();
    ASSERT_EQ(agent().cancelDevShutdown(handle, EmulatedId), 1);
    ASSERT_TRUE(written(50));
    EXPECT_EQ(count(33), 1);

    // Manual shutdown and cancel.
    ASSERT_EQ(agent().manualDevShutdown(handle, EmulatedId), 1);
    ASSERT_TRUE(written(37));
    EXPECT_EQ(countdown().cause(), Manual);
    nextSecond();
    ASSERT_EQ(agent().cancelDevShutdown(handle, EmulatedId), 1);
    ASSERT_TRUE(written(50, 2));

    // Unplugged and back: seen again as at first sight.
    unplug();
    ASSERT_TRUE(waitFor([&] { return !device(EmulatedId).flags.connected; }));
    nextSecond();
    emulate({});
    ASSERT_TRUE(written(31, 2));

    stopAndCheckTheFileHoldsWhatWasShown();
}

TEST_F(RealDeviceTest, EmulatedTextsThatAreNoReadingsStartNothing)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(waitFor([&] { return connected() && count(31) == 1; }, 20000));
    // Countdowns of a second: one that started would be at zero, and shutting down, at once.
    enableShutdown();
    const struct
    {
        const char *key;
        const char *shipped;
        std::vector<const char *> bad;
    } cases[] = {
        { "var.cBattery", "100.0", { "abc", "1e40", "5%", "''", "", "0x10", "-5" } },
        { "var.vInput", "230.0", { "-230", "230V", "abc" } },
        { "flag.opBattery", "0", { "2", "-1", "maybe", "TRUE!" } },
        { "fail.overload", "0", { "2", "-1", "si" } },
    };
    for (const auto &c : cases) {
        for (const char *bad : c.bad) {
            SCOPED_TRACE(std::string(c.key) + "=" + bad);
            emulate({ { c.key, bad } });
            pause(3);
            const Device unit = device(EmulatedId);
            EXPECT_FLOAT_EQ(unit.vars.cBattery, 100.0f);
            EXPECT_FLOAT_EQ(unit.vars.vInput, 230.0f);
            EXPECT_FALSE(unit.flags.opBattery);
            EXPECT_FALSE(unit.fail.overload);
            EXPECT_FALSE(countdown().active);
        }
        emulate({ { c.key, c.shipped } });
    }
    // Nor an event: no countdown reached zero, nothing was sent to the unit.
    EXPECT_EQ(copiedEvents(), std::vector<int> { 31 });
}

// Noise on the input that comes and goes right after each tick, for a dozen ticks, with a
// change asked for meanwhile: each state the agent showed is one row, so every rise has its
// fall and the rows alternate, in the file as in what the agent shows.
TEST_F(RealDeviceTest, ANoiseStormWritesAFallForEveryRise)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(waitFor([&] { return connected() && count(31) == 1; }, 20000));
    const auto nextTick = [&] {
        const std::size_t before = hourRows(EmulatedId);
        return waitFor([&] { return hourRows(EmulatedId) > before; });
    };
    std::string expected;
    for (int change = 0; change < 12; ++change) {
        const bool noise = change % 2 == 0;
        SCOPED_TRACE("change " + std::to_string(change));
        nextSecond(); // the table keeps one row of a code a second
        ASSERT_TRUE(nextTick());
        emulate({ { "flag.noiseInput", noise ? "1" : "0" } });
        // A command wakes the unit's reader before the file watch does; a change is stored
        // between two ticks.
        ASSERT_EQ(agent().deviceSetLineSense(handle, EmulatedId, 2), 1) << lastError();
        const std::string name = "rack " + std::to_string(change);
        ASSERT_EQ(agent().changeUserDevice(handle, EmulatedId, name.c_str(), "UPS"), 1)
            << lastError();
        ASSERT_TRUE(waitFor([&] { return device(EmulatedId).flags.noiseInput == noise; }));
        expected += std::string(expected.empty() ? "" : " ") + (noise ? "28" : "18");
    }
    ASSERT_TRUE(nextTick());
    const auto shown = [&] {
        std::string codes;
        for (int code : copiedEvents()) {
            if (code == 28 || code == 18)
                codes += std::string(codes.empty() ? "" : " ") + std::to_string(code);
        }
        return codes;
    };
    EXPECT_EQ(shown(), expected);
    ASSERT_EQ(stop(), 1);
    EXPECT_EQ(events("18, 28", EmulatedId), expected);
}
