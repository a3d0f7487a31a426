#pragma once

#include "model/bodyrule.h"
#include "qel/jsonobject.h"

#include <cstdint>
#include <string>

namespace kestravon {

// The members between id and the masks, in declaration order: X(member, type, JSON key, dump
// key, rule). A null key stays out of JSON; the rule (BodyRule) is how a posted body's member
// is checked. A date of 0 stands for none (a weekly schedule).
#define KES_DEVICE_SCHEDULE_FIELDS(X)                                                              \
    X(idList, std::uint32_t, nullptr, "idList", BodyRule::unchecked())                             \
    X(status, std::uint32_t, nullptr, "status", BodyRule::unchecked())                             \
    X(activeDay, std::uint32_t, nullptr, "activeDay", BodyRule::unchecked())                       \
    X(specific, bool, "option", "specific", BodyRule::flag())                                      \
    X(year, std::uint32_t, "year", "year", BodyRule::number(0, 9999))                              \
    X(month, std::uint32_t, "month", "month", BodyRule::number(0, 12))                             \
    X(day, std::uint32_t, "day", "day", BodyRule::number(0, 31))                                   \
    X(hourOn, std::uint32_t, "houron", "hourOn", BodyRule::number(0, 23))                          \
    X(minOn, std::uint32_t, "minon", "minOn", BodyRule::number(0, 59))                             \
    X(utcOn, std::uint32_t, "utcon", "utcOn", BodyRule::uint32()) /* s since the epoch */          \
    X(hourOff, std::uint32_t, "houroff", "hourOff", BodyRule::number(0, 23))                       \
    X(minOff, std::uint32_t, "minoff", "minOff", BodyRule::number(0, 59))                          \
    X(utcOff, std::uint32_t, "utcoff", "utcOff", BodyRule::uint32()) /* s since the epoch */

// A device's switch-off and switch-on schedule.
class DeviceSchedule : public qel::Object
{
public:
    DeviceSchedule();
    DeviceSchedule(const DeviceSchedule &other);
    DeviceSchedule &operator=(const DeviceSchedule &other);
    ~DeviceSchedule() override;

    // "schedule: {id=..., " and a line break per member, "allMonth=n}" and a line break.
    std::string toString() const override;

    virtual DeviceSchedule &copy(const DeviceSchedule &other);
    virtual void clear();
    // The masks arrive either as the number toJson writes or as arrays of day numbers (1
    // Sunday to 7 Saturday) and month numbers (1 to 12); numbers outside those are ignored.
    virtual DeviceSchedule &fromJson(const qel::JsonObject &object);
    // A posted body: every member that travels but the id, each of its kind and range, the masks
    // as numbers or arrays of day and month numbers; throws qel::InvalidArgumentException (-202)
    // naming the first that is not.
    static void checkJson(const qel::JsonObject &object);
    // The masks go out as plain numbers.
    virtual qel::JsonObject toJson() const;

    std::string id;
#define KES_SCHEDULE_MEMBER(member, type, key, label, rule) type member {};
    KES_DEVICE_SCHEDULE_FIELDS(KES_SCHEDULE_MEMBER)
#undef KES_SCHEDULE_MEMBER
    std::uint32_t allWeekDay = 0; // bit 0 Sunday to bit 6 Saturday
    std::uint32_t allMonth = 0; // bit 0 January to bit 11 December
};

} // namespace kestravon
