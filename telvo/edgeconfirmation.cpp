#include "edgeconfirmation.h"

#include "qel/application.h"

#include "model/devicetables.h"

#include <optional>

namespace kestravon {

void EdgeConfirmation::beginPoll()
{
    ++m_poll;
    for (auto it = m_last.begin(); it != m_last.end();) {
        if (it->second.poll + 1 < m_poll)
            it = m_last.erase(it);
        else
            ++it;
    }
}

void EdgeConfirmation::confirm(const std::string &id, const Device &shown, Device &reading,
                               float batteryLevel)
{
    Last &last = m_last[id];
    // The reading before this one; none when the unit was not listed on the last poll (nor
    // kept here), or when the library lists the same reading again.
    const bool fresh = last.poll != 0 && (reading.last == 0 || reading.last != last.reading.last);
    const std::optional<Device> before = fresh ? std::optional<Device>(last.reading) : std::nullopt;
    const Device read(reading);
    last = Last { read, m_poll };
    // The first reading of a unit (new, back, or after a start) changes nothing the engine
    // had read: it is taken as it is.
    if (!shown.flags.connected)
        return;

    // Whether the engine may take what this reading says of something: it is what the engine
    // has, or what the reading before said too.
    auto agreed = [&](auto said) {
        return said(read) == said(shown) || (before && said(*before) == said(read));
    };
#define KES_CONFIRMED_BIT(record, member)                                                          \
    if (!agreed([](const Device &d) { return bool(d.record.member); }))                            \
        reading.record.member = shown.record.member;
#define KES_CONFIRMED_FLAG(member) KES_CONFIRMED_BIT(flags, member)
#define KES_CONFIRMED_FAIL(member) KES_CONFIRMED_BIT(fail, member)
    KES_DEVICE_FLAGS(KES_CONFIRMED_FLAG)
    KES_DEVICE_FAIL_FLAGS(KES_CONFIRMED_FAIL)
#undef KES_CONFIRMED_FAIL
#undef KES_CONFIRMED_FLAG
#undef KES_CONFIRMED_BIT
    // The engine's own bits.
    reading.flags.connected = read.flags.connected;
    reading.flags.inShutdown = read.flags.inShutdown;

    if (!agreed([&](const Device &d) { return d.vars.cBattery <= batteryLevel; }))
        reading.vars.cBattery = shown.vars.cBattery;
    if (!agreed([](const Device &d) { return d.vars.nightoffTimer != -1; }))
        reading.vars.nightoffTimer = shown.vars.nightoffTimer;
}

} // namespace kestravon
