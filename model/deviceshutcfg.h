#pragma once

#include "model/bodyrule.h"
#include "qel/jsonobject.h"

#include <cstdint>
#include <string>

namespace kestravon {

// The longest countdown the agent counts: its milliseconds are a signed 32-bit number.
constexpr double MaxCountdownSeconds = 2147483; // 2^31 - 1 ms
constexpr double MaxCountdownMinutes = 35791;

// Members in declaration order: X(member, type, default, rule). The name is the JSON key; the
// rule (BodyRule) is how a posted body's member is checked, and a flag is read as a truth
// value. The counters are the lengths of the shutdown countdowns by cause.
#define KES_DEVICE_SHUT_FIELDS(X)                                                                  \
    X(id, std::string, "", BodyRule::unchecked()) /* the path names the unit */                    \
    X(enabled, std::int32_t, 0, BodyRule::flag())                                                  \
    X(counterManual, std::uint32_t, 20, BodyRule::number(0, MaxCountdownSeconds)) /* s */          \
    /* min, end of autonomy on battery */                                                          \
    X(counterOpBattery, std::uint32_t, 30, BodyRule::number(0, MaxCountdownMinutes))               \
    X(counterLoBattery, std::uint32_t, 20, BodyRule::number(0, MaxCountdownSeconds)) /* s */       \
    X(counterFailure, std::uint32_t, 20, BodyRule::number(0, MaxCountdownSeconds)) /* s */         \
    /* s, scheduled */                                                                             \
    X(counterTimer, std::uint32_t, 20, BodyRule::number(0, MaxCountdownSeconds))                   \
    /* s, power look */                                                                            \
    X(counterPowerLo, std::uint32_t, 10, BodyRule::number(0, MaxCountdownSeconds))                 \
    /* percent that starts the low-battery one */                                                  \
    X(counterBatLevel, std::uint32_t, 10, BodyRule::number(0, 100))                                \
    /* ms a remote-control press is held */                                                        \
    X(remCtrlDelay, std::uint32_t, 1000, BodyRule::number(0, 2147483647))                          \
    X(devShutEnabled, std::int32_t, 1, BodyRule::flag())                                           \
    X(devStandByKeep, std::int32_t, 0, BodyRule::flag())                                           \
    /* the unit's own delay: it takes at most 254 */                                               \
    X(devShutTimer, std::uint32_t, 120, BodyRule::number(0, 254))                                  \
    X(cliShutEnabled, std::int32_t, 1, BodyRule::flag())                                           \
    X(cliHibernate, std::int32_t, 1, BodyRule::flag())                                             \
    X(cliShutTimer, std::uint32_t, 5, BodyRule::number(0, MaxCountdownSeconds)) /* s */            \
    X(cliRun, std::string, "", BodyRule::text())

// A device's shutdown policy: the countdown lengths, what the UPS is told when one ends (device
// part) and what the shutdown service does on the computer (client part).
class DeviceShutCfg : public qel::Object
{
public:
    DeviceShutCfg();
    DeviceShutCfg(const DeviceShutCfg &other);
    DeviceShutCfg &operator=(const DeviceShutCfg &other);
    ~DeviceShutCfg() override;

    // "shutdown: {...}, device: {...}, client: {...}" over several lines.
    std::string toString() const override;

    virtual DeviceShutCfg &copy(const DeviceShutCfg &other);
    virtual void clear();
    // Every key is read whatever the switches say, so switching a part off keeps the user's
    // values. A missing key keeps its default: a countdown length of 0 would shut down at once.
    virtual DeviceShutCfg &fromJson(const qel::JsonObject &object);
    // A posted body: every member but the id, each of its kind and range; throws
    // qel::InvalidArgumentException (-202) naming the first that is not.
    static void checkJson(const qel::JsonObject &object);
    // All seventeen keys, always.
    virtual qel::JsonObject toJson() const;

#define KES_SHUT_MEMBER(member, type, value, rule) type member = value;
    KES_DEVICE_SHUT_FIELDS(KES_SHUT_MEMBER)
#undef KES_SHUT_MEMBER
};

} // namespace kestravon
