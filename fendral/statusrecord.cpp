/*
 * Turns a unit's device data and shutdown countdown into the fixed 80-byte record that C callers
 * read. fill writes the record in place, taking its two codes from state and event and its two
 * percentages from rounded. Nothing is kept between calls, so their order does not matter.
 */
#include "statusrecord.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace kestravon {

namespace {

// The two texts take 30 + 6 = 36 bytes, so state is aligned without padding; four 4-byte integers
// then put vInput at 52, and cBattery at 76 ends the record at 80.
static_assert(sizeof(DeviceStatus) == 80, "DeviceStatus is an external 80-byte format");
static_assert(offsetof(DeviceStatus, state) == 36 && offsetof(DeviceStatus, vInput) == 52
                  && offsetof(DeviceStatus, cBattery) == 76,
              "DeviceStatus fields sit at their fixed offsets");

// At most size - 1 bytes of text, zeros up to the end of the field.
void copyText(char *field, size_t size, const std::string &text)
{
    std::memset(field, 0, size);
    // The last byte stays zero even when the text is cut: a 40-byte name leaves 29 bytes and the
    // terminator. size must be at least 1, or size - 1 wraps around.
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

} // namespace

void StatusRecord::fill(const Device &device, const Regressive &countdown, DeviceStatus *status)
{
    copyText(status->name, sizeof status->name, device.name);
    copyText(status->version, sizeof status->version, device.version);
    status->state = state(device);
    status->event = event(device);
    const int remaining = countdown.remaining();
    // Milliseconds are cut to whole seconds: 1999 gives 1, and 999 gives 0 although the countdown
    // still runs.
    status->countdown = remaining < 0 ? -1 : remaining / 1000;
    status->reserved = 0;
    const DeviceVars &vars = device.vars;
    status->vInput = vars.vInput;
    status->vOutput = vars.vOutput;
    status->pOutput = rounded(vars.pOutput);
    status->fOutput = vars.fOutput;
    status->vBattery = vars.vBattery;
    status->temperature = vars.temperature;
    status->cBattery = rounded(vars.cBattery);
}

int StatusRecord::state(const Device &device)
{
    const DeviceFlags &flags = device.flags;
    if (!flags.connected)
        return 0;
    // Several bits can be set together, so the order of the tests decides: warning with battery
    // gives 5, not 3.
    if (flags.opWarning)
        return 5;
    if (flags.opStartup)
        return 1;
    if (flags.opStandBy)
        return 2;
    if (flags.opBattery)
        return 3;
    return 4;
}

int StatusRecord::event(const Device &device)
{
    const DeviceFlags &flags = device.flags;
    const DeviceFailFlags &fail = device.fail;
    if (!flags.connected)
        return 0;
    // In order of importance; the fan failure has no code of its own.
    const struct
    {
        bool active;
        int code;
    } conditions[] = {
        { fail.overtemp, 14 },         { fail.internal, 15 },     { fail.endBattery, 12 },
        { fail.overload, 16 },         { fail.shortcircuit, 17 }, { fail.abnormalVOutput, 18 },
        { fail.abnormalVBattery, 19 }, { fail.inverter, 20 },     { fail.loVInput, 13 },
        { fail.hiPOutput, 21 },        { fail.tiristor, 22 },     { flags.opStartup, 1 },
        { flags.loBattery, 2 },        { flags.noSyncInput, 11 }, { flags.loFInput, 7 },
        { flags.hiFInput, 8 },         { flags.loVInput, 5 },     { flags.hiVInput, 6 },
        { flags.noVInput, 4 },
    };
    // The first match wins: overload together with noVInput gives 16, not 4.
    for (const auto &condition : conditions) {
        if (condition.active)
            return condition.code;
    }
    return 3;
}

int StatusRecord::rounded(float value)
{
    // NaN fails both range checks below and would reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    const double nearest = std::nearbyint(static_cast<double>(value));
    if (nearest <= INT_MIN)
        return INT_MIN;
    if (nearest >= INT_MAX)
        return INT_MAX;
    return static_cast<int>(nearest);
}

} // namespace kestravon
