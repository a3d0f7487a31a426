
#include "qel/datetime.h"
#include "qel/jsonvalue.h"
#include "tests/support/localedeathtest.h"
#include "tests/support/zoneguard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

using qel::DateTime;

namespace {

const long long Hour = 3600000;
const long long Day = 24 * Hour;

TEST(DateTime, EpochTextFollowsTheLocalZone)
{
    struct Case
    {
        const char *zone;
        const char *text;
    };
    const Case cases[] = {
        { Zone::Minus3, "1969/12/31 21:00:00.000" },
        { Zone::Utc, "1970/01/01 00:00:00.000" },
        { Zone::Plus530, "1970/01/01 05:30:00.000" },
    };
    for (const Case &c : cases) {
        ZoneGuard zone(c.zone);
        EXPECT_EQ(DateTime::toString(0), c.text) << c.zone;
        EXPECT_EQ(DateTime::toString(0, nullptr, 0), c.text) << c.zone;
    }
}

TEST(DateTime, ToStringFormatsAndOffset)
{
    ZoneGuard zone(Zone::Utc);
    const long long ms = utcMs(2024, 3, 5, 14, 7, 9, 42);
    EXPECT_EQ(DateTime::toString(ms), "2024/03/05 14:07:09.042");
    EXPECT_EQ(DateTime::toString(ms, "yyyy-MM-ddTHH:mm:ss.zzz"), "2024-03-05T14:07:09.042");
    // The offset moves the instant before it is written.
    EXPECT_EQ(DateTime::toString(ms, nullptr, 1000), "2024/03/05 14:07:10.042");
    EXPECT_EQ(DateTime::toString(ms, nullptr, -1000), "2024/03/05 14:07:08.042");
    // A std::string format is taken as it is: the empty string is an empty format.
    EXPECT_EQ(DateTime::toString(ms, std::string("dd.MM.yy")), "05.03.24");
    EXPECT_EQ(DateTime::toString(ms, std::string()), "");
}

TEST(DateTime, TextRoundTripsKeepMilliseconds)
{
    const long long instants[] = { 0,
                                   -1,
                                   1,
                                   -86400001,
                                   utcMs(2024, 3, 5, 14, 7, 9, 42),
                                   utcMs(2038, 1, 19, 3, 14, 8, 999),
                                   utcMs(1900, 1, 1, 0, 0, 0, 1) };
    for (const char *z : { Zone::Utc, Zone::Minus3, Zone::Plus530 }) {
        ZoneGuard zone(z);
        for (long long ms : instants) {
            const std::string text = DateTime::toString(ms);
            bool ok = false;
            EXPECT_EQ(DateTime::fromString(text.c_str(), DateTime::DefaultFormat, &ok), ms)
                << z << " " << text;
            EXPECT_TRUE(ok) << text;
            EXPECT_EQ(DateTime::fromString(text, std::string(DateTime::DefaultFormat)), ms);
        }
    }
}

TEST(DateTime, FromStringReadsLocalTime)
{
    ZoneGuard zone(Zone::Minus3);
    EXPECT_EQ(DateTime::fromString("2024/03/05 14:07:09.042", DateTime::DefaultFormat),
              utcMs(2024, 3, 5, 17, 7, 9, 42));
}

TEST(DateTime, TextsThatDoNotMatchAreToldApartOnlyByTheCheckedForm)
{
    ZoneGuard zone(Zone::Utc);
    // What the unchecked form gives for any failed parse: here, the epoch itself.
    const long long failed = DateTime::fromString("not a date", DateTime::DefaultFormat);
    struct Case
    {
        const char *text;
        const char *format;
    };
    const Case cases[] = {
        { "2024/03/05 14:07:09", DateTime::DefaultFormat }, // no milliseconds part
        { "2024-03-05 14:07:09.042", DateTime::DefaultFormat },
        { "2024/03/05", DateTime::DefaultFormat },
        { "2024/02/30 10:00:00.000", DateTime::DefaultFormat },
        { "2024/03/05 14:07:09.042 ", DateTime::DefaultFormat },
        { "", DateTime::DefaultFormat },
        { nullptr, DateTime::DefaultFormat },
        { "2024/03/05 14:07:09.042", nullptr },
    };
    for (const Case &c : cases) {
        bool ok = true;
        EXPECT_EQ(DateTime::fromString(c.text, c.format, &ok), failed)
            << (c.text ? c.text : "(null)");
        EXPECT_FALSE(ok) << (c.text ? c.text : "(null)");
        EXPECT_EQ(DateTime::fromString(c.text, c.format), failed);
    }
    // The epoch written as text is a real time, with the same value.
    bool ok = false;
    EXPECT_EQ(DateTime::fromString("1970/01/01 00:00:00.000", DateTime::DefaultFormat, &ok), 0);
    EXPECT_TRUE(ok);
}

TEST(DateTime, MonthsAndYearsFollowTheCalendar)
{
    ZoneGuard zone(Zone::Minus3);
    auto local = [](int y, int mo, int d, int h, int mi) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, 30, 250)).toMSecsSinceEpoch();
    };
    struct Case
    {
        long long from;
        int months;
        int years;
        long long expected;
    };
    const Case cases[] = {
        { local(2023, 1, 31, 10, 5), 1, 0, local(2023, 2, 28, 10, 5) },
        { local(2024, 1, 31, 10, 5), 1, 0, local(2024, 2, 29, 10, 5) },
        { local(2024, 3, 31, 23, 59), -1, 0, local(2024, 2, 29, 23, 59) },
        { local(2024, 11, 30, 0, 0), 3, 0, local(2025, 2, 28, 0, 0) },
        { local(2024, 2, 29, 12, 0), 0, 1, local(2025, 2, 28, 12, 0) },
        { local(2024, 2, 29, 12, 0), 0, 4, local(2028, 2, 29, 12, 0) },
        { local(2024, 6, 15, 8, 0), 0, -30, local(1994, 6, 15, 8, 0) },
    };
    for (const Case &c : cases) {
        const long long got = c.years != 0 ? DateTime::addYears(c.from, c.years)
                                           : DateTime::addMonths(c.from, c.months);
        EXPECT_EQ(got, c.expected)
            << DateTime::toString(c.from) << " -> " << DateTime::toString(got);
    }
}

TEST(DateTime, PlainAdditionsAndLocalDaysAcrossDaylightSaving)
{
    ZoneGuard zone(Zone::Central);
    const long long ms = utcMs(2024, 3, 30, 11, 0);
    EXPECT_EQ(DateTime::addMSecs(ms, -5), ms - 5);
    EXPECT_EQ(DateTime::addSecs(ms, 90), ms + 90000);
    EXPECT_EQ(DateTime::addMinutes(ms, -2), ms - 120000);
    EXPECT_EQ(DateTime::addHours(ms, 24), ms + Day);

    struct Case
    {
        long long from;
        long long days;
        long long distance;
    };
    const Case cases[] = {
        { utcMs(2024, 3, 30, 11, 0), 1, Day - Hour }, // spring forward: 23 hours
        { utcMs(2024, 10, 26, 10, 0), 1, Day + Hour }, // fall back: 25 hours
        { utcMs(2024, 10, 26, 10, 0), -1, -Day }, // an ordinary day
        { utcMs(2024, 3, 20, 11, 0), 14, 14 * Day - Hour }, // two weeks over the change
    };
    for (const Case &c : cases)
        EXPECT_EQ(DateTime::addDays(c.from, c.days) - c.from, c.distance)
            << DateTime::toString(c.from) << " + " << c.days;
    EXPECT_EQ(DateTime::addWeeks(utcMs(2024, 3, 27, 11, 0), 1) - utcMs(2024, 3, 27, 11, 0),
              7 * Day - Hour);
}

TEST(DateTime, UtcOffsetOfNowAndOfAnInstant)
{
    {
        ZoneGuard zone(Zone::Minus3);
        EXPECT_EQ(DateTime::utcOffset(), -10800000);
    }
    {
        ZoneGuard zone(Zone::Utc);
        EXPECT_EQ(DateTime::utcOffset(), 0);
    }
    {
        ZoneGuard zone(Zone::Plus530);
        EXPECT_EQ(DateTime::utcOffset(), 19800000);
    }
    ZoneGuard zone(Zone::Central);
    EXPECT_EQ(DateTime::utcOffset(utcMs(2024, 1, 15, 12, 0)), 3600000);
    EXPECT_EQ(DateTime::utcOffset(utcMs(2024, 7, 15, 12, 0)), 7200000);
    const int now = DateTime::utcOffset();
    EXPECT_TRUE(now == 3600000 || now == 7200000) << now;
}

// The JSON date text is made without Qt's zone look-ups; it must stay the text Qt's local time
// gives, in every zone and at every instant: daylight-saving changes in both directions, half
// and quarter hours, a 30-minute summer shift, and outside the span the C library covers.
TEST(DateTime, JsonTextIsQtsLocalTimeText)
{
    const auto qtText = [](long long ms) {
        const int offset = DateTime::utcOffset(ms) / 1000;
        const int z = offset < 0 ? -offset : offset;
        char zone[16];
        std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', z / 3600,
                      z % 3600 / 60);
        return DateTime::toString(ms, "yyyy-MM-ddTHH:mm:ss.zzz") + (offset ? zone : "Z");
    };
    std::vector<long long> instants = { -Day - 1,
                                        -1,
                                        0,
                                        999,
                                        1000,
                                        utcMs(2037, 12, 31, 23, 59),
                                        2145916799000,
                                        2145916799999,
                                        2145916800000,
                                        utcMs(2100, 7, 1, 12, 0) };
    // About ten instants a year with every time of day, minute and millisecond.
    for (long long ms = 0; ms < utcMs(2038, 1, 1); ms += 37 * Day + 12345678)
        instants.push_back(ms);
    // Each quarter hour, and a millisecond either side of it, around this year's changes.
    for (const long long change : { utcMs(2024, 3, 31), utcMs(2024, 10, 27), utcMs(2024, 4, 7),
                                    utcMs(2024, 10, 6), utcMs(2019, 2, 17) }) {
        for (long long ms = change - Day; ms <= change + Day; ms += Hour / 4) {
            instants.push_back(ms - 1);
            instants.push_back(ms);
            instants.push_back(ms + 1);
        }
    }
    for (const char *name :
         { Zone::Utc, Zone::Minus330, Zone::Plus530, Zone::Central, "Europe/Lisbon",
           "America/Sao_Paulo", "Asia/Kathmandu", "Australia/Lord_Howe" }) {
        ZoneGuard zone(name);
        for (const long long ms : instants)
            ASSERT_EQ(DateTime::toJsonText(ms), qtText(ms)) << name << " " << ms;
    }
}

// A zone set while a thread keeps writing is followed from the next text on.
TEST(DateTime, JsonTextFollowsAChangedZone)
{
    const long long ms = utcMs(2019, 3, 5, 17, 7, 9, 123);
    ZoneGuard zone(Zone::Minus3);
    EXPECT_EQ(DateTime::toJsonText(ms), "2019-03-05T14:07:09.123-03:00");
    // Only the variable changes: nobody tells the C library.
    testsupport::EnvGuard changed("TZ", Zone::Plus530);
    EXPECT_EQ(DateTime::toJsonText(ms), "2019-03-05T22:37:09.123+05:30");
}

TEST(DateTime, NowAddsItsOffset)
{
    const long long before = QDateTime::currentMSecsSinceEpoch();
    const long long ahead = DateTime::now(1000);
    const long long behind = DateTime::now(-60000);
    const long long after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_GE(ahead, before + 1000);
    EXPECT_LE(ahead, after + 1000);
    EXPECT_GE(behind, before - 60000);
    EXPECT_LE(behind, after - 60000);
    EXPECT_LE(DateTime::now() - after, 1000);
}

// Qt 5 writes and reads date texts in the digits of the user's locale; ours are read by
// machines and must not change with it. The check runs in a fresh process, because Qt takes
// the system locale once.
TEST(DateTimeDeathTest, TextsDoNotFollowTheUserLocale)
{
    ZoneGuard zone(Zone::Utc);
    testsupport::expectTrueInLocale("ar_EG.UTF-8", [] {
        qel::JsonValue value;
        value.setDateTime(0);
        bool ok = false;
        return DateTime::toString(0) == "1970/01/01 00:00:00.000"
            && DateTime::fromString("1970/01/01 00:00:00.042", DateTime::DefaultFormat, &ok) == 42
            && ok && value.toString() == "1970-01-01T00:00:00.000Z";
    });
}

} // namespace
