/*
 * Turns the arguments of device commands into DeviceAction values and answers, from one constant
 * table, what a detector asks before it runs one. The builders bring most arguments into the range
 * a script expects and store them under the names the model's scripts read as "$name". The
 * detector asks in a fixed order: the action name first, where null drops the command, then the
 * capability, and the refusal text only when the capability is missing. Nothing here keeps state
 * between calls.
 */
#include "devicecommands.h"

#include "qel/exception.h"

#include <algorithm>
#include <cstdint>

namespace kestravon {

namespace {

// A row with a capability test needs a refusal text as well: the detector appends that text to a
// std::string once the test fails, and a null pointer there is undefined behaviour.
struct CommandRow
{
    DeviceAction::Command command;
    // Looked up among the model's actions in lower case, so only the spelling must agree with the
    // model, not the case.
    const char *action;
    bool (*supported)(const DeviceCapabilities &); // null: always
    const char *unsupported;
};

// A lambda without captures converts to a plain function pointer, which lets the table stay a
// simple array.
#define KES_CAPABILITY(member)                                                                     \
    [](const DeviceCapabilities &c) {                                                              \
        return bool(c.member);                                                                     \
    }

// Commands that start and cancel the same thing share one capability. None has no row, which is
// how it comes to be dropped.
const CommandRow Rows[] = {
    { DeviceAction::Shutdown, "shutdown", KES_CAPABILITY(hasManualShutdown),
      "Shutdown not supported." },
    { DeviceAction::ProgNightOff, "nightOff", KES_CAPABILITY(hasNightOff),
      "Night-off not supported." },
    { DeviceAction::ProgWakeUp, "wakeUp", KES_CAPABILITY(hasWakeUp), "Wake-Up not supported." },
    { DeviceAction::DischargeBattery, "fullDischarge", KES_CAPABILITY(hasSetDischargeBattery),
      "Full Discharge of Battery not supported." },
    { DeviceAction::CancelDischarge, "cancelDischarge", KES_CAPABILITY(hasSetDischargeBattery),
      "Cancel Discharge of Battery not supported." },
    { DeviceAction::ChangeAutonomy, "changeAutonomy", KES_CAPABILITY(hasChangeAutonomy),
      "Change Battery Autonomy not supported." },
    { DeviceAction::ProgPowerLookOn, "powerLookOn", KES_CAPABILITY(hasPowerLook),
      "PowerLook not supported." },
    { DeviceAction::ProgPowerLookOff, "powerLookOff", KES_CAPABILITY(hasPowerLook),
      "PowerLook not supported." },
    { DeviceAction::KestravonOn, "kestravonOn", nullptr, nullptr },
    { DeviceAction::KestravonOff, "kestravonOff", nullptr, nullptr },
    { DeviceAction::SetICBattery, "setIcBattery", KES_CAPABILITY(hasSetICBattery),
      "Set ICBattery not supported." },
    { DeviceAction::SetLineSens, "setLineSens", KES_CAPABILITY(hasSetLineSens),
      "Set Line Sensibility not supported." },
    { DeviceAction::ChangeColor, "changeColor", KES_CAPABILITY(hasRGBLed),
      "Color changing not supported." },
    { DeviceAction::Standby, "standby", KES_CAPABILITY(hasStandBy), "Standby not supported." },
};

#undef KES_CAPABILITY

const CommandRow *rowOf(DeviceAction::Command command)
{
    for (const CommandRow &row : Rows) {
        if (row.command == command)
            return &row;
    }
    return nullptr;
}

int oneOrZero(bool on)
{
    // Scripts compare a parameter by its integer in decimal, so a flag sent as 1 satisfies a
    // condition such as ($novin==1).
    return on ? 1 : 0;
}

// A colour component the unit takes: 0-254, even.
int colourComponent(int value)
{
    // The clamp must come before the mask: 300 becomes 254, while the mask alone would leave 44.
    // An odd 77 becomes 76, and -5 becomes 0.
    return std::clamp(value, 0, 254) & 0xFE;
}

} // namespace

DeviceAction DeviceCommands::shutdown(int counter, bool manual, int standby)
{
    // In 64 bits, so the largest counter does not wrap to 0 on the way up.
    std::uint64_t even = (std::uint64_t(std::uint32_t(counter)) + 1) & ~std::uint64_t(1);
    // 7 gives 8, 8 stays 8, and 255 goes to 256 and is cut to 254. A counter of -1 reads as
    // 4294967295, rounds up to 4294967296 and also ends at 254.
    even = std::min<std::uint64_t>(even, 254);
    return DeviceAction(standby != 0 ? DeviceAction::Standby : DeviceAction::Shutdown,
                        { { "counter", qel::Variant(static_cast<unsigned int>(even)) },
                          { "notmanual", qel::Variant(!manual) } });
}

DeviceAction DeviceCommands::changeColor(int red, int green, int blue, bool random)
{
    return DeviceAction(DeviceAction::ChangeColor,
                        { { "red", qel::Variant(colourComponent(red)) },
                          { "green", qel::Variant(colourComponent(green)) },
                          { "blue", qel::Variant(colourComponent(blue)) },
                          { "random", qel::Variant(random) } });
}

DeviceAction DeviceCommands::progNightOff(long counter)
{
    // The counter is passed on unbounded; fitting it into a byte is left to the model's script,
    // and the executor refuses an assignment whose result is outside 0-255.
    return DeviceAction(DeviceAction::ProgNightOff, { { "counter", qel::Variant(counter) } });
}

DeviceAction DeviceCommands::progWakeUp(long counter, bool novin)
{
    return DeviceAction(
        DeviceAction::ProgWakeUp,
        { { "counter", qel::Variant(counter) }, { "novin", qel::Variant(oneOrZero(novin)) } });
}

DeviceAction DeviceCommands::dischargeFullBattery(int mode)
{
    if (mode == 1 || mode == 2)
        return DeviceAction(DeviceAction::DischargeBattery);
    if (mode == 3)
        return DeviceAction(DeviceAction::CancelDischarge);
    // Thrown while the action is being built, so a bad mode yields nothing to queue.
    throw qel::InvalidArgumentException("Invalid arguments.", qel::ErrorCode::InvalidArgument);
}

DeviceAction DeviceCommands::changeAutonomy(bool expand)
{
    return DeviceAction(DeviceAction::ChangeAutonomy,
                        { { "expand", qel::Variant(oneOrZero(expand)) } });
}

DeviceAction DeviceCommands::progPowerLook(int on, long counter)
{
    // The counter is attached even to None, which does no harm since no script is run for it.
    const DeviceAction::Command command = on == 1 ? DeviceAction::ProgPowerLookOn
        : on == 0                                 ? DeviceAction::ProgPowerLookOff
                                                  : DeviceAction::None;
    return DeviceAction(command, { { "counter", qel::Variant(counter) } });
}

DeviceAction DeviceCommands::kestravonOnOff(bool on)
{
    return DeviceAction(on ? DeviceAction::KestravonOn : DeviceAction::KestravonOff);
}

DeviceAction DeviceCommands::setICBattery(int value)
{
    return DeviceAction(DeviceAction::SetICBattery,
                        { { "value", qel::Variant(oneOrZero(value != 0)) } });
}

DeviceAction DeviceCommands::setLineSense(int value)
{
    // 2 needs no case of its own: 2, 7 and -1 all keep this starting value.
    int level = 2;
    if (value == 0 || value == 1 || value == 3 || value == 4)
        level = value;
    else if (value == 11)
        level = 1;
    return DeviceAction(DeviceAction::SetLineSens, { { "value", qel::Variant(level) } });
}

const char *DeviceCommands::actionName(DeviceAction::Command command)
{
    const CommandRow *row = rowOf(command);
    return row ? row->action : nullptr;
}

bool DeviceCommands::isSupported(DeviceAction::Command command,
                                 const DeviceCapabilities &capabilities)
{
    const CommandRow *row = rowOf(command);
    // The null test has to stand before the call through the pointer. A command without a row
    // counts as unsupported.
    return row && (!row->supported || row->supported(capabilities));
}

const char *DeviceCommands::unsupportedText(DeviceAction::Command command)
{
    const CommandRow *row = rowOf(command);
    // Null has two meanings, no row or a command that is always supported, so check isSupported
    // and actionName before using the text.
    return row ? row->unsupported : nullptr;
}

} // namespace kestravon
