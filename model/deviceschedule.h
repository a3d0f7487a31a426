#pragma once

#include "model/bodyrule.h"
#include "model/recordfields.h"
#include "qel/jsonobject.h"

#include <cstdint>
#include <string>

namespace kestravon {

// The members before the masks: rows as in model/recordfields.h. A date of 0 stands for none (a
// weekly schedule).
#define KES_DEVICE_SCHEDULE_FIELDS(X)                                                              \
    X(Plain, std::string, id, "", unchecked(), same(), "schedule: {id=")                           \
    X(Plain, std::uint32_t, idList, 0, unchecked(), none(), ", \nidList=")                         \
    X(Plain, std::uint32_t, status, 0, unchecked(), none(), ", \nstatus=")                         \
    X(Plain, std::uint32_t, activeDay, 0, unchecked(), none(), ", \nactiveDay=")                   \
    X(Plain, bool, specific, false, flag(), named("option"), ", \nspecific=")                      \
    X(Plain, std::uint32_t, year, 0, number(0, 9999), same(), ", \nyear=")                         \
    X(Plain, std::uint32_t, month, 0, number(0, 12), same(), ", \nmonth=")                         \
    X(Plain, std::uint32_t, day, 0, number(0, 31), same(), ", \nday=")                             \
    X(Plain, std::uint32_t, hourOn, 0, number(0, 23), named("houron"), ", \nhourOn=")              \
    X(Plain, std::uint32_t, minOn, 0, number(0, 59), named("minon"), ", \nminOn=")                 \
    /* s since the epoch */                                                                        \
    X(Plain, std::uint32_t, utcOn, 0, uint32(), named("utcon"), ", \nutcOn=")                      \
    X(Plain, std::uint32_t, hourOff, 0, number(0, 23), named("houroff"), ", \nhourOff=")           \
    X(Plain, std::uint32_t, minOff, 0, number(0, 59), named("minoff"), ", \nminOff=")              \
    /* s since the epoch */                                                                        \
    X(Plain, std::uint32_t, utcOff, 0, uint32(), named("utcoff"), ", \nutcOff=")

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

    KES_DEVICE_SCHEDULE_FIELDS(KESTRAVON_FIELD_DECLARE)
    std::uint32_t allWeekDay = 0; // bit 0 Sunday to bit 6 Saturday
    std::uint32_t allMonth = 0; // bit 0 January to bit 11 December
};

} // namespace kestravon
