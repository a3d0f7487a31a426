#pragma once

#include "qel/object.h"
#include "qel/variant.h"

#include <map>
#include <string>

namespace kestravon {

// The command codes of a device action: X(value, name).
#define KES_DEVICE_ACTION_COMMANDS(X)                                                              \
    X(0, None)                                                                                     \
    X(1, Shutdown)                                                                                 \
    X(2, ProgNightOff)                                                                             \
    X(3, ProgWakeUp)                                                                               \
    X(4, DischargeBattery)                                                                         \
    X(5, CancelDischarge)                                                                          \
    X(6, ChangeAutonomy)                                                                           \
    X(7, ProgPowerLookOn)                                                                          \
    X(8, ProgPowerLookOff)                                                                         \
    X(9, KestravonOn)                                                                              \
    X(10, KestravonOff)                                                                            \
    X(11, SetICBattery)                                                                            \
    X(12, SetLineSens)                                                                             \
    X(13, ChangeColor)                                                                             \
    X(14, Standby)

// One command for a unit: its code and its named parameters, which the catalogue's action
// script reads.
class DeviceAction : public qel::Object
{
public:
#define KES_DEVICE_ACTION_CONSTANT(value, name) name = value,
    enum Command : int { KES_DEVICE_ACTION_COMMANDS(KES_DEVICE_ACTION_CONSTANT) };
#undef KES_DEVICE_ACTION_CONSTANT

    DeviceAction();
    explicit DeviceAction(Command command, const std::map<std::string, qel::Variant> &params = {});
    DeviceAction(const DeviceAction &other);
    DeviceAction &operator=(const DeviceAction &other);
    ~DeviceAction() override;

    // "command=Shutdown, params: [counter=4, notmanual=1]", parameters in name order.
    std::string toString() const override;

    // Every parameter of the other action, none of this one's.
    virtual DeviceAction &copy(const DeviceAction &other);
    virtual void clear();

    // The table's name, or the decimal number for any other value.
    static std::string commandName(Command command);

    Command command = None;
    std::map<std::string, qel::Variant> params;
};

} // namespace kestravon
