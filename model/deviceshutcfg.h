#pragma once

#include "model/bodyrule.h"
#include "model/recordfields.h"
#include "qel/jsonobject.h"

#include <cstdint>
#include <string>

namespace kestravon {

// The longest countdown the agent counts: its milliseconds are a signed 32-bit number.
constexpr double MaxCountdownSeconds = 2147483; // 2^31 - 1 ms
constexpr double MaxCountdownMinutes = 35791;

// The members: rows as in model/recordfields.h. A flag is read as a truth value. The counters
// are the lengths of the shutdown countdowns by cause, in seconds unless noted.
#define KES_DEVICE_SHUT_FIELDS(X)                                                                  \
    /* the path names the unit */                                                                  \
    X(Plain, std::string, id, "", unchecked(), same(), "shutdown: {id=")                           \
    X(Plain, std::int32_t, enabled, 0, flag(), same(), ", \nenabled=")                             \
    X(Plain, std::uint32_t, counterManual, 20, number(0, MaxCountdownSeconds), same(),             \
      ", \ncounterManual=")                                                                        \
    /* min, end of autonomy on battery */                                                          \
    X(Plain, std::uint32_t, counterOpBattery, 30, number(0, MaxCountdownMinutes), same(),          \
      ", \ncounterOpBattery=")                                                                     \
    X(Plain, std::uint32_t, counterLoBattery, 20, number(0, MaxCountdownSeconds), same(),          \
      ", \ncounterLoBattery=")                                                                     \
    X(Plain, std::uint32_t, counterFailure, 20, number(0, MaxCountdownSeconds), same(),            \
      ", \ncounterFailure=")                                                                       \
    /* scheduled */                                                                                \
    X(Plain, std::uint32_t, counterTimer, 20, number(0, MaxCountdownSeconds), same(),              \
      ", \ncounterTimer=")                                                                         \
    /* power look */                                                                               \
    X(Plain, std::uint32_t, counterPowerLo, 10, number(0, MaxCountdownSeconds), same(),            \
      ", \ncounterPowerLo=")                                                                       \
    /* percent that starts the low-battery one */                                                  \
    X(Plain, std::uint32_t, counterBatLevel, 10, number(0, 100), same(), ", \ncounterBatLevel=")   \
    /* ms a remote-control press is held */                                                        \
    X(Plain, std::uint32_t, remCtrlDelay, 1000, number(0, 2147483647), same(),                     \
      ", \nremCtrlDelay=")                                                                         \
    X(Plain, std::int32_t, devShutEnabled, 1, flag(), same(), "}, \ndevice: {devShutEnabled=")     \
    /* the unit's own delay: it takes at most 254 */                                               \
    X(Plain, std::uint32_t, devShutTimer, 120, number(0, 254), same(), ", \ndevShutTimer=")        \
    X(Plain, std::int32_t, devStandByKeep, 0, flag(), same(), ", \ndevstandByKeep=")               \
    X(Plain, std::int32_t, cliShutEnabled, 1, flag(), same(), "}\nclient: {cliShutEnabled=")       \
    X(Plain, std::int32_t, cliHibernate, 1, flag(), same(), ", \ncliHibernate=")                   \
    X(Plain, std::uint32_t, cliShutTimer, 5, number(0, MaxCountdownSeconds), same(),               \
      ", \ncliShutTimer=")                                                                         \
    X(Quoted, std::string, cliRun, "", text(), same(), ", \ncliRun=")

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

    KES_DEVICE_SHUT_FIELDS(KESTRAVON_FIELD_DECLARE)
};

} // namespace kestravon
