#pragma once

#include "model/devicetables.h"
#include "qel/jsonobject.h"

#include <string>

namespace kestravon {

// The 25 status bits of a unit, packed from the least significant bit.
class DeviceFlags : public qel::Object
{
public:
    DeviceFlags();
    DeviceFlags(const DeviceFlags &other);
    DeviceFlags &operator=(const DeviceFlags &other);
    ~DeviceFlags() override;

    // "connected=1,inShutdown=0,...,noCalibrated=0" in bit order.
    std::string toString() const override;

    virtual DeviceFlags &copy(const DeviceFlags &other);
    virtual void clear();
    // A missing key leaves the bit clear.
    virtual DeviceFlags &fromJson(const qel::JsonObject &object);
    // Only the bits that are set, each with the value 1.
    virtual qel::JsonObject toJson() const;

#define KES_FLAG_MEMBER(member) bool member : 1;
    KES_DEVICE_FLAGS(KES_FLAG_MEMBER)
#undef KES_FLAG_MEMBER
};

} // namespace kestravon
