#pragma once

#include "envguard.h"

#include <QDateTime>

// Sets the local time zone for the life of the guard; Qt's local time follows TZ. POSIX TZ
// texts (the Zone constants) need no zone database.
class ZoneGuard
{
public:
    explicit ZoneGuard(const char *zone);

private:
    // Declared first, so destroyed last: tells the C library once TZ has its old value back.
    struct Reload
    {
        ~Reload();
    } m_reload;
    testsupport::EnvGuard m_zone;
};

// Zones of the tests: fixed offsets either side of Greenwich, half hours, and one with
// daylight saving (last Sunday of March 01:00 UTC to last Sunday of October 01:00 UTC).
namespace Zone {
const char *const Utc = "UTC0";
const char *const Minus3 = "<-03>3";
const char *const Minus330 = "<-0330>3:30";
const char *const Plus530 = "IST-5:30";
const char *const Plus5 = "<+05>-5";
const char *const Central = "CET-1CEST,M3.5.0,M10.5.0/3";
} // namespace Zone

// Milliseconds of a UTC wall-clock time, whatever the local zone.
inline long long utcMs(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                       int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC)
        .toMSecsSinceEpoch();
}
