#include "schedulecalendar.h"

#include <algorithm>
#include <ctime>

namespace kestravon {

namespace {

std::tm localDate(long long sec)
{
    const std::time_t t = static_cast<std::time_t>(sec);
    std::tm local {};
    ::localtime_r(&t, &local);
    return local;
}

// The calendar normalises the fields; daylight saving is the zone's on that date.
long long toSeconds(std::tm local)
{
    local.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&local));
}

int daysInMonth(int year, int month)
{
    static const int Days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 1 && leap ? 29 : Days[month];
}

bool hasBit(unsigned int mask, int bit)
{
    return (mask >> bit) & 1u;
}

} // namespace

int ScheduleCalendar::weekDayOf(int day, int month, int year)
{
    // Zeller's congruence: January and February count as months 13 and 14 of the year before.
    if (month < 3) {
        month += 12;
        year -= 1;
    }
    const int k = year % 100;
    const int j = year / 100;
    const int h = (day + 13 * (month + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7; // 0 Saturday
    return (h + 6) % 7;
}

int ScheduleCalendar::weekOfMonth(int day, int month, int year)
{
    return (day + weekDayOf(1, month + 1, year) - 1) / 7 + 1;
}

long long ScheduleCalendar::nthWeekDayTime(int year, int month, int weekday, int week, int hour,
                                           int minute)
{
    std::tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month;
    local.tm_mday = 1;
    local.tm_hour = hour;
    local.tm_min = minute;
    const int days = daysInMonth(year, month);
    const int first = std::max(1, week * 7 - weekDayOf(1, month + 1, year) - 6);
    int found = 0;
    for (int day = first; day < first + 7 && day <= days; ++day) {
        if (weekDayOf(day, month + 1, year) == weekday) {
            found = day;
            break;
        }
    }
    for (int day = days; found == 0 && day >= 1; --day) {
        if (weekDayOf(day, month + 1, year) == weekday)
            found = day;
    }
    local.tm_mday = found;
    return toSeconds(local);
}

long long ScheduleCalendar::nextTimeOfDay(long long nowSec, int hour, int minute)
{
    std::tm local = localDate(nowSec);
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = 0;
    long long next = toSeconds(local);
    if (next <= nowSec) {
        local = localDate(nowSec);
        local.tm_mday += 1;
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_sec = 0;
        next = toSeconds(local);
    }
    return next;
}

long long ScheduleCalendar::wakeUpDelay(const DeviceSchedule &schedule, long long nowSec)
{
    const int hourOn = static_cast<int>(schedule.hourOn);
    const int minOn = static_cast<int>(schedule.minOn);
    long long delay = 0;
    if (schedule.utcOn >= schedule.utcOff || schedule.specific) {
        delay = static_cast<long long>(schedule.utcOn) - nowSec;
    } else {
        const std::tm today = localDate(nowSec);
        // The next weekday of the rule, or the same weekday a week later.
        int weekday = today.tm_wday;
        int ahead = 7;
        for (int i = 1; i <= 6; ++i) {
            const int candidate = (today.tm_wday + i) % 7;
            if (hasBit(schedule.allWeekDay, candidate)) {
                weekday = candidate;
                ahead = i;
                break;
            }
        }
        std::tm next = today;
        next.tm_mday += ahead;
        next.tm_isdst = -1;
        std::mktime(&next); // normalises the date: the month and the year may change
        // The first month of the rule from that date's month on; the month before it when the
        // rule names no other. The week row is read in that month of its own year: calendars
        // of two years start on different weekdays.
        int year = next.tm_year + 1900;
        int month = (next.tm_mon + 11) % 12;
        for (int i = 0; i < 11; ++i) {
            const int candidate = (next.tm_mon + i) % 12;
            if (hasBit(schedule.allMonth, candidate)) {
                month = candidate;
                break;
            }
        }
        if (month < next.tm_mon)
            ++year;
        const int week = weekOfMonth(next.tm_mday, month, year);
        long long target = nthWeekDayTime(year, month, weekday, week, hourOn, minOn);
        if (target <= nowSec)
            target = nthWeekDayTime(year + 1, month, weekday, week, hourOn, minOn);
        delay = target - nowSec;
    }
    if (delay <= 0)
        delay = nextTimeOfDay(nowSec, hourOn, minOn) - nowSec;
    return delay;
}

} // namespace kestravon
