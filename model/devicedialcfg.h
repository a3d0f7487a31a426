#pragma once

#include "model/bodyrule.h"
#include "qel/jsonobject.h"

#include <cstdint>
#include <string>

namespace kestravon {

// Members in declaration order: X(member, type, rule). The name is the JSON key and the dump
// key; the rule (BodyRule) is how a posted body's member is checked.
#define KES_DEVICE_DIAL_FIELDS(X)                                                                  \
    X(id, std::string, BodyRule::unchecked())                                                      \
    X(trigger, std::uint32_t, BodyRule::uint32())                                                  \
    X(triggerTmr, std::uint32_t, BodyRule::uint32())                                               \
    X(outputTmr, std::uint32_t, BodyRule::uint32())                                                \
    X(phone1, std::string, BodyRule::text())                                                       \
    X(phone2, std::string, BodyRule::text())                                                       \
    X(phone3, std::string, BodyRule::text())                                                       \
    X(phone4, std::string, BodyRule::text())                                                       \
    X(phone5, std::string, BodyRule::text())                                                       \
    X(phone6, std::string, BodyRule::text())                                                       \
    X(phone7, std::string, BodyRule::text())                                                       \
    X(phone8, std::string, BodyRule::text())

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

#define KES_DIAL_MEMBER(member, type, rule) type member {};
    KES_DEVICE_DIAL_FIELDS(KES_DIAL_MEMBER)
#undef KES_DIAL_MEMBER
};

} // namespace kestravon
