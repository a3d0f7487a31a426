#pragma once

#include "device/deviceaction.h"
#include "model/devicecapabilities.h"

namespace kestravon {

// The device commands: the action each entry point of the device manager queues, and what a
// detector needs to run a queued one (the catalogue action, the capability, the refusal text).
class DeviceCommands
{
public:
    // Shutdown, or Standby when standby is not 0: "counter" the counter rounded up to an even
    // number and capped at 254 (a negative one counts as above the cap), "notmanual".
    static DeviceAction shutdown(int counter, bool manual, int standby);
    // ChangeColor: each component clamped to 0-254 and made even, "random".
    static DeviceAction changeColor(int red, int green, int blue, bool random);
    static DeviceAction progNightOff(long counter);
    static DeviceAction progWakeUp(long counter, bool novin);
    // Mode 1 or 2 starts the full discharge, 3 cancels it; any other mode throws
    // InvalidArgumentException "Invalid arguments." (-202).
    static DeviceAction dischargeFullBattery(int mode);
    static DeviceAction changeAutonomy(bool expand);
    // on 1 arms the power-look countdown, 0 cancels it; any other value queues None, which is
    // dropped when its turn comes.
    static DeviceAction progPowerLook(int on, long counter);
    static DeviceAction kestravonOnOff(bool on);
    static DeviceAction setICBattery(int value);
    // 0, 1, 3 and 4 stay, 11 is 1, anything else is the normal sensitivity 2.
    static DeviceAction setLineSense(int value);

    // The catalogue action that runs the command; null for None and unknown codes.
    static const char *actionName(DeviceAction::Command command);
    // Whether a model with these capabilities can run it (KestravonOn and KestravonOff always).
    static bool isSupported(DeviceAction::Command command, const DeviceCapabilities &capabilities);
    // The text logged when the model cannot; null when it always can.
    static const char *unsupportedText(DeviceAction::Command command);
};

} // namespace kestravon
