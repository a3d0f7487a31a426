#pragma once

#include "model/devicetables.h"
#include "qel/jsonobject.h"

#include <cstdint>
#include <string>

namespace kestravon {

// The measured and nominal values of a unit, as it reports them.
class DeviceVars : public qel::Object
{
public:
    DeviceVars();
    DeviceVars(const DeviceVars &other);
    DeviceVars &operator=(const DeviceVars &other);
    ~DeviceVars() override;

    // "vInput=0.0,vOutput=0.0,...,pPowerLo=0", lineSense before icBattery.
    std::string toString() const override;

    virtual DeviceVars &copy(const DeviceVars &other);
    virtual void clear();
    // A missing key reads as 0, so an empty object leaves lineSense and the timers at 0.
    virtual DeviceVars &fromJson(const qel::JsonObject &object);
    // All 24 keys, always.
    virtual qel::JsonObject toJson() const;

#define KES_VAR_MEMBER(member, type, value, precision, slot) type member = value;
    KES_DEVICE_VARS(KES_VAR_MEMBER)
#undef KES_VAR_MEMBER
};

} // namespace kestravon
