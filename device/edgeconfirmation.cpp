#include "edgeconfirmation.h"

#include "model/devicetables.h"

#include <cmath>

namespace kestravon {

void EdgeConfirmation::reset()
{
    m_before.reset();
}

bool EdgeConfirmation::confirm(Device &reading)
{
    const std::optional<Device> before = m_before;
    m_before = reading;
    if (!before) {
        m_shown = reading;
        return false;
    }
    const Device &read = reading;
    bool held = false;
    // Takes what the reading says of something when it is what is shown, or what the reading
    // before said too.
    auto take = [&](auto side, auto assign) {
        if (side(read) == side(m_shown) || side(*before) == side(read))
            assign();
        else
            held = true;
    };
#define KES_CONFIRMED_BIT(record, member)                                                          \
    take([](const Device &d) { return bool(d.record.member); },                                    \
         [&] { m_shown.record.member = read.record.member; });
#define KES_CONFIRMED_FLAG(member) KES_CONFIRMED_BIT(flags, member)
#define KES_CONFIRMED_FAIL(member) KES_CONFIRMED_BIT(fail, member)
    KES_DEVICE_FLAGS(KES_CONFIRMED_FLAG)
    KES_DEVICE_FAIL_FLAGS(KES_CONFIRMED_FAIL)
#undef KES_CONFIRMED_FAIL
#undef KES_CONFIRMED_FLAG
#undef KES_CONFIRMED_BIT
    m_shown.flags.connected = read.flags.connected;
    m_shown.flags.inShutdown = read.flags.inShutdown;
    take([](const Device &d) { return d.vars.nightoffTimer != -1; },
         [&] { m_shown.vars.nightoffTimer = read.vars.nightoffTimer; });

    // Within the two readings: on the far side of a level only when both are.
    const float low = std::fmin(before->vars.cBattery, read.vars.cBattery);
    const float high = std::fmax(before->vars.cBattery, read.vars.cBattery);
    float &charge = m_shown.vars.cBattery;
    if (!(charge >= low))
        charge = low;
    else if (charge > high)
        charge = high;
    // An unknown charge (NaN) is no level crossed: it holds nothing back by itself.
    const bool unknown = std::isnan(charge) && std::isnan(read.vars.cBattery);
    held = held || (charge != read.vars.cBattery && !unknown);

    apply(reading);
    return held;
}

void EdgeConfirmation::apply(Device &record) const
{
    if (!m_before)
        return;
    const bool connected = record.flags.connected;
    const bool inShutdown = record.flags.inShutdown;
    record.flags = m_shown.flags;
    record.flags.connected = connected;
    record.flags.inShutdown = inShutdown;
    record.fail = m_shown.fail;
    record.vars.cBattery = m_shown.vars.cBattery;
    record.vars.nightoffTimer = m_shown.vars.nightoffTimer;
}

} // namespace kestravon
