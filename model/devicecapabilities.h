#pragma once

#include "model/devicetables.h"
#include "qel/jsonobject.h"

#include <string>

namespace kestravon {

// What a UPS model offers: readings, settings and commands, one bit each.
class DeviceCapabilities : public qel::Object
{
public:
    DeviceCapabilities();
    DeviceCapabilities(const DeviceCapabilities &other);
    DeviceCapabilities &operator=(const DeviceCapabilities &other);
    ~DeviceCapabilities() override;

    // "name = 0|1" joined by ", ": hasRGBLed is not listed and hasSetLineSens comes last.
    std::string toString() const override;

    virtual DeviceCapabilities &copy(const DeviceCapabilities &other);
    virtual void clear();
    // Every flag that travels as JSON, from its key; a missing key is off. hasRGBLed is left off.
    virtual DeviceCapabilities &fromJson(const qel::JsonObject &object);
    // One member with the value 1 per flag that is set and has a key.
    virtual qel::JsonObject toJson() const;

#define KES_CAPABILITY_MEMBER(member, key, slot) bool member : 1;
    KES_DEVICE_CAPABILITIES(KES_CAPABILITY_MEMBER)
#undef KES_CAPABILITY_MEMBER
};

} // namespace kestravon
