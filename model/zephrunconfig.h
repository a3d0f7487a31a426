#pragma once

#include "recordfields.h"
#include "zephrunmqttconfig.h"

#include "qel/object.h"

#include <cstdint>
#include <string>

namespace kestravon {

// Sections "zephrun" and "zephrun.mqtt" of the client settings: the publishing service. The
// message interval has no key in the settings file.
#define KESTRAVON_ZEPHRUN_CONFIG_FIELDS(X)                                                         \
    X(Plain, std::string, webHost, "localhost", unchecked(), same(), "zephrun: {web.host=")        \
    X(Plain, std::uint32_t, webPort, 4470, unchecked(), same(), ",web.port=")                      \
    X(Plain, std::uint32_t, messageInterval, 3000, unchecked(), same(), ", message.interval=")     \
    X(Secret, std::string, webToken, "", unchecked(), same(), ",web.token=")

class ZephrunConfig : public qel::Object
{
public:
    ZephrunConfig() = default;
    ZephrunConfig(const ZephrunConfig &other) = default;
    ZephrunConfig &operator=(const ZephrunConfig &other) = default;
    ~ZephrunConfig() override = default;

    // The broker settings have their own dump and are not part of this one.
    std::string toString() const override;
    virtual ZephrunConfig &copy(const ZephrunConfig &other);
    // Resets the broker settings too: a partial read must not keep a caller's stale values.
    virtual void clear();

    KESTRAVON_ZEPHRUN_CONFIG_FIELDS(KESTRAVON_FIELD_DECLARE)
    ZephrunMqttConfig mqtt;
};

} // namespace kestravon
