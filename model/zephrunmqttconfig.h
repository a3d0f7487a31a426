#pragma once

#include "recordfields.h"

#include "qel/object.h"

#include <cstdint>
#include <string>

namespace kestravon {

// The MQTT broker of the publishing service. The default broker is this machine: a public one
// would publish the state and take commands from anyone. Empty user name: anonymous.
// commandsEnable: the application's commands are carried out from an anonymous broker too.
// brokerAccount: the account, besides root, whose hold on the port of a broker of this computer
// makes it the broker (empty: root only).
#define KESTRAVON_ZEPHRUN_MQTT_CONFIG_FIELDS(X)                                                    \
    X(Plain, bool, enable, true, unchecked(), same(), "mqtt: {enable=")                            \
    X(Quoted, std::string, brokerHost, "localhost", unchecked(), same(), ",brokerHost=")           \
    X(Plain, std::uint32_t, brokerPort, 1883, unchecked(), same(), ",brokerPort=")                 \
    X(Quoted, std::string, username, "", unchecked(), same(), ",username=")                        \
    X(Secret, std::string, password, "", unchecked(), same(), ",password=")                        \
    X(Plain, bool, commandsEnable, false, unchecked(), same(), ",commands.enable=")                \
    X(Quoted, std::string, brokerAccount, "", unchecked(), same(), ",brokerAccount=")

class ZephrunMqttConfig : public qel::Object
{
public:
    ZephrunMqttConfig() = default;
    ZephrunMqttConfig(const ZephrunMqttConfig &other) = default;
    ZephrunMqttConfig &operator=(const ZephrunMqttConfig &other) = default;
    ~ZephrunMqttConfig() override = default;

    std::string toString() const override;
    virtual ZephrunMqttConfig &copy(const ZephrunMqttConfig &other);
    virtual void clear();

    KESTRAVON_ZEPHRUN_MQTT_CONFIG_FIELDS(KESTRAVON_FIELD_DECLARE)
};

} // namespace kestravon
