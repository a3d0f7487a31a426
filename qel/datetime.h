#pragma once

#include "object.h"

#include <string>

namespace qel {

// Times are signed 64-bit milliseconds since 1970-01-01T00:00:00 UTC. The count is zone-free;
// its calendar date and its text are local wall-clock time (Qt's local time, TZ honoured).
class DateTime : public Object
{
public:
    // "yyyy/MM/dd HH:mm:ss.zzz", the text form of logs, settings and variants.
    static const char *const DefaultFormat;

    DateTime() = default;

    using Object::toString;

    // The clock now, plus offsetMs.
    static long long now(int offsetMs = 0);

    // Local wall-clock text of ms + offsetMs in Qt's date format language. A null format means
    // DefaultFormat. Digits and names never depend on the user's locale: these texts are read
    // back by machines.
    static std::string toString(long long ms, const char *format = nullptr, int offsetMs = 0);
    // An empty string is an empty format, not the default.
    static std::string toString(long long ms, const std::string &format, int offsetMs = 0);

    // Reads text as local time. A text that does not match gives the value of an invalid time,
    // which cannot be told from a real one; callers that must tell use the checked forms below.
    static long long fromString(const char *text, const char *format);
    static long long fromString(const std::string &text, const std::string &format);
    // Checked forms: *ok tells whether text matched format (ok may be null).
    static long long fromString(const char *text, const char *format, bool *ok);
    static long long fromString(const std::string &text, const std::string &format, bool *ok);

    // "yyyy-MM-ddTHH:mm:ss.zzz" of ms in local wall-clock time, then the zone's offset at ms:
    // "Z", "+hh:mm" or "-hh:mm". The text of dates in JSON, written on every request: it is
    // made from the C library's zone rules, read once (again when TZ changes), not through a
    // zone look-up per call as Qt's local time does.
    static std::string toJsonText(long long ms);

    // Milliseconds by which the local wall clock is ahead of UTC now (daylight saving included).
    static int utcOffset();
    // The same for the instant ms, which may lie on the other side of a daylight-saving change.
    static int utcOffset(long long ms);

    static long long addMSecs(long long ms, long long n);
    static long long addSecs(long long ms, long long n);
    static long long addMinutes(long long ms, long long n);
    static long long addHours(long long ms, long long n);
    // Calendar arithmetic in local time: a day across a daylight-saving change lasts 23 or 25
    // hours, a day the target month lacks becomes its last day.
    static long long addDays(long long ms, long long n);
    static long long addWeeks(long long ms, long long n);
    static long long addMonths(long long ms, int n);
    static long long addYears(long long ms, int n);
};

} // namespace qel
