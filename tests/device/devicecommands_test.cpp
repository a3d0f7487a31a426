// The actions the device manager's commands queue, and what a detector needs to run them.

#include "device/devicecommands.h"
#include "qel/exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace kestravon;

// Compares the whole text of each action, so a missing, extra or changed parameter fails as much
// as a wrong command does. The text lists parameters by name, which is why blue comes before red
// although red is passed first.
TEST(DeviceCommands, EntryPointsBuildTheirActions)
{
    // The rounding differs by command: a shutdown counter goes up to an even number, 3 to 4, and
    // stops at 254, while a colour goes down, 11 to 10 and 255 to 254. The notmanual parameter is
    // the inverse of the second argument, and a third argument other than 0 turns the shutdown
    // into a standby.
    const struct
    {
        const char *call;
        // Held as a function so that the entry point is called inside the loop, where the failure
        // text can name the case.
        std::function<DeviceAction()> build;
        const char *text;
    } cases[] = {
        { "shutdown 3", [] { return DeviceCommands::shutdown(3, false, 0); },
          "command=Shutdown, params: [counter=4, notmanual=1]" },
        { "shutdown 0, manual", [] { return DeviceCommands::shutdown(0, true, 0); },
          "command=Shutdown, params: [counter=0, notmanual=0]" },
        { "shutdown 254", [] { return DeviceCommands::shutdown(254, true, 0); },
          "command=Shutdown, params: [counter=254, notmanual=0]" },
        { "shutdown 255", [] { return DeviceCommands::shutdown(255, true, 0); },
          "command=Shutdown, params: [counter=254, notmanual=0]" },
        { "shutdown 1000", [] { return DeviceCommands::shutdown(1000, true, 0); },
          "command=Shutdown, params: [counter=254, notmanual=0]" },
        // Rounded up in 32 bits, the largest counter would wrap to 0: an immediate shutdown.
        { "shutdown of the largest counter", [] { return DeviceCommands::shutdown(-1, true, 0); },
          "command=Shutdown, params: [counter=254, notmanual=0]" },
        { "shutdown 2147483647", [] { return DeviceCommands::shutdown(2147483647, true, 0); },
          "command=Shutdown, params: [counter=254, notmanual=0]" },
        { "standby 5", [] { return DeviceCommands::shutdown(10, true, 5); },
          "command=Standby, params: [counter=10, notmanual=0]" },
        { "colour 255, 10, 11", [] { return DeviceCommands::changeColor(255, 10, 11, false); },
          "command=ChangeColor, params: [blue=10, green=10, random=0, red=254]" },
        // Clamped, not wrapped: full brightness stays bright.
        { "colour 256, 301, -5", [] { return DeviceCommands::changeColor(256, 301, -5, true); },
          "command=ChangeColor, params: [blue=0, green=254, random=1, red=254]" },
        { "night-off", [] { return DeviceCommands::progNightOff(90); },
          "command=ProgNightOff, params: [counter=90]" },
        { "wake-up", [] { return DeviceCommands::progWakeUp(30, true); },
          "command=ProgWakeUp, params: [counter=30, novin=1]" },
        { "discharge 1", [] { return DeviceCommands::dischargeFullBattery(1); },
          "command=DischargeBattery, params: []" },
        { "discharge 2", [] { return DeviceCommands::dischargeFullBattery(2); },
          "command=DischargeBattery, params: []" },
        { "discharge 3", [] { return DeviceCommands::dischargeFullBattery(3); },
          "command=CancelDischarge, params: []" },
        { "autonomy", [] { return DeviceCommands::changeAutonomy(false); },
          "command=ChangeAutonomy, params: [expand=0]" },
        { "power-look on", [] { return DeviceCommands::progPowerLook(1, 15); },
          "command=ProgPowerLookOn, params: [counter=15]" },
        { "power-look off", [] { return DeviceCommands::progPowerLook(0, 15); },
          "command=ProgPowerLookOff, params: [counter=15]" },
        { "power-look 2", [] { return DeviceCommands::progPowerLook(2, 15); },
          "command=None, params: [counter=15]" },
        { "on", [] { return DeviceCommands::kestravonOnOff(true); },
          "command=KestravonOn, params: []" },
        { "off", [] { return DeviceCommands::kestravonOnOff(false); },
          "command=KestravonOff, params: []" },
        { "IC battery 7", [] { return DeviceCommands::setICBattery(7); },
          "command=SetICBattery, params: [value=1]" },
        { "IC battery 0", [] { return DeviceCommands::setICBattery(0); },
          "command=SetICBattery, params: [value=0]" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.build().toString(), c.text) << c.call;
}

// Levels 0 to 4 are queued as they are. Of the values outside that range, 11 comes out as 1 and
// the others tried here as 2; none is refused, unlike a wrong discharge mode.
TEST(DeviceCommands, LineSensitivityLevels)
{
    const struct
    {
        int given;
        int queued;
    } cases[] = { { 0, 0 }, { 1, 1 },  { 2, 2 },  { 3, 3 }, { 4, 4 },
                  { 5, 2 }, { -1, 2 }, { 11, 1 }, { 12, 2 } };
    for (const auto &c : cases) {
        // The at call throws if the action has no value parameter, so a renamed key fails the test
        // instead of reading as 0.
        EXPECT_EQ(DeviceCommands::setLineSense(c.given).params.at("value").toInt(), c.queued)
            << c.given;
    }
}

TEST(DeviceCommands, DischargeModesOutsideOneToThreeAreRefused)
{
    // The nearest values on both sides of the accepted range, and a negative one.
    for (int mode : { 0, 4, -1 }) {
        try {
            DeviceCommands::dischargeFullBattery(mode);
            // Reached only if nothing was thrown. It records the failure without leaving the loop,
            // so the remaining modes are still tried.
            ADD_FAILURE() << "mode " << mode << " accepted";
        } catch (const qel::Exception &e) {
            EXPECT_EQ(e.getCode(), -202);
            EXPECT_EQ(e.getMessage(), "Invalid arguments.");
        }
    }
}

// A command may depend on what the unit can do, may run on any unit, or may be unknown. The last
// two differ in isSupported, although neither has a capability to name.
TEST(DeviceCommands, WhatEachCommandNeeds)
{
    // Nothing is set here, so the checks rely on the capabilities being false by default.
    DeviceCapabilities none;
    DeviceCapabilities led;
    led.hasRGBLed = true;
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(DeviceCommands::actionName(DeviceAction::ChangeColor), "changeColor");
    EXPECT_FALSE(DeviceCommands::isSupported(DeviceAction::ChangeColor, none));
    EXPECT_TRUE(DeviceCommands::isSupported(DeviceAction::ChangeColor, led));
    EXPECT_STREQ(DeviceCommands::unsupportedText(DeviceAction::ChangeColor),
                 "Color changing not supported.");
    // The start commands always run.
    EXPECT_TRUE(DeviceCommands::isSupported(DeviceAction::KestravonOn, none));
    EXPECT_TRUE(DeviceCommands::isSupported(DeviceAction::KestravonOff, none));
    // A null text means that there is no refusal to explain, so a caller must check for it before
    // printing.
    EXPECT_EQ(DeviceCommands::unsupportedText(DeviceAction::KestravonOn), nullptr);
    // None and unknown codes run nothing.
    EXPECT_EQ(DeviceCommands::actionName(DeviceAction::None), nullptr);
    // The cast makes a code that has no action, as might come from a plain number; it gives null,
    // not an empty name.
    EXPECT_EQ(DeviceCommands::actionName(DeviceAction::Command(15)), nullptr);
    // Asked with the LED capability present, to show that a capability does not make an unknown
    // code run.
    EXPECT_FALSE(DeviceCommands::isSupported(DeviceAction::Command(15), led));
}
