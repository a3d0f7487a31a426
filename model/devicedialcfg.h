#pragma once

#include "qel/jsonobject.h"

#include <cstdint>
#include <string>

namespace kestravon {

// Members in declaration order: X(member, type). The name is the JSON key and the dump key.
#define KES_DEVICE_DIAL_FIELDS(X)                                                                  \
    X(id, std::string)                                                                             \
    X(trigger, std::uint32_t)                                                                      \
    X(triggerTmr, std::uint32_t)                                                                   \
    X(outputTmr, std::uint32_t)                                                                    \
    X(phone1, std::string)                                                                         \
    X(phone2, std::string)                                                                         \
    X(phone3, std::string)                                                                         \
    X(phone4, std::string)                                                                         \
    X(phone5, std::string)                                                                         \
    X(phone6, std::string)                                                                         \
    X(phone7, std::string)                                                                         \
    X(phone8, std::string)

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
    // All twelve keys, always.
    virtual qel::JsonObject toJson() const;

#define KES_DIAL_MEMBER(member, type) type member {};
    KES_DEVICE_DIAL_FIELDS(KES_DIAL_MEMBER)
#undef KES_DIAL_MEMBER
};

} // namespace kestravon
