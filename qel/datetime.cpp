/*
 * Turns millisecond counts into local text and text back into counts, and moves counts along the
 * clock or the calendar. Text made or read by Qt goes through writeText or readText, which fix the
 * C locale. toJsonText formats with the C library instead, once followZoneVariable has made the
 * library's rules match TZ, and falls back on writeText where that path does not apply. Steps up
 * to hours are plain sums; from days on, Qt's local calendar does them.
 */
#include "datetime.h"
#include "utf8.h"

#include <QDateTime>
#include <QLocale>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace qel {

const char *const DateTime::DefaultFormat = "yyyy/MM/dd HH:mm:ss.zzz";

namespace {

// QDateTime::toString and fromString follow the system locale in Qt 5 (digits included); the
// C locale keeps machine-read texts the same on every machine.
std::string writeText(long long ms, const QString &format, int offsetMs)
{
    // The offset moves the instant before Qt works out local time, so it counts elapsed time even
    // across a daylight-saving change.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms + offsetMs);
    return QLocale::c().toString(local, format).toStdString();
}

const char JsonFormat[] = "yyyy-MM-ddTHH:mm:ss.zzz";
// Qt takes local time from the C library's rules from the epoch to the end of 2037 and makes
// its own guess outside that span; there the texts stay Qt's.
constexpr long long LastLibraryTimeMs = 2145916799000LL;

std::string zoneText(long offsetSeconds)
{
    if (offsetSeconds == 0)
        return "Z";
    // The sign is taken off first, or quotient and remainder would both be negative: -12600 gives
    // z = 12600, then 3 and 30, so "-03:30".
    const long z = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    char text[48];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", offsetSeconds < 0 ? '-' : '+', z / 3600,
                  z % 3600 / 60);
    return text;
}

// localtime_r uses the rules the C library read last, without looking at the zone again: a
// change of TZ (tests set their own zone) has them read anew.
void followZoneVariable()
{
    // One record per thread, so it needs no lock; the first call on each thread runs tzset
    // whatever TZ holds.
    thread_local bool known = false;
    thread_local bool wasSet = false;
    thread_local std::string seen;
    const char *zone = std::getenv("TZ");
    if (known && wasSet == (zone != nullptr) && (!zone || seen == zone))
        return;
    ::tzset();
    known = true;
    wasSet = zone != nullptr;
    seen = zone ? zone : "";
}

long long readText(const QString &text, const QString &format, bool *ok)
{
    const QDateTime local = QLocale::c().toDateTime(text, format);
    if (ok)
        *ok = local.isValid();
    return local.toMSecsSinceEpoch();
}

} // namespace

long long DateTime::now(int offsetMs)
{
    return QDateTime::currentMSecsSinceEpoch() + offsetMs;
}

std::string DateTime::toString(long long ms, const char *format, int offsetMs)
{
    return writeText(ms, Utf8::toQString(format ? format : DefaultFormat), offsetMs);
}

std::string DateTime::toString(long long ms, const std::string &format, int offsetMs)
{
    return writeText(ms, Utf8::toQString(format.c_str()), offsetMs);
}

long long DateTime::fromString(const char *text, const char *format)
{
    return readText(Utf8::toQString(text), Utf8::toQString(format), nullptr);
}

long long DateTime::fromString(const std::string &text, const std::string &format)
{
    return fromString(text.c_str(), format.c_str());
}

long long DateTime::fromString(const char *text, const char *format, bool *ok)
{
    return readText(Utf8::toQString(text), Utf8::toQString(format), ok);
}

long long DateTime::fromString(const std::string &text, const std::string &format, bool *ok)
{
    return fromString(text.c_str(), format.c_str(), ok);
}

std::string DateTime::toJsonText(long long ms)
{
    struct tm local
    {
    };
    const time_t seconds = static_cast<time_t>(ms / 1000);
    // The lower bound also keeps the split into seconds and milliseconds right: for ms = -1 the
    // quotient is 0 and the remainder -1, which the format below cannot print as a time before the
    // epoch.
    if (ms >= 0 && ms <= LastLibraryTimeMs) {
        followZoneVariable();
        if (::localtime_r(&seconds, &local)) {
            char text[80];
            std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, static_cast<int>(ms % 1000));
            // The offset comes from the same tm as the digits, so both agree on daylight saving.
            return text + zoneText(local.tm_gmtoff);
        }
    }
    // zoneText takes seconds, utcOffset gives milliseconds.
    return writeText(ms, QString::fromLatin1(JsonFormat), 0) + zoneText(utcOffset(ms) / 1000);
}

int DateTime::utcOffset()
{
    return QDateTime::currentDateTime().offsetFromUtc() * 1000;
}

int DateTime::utcOffset(long long ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc() * 1000;
}

long long DateTime::addMSecs(long long ms, long long n)
{
    return ms + n;
}

long long DateTime::addSecs(long long ms, long long n)
{
    return ms + n * 1000;
}

long long DateTime::addMinutes(long long ms, long long n)
{
    return addSecs(ms, n * 60);
}

long long DateTime::addHours(long long ms, long long n)
{
    // Elapsed time: across a daylight-saving change, 24 hours end at another wall-clock time than
    // addDays(ms, 1) does.
    return addSecs(ms, n * 3600);
}

long long DateTime::addDays(long long ms, long long n)
{
    return QDateTime::fromMSecsSinceEpoch(ms).addDays(n).toMSecsSinceEpoch();
}

long long DateTime::addWeeks(long long ms, long long n)
{
    return addDays(ms, n * 7);
}

long long DateTime::addMonths(long long ms, int n)
{
    // Not reversible: 31 January plus one month is the last day of February, and one month back
    // from there is 28 or 29 January.
    return QDateTime::fromMSecsSinceEpoch(ms).addMonths(n).toMSecsSinceEpoch();
}

long long DateTime::addYears(long long ms, int n)
{
    return QDateTime::fromMSecsSinceEpoch(ms).addYears(n).toMSecsSinceEpoch();
}

} // namespace qel
