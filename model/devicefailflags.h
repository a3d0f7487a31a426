#pragma once

#include "model/devicetables.h"
#include "qel/jsonobject.h"

#include <string>

namespace kestravon {

// The 12 failure bits of a unit, packed from the least significant bit.
class DeviceFailFlags : public qel::Object
{
public:
    DeviceFailFlags();
    DeviceFailFlags(const DeviceFailFlags &other);
    DeviceFailFlags &operator=(const DeviceFailFlags &other);
    ~DeviceFailFlags() override;

    // "overtemp=0,internal=0,...,abnormalVBattery=0" in bit order.
    std::string toString() const override;

    virtual DeviceFailFlags &copy(const DeviceFailFlags &other);
    virtual void clear();
    // A missing key leaves the bit clear.
    virtual DeviceFailFlags &fromJson(const qel::JsonObject &object);
    // Only the bits that are set, each with the value 1.
    virtual qel::JsonObject toJson() const;

#define KES_FAIL_FLAG_MEMBER(member) bool member : 1;
    KES_DEVICE_FAIL_FLAGS(KES_FAIL_FLAG_MEMBER)
#undef KES_FAIL_FLAG_MEMBER
};

} // namespace kestravon
