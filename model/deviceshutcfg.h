#pragma once

#include "qel/jsonobject.h"

#include <cstdint>
#include <string>

namespace kestravon {

// Members in declaration order: X(member, type, default, read as a truth value). The name is
// the JSON key. The counters are the lengths of the shutdown countdowns by cause.
#define KES_DEVICE_SHUT_FIELDS(X)                                                                  \
    X(id, std::string, "", false)                                                                  \
    X(enabled, std::int32_t, 0, true)                                                              \
    X(counterManual, std::uint32_t, 20, false) /* s */                                             \
    X(counterOpBattery, std::uint32_t, 30, false) /* min, end of autonomy on battery */            \
    X(counterLoBattery, std::uint32_t, 20, false) /* s */                                          \
    X(counterFailure, std::uint32_t, 20, false) /* s */                                            \
    X(counterTimer, std::uint32_t, 20, false) /* s, scheduled */                                   \
    X(counterPowerLo, std::uint32_t, 10, false) /* s, power look */                                \
    X(counterBatLevel, std::uint32_t, 10, false) /* percent that starts the low-battery one */     \
    X(remCtrlDelay, std::uint32_t, 1000, false)                                                    \
    X(devShutEnabled, std::int32_t, 1, true)                                                       \
    X(devStandByKeep, std::int32_t, 0, true)                                                       \
    X(devShutTimer, std::uint32_t, 120, false)                                                     \
    X(cliShutEnabled, std::int32_t, 1, true)                                                       \
    X(cliHibernate, std::int32_t, 1, true)                                                         \
    X(cliShutTimer, std::uint32_t, 5, false) /* s */                                               \
    X(cliRun, std::string, "", false)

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
    // All seventeen keys, always.
    virtual qel::JsonObject toJson() const;

#define KES_SHUT_MEMBER(member, type, value, flag) type member = value;
    KES_DEVICE_SHUT_FIELDS(KES_SHUT_MEMBER)
#undef KES_SHUT_MEMBER
};

} // namespace kestravon
