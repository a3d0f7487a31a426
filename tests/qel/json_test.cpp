/*
 * Checks the JSON value, object, array and document classes: which kind each source produces, how
 * leniently values convert, how texts are written and read back, and what happens on bad input.
 * Most tests walk a table of inputs and expected results, and two helpers turn a JSON text into an
 * object or a single value through the document parser. The time tests set the local zone with a
 * guard before they write or read, because a text without an offset means local time. Conversions
 * that do not fit are expected to give an empty or zero result and not an exception.
 */
#include "tests/support/zoneguard.h"

#include "qel/datetime.h"
#include "qel/json.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cstring>
#include <pthread.h>

using qel::JsonArray;
using qel::JsonDocument;
using qel::JsonObject;
using qel::JsonValue;

namespace {

// A text that is not an object is reported as a failure, but the test goes on with the empty
// object that object() gives in that case.
JsonObject parseObject(const char *text)
{
    JsonDocument document;
    document.fromJson(text);
    EXPECT_TRUE(document.isObject()) << text;
    return document.object();
}

// The value of member "v" of a parsed {"v": ...}, so that kinds only the parser makes (true,
// false, null) are covered too.
JsonValue parsed(const char *json)
{
    // The value is wrapped in an object because a bare value such as 42 is not accepted as a
    // document.
    return parseObject((std::string("{\"v\":") + json + "}").c_str()).value("v");
}

TEST(JsonValue, TruthValuesAreStoredAsNumbers)
{
    // A C++ bool becomes the number 1 or 0, so isBool is false here although toBool still gives
    // true. A real JSON truth value comes only from parsed text or from a QJsonValue, as the next
    // test shows.
    const JsonValue yes(true);
    EXPECT_EQ(yes.type(), JsonValue::TypeNumber);
    EXPECT_TRUE(yes.isDouble());
    EXPECT_FALSE(yes.isBool());
    EXPECT_TRUE(yes.toBool());
    EXPECT_EQ(yes, JsonValue(1));

    JsonValue no("x");
    // Assignment has to follow the same rule as the constructor and must also drop the earlier
    // text.
    no = false;
    EXPECT_EQ(no.type(), JsonValue::TypeNumber);
    EXPECT_EQ(no.toDouble(), 0.0);

    JsonObject object;
    // Inserting a bool goes through the same conversion, so the written text holds 1 and 0 and not
    // true and false.
    object.insert("on", true);
    object.insert("off", false);
    EXPECT_EQ(JsonDocument(object).toJson(false), "{\"off\":0,\"on\":1}");
}

TEST(JsonValue, Kinds)
{
    JsonArray array;
    array.append(1);
    JsonObject object;
    object.insert("a", 1);
    struct Case
    {
        JsonValue value;
        int type;
    };
    // Two pairs are easily confused. A null const char * gives an empty text and not a null value,
    // and a missing member or an index past the end gives undefined, which is a kind apart from
    // null.
    const Case cases[] = {
        { JsonValue(), JsonValue::TypeNull },
        { parsed("null"), JsonValue::TypeNull },
        { parsed("true"), JsonValue::TypeBool },
        { JsonValue(QJsonValue(false)), JsonValue::TypeBool },
        { JsonValue(2.5), JsonValue::TypeNumber },
        { JsonValue(7u), JsonValue::TypeNumber },
        { JsonValue(-7L), JsonValue::TypeNumber },
        { JsonValue(1ULL << 40), JsonValue::TypeNumber },
        { JsonValue("text"), JsonValue::TypeString },
        { JsonValue(static_cast<const char *>(nullptr)), JsonValue::TypeString },
        { JsonValue(std::string("text")), JsonValue::TypeString },
        { JsonValue(array), JsonValue::TypeArray },
        { JsonValue(object), JsonValue::TypeObject },
        { object.value("absent"), JsonValue::TypeUndefined },
        { array.at(3), JsonValue::TypeUndefined },
    };
    for (const Case &c : cases) {
        const JsonValue &v = c.value;
        EXPECT_EQ(v.type(), c.type) << JsonValue(v).toQJsonValue().type();
        // Comparing each question with the expected type also proves the negatives: for one value
        // exactly one of the seven may answer yes.
        EXPECT_EQ(v.isNull(), c.type == JsonValue::TypeNull);
        EXPECT_EQ(v.isBool(), c.type == JsonValue::TypeBool);
        EXPECT_EQ(v.isDouble(), c.type == JsonValue::TypeNumber);
        EXPECT_EQ(v.isString(), c.type == JsonValue::TypeString);
        EXPECT_EQ(v.isArray(), c.type == JsonValue::TypeArray);
        EXPECT_EQ(v.isObject(), c.type == JsonValue::TypeObject);
        EXPECT_EQ(v.isUndefined(), c.type == JsonValue::TypeUndefined);
    }
    EXPECT_EQ(JsonValue(static_cast<const char *>(nullptr)).toString(), "");
    EXPECT_EQ(JsonValue(array).toArray(), array);
    EXPECT_EQ(JsonValue(object).toObject(), object);
    // Asking for the wrong container gives an empty one, with no conversion between arrays and
    // objects and no exception.
    EXPECT_TRUE(JsonValue(array).toObject().isEmpty());
    EXPECT_TRUE(JsonValue(object).toArray().isEmpty());
    EXPECT_TRUE(JsonValue("x").toArray().isEmpty());
}

TEST(JsonValue, AssignmentsReplaceTheValue)
{
    JsonArray array;
    array.append("a");
    JsonObject object;
    object.insert("k", 2);
    JsonValue v;
    // Each assignment returns the value itself, so the result is read in the same expression. The
    // kind changes between many of the steps, so a leftover of the previous content would show up.
    EXPECT_EQ((v = 5).toDouble(), 5.0);
    EXPECT_EQ((v = 7L).toDouble(), 7.0);
    EXPECT_EQ((v = 0.25).toDouble(), 0.25);
    EXPECT_EQ((v = "ação").toString(), "ação");
    EXPECT_EQ((v = std::string("b")).toString(), "b");
    EXPECT_EQ((v = array).toArray(), array);
    EXPECT_EQ((v = object).toObject(), object);
    const JsonValue other(3);
    EXPECT_EQ(v = other, other);
}

TEST(JsonValue, LenientTruthValues)
{
    struct Case
    {
        JsonValue value;
        bool expected;
    };
    // A text is true only when it is "true" in whatever case or exactly "1"; blanks are not
    // trimmed, so " 1" is false, and "1.0" is not read as a number. Numbers are true when they are
    // not zero, 0.5 included. Null, arrays, objects and missing members are false.
    const Case cases[] = {
        { JsonValue("true"), true },    { JsonValue("TRUE"), true },
        { JsonValue("True"), true },    { JsonValue("1"), true },
        { JsonValue("yes"), false },    { JsonValue("on"), false },
        { JsonValue("0"), false },      { JsonValue(""), false },
        { JsonValue(" 1"), false },     { JsonValue("1.0"), false },
        { JsonValue("false"), false },  { JsonValue(0.5), true },
        { JsonValue(-1), true },        { JsonValue(0), false },
        { parsed("true"), true },       { parsed("false"), false },
        { parsed("null"), false },      { parsed("[1]"), false },
        { parsed("{\"a\":1}"), false }, { JsonObject().value("x"), false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.value.toBool(), c.expected) << c.value.toString();
}

TEST(JsonValue, LenientNumbers)
{
    struct Case
    {
        JsonValue value;
        double expected;
    };
    // The whole text must be a number, with blanks around it allowed: " -2e3 " gives -2000, but
    // "12abc" gives 0 and not 12. The decimal sign is the point, so "3,5" gives 0 too. A caller
    // cannot tell such a failure from a real 0.
    const Case cases[] = {
        { JsonValue("3.5"), 3.5 },     { JsonValue(" -2e3 "), -2000.0 },
        { JsonValue("3,5"), 0.0 },     { JsonValue("12abc"), 0.0 },
        { JsonValue(""), 0.0 },        { JsonValue(4470), 4470.0 },
        { JsonValue(-0.125), -0.125 }, { parsed("true"), 1.0 },
        { parsed("false"), 0.0 },      { parsed("null"), 0.0 },
        { parsed("[2]"), 0.0 },        { JsonObject().value("x"), 0.0 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.value.toDouble(), c.expected) << c.value.toString();
}

TEST(JsonValue, PlainTexts)
{
    struct Case
    {
        JsonValue value;
        const char *expected;
    };
    // Numbers are written as whole numbers, with halves rounded away from zero: 12.75 becomes "13"
    // and -2.5 becomes "-3". A large value such as 1e15 is written out without an exponent.
    // Fractions are lost here, so this is no way to store a number.
    const Case cases[] = {
        { JsonValue("as is \"x\""), "as is \"x\"" },
        { JsonValue(12.75), "13" },
        { JsonValue(0.4), "0" },
        { JsonValue(4470), "4470" },
        { JsonValue(-2.5), "-3" },
        { JsonValue(1e15), "1000000000000000" },
        { JsonValue(true), "1" },
        { parsed("true"), "1" },
        { parsed("false"), "0" },
        { parsed("null"), "" },
        { parsed("[1,2]"), "" },
        { parsed("{\"a\":1}"), "" },
        { JsonObject().value("x"), "" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.value.toString(), c.expected);
        // Both methods must give the same text, as callers may use either.
        EXPECT_EQ(c.value.toStdString(), c.expected);
    }
}

TEST(JsonValue, Equality)
{
    EXPECT_EQ(JsonValue(2), JsonValue(2.0));
    // Equality looks at the kind as well as the content: the number 2 is not the text "2", and the
    // number 1 is not a parsed true, although toBool gives the same for both.
    EXPECT_NE(JsonValue(2), JsonValue("2"));
    EXPECT_NE(JsonValue(1), parsed("true"));
    EXPECT_EQ(parsed("[1,{\"a\":\"b\"}]"), parsed("[1, {\"a\": \"b\"}]"));
    EXPECT_NE(parsed("[1,2]"), parsed("[2,1]"));
    EXPECT_EQ(JsonValue(), parsed("null"));
    // The inequality operator is called directly here, because it is an operator of its own and
    // could disagree with the equality operator.
    EXPECT_FALSE(JsonValue() != parsed("null"));
}

TEST(JsonTime, WritesTheOffsetOfTheInstantWritten)
{
    const long long instant = utcMs(2019, 3, 5, 17, 7, 9, 123);
    struct Case
    {
        const char *zone;
        long long ms;
        const char *text;
    };
    // The same instant, 17:07:09.123 UTC, is written in five zones, for example as 14:07:09.123
    // with -03:00. UTC is written as "Z" and not as "+00:00". The last row lies 1 ms before 1970,
    // where splitting off seconds by plain division would round the wrong way.
    const Case cases[] = {
        { Zone::Minus3, instant, "2019-03-05T14:07:09.123-03:00" },
        { Zone::Utc, instant, "2019-03-05T17:07:09.123Z" },
        { Zone::Plus530, instant, "2019-03-05T22:37:09.123+05:30" },
        { Zone::Minus330, instant, "2019-03-05T13:37:09.123-03:30" },
        { Zone::Central, instant, "2019-03-05T18:07:09.123+01:00" },
        // Summer and winter each keep their own offset, whatever the date today.
        { Zone::Central, utcMs(2019, 7, 1, 10, 0), "2019-07-01T12:00:00.000+02:00" },
        // The hour that repeats when the clocks go back: the offset tells the two apart.
        { Zone::Central, utcMs(2024, 10, 27, 0, 30), "2024-10-27T02:30:00.000+02:00" },
        { Zone::Central, utcMs(2024, 10, 27, 1, 30), "2024-10-27T02:30:00.000+01:00" },
        { Zone::Utc, -1, "1969-12-31T23:59:59.999Z" },
    };
    for (const Case &c : cases) {
        // The guard is set before the value is written, since setDateTime takes the offset from
        // the local zone of that moment.
        ZoneGuard zone(c.zone);
        JsonValue value;
        value.setDateTime(c.ms, 0);
        EXPECT_EQ(value.type(), JsonValue::TypeString);
        EXPECT_EQ(value.toString(), c.text) << c.zone;
        EXPECT_EQ(value.toDateTime(), c.ms) << c.text;
    }
}

TEST(JsonTime, WrittenInOneZoneReadInAnotherIsTheSameInstant)
{
    // The instants lie where zone arithmetic goes wrong: half an hour after Central's clocks go
    // forward, the last millisecond before they go back, the moment they do, and one time before
    // 1970.
    const long long instants[] = { utcMs(2019, 3, 5, 17, 7, 9, 123), utcMs(2024, 3, 31, 1, 30),
                                   utcMs(2024, 10, 27, 0, 59, 59, 999), utcMs(2024, 10, 27, 1),
                                   utcMs(1969, 7, 20, 20, 17, 40) };
    const char *const zones[]
        = { Zone::Utc, Zone::Minus3, Zone::Plus530, Zone::Central, Zone::Minus330 };
    for (long long ms : instants) {
        for (const char *writer : zones) {
            JsonValue value;
            {
                // The inner block ends the writer's zone before a reader's zone is set, so only
                // the text carries the offset from one to the other.
                ZoneGuard zone(writer);
                value.setDateTime(ms);
            }
            for (const char *reader : zones) {
                ZoneGuard zone(reader);
                bool ok = false;
                EXPECT_EQ(value.toDateTime(&ok), ms)
                    << value.toString() << " written at " << writer << ", read at " << reader;
                EXPECT_TRUE(ok);
            }
        }
    }
}

TEST(JsonTime, OffsetArgumentMovesTheInstant)
{
    ZoneGuard zone(Zone::Central);
    // One second before the clocks go forward, written one hour later: summer time.
    const long long ms = utcMs(2024, 3, 31, 0, 59, 59);
    JsonValue value;
    // The sum is 01:59:59 UTC, after the change, so Central is at +02:00 and the text says
    // 03:59:59. Taking the offset before adding the hour would write 02:59:59 with +01:00.
    value.setDateTime(ms, 3600000);
    EXPECT_EQ(value.toString(), "2024-03-31T03:59:59.000+02:00");
    EXPECT_EQ(value.toDateTime(), ms + 3600000);
}

// Dates are read by arithmetic; every text must read as Qt's parser reads it, to the same
// milliseconds, and be refused where it refuses it.
TEST(JsonTime, ReadsDatesAsQtsParserDoes)
{
    ZoneGuard zone(Zone::Central);
    // Builds the expected result with Qt: the first 10 characters as the date, a "T" at index 10
    // and 12 characters of time from index 11. Where that fails, the text without its offset goes
    // to the DateTime parser, which then supplies both the result and the ok flag.
    const auto qtRead = [](const QString &text, bool *ok) {
        const QLocale c = QLocale::c();
        const QDate date = c.toDate(text.left(10), QStringLiteral("yyyy-MM-dd"));
        const QTime time = c.toTime(text.mid(11, 12), QStringLiteral("HH:mm:ss.zzz"));
        if (text.at(10) == QLatin1Char('T') && date.isValid() && time.isValid()) {
            *ok = true;
            // The offset is fixed at 3600 seconds and does not follow the local zone, so 02:30 on
            // 31 March 2024, which Central skips, is still a definite instant.
            return QDateTime(date, time, Qt::OffsetFromUTC, 3600).toMSecsSinceEpoch();
        }
        return qel::DateTime::fromString(text.left(23).toStdString().c_str(),
                                         "yyyy-MM-ddTHH:mm:ss.zzz", ok);
    };
    // Each head is 23 characters long, so the offset always begins at the same index. The rows
    // that lack a digit, such as "2019-3-05", have one more at the end and cannot be refused for
    // their length alone.
    const char *const heads[] = {
        "2024-02-29T12:00:00.000", "2023-02-29T12:00:00.000", "2024-03-31T02:30:00.000",
        "1969-12-31T23:59:59.999", "1970-01-01T00:00:00.000", "9999-12-31T23:59:59.999",
        "0000-01-01T00:00:00.000", "0001-01-01T00:00:00.000", "2019-13-01T00:00:00.000",
        "2019-00-10T00:00:00.000", "2019-01-00T00:00:00.000", "2019-01-32T00:00:00.000",
        "2019-01-01T23:60:00.000", "2019-01-01T23:59:60.000", "2019-01-01T24:00:00.000",
        "2019-3-05T14:07:09.1234", "2019-03-5T14:07:09.1234", "2019-03-05T4:07:09.1234",
        "+019-03-05T14:07:09.123", "2019/03/05T14:07:09.123", "2019-03-05T14:07:09,123",
        "2019-03-05T14-07-09.123", "20a9-03-05T14:07:09.123", "2019-03-05T14:07: 9.123",
    };
    for (const char *head : heads) {
        const QString text = QString::fromLatin1(head) + QStringLiteral("+01:00");
        bool expectedOk = false;
        bool ok = false;
        const long long expected = qtRead(text, &expectedOk);
        // The result is compared for refused texts too, so a failed read must return the same
        // value as the reference does and not just clear the flag.
        EXPECT_EQ(JsonValue(text.toStdString()).toDateTime(&ok), expected) << head;
        EXPECT_EQ(ok, expectedOk) << head;
    }
}

TEST(JsonTime, ReadsTextsAndNumbers)
{
    ZoneGuard zone(Zone::Minus3);
    // Local 14:07:09.123 at UTC-3.
    const long long local = utcMs(2019, 3, 5, 17, 7, 9, 123);
    bool dummy = false;
    // Takes the value returned for an unreadable text from the parser itself, so the table does
    // not depend on a fixed number.
    const long long failed = qel::DateTime::fromString("x", "yyyy-MM-ddTHH:mm:ss.zzz", &dummy);
    struct Case
    {
        JsonValue value;
        long long ms;
        bool ok;
    };
    // "Z" or a well-formed offset decides the instant: 14:07 with +05:00 is 09:07 UTC, and 23:30
    // with -02:30 is 02:00 UTC on the next day. With no usable offset the text counts as local
    // time. Unreadable texts give the parser's failure value, while a number too large for the
    // result and the other kinds give 0.
    const Case cases[] = {
        { JsonValue("2019-03-05T14:07:09.123"), local, true },
        { JsonValue("2019-03-05T14:07:09.123Z"), utcMs(2019, 3, 5, 14, 7, 9, 123), true },
        { JsonValue("2019-03-05T14:07:09.123+05:00"), utcMs(2019, 3, 5, 9, 7, 9, 123), true },
        { JsonValue("2019-03-05T14:07:09.123-03:00"), local, true },
        { JsonValue("2019-03-05T23:30:00.000-02:30"), utcMs(2019, 3, 6, 2, 0), true },
        // A wall-clock time that does not exist in the reader's zone is still read as written.
        { JsonValue("2024-03-31T02:30:00.000+01:00"), utcMs(2024, 3, 31, 1, 30), true },
        // Anything else after the milliseconds is not a zone of ours and is ignored.
        { JsonValue("2019-03-05T14:07:09.123+0500"), local, true },
        { JsonValue("2019-03-05T14:07:09.123+05"), local, true },
        { JsonValue("2019-03-05T14:07:09.123 UTC"), local, true },
        { JsonValue("2019-03-05T14:07:09.123+25:00"), local, true },
        // Texts that are not times.
        { JsonValue("2019-03-05T14:07:09Z"), failed, false },
        { JsonValue("2019-03-05 14:07:09.123Z"), failed, false },
        { JsonValue("2019-02-30T14:07:09.123Z"), failed, false },
        { JsonValue("2019-03-05T24:07:09.123"), failed, false },
        { JsonValue(""), failed, false },
        // Numbers are milliseconds, truncated toward zero.
        { JsonValue(1000.9), 1000, true },
        { JsonValue(-1000.9), -1000, true },
        { JsonValue(1.0e30), 0, false },
        { parsed("true"), 0, false },
        { parsed("null"), 0, false },
        { JsonObject().value("x"), 0, false },
    };
    for (const Case &c : cases) {
        // The flag starts as the opposite of what is expected, so a call that forgets to set it
        // fails the test.
        bool ok = !c.ok;
        EXPECT_EQ(c.value.toDateTime(&ok), c.ms) << c.value.toString();
        EXPECT_EQ(ok, c.ok) << c.value.toString();
        // The flag is optional, and leaving it out must not change the result.
        EXPECT_EQ(c.value.toDateTime(), c.ms) << c.value.toString();
    }
}

TEST(JsonObject, MembersByKey)
{
    JsonObject object;
    object.insert("port", 4470);
    object.insert(std::string("id"), "0123456789");
    object.insert("host", "127.0.0.1");
    object.insert("none", JsonValue());
    // A null key is taken as the empty key, under which the member can be found again below.
    object.insert(static_cast<const char *>(nullptr), "empty key");
    EXPECT_EQ(object.keys(), (std::vector<std::string> { "", "host", "id", "none", "port" }));
    EXPECT_EQ(object.size(), 5);
    EXPECT_EQ(object.value("").toString(), "empty key");
    // A member whose value is null is present; only a missing one is undefined. Code that must
    // tell the two apart has to ask contains or isUndefined, not compare with null.
    EXPECT_TRUE(object.contains("none"));
    EXPECT_TRUE(object.value("none").isNull());
    EXPECT_FALSE(object.contains("absent"));
    EXPECT_TRUE(object.value(std::string("absent")).isUndefined());

    // Inserting under an existing key replaces the value and may change its kind; the size stays
    // at 5.
    object.insert("port", "replaced");
    EXPECT_EQ(object.size(), 5);
    EXPECT_EQ(object.value("port").toString(), "replaced");

    // take returns the member and removes it, which is why the second call finds nothing and
    // returns undefined.
    EXPECT_EQ(object.take("id").toString(), "0123456789");
    EXPECT_TRUE(object.take(std::string("id")).isUndefined());
    object.remove(std::string("none"));
    object.remove("absent");
    // Null means the empty key here as well, so this removes the member inserted with a null key;
    // "absent" just before it changes nothing.
    object.remove(nullptr);
    EXPECT_EQ(object.keys(), (std::vector<std::string> { "host", "port" }));
    EXPECT_FALSE(object.contains(std::string("none")));
    EXPECT_FALSE(object.isEmpty());
    EXPECT_TRUE(JsonObject().isEmpty());
}

TEST(JsonObject, CopiesAreIndependentAndCompareByMembers)
{
    JsonObject a;
    a.insert("k", 1);
    JsonObject b(a);
    EXPECT_EQ(a, b);
    b.insert("k", 2);
    EXPECT_NE(a, b);
    // The change went into the copy only, so the first object still has its 1.
    EXPECT_EQ(a.value("k").toDouble(), 1.0);
    JsonObject c;
    c = b;
    EXPECT_EQ(c, b);
    EXPECT_FALSE(c != b);
}

TEST(JsonObject, KeysAndTextsAreUtf8)
{
    JsonObject object;
    object.insert("ação", "não ∑ 😀");
    const std::string json = JsonDocument(object).toJson(false);
    // Writing and parsing again shows that neither the key nor the text loses characters, the one
    // outside the 16-bit range included.
    const JsonObject back = parseObject(json.c_str());
    EXPECT_EQ(back.keys(), std::vector<std::string> { "ação" });
    EXPECT_EQ(back.value("ação").toString(), "não ∑ 😀");
    // A std::string text ends at its first NUL, as the const char * form does.
    const std::string withNul("ab\0cd", 5);
    EXPECT_EQ(JsonValue(withNul).toString(), "ab");
    // The key takes 6 bytes in UTF-8, as ç and ã need two each, so the length 7 takes in the NUL.
    // The lookup must stop there and still find the member.
    EXPECT_TRUE(object.contains(std::string("ação\0x", 7)));
}

TEST(JsonLogText, ObjectsAndArraysInOneLine)
{
    struct Case
    {
        const char *json;
        const char *logText;
    };
    // The log form sorts members by key and writes truth values as 1 and 0. Numbers keep at most
    // six significant digits, so 1234567 becomes 1.23457e+06: the text is for reading, not for
    // parsing back. Control characters come out as escapes, in keys as well as in texts.
    const Case cases[] = {
        { "{\"b\":null,\"a\":[1,\"x\",true]}", "{\"a\":[1,\"x\",1],\"b\":null}" },
        { "{}", "{}" },
        { "{\"a\":[]}", "{\"a\":[]}" },
        { "{\"n\":[4470,0.5,1234567,-0.000012345,false]}",
          "{\"n\":[4470,0.5,1.23457e+06,-1.2345e-05,0]}" },
        { "{\"o\":{\"z\":{\"y\":\"deep\"},\"a\":1}}", "{\"o\":{\"a\":1,\"z\":{\"y\":\"deep\"}}}" },
        // Texts from outside cannot end the text early, start a new line or hide a control
        // character.
        { "{\"msg\":\"say \\\"hi\\\"\"}", "{\"msg\":\"say \\\"hi\\\"\"}" },
        { "{\"msg\":\"a\\nINFO forged\\r\\tline\"}", "{\"msg\":\"a\\nINFO forged\\r\\tline\"}" },
        { "{\"path\":\"C:\\\\dir\\\\\"}", "{\"path\":\"C:\\\\dir\\\\\"}" },
        { "{\"c\":\"\\u0001\\u001b[31m\\u007f\"}", "{\"c\":\"\\u0001\\u001b[31m\\u007f\"}" },
        { "{\"ke\\\"y\\n\":1}", "{\"ke\\\"y\\n\":1}" },
        { "{\"utf\":\"ação\"}", "{\"utf\":\"ação\"}" },
    };
    for (const Case &c : cases) {
        const JsonObject object = parseObject(c.json);
        EXPECT_EQ(object.toString(), c.logText) << c.json;
        EXPECT_EQ(object.toStdString(), c.logText);
        // One object must stay one log line, whatever its texts contain.
        EXPECT_EQ(object.toString().find('\n'), std::string::npos);
    }

    const JsonArray array = parsed("[null,\"q\\\"\",[1,[2]],{\"k\":true}]").toArray();
    // Each element is given in its log form, so texts keep their quotes and a null reads "null",
    // unlike toString of a single value, which gives the bare text or nothing.
    EXPECT_EQ(array.toStringList(),
              (std::vector<std::string> { "null", "\"q\\\"\"", "[1,[2]]", "{\"k\":1}" }));
    EXPECT_EQ(array.toString(), "[null,\"q\\\"\",[1,[2]],{\"k\":1}]");
    EXPECT_EQ(JsonArray().toString(), "[]");
    EXPECT_TRUE(JsonArray().toStringList().empty());
}

TEST(JsonArray, ReadingOutsideGivesUndefined)
{
    JsonArray array;
    // An empty array has no first or last element, and asking for one is allowed: the answer is
    // undefined.
    EXPECT_TRUE(array.first().isUndefined());
    EXPECT_TRUE(array.last().isUndefined());
    EXPECT_TRUE(array.at(0).isUndefined());
    array.append(1);
    array.append(2);
    // The indexes stand for below the range, exactly the size, and well past it.
    for (int index : { -1, 2, 5 })
        EXPECT_TRUE(array.at(index).isUndefined()) << index;
    // The brackets follow the same rule as at, so an index outside the range needs no check by the
    // caller.
    EXPECT_TRUE(array[5].isUndefined());
    EXPECT_EQ(array[1].toDouble(), 2.0);
    EXPECT_EQ(array.first().toDouble(), 1.0);
    EXPECT_EQ(array.last().toDouble(), 2.0);
}

TEST(JsonArray, ChangesInsideTheRangeOnly)
{
    const auto texts = [](const JsonArray &a) {
        return a.toString();
    };
    JsonArray array;
    // On an empty array the removals do nothing and takeAt gives undefined.
    array.removeFirst();
    array.removeLast();
    array.removeAt(0);
    EXPECT_TRUE(array.takeAt(0).isUndefined());
    EXPECT_TRUE(array.isEmpty());

    array.append(2);
    array.prepend(1);
    array.insert(2, 4); // at size: appends
    // The index 2 is inside the range now, so the 4 moves up and [1,2,4] becomes [1,2,3,4].
    array.insert(2, 3);
    EXPECT_EQ(texts(array), "[1,2,3,4]");
    // Out of range: nothing changes.
    array.insert(9, 9);
    array.insert(-1, 9);
    // Index 4 equals the size. insert would accept it and append, but replace needs an existing
    // element and must leave the array alone.
    array.replace(4, 9);
    array.set(-1, 9);
    array.removeAt(4);
    array.removeAt(-1);
    EXPECT_TRUE(array.takeAt(4).isUndefined());
    EXPECT_EQ(texts(array), "[1,2,3,4]");

    array.replace(0, "one");
    array.set(3, "four");
    EXPECT_EQ(texts(array), "[\"one\",2,3,\"four\"]");
    // Taking index 1 out of ["one",2,3,"four"] closes the gap, so after removeFirst the array is
    // [3,"four"].
    EXPECT_EQ(array.takeAt(1).toDouble(), 2.0);
    array.removeFirst();
    EXPECT_EQ(texts(array), "[3,\"four\"]");
    array.removeLast();
    EXPECT_EQ(texts(array), "[3]");
    EXPECT_EQ(array.size(), 1);
    EXPECT_TRUE(array.contains(3));
    // The search compares kinds too, so the number 3 is not found as the text "3".
    EXPECT_FALSE(array.contains("3"));

    JsonArray copy(array);
    copy.append(5);
    EXPECT_NE(copy, array);
    // Appending to the copy must not reach the source, whose size stays at 1.
    EXPECT_EQ(array.size(), 1);
    JsonArray assigned;
    assigned = copy;
    EXPECT_EQ(assigned, copy);
    EXPECT_FALSE(assigned != copy);
}

TEST(JsonArray, FromStringListReplacesTheContent)
{
    JsonArray array;
    array.append(1);
    // The earlier number must be gone afterwards: the size is 3, not 4, and an empty text in the
    // list is kept as an element.
    array.fromStringList({ "a", "", "ç\"x" });
    EXPECT_EQ(array.size(), 3);
    for (int i = 0; i < array.size(); ++i)
        EXPECT_TRUE(array.at(i).isString()) << i;
    EXPECT_EQ(array.at(2).toString(), "ç\"x");
    EXPECT_EQ(JsonDocument(array).toJson(false), "[\"a\",\"\",\"ç\\\"x\"]");
    // An empty list clears the array as well.
    array.fromStringList({});
    EXPECT_TRUE(array.isEmpty());
}

TEST(JsonDocument, ParsingNeverThrows)
{
    struct Case
    {
        const char *text;
        bool isNull;
        bool isObject;
        bool isArray;
    };
    // Only an object or an array can be a document, so valid JSON such as 42 or "text" still gives
    // a null document, as do trailing characters and single quotes. Blanks around the root are
    // accepted.
    const Case cases[] = {
        { "[1,2", true, false, false },
        { "{}", false, true, false },
        { "[]", false, false, true },
        { "42", true, false, false },
        { "\"text\"", true, false, false },
        { "", true, false, false },
        { "{\"a\":1} trailing", true, false, false },
        { "{'a':1}", true, false, false },
        { "  {\"a\" : [ 1 , 2 ] }  ", false, true, false },
        { nullptr, true, false, false },
    };
    for (const Case &c : cases) {
        JsonDocument document;
        // The document first gets valid content, so a failed parse that left the old object in
        // place would be noticed.
        document.fromJson("{\"old\":1}");
        document.fromJson(c.text); // replaces the old content, also when it fails
        const char *shown = c.text ? c.text : "(null)";
        EXPECT_EQ(document.isNull(), c.isNull) << shown;
        EXPECT_EQ(document.isObject(), c.isObject) << shown;
        EXPECT_EQ(document.isArray(), c.isArray) << shown;
        // A null document is written as an empty text in both layouts, never as the word null.
        if (c.isNull) {
            EXPECT_TRUE(document.object().isEmpty()) << shown;
            EXPECT_EQ(document.toJson(false), "") << shown;
            EXPECT_EQ(document.toJson(true), "") << shown;
        }
    }
}

TEST(JsonDocument, DeepNestingDoesNotParseAndNeverExhaustsAThreadsStack)
{
    // Makes an object nested to the given depth from alternating arrays and objects. Depth 3, for
    // example, gives {"a":[{"b":1}]}; the second loop closes the levels in reverse order.
    const auto nested = [](int depth) {
        std::string text = "{\"a\":";
        for (int i = 1; i < depth; ++i)
            text += i % 2 ? "[" : "{\"b\":";
        text += "1";
        for (int i = depth - 1; i >= 1; --i)
            text += i % 2 ? "]" : "}";
        return text + "}";
    };
    // The limit itself still parses, and one level more gives a null document.
    EXPECT_TRUE(JsonDocument().fromJson(nested(JsonDocument::MaxDepth)).isObject());
    EXPECT_TRUE(JsonDocument().fromJson(nested(JsonDocument::MaxDepth + 1)).isNull());
    // Brackets inside texts, escaped quotes included, are no nesting.
    const std::string brackets = "{\"a\":\"\\\"" + std::string(1000, '[') + "\"}";
    // The text begins with an escaped quote followed by 1000 brackets. A depth count that took
    // this quote for the end of the text would count the brackets as nesting and refuse the
    // document.
    EXPECT_TRUE(JsonDocument().fromJson(brackets).isObject()) << brackets.substr(0, 20);

    // A request body parsed by an HTTP worker, whose stack is small.
    struct Parse
    {
        std::string text;
        bool isNull = false;
    };
    // The first text would need 100000 levels and must be refused; the second is as deep as
    // allowed and must parse on the same small stack.
    for (Parse parse : { Parse { std::string(100000, '[') + std::string(100000, ']') },
                         Parse { nested(JsonDocument::MaxDepth) } }) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        // With 64 KiB of stack, a parser that went one call deeper for each bracket would run out
        // long before 100000 levels, and the process would crash instead of the test failing.
        pthread_attr_setstacksize(&attributes, 64 * 1024);
        pthread_t thread;
        // pthread_create takes a plain function pointer, so the lambda captures nothing and gets
        // its text and result field through the argument.
        ASSERT_EQ(pthread_create(
                      &thread, &attributes,
                      [](void *argument) -> void * {
                          auto *parse = static_cast<Parse *>(argument);
                          parse->isNull = JsonDocument().fromJson(parse->text).isNull();
                          return nullptr;
                      },
                      &parse),
                  0);
        // The thread uses the loop's own variable, so it must have ended before the result is read
        // and the variable goes away.
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attributes);
        // Only the first text starts with a bracket, so null is expected for that one and a parsed
        // document for the other.
        EXPECT_EQ(parse.isNull, parse.text[0] == '[');
    }
}

TEST(JsonDocument, ReadsOnlyTheBytesItIsGiven)
{
    const char buffer[] = "{\"a\":1}{\"b\":2}";
    JsonDocument document;
    // Seven bytes are just the first object, so the second one behind it is not seen as trailing
    // text.
    document.fromJson(buffer, 7);
    EXPECT_EQ(document.object().keys(), std::vector<std::string> { "a" });
    // A negative length means up to the terminating NUL.
    document.fromJson(buffer + 7, -1);
    EXPECT_EQ(document.object().keys(), std::vector<std::string> { "b" });
    // Six bytes lack the closing brace, so this must fail even though the next byte in memory
    // would complete the object.
    document.fromJson(buffer, 6);
    EXPECT_TRUE(document.isNull());
    document.fromJson(nullptr, 5);
    EXPECT_TRUE(document.isNull());
    document.fromJson(std::string("[1]"));
    EXPECT_TRUE(document.isArray());
    // A std::string body ends at its first NUL byte.
    document.fromJson(std::string("[1]\0garbage", 11));
    EXPECT_EQ(document.array().size(), 1);
}

TEST(JsonDocument, WritesMembersInKeyOrder)
{
    JsonObject object;
    object.insert("port", 4470);
    object.insert("id", "A1");
    object.insert("host", "h");
    JsonArray list;
    list.append(1.5);
    list.append(JsonValue());
    object.insert("list", list);
    const JsonDocument document(object);
    // The members were inserted as port, id, host and list but are written by key, so equal
    // objects give equal texts.
    EXPECT_EQ(document.toJson(false),
              "{\"host\":\"h\",\"id\":\"A1\",\"list\":[1.5,null],\"port\":4470}");
    EXPECT_EQ(document.toString(), document.toJson(false));
    EXPECT_EQ(document.toStdString(), document.toJson(false));
    const std::string indented = document.toJson(true);
    EXPECT_NE(indented.find('\n'), std::string::npos);
    // For the indented form only the line breaks and the order are checked, leaving the exact
    // layout open.
    EXPECT_LT(indented.find("host"), indented.find("id"));
    EXPECT_LT(indented.find("list"), indented.find("port"));

    JsonDocument back;
    // The indented text must parse back to an equal document, so the added white space has no
    // influence on the content.
    back.fromJson(indented);
    EXPECT_EQ(back, document);
    EXPECT_EQ(back.object(), object);
    EXPECT_FALSE(back != document);
}

TEST(JsonDocument, RootsReplaceEachOther)
{
    JsonObject object;
    object.insert("k", 1);
    JsonArray array;
    array.append("e");

    JsonDocument document;
    EXPECT_TRUE(document.isNull());
    EXPECT_TRUE(document.isEmpty());
    EXPECT_EQ(document.toString(), "");
    EXPECT_TRUE(document.array().isEmpty());

    document.setObject(object);
    EXPECT_TRUE(document.isObject());
    EXPECT_FALSE(document.isNull());
    EXPECT_EQ(document.object(), object);
    EXPECT_TRUE(document.array().isEmpty());

    // A document has one root: setting the array drops the object, and object() then gives an
    // empty one.
    document.setArray(array);
    EXPECT_TRUE(document.isArray());
    EXPECT_EQ(document.array(), array);
    EXPECT_TRUE(document.object().isEmpty());

    document = object;
    EXPECT_EQ(document.toJson(false), "{\"k\":1}");
    document = array;
    EXPECT_EQ(document.toJson(false), "[\"e\"]");
    JsonDocument other(object);
    EXPECT_NE(other, document);
    other = document;
    EXPECT_EQ(other, document);
    // An empty root is still a root and is written as "[]" or "{}", unlike a null document, whose
    // text is empty.
    EXPECT_EQ(JsonDocument(JsonArray()).toJson(false), "[]");
    EXPECT_EQ(JsonDocument(QJsonDocument(QJsonObject())).toJson(false), "{}");
}

} // namespace
