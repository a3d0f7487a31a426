#pragma once

#include "model/bodyrule.h"
#include "model/recordfields.h"
#include "qel/jsonobject.h"

#include <cstdint>
#include <string>

namespace kestravon {

// The members: rows as in model/recordfields.h.
#define KES_DEVICE_DIAL_FIELDS(X)                                                                  \
    X(Plain, std::string, id, "", unchecked(), same(), "id=")                                      \
    X(Plain, std::uint32_t, trigger, 0, uint32(), same(), ", \ntrigger=")                          \
    X(Plain, std::uint32_t, triggerTmr, 0, uint32(), same(), ", \ntriggerTmr=")                    \
    X(Plain, std::uint32_t, outputTmr, 0, uint32(), same(), ", \noutputTmr=")                      \
    X(Plain, std::string, phone1, "", text(), same(), ", \nphone1=")                               \
    X(Plain, std::string, phone2, "", text(), same(), ", \nphone2=")                               \
    X(Plain, std::string, phone3, "", text(), same(), ", \nphone3=")                               \
    X(Plain, std::string, phone4, "", text(), same(), ", \nphone4=")                               \
    X(Plain, std::string, phone5, "", text(), same(), ", \nphone5=")                               \
    X(Plain, std::string, phone6, "", text(), same(), ", \nphone6=")                               \
    X(Plain, std::string, phone7, "", text(), same(), ", \nphone7=")                               \
    X(Plain, std::string, phone8, "", text(), same(), ", \nphone8=")

// A device's telephone dialer settings: what triggers a call, two timers, eight numbers.
class DeviceDialCfg : public qel::Object
{
public:
    DeviceDialCfg();
    DeviceDialCfg(const DeviceDialCfg &other);
    DeviceDialCfg &operator=(const DeviceDialCfg &other);
    ~DeviceDialCfg() override;

    // "id=..., " and a line break per member, the last without.
    std::string toString() const override;

    virtual DeviceDialCfg &copy(const DeviceDialCfg &other);
    virtual void clear();
    virtual DeviceDialCfg &fromJson(const qel::JsonObject &object);
    // A posted body: every member but the id, each of its kind and range; throws
    // qel::InvalidArgumentException (-202) naming the first that is not.
    static void checkJson(const qel::JsonObject &object);
    // All twelve keys, always.
    virtual qel::JsonObject toJson() const;

    KES_DEVICE_DIAL_FIELDS(KESTRAVON_FIELD_DECLARE)
};

} // namespace kestravon
