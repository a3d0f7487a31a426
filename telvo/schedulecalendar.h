#pragma once

#include "model/deviceschedule.h"

namespace kestravon {

// The calendar of the scheduled stops, in local time (TZ honoured; daylight saving as the zone
// has it on each date).
class ScheduleCalendar
{
public:
    // The weekday of a date, 0 Sunday to 6 Saturday; month 1-12.
    static int weekDayOf(int day, int month, int year);
    // The row of the day in a calendar of the month whose weeks start on Sunday; month 0-11.
    static int weekOfMonth(int day, int month, int year);
    // Seconds since the epoch of hour:minute on the weekday (0-6) of that calendar row (week) of
    // the month (0-11). A row the weekday does not reach within the month (a fifth or sixth
    // week) gives the month's last such weekday: the date never leaves its month.
    static long long nthWeekDayTime(int year, int month, int weekday, int week, int hour,
                                    int minute);
    // Seconds from nowSec until the unit is to switch on again after a scheduled stop: until
    // utcOn for one date (or when utcOn does not come before utcOff), else until the next
    // switch-on of the recurring rule. Never 0 or less: a switch-on time that has passed gives
    // the next hourOn:minOn.
    static long long wakeUpDelay(const DeviceSchedule &schedule, long long nowSec);
    // Seconds since the epoch of the next hour:minute after nowSec, today or tomorrow.
    static long long nextTimeOfDay(long long nowSec, int hour, int minute);
};

} // namespace kestravon
