#pragma once

#include "qel/jsonobject.h"

#include <cstdint>
#include <string>

namespace kestravon {

// The members between id and the masks, in declaration order: X(member, type, JSON key, dump
// key). A null key stays out of JSON.
#define KES_DEVICE_SCHEDULE_FIELDS(X)                                                              \
    X(idList, std::uint32_t, nullptr, "idList")                                                    \
    X(status, std::uint32_t, nullptr, "status")                                                    \
    X(activeDay, std::uint32_t, nullptr, "activeDay")                                              \
    X(specific, bool, "option", "specific")                                                        \
    X(year, std::uint32_t, "year", "year")                                                         \
    X(month, std::uint32_t, "month", "month")                                                      \
    X(day, std::uint32_t, "day", "day")                                                            \
    X(hourOn, std::uint32_t, "houron", "hourOn")                                                   \
    X(minOn, std::uint32_t, "minon", "minOn")                                                      \
    X(utcOn, std::uint32_t, "utcon", "utcOn") /* s since the epoch */                              \
    X(hourOff, std::uint32_t, "houroff", "hourOff")                                                \
    X(minOff, std::uint32_t, "minoff", "minOff")                                                   \
    X(utcOff, std::uint32_t, "utcoff", "utcOff") /* s since the epoch */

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
    // The masks go out as plain numbers.
    virtual qel::JsonObject toJson() const;

    std::string id;
#define KES_SCHEDULE_MEMBER(member, type, key, label) type member {};
    KES_DEVICE_SCHEDULE_FIELDS(KES_SCHEDULE_MEMBER)
#undef KES_SCHEDULE_MEMBER
    std::uint32_t allWeekDay = 0; // bit 0 Sunday to bit 6 Saturday
    std::uint32_t allMonth = 0; // bit 0 January to bit 11 December
};

} // namespace kestravon
