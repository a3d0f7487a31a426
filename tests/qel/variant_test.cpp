/*
 * Checks what qel::Variant holds for a given input and what its getters return for it. Values go
 * in by constructor, assignment or setDateTime(), and come out through toQVariant(), which shows
 * the held Qt type, or through the converting getters. The tests share a fixture that sets TZ
 * before a test and puts it back afterwards, because dates and their texts are related through
 * local time. TZ belongs to the whole process, so nothing that depends on local time may run in
 * parallel with these tests.
 */
#include "qel/datetime.h"
#include "qel/variant.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using qel::Variant;

namespace {

// The date conversions work in local time: run them at a fixed UTC-3 without daylight saving.
class VariantTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The comma keeps both assignments under the one if. An unset TZ leaves m_hadZone false,
        // which sends TearDown() to unsetenv().
        if (const char *zone = std::getenv("TZ"))
            m_oldZone = zone, m_hadZone = true;
        // POSIX counts the offset westward, so a plain 3 means UTC-3; the part in angle brackets
        // is just the zone's name. The last argument replaces a TZ that is already set.
        setenv("TZ", "<-03>3", 1);
        // Makes the C library read the changed TZ; without it the old zone could stay in use.
        tzset();
    }
    void TearDown() override
    {
        if (m_hadZone)
            setenv("TZ", m_oldZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Has to be a copy: the text getenv() points to may change or go away with the setenv() in
    // SetUp().
    std::string m_oldZone;
    // Tells a TZ that was set but empty from one that was not set, since the two can select
    // different zones.
    bool m_hadZone = false;
};

// 2024-03-05 14:07:09.042 at UTC-3.
constexpr long long March5 = 1709658429042LL;

int heldType(const Variant &v)
{
    return v.toQVariant().userType();
}

// Default-constructs first so that operator= does the work; "Variant v = value" would go through a
// constructor and repeat the other column of the table.
template<typename T> Variant assigned(const T &value)
{
    Variant v;
    v = value;
    return v;
}

} // namespace

TEST_F(VariantTest, HeldTypes)
{
    // One input taken in by both routes, which must end in the same held type. Both long and long
    // long expect the 64-bit Qt types.
    struct Case
    {
        Variant constructed;
        Variant byAssignment;
        int type;
    };
    const std::vector<char> bytes { '\x01', '\xAB' };
    const Case cases[] = {
        { Variant(), Variant(), QMetaType::UnknownType },
        { Variant(bytes), assigned(bytes), QMetaType::QByteArray },
        { Variant(-1), assigned(-1), QMetaType::Int },
        { Variant(1u), assigned(1u), QMetaType::UInt },
        { Variant(-1L), assigned(-1L), QMetaType::LongLong },
        { Variant(1UL), assigned(1UL), QMetaType::ULongLong },
        { Variant(-1LL), assigned(-1LL), QMetaType::LongLong },
        { Variant(1ULL), assigned(1ULL), QMetaType::ULongLong },
        { Variant('x'), assigned('x'), QMetaType::QChar },
        { Variant(true), assigned(true), QMetaType::Bool },
        { Variant(1.5f), assigned(1.5f), QMetaType::Float },
        { Variant(1.5), assigned(1.5), QMetaType::Double },
        { Variant("t"), assigned("t"), QMetaType::QString },
        { Variant(std::string("t")), assigned(std::string("t")), QMetaType::QString },
        { Variant(QVariant(QUrl("http://h/"))), assigned(QVariant(QUrl("http://h/"))),
          QMetaType::QUrl },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(heldType(c.constructed), c.type);
        EXPECT_EQ(heldType(c.byAssignment), c.type);
    }

    // A char is taken as a Latin-1 character, never sign-extended.
    EXPECT_EQ(Variant('\xE9').toQVariant().toChar().unicode(), 0xE9);
    // A null text is held as a null string.
    EXPECT_TRUE(Variant(static_cast<const char *>(nullptr)).toQVariant().isNull());
    // isNull() is also true for a QVariant without a type, so the type is checked separately.
    EXPECT_EQ(heldType(Variant(static_cast<const char *>(nullptr))), QMetaType::QString);
    // Texts are UTF-8 both ways.
    EXPECT_EQ(Variant("a\xC3\xA7").toQVariant().toString(), QString::fromUtf8("a\xC3\xA7"));
    EXPECT_EQ(Variant(std::string("a\xC3\xA7")).toStdString(), "a\xC3\xA7");
    // Long values keep all their bits on the way in.
    EXPECT_EQ(Variant(5000000005L).toLongLong(), 5000000005LL);
}

TEST_F(VariantTest, Conversions)
{
    // One value and what the getters must give for it. A row covers them together because they
    // differ in how they treat range, sign and fractions.
    struct Case
    {
        const char *name;
        Variant value;
        // Fractions are cut, so 3.7 gives 3 and -3.7 gives -3. Integers too wide keep their low 32
        // bits: 4000000000 - 4294967296 = -294967296.
        int asInt;
        // Negative numbers wrap, -5 to 4294967296 - 5 = 4294967291, but the text "-1" gives 0.
        unsigned asUInt;
        // Limited to 32 bits even where the C++ type is wider: 5000000005 gives 0 here, while
        // toInt() keeps the low bits, 5000000005 - 4294967296 = 705032709.
        long asLong;
        // Negative numbers give 0 here instead of wrapping as they do in toUInt() and
        // toULongLong().
        unsigned long asULong;
        long long asLongLong;
        unsigned long long asULongLong;
        // Also the expected value for toFloat(), after narrowing.
        double asDouble;
        bool asBool;
        // The first byte of asText in these rows, or '\0' when that text is empty.
        char asChar;
        // Doubles are rounded here, not cut: 3.7 reads "4" although toInt() gives 3. Bytes become
        // lowercase hex, and the character 0xE9 stays one Latin-1 byte rather than UTF-8.
        const char *asText;
    };
    const Case cases[] = {
        { "invalid", Variant(), 0, 0, 0, 0, 0, 0, 0.0, false, '\0', "" },
        { "true", Variant(true), 1, 1, 1, 1, 1, 1, 1.0, true, '1', "1" },
        { "false", Variant(false), 0, 0, 0, 0, 0, 0, 0.0, false, '0', "0" },
        { "int -5", Variant(-5), -5, 4294967291u, -5, 0ul, -5, 18446744073709551611ull, -5.0, true,
          '-', "-5" },
        { "uint 4e9", Variant(4000000000u), -294967296, 4000000000u, 0, 4000000000ul, 4000000000LL,
          4000000000ull, 4e9, true, '4', "4000000000" },
        { "longlong beyond 32 bits", Variant(5000000005LL), 705032709, 705032709u, 0, 0ul,
          5000000005LL, 5000000005ull, 5000000005.0, true, '5', "5000000005" },
        { "ulonglong max", Variant(ULLONG_MAX), -1, 4294967295u, 0, 0ul, -1, ULLONG_MAX,
          18446744073709551615.0, true, '1', "18446744073709551615" },
        { "double 3.7", Variant(3.7), 3, 3, 3, 3, 3, 3, 3.7, true, '4', "4" },
        { "double -3.7", Variant(-3.7), -3, 4294967293u, -3, 0ul, -3, 18446744073709551613ull, -3.7,
          true, '-', "-4" },
        { "double 0.2", Variant(0.2), 0, 0, 0, 0, 0, 0, 0.2, true, '0', "0" },
        // Beyond 32 bits: the signed 32-bit targets and `long` give 0, unsigned int keeps the low
        // bits.
        { "double 1e10", Variant(1e10), 0, 1410065408u, 0, 0ul, 10000000000LL, 10000000000ull, 1e10,
          true, '1', "10000000000" },
        { "double 1e19", Variant(1e19), 0, 0, 0, 0, 0, 10000000000000000000ull, 1e19, true, '1',
          "10000000000000000000" },
        { "text 1", Variant("1"), 1, 1, 1, 1, 1, 1, 1.0, true, '1', "1" },
        { "text true", Variant("true"), 0, 0, 0, 0, 0, 0, 0.0, false, 't', "true" },
        { "text yes", Variant("yes"), 0, 0, 0, 0, 0, 0, 0.0, false, 'y', "yes" },
        { "text abc", Variant(std::string("abc")), 0, 0, 0, 0, 0, 0, 0.0, false, 'a', "abc" },
        { "empty text", Variant(""), 0, 0, 0, 0, 0, 0, 0.0, false, '\0', "" },
        { "text with spaces", Variant(" 2 "), 2, 2, 2, 2, 2, 2, 2.0, true, ' ', " 2 " },
        { "text -1", Variant("-1"), -1, 0, -1, 0, -1, 0, -1.0, true, '-', "-1" },
        { "text 1.5", Variant("1.5"), 0, 0, 0, 0, 0, 0, 1.5, false, '1', "1.5" },
        // `long` is 32 bits: a value beyond that range reads as 0 through it.
        { "text beyond 32 bits", Variant("4294967296"), 0, 0, 0, 0, 4294967296LL, 4294967296ull,
          4294967296.0, false, '4', "4294967296" },
        { "char 7", Variant('7'), 7, 7, 7, 7, 7, 7, 7.0, true, '7', "7" },
        { "char e-acute", Variant('\xE9'), 0, 0, 0, 0, 0, 0, 0.0, false, '\xE9', "\xE9" },
        { "char beyond Latin-1", Variant(QVariant(QChar(0x20AC))), 0, 0, 0, 0, 0, 0, 0.0, false,
          '\0', "" },
        { "string list", Variant(QVariant(QStringList { "a", "b" })), 0, 0, 0, 0, 0, 0, 0.0, false,
          'a', "a,b" },
        { "empty string list", Variant(QVariant(QStringList {})), 0, 0, 0, 0, 0, 0, 0.0, false,
          '\0', "" },
        { "number list", Variant(QVariant(QStringList { "12", "3" })), 0, 0, 0, 0, 0, 0, 0.0, false,
          '1', "12,3" },
        { "bytes", Variant(std::vector<char> { '\x01', '\xAB' }), 0, 0, 0, 0, 0, 0, 0.0, false, '0',
          "01ab" },
        { "url", Variant(QVariant(QUrl("http://host:8080/a?b=1"))), 0, 0, 0, 0, 0, 0, 0.0, false,
          'h', "http://host:8080/a?b=1" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.toInt(), c.asInt);
        EXPECT_EQ(c.value.toUInt(), c.asUInt);
        EXPECT_EQ(c.value.toLong(), c.asLong);
        EXPECT_EQ(c.value.toULong(), c.asULong);
        EXPECT_EQ(c.value.toLongLong(), c.asLongLong);
        EXPECT_EQ(c.value.toULongLong(), c.asULongLong);
        EXPECT_DOUBLE_EQ(c.value.toDouble(), c.asDouble);
        EXPECT_FLOAT_EQ(c.value.toFloat(), float(c.asDouble));
        EXPECT_EQ(c.value.toBool(), c.asBool);
        EXPECT_EQ(c.value.toChar(), c.asChar);
        EXPECT_EQ(c.value.toStdString(), c.asText);
        EXPECT_EQ(c.value.toString(), c.asText);
    }
}

TEST_F(VariantTest, ListsAndBytes)
{
    using Items = std::vector<std::string>;
    using Bytes = std::vector<char>;

    const Variant list(QVariant(QStringList { "a", "b" }));
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(list.toStringList(), (Items { "a", "b" }));
    // The list is first joined with commas, and the bytes are those of the joined text.
    EXPECT_EQ(list.toBytes(), (Bytes { 'a', ',', 'b' }));

    const Variant bytes(Bytes { '\x01', '\xAB' });
    EXPECT_EQ(bytes.toBytes(), (Bytes { '\x01', '\xAB' }));
    // Bytes come back raw from toBytes() but as hex text in a list.
    EXPECT_EQ(bytes.toStringList(), Items { "01ab" });

    // A value of any other type is a one-item list and the bytes of its text.
    EXPECT_EQ(Variant().toStringList(), Items { "" });
    // The text is empty, so there are no bytes, although the list still has one empty item.
    EXPECT_TRUE(Variant().toBytes().empty());
    EXPECT_EQ(Variant(42).toStringList(), Items { "42" });
    // Joining is one-way: a comma in a text does not split it into items.
    EXPECT_EQ(Variant("x,y").toStringList(), Items { "x,y" });
    EXPECT_EQ(Variant(-7).toBytes(), (Bytes { '-', '7' }));
    EXPECT_EQ(Variant(Bytes {}).toBytes(), Bytes {});
}

TEST_F(VariantTest, Dates)
{
    // Used just for the direct DateTime::fromString() call below. Variant is not given it, so it
    // must match the format Variant uses itself.
    const char *format = "yyyy/MM/dd HH:mm:ss.zzz";

    // Texts are read in the date format, as local time.
    EXPECT_EQ(Variant("2024/03/05 14:07:09.042").toDateTime(), March5);
    // A text that does not match gives whatever a failed parse gives.
    EXPECT_EQ(Variant("2024-03-05").toDateTime(), qel::DateTime::fromString("2024-03-05", format));

    Variant set;
    set.setDateTime(March5);
    EXPECT_EQ(heldType(set), QMetaType::QDateTime);
    EXPECT_EQ(set.toDateTime(), March5);
    EXPECT_EQ(set.toStdString(), "2024/03/05 14:07:09.042");
    EXPECT_EQ(set.toLongLong(), March5);
    EXPECT_EQ(set.toULongLong(), (unsigned long long)March5);
    // Keeps the low 32 bits: 1709658429042 - 398 * 4294967296 = 261445234. toLong() does the same
    // for a date, unlike for a plain long long out of range, which gives 0.
    EXPECT_EQ(set.toInt(), int(uint32_t(March5)));
    EXPECT_EQ(set.toLong(), long(int32_t(uint32_t(March5))));
    EXPECT_EQ(set.toUInt(), uint32_t(March5));
    EXPECT_DOUBLE_EQ(set.toDouble(), double(March5));
    EXPECT_TRUE(set.toBool());
    // Follows the millisecond count, which starts with 1, and not the date's text, which starts
    // with 2.
    EXPECT_EQ(set.toChar(), '1');
    // Its text reads back as the same instant.
    EXPECT_EQ(Variant(set.toStdString()).toDateTime(), March5);

    Variant epoch;
    epoch.setDateTime(0);
    // Midnight UTC is 21:00 of the day before at UTC-3.
    EXPECT_EQ(epoch.toStdString(), "1969/12/31 21:00:00.000");
    EXPECT_FALSE(epoch.toBool());

    // A date alone is its local midnight.
    const Variant day(QVariant(QDate(2024, 3, 5)));
    // Takes the time of day, 14:07:09.042 or 50829042 ms, off March5, which leaves 1709607600000.
    EXPECT_EQ(day.toDateTime(), March5 - (14 * 3600 + 7 * 60 + 9) * 1000LL - 42);
    EXPECT_EQ(day.toStdString(), "2024/03/05 00:00:00.000");

    // Numbers are taken as milliseconds already.
    EXPECT_EQ(Variant(1234).toDateTime(), 1234);
    // Cut toward zero; rounding down would give -2.
    EXPECT_EQ(Variant(-1.9).toDateTime(), -1);
    EXPECT_EQ(Variant(true).toDateTime(), 1);

    // A date-time that Qt cannot place gives 0, not an instant that depends on the zone.
    EXPECT_EQ(Variant(QVariant(QDateTime())).toDateTime(), 0);
    // The same 0 as a real date at the epoch, so the result alone does not tell the two apart.
    EXPECT_EQ(Variant().toDateTime(), 0);
}

TEST_F(VariantTest, CopiesAreIndependent)
{
    Variant source("first");
    const Variant copy(source);
    Variant assigned;
    assigned = source;
    // Changes the held type as well as the value, after one copy was made by constructor and one
    // by assignment; both must keep the text.
    source = 5;
    EXPECT_EQ(copy.toStdString(), "first");
    EXPECT_EQ(assigned.toStdString(), "first");
    EXPECT_EQ(source.toInt(), 5);
}
