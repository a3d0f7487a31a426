#pragma once

#include <QDateTime>

#include <cstdlib>
#include <ctime>
#include <string>

// Sets the local time zone (a POSIX TZ text, so no zone database is needed) for the life of
// the guard; Qt's local time follows TZ.
class ZoneGuard
{
public:
    explicit ZoneGuard(const char *zone)
    {
        if (const char *old = std::getenv("TZ")) {
            m_hadZone = true;
            m_oldZone = old;
        }
        setZone(zone);
    }
    ~ZoneGuard() { setZone(m_hadZone ? m_oldZone.c_str() : nullptr); }

    static void setZone(const char *zone)
    {
        if (zone)
            setenv("TZ", zone, 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_hadZone = false;
    std::string m_oldZone;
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
