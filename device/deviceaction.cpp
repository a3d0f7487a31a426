/*
 * Builds, copies, resets and prints one device command with its parameters; both copying forms go
 * through copy, and the printed name comes from the command table in the header.
 */
#include "device/deviceaction.h"

#include "qel/string.h"

namespace kestravon {

DeviceAction::DeviceAction() = default;

DeviceAction::DeviceAction(Command command, const std::map<std::string, qel::Variant> &params)
    : command(command)
    , params(params)
{ }

DeviceAction::DeviceAction(const DeviceAction &other)
    : qel::Object()
{
    // During construction this virtual call runs DeviceAction's own copy, so a subclass override
    // has no part in it.
    copy(other);
}

DeviceAction &DeviceAction::operator=(const DeviceAction &other)
{
    return copy(other);
}

DeviceAction::~DeviceAction() = default;

std::string DeviceAction::toString() const
{
    std::string text = "command=" + commandName(command) + ", params: [";
    // The separator precedes each parameter but the first, so an empty map prints "params: []".
    bool first = true;
    for (const auto &param : params) {
        text += (first ? "" : ", ") + param.first + "=" + param.second.toStdString();
        first = false;
    }
    return text + "]";
}

DeviceAction &DeviceAction::copy(const DeviceAction &other)
{
    if (this == &other)
        return *this;
    command = other.command;
    params = other.params;
    return *this;
}

void DeviceAction::clear()
{
    command = None;
    params.clear();
}

std::string DeviceAction::commandName(Command command)
{
    switch (command) {
#define KES_DEVICE_ACTION_NAME(value, name)                                                        \
    case name:                                                                                     \
        return #name;
        KES_DEVICE_ACTION_COMMANDS(KES_DEVICE_ACTION_NAME)
#undef KES_DEVICE_ACTION_NAME
    }
    // Reached by values outside the table, which the int-based enum can hold: 4 returns
    // "DischargeBattery" above, 15 returns "15".
    return qel::String::toString(int(command));
}

} // namespace kestravon
