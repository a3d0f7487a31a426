/*
 * Checks the text functions of qel::String: numbers to text and back, trimming, case, quoting,
 * formatting and splitting. Most tests walk a table of inputs and expected results, and many call
 * both the C string and the std::string overload. Null pointers are passed as well, and count as
 * empty text or as "not a number". Non-ASCII text is spelled as UTF-8 bytes, so the expected
 * results do not depend on the encoding of the source.
 */
#include "qel/string.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using qel::String;

namespace {
// In the tables below, Refused in a column means that the text is not a number of that type,
// so the conversion gives back the caller's default.
constexpr long long Refused = LLONG_MIN;

// Compares in long long so that one table column type serves signed and unsigned targets.
// LLONG_MIN is taken as the marker and cannot be a wanted value here, which is why the 64-bit
// conversions are checked directly.
template<typename T> void expectRead(T got, T def, long long want)
{
    if (want == Refused)
        EXPECT_EQ(got, def);
    else
        EXPECT_EQ(static_cast<long long>(got), want);
}
} // namespace

TEST(String, IntegersToText)
{
    struct Case
    {
        std::string actual;
        const char *expected;
    };
    // The width is a minimum: longer numbers are not cut, and zero or less means no padding.
    // Padding goes in front of the sign, so -5 at width 4 gives "00-5". Negative values in hex are
    // widened to 64 bits first, so -1 gives sixteen f digits.
    const Case cases[] = {
        { String::toString(7, 3, '0'), "007" },
        { String::toString(12345, 3, '0'), "12345" },
        { String::toString(-5, 4, '0'), "00-5" },
        { String::toString(42, 0, '0'), "42" },
        { String::toString(42, -3, '0'), "42" },
        { String::toString(9, 3, ' '), "  9" },
        { String::toString(4294967295u, 0, '0'), "4294967295" },
        { String::toString(-2147483647L - 1, 0, '0'), "-2147483648" },
        { String::toString(4294967295UL, 12, '0'), "004294967295" },
        { String::toString(LLONG_MIN, 0, '0'), "-9223372036854775808" },
        { String::toString(ULLONG_MAX, 0, '0'), "18446744073709551615" },

        { String::toHex(0x4D8, 4, '0', true), "04D8" },
        { String::toHex(255, 0, '0', false), "ff" },
        { String::toHex(-1, 0, '0', false), "ffffffffffffffff" },
        { String::toHex(-2L, 0, '0', true), "FFFFFFFFFFFFFFFE" },
        { String::toHex(0xABCDu, 6, ' ', false), "  abcd" },
        { String::toHex(0xDEADBEEFCAFEULL, 0, '0', true), "DEADBEEFCAFE" },
        { String::toHex(0, 2, '0', false), "00" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(String, RealsToText)
{
    EXPECT_EQ(String::toString(2.5, 1, false), "2.5");
    // The last argument selects exponent notation; the one before it counts the digits after the
    // point.
    EXPECT_EQ(String::toString(1234.5, 2, true), "1.23e+03");
    EXPECT_EQ(String::toString(2.718, 0, false), "3");
    // -0.125 is exact in binary and lies midway between two results. It is rounded away from zero,
    // where rounding to even would give -0.12.
    EXPECT_EQ(String::toString(-0.125, 2, false), "-0.13");
    // A float is widened first: its binary value shows with enough digits.
    EXPECT_EQ(String::toString(0.1f, 2, false), "0.10");
    EXPECT_EQ(String::toString(0.1f, 10, false), "0.1000000015");
}

TEST(String, DecimalTextToIntegers)
{
    constexpr long long D = Refused;
    struct Case
    {
        const char *text;
        // What each conversion should give for the same text; D marks a column where the default
        // must come back.
        long long asInt, asUInt, asLong, asULong;
    };
    // Blanks around the number and a leading sign are accepted, but the rest must be one whole
    // decimal number. A value outside the target's range is refused, not clipped or wrapped:
    // 2147483648 fails as a signed number and is read as an unsigned one.
    const Case cases[] = {
        { " 42 ", 42, 42, 42, 42 },
        { "\t+7\r\n", 7, 7, 7, 7 },
        { "-1", -1, D, -1, D },
        { "42abc", D, D, D, D },
        { "4 2", D, D, D, D },
        { "", D, D, D, D },
        { "   ", D, D, D, D },
        { "1.5", D, D, D, D },
        { "0x10", D, D, D, D },
        { "1e3", D, D, D, D },
        { "- 5", D, D, D, D },
        { "99999999999", D, D, D, D },
        { "2147483647", INT_MAX, INT_MAX, INT_MAX, INT_MAX },
        { "-2147483648", INT_MIN, D, INT_MIN, D },
        // `long` is 32 bits wide here, whatever the platform's type.
        { "2147483648", D, 2147483648LL, D, 2147483648LL },
        { "4294967295", D, 4294967295LL, D, 4294967295LL },
        { "4294967296", D, D, D, D },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string s = c.text;
        // The defaults 9 and -9 occur nowhere in the table, so a fallback cannot be mistaken for a
        // number that was read.
        expectRead(String::toInt(c.text, -9), -9, c.asInt);
        expectRead(String::toInt(s, -9), -9, c.asInt);
        expectRead(String::toUInt(c.text, 9u), 9u, c.asUInt);
        expectRead(String::toLong(s, -9L), -9L, c.asLong);
        expectRead(String::toULong(c.text, 9UL), 9UL, c.asULong);
    }

    EXPECT_EQ(String::toLongLong("9223372036854775807", 0), LLONG_MAX);
    EXPECT_EQ(String::toLongLong(" -9223372036854775808", 0), LLONG_MIN);
    // One above the largest value gives the default instead of saturating.
    EXPECT_EQ(String::toLongLong("9223372036854775808", 3), 3);
    EXPECT_EQ(String::toLongLong("99999999999", 0), 99999999999LL);
    EXPECT_EQ(String::toULongLong("18446744073709551615", 0), ULLONG_MAX);
    // One above the largest unsigned value is refused in the same way, and so is a minus sign.
    EXPECT_EQ(String::toULongLong("18446744073709551616", 3), 3u);
    EXPECT_EQ(String::toULongLong("-1", 3), 3u);

    const char *null = nullptr;
    EXPECT_EQ(String::toInt(null, 9), 9);
    EXPECT_EQ(String::toUInt(null, 9u), 9u);
    EXPECT_EQ(String::toLong(null, 9L), 9L);
    EXPECT_EQ(String::toULong(null, 9ul), 9ul);
    EXPECT_EQ(String::toLongLong(null, 9LL), 9LL);
    EXPECT_EQ(String::toULongLong(null, 9ULL), 9ULL);
}

TEST(String, HexTextToIntegers)
{
    constexpr long long D = Refused;
    struct Case
    {
        const char *text;
        long long asInt, asUInt, asLong, asULong;
    };
    // An optional 0x in front and one h at the end are dropped. The h is looked for before blanks
    // are trimmed, so "  ffh" is 255 while "1Fh " is refused. Digits are a magnitude, not a bit
    // pattern: FFFFFFFF is too large for the signed types and does not become -1.
    const Case cases[] = {
        { "1Fh", 31, 31, 31, 31 },
        { "1fH", 31, 31, 31, 31 },
        { "0x1F", 31, 31, 31, 31 },
        { "0X1f", 31, 31, 31, 31 },
        { " ff ", 255, 255, 255, 255 },
        { "  ffh", 255, 255, 255, 255 },
        { "-0x1f", -31, D, -31, D },
        { "h", D, D, D, D },
        { "", D, D, D, D },
        { "1Fh ", D, D, D, D }, // the h is only dropped as the very last character
        { "1Fhh", D, D, D, D },
        { "0x", D, D, D, D },
        { "1G", D, D, D, D },
        { "7FFFFFFF", INT_MAX, INT_MAX, INT_MAX, INT_MAX },
        { "FFFFFFFF", D, 4294967295LL, D, 4294967295LL },
        { "100000000", D, D, D, D },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string s = c.text;
        expectRead(String::hexToInt(c.text, -9), -9, c.asInt);
        expectRead(String::hexToUInt(s, 9u), 9u, c.asUInt);
        expectRead(String::hexToLong(c.text, -9L), -9L, c.asLong);
        expectRead(String::hexToULong(s, 9UL), 9UL, c.asULong);
    }

    EXPECT_EQ(String::hexToLongLong("FFFFFFFF", 0), 4294967295LL);
    // Sixteen F digits exceed the signed 64-bit range, so the default 3 returns; the unsigned call
    // below accepts them.
    EXPECT_EQ(String::hexToLongLong("FFFFFFFFFFFFFFFF", 3), 3);
    EXPECT_EQ(String::hexToULongLong("FFFFFFFFFFFFFFFFh", 3), ULLONG_MAX);
    EXPECT_EQ(String::hexToInt(static_cast<const char *>(nullptr), 9), 9);
    EXPECT_EQ(String::hexToULongLong(std::string(), 9), 9u);
}

TEST(String, TextToReals)
{
    EXPECT_DOUBLE_EQ(String::toDouble(" 2.5 ", -1.0), 2.5);
    EXPECT_DOUBLE_EQ(String::toDouble("-1.5e3", -1.0), -1500.0);
    // A comma is not a decimal separator, and the text is not read up to it as 1 either.
    EXPECT_DOUBLE_EQ(String::toDouble(std::string("1,5"), -1.0), -1.0);
    EXPECT_DOUBLE_EQ(String::toDouble("abc", -1.0), -1.0);
    EXPECT_DOUBLE_EQ(String::toDouble("", -1.0), -1.0);
    EXPECT_DOUBLE_EQ(String::toDouble(static_cast<const char *>(nullptr), -1.0), -1.0);
    EXPECT_FLOAT_EQ(String::toFloat("0.25", -1.0f), 0.25f);
    // 1e40 is beyond the range of a float, so the default comes back rather than infinity. The
    // same text fits a double.
    EXPECT_FLOAT_EQ(String::toFloat("1e40", -1.0f), -1.0f);
    EXPECT_DOUBLE_EQ(String::toDouble("1e40", -1.0), 1e40);
}

TEST(String, TextToText)
{
    struct Case
    {
        std::string actual;
        const char *expected;
    };
    // toAscii replaces a character by its plain letters where it has some: an accented letter
    // loses its accent, the ordinal sign becomes o and the ligature becomes two letters. A
    // character with no such form, like the euro sign, is dropped, leaving the blank before it.
    const Case cases[] = {
        { String::trim("\t inner  text\r\n"), "inner  text" },
        { String::trim("\xC2\xA0x\xE2\x80\x83"), "x" }, // no-break and em spaces
        { String::trim(std::string("  ")), "" },
        { String::trim(static_cast<const char *>(nullptr)), "" },
        // Vertical tab and form feed are white space, the unit separator is not.
        { String::trim("\v\f x\x1f "), "x\x1f" },
        { String::toLower("MiXeD-1 Z@["), "mixed-1 z@[" },
        { String::toUpper("a\xC3\xA7\xC3\xA3o"), "A\xC3\x87\xC3\x83O" },
        { String::toLower(std::string("\xC3\x87\xC3\x83O")), "\xC3\xA7\xC3\xA3o" },
        { String::toUpper(static_cast<const char *>(nullptr)), "" },
        { String::toAscii("Manuten\xC3\xA7\xC3\xA3o"), "Manutencao" },
        { String::toAscii("1\xC2\xBA"), "1o" },
        { String::toAscii("10 \xE2\x82\xAC"), "10 " },
        { String::toAscii("\xEF\xAC\x81"
                          "m"),
          "fim" }, // the fi ligature
        { String::toAscii(static_cast<const char *>(nullptr)), "" },
        // Malformed UTF-8 comes back as U+FFFD.
        { String::toUpper("a\xFF"), "A\xEF\xBF\xBD" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(String, Strip)
{
    struct Case
    {
        const char *text;
        const char *chars;
        // True treats chars as a set of single characters; false treats it as one unit that must
        // match whole.
        bool anyOf;
        const char *expected;
    };
    // Stripping repeats at both ends and leaves the middle alone. As a unit, "_-" comes off
    // "_-_-abc_-" twice in front and once behind, but "-_-abc_-" loses only its end. "aaa" loses
    // one "aa", and the remaining "a" is too short to match. The two emoji differ only in their
    // last UTF-8 byte and share their first UTF-16 unit, so matching by parts would damage the
    // text. Some literals are split because a hex escape would otherwise swallow the letters after
    // it.
    const Case cases[] = {
        { "xxabcxx", "x", true, "abc" },
        { "-_-abc_-", "_-", true, "abc" },
        { "-_-abc_-", "_-", false, "-_-abc" },
        { "_-_-abc_-", "_-", false, "abc" },
        { "abab", "ab", false, "" },
        { "aaa", "aa", false, "a" },
        { "a", "aa", false, "a" },
        { "xyzx", "x", true, "yz" },
        { "xxxx", "x", true, "" },
        { "", "x", true, "" },
        { "abc", "", true, "abc" },
        { "abc", nullptr, false, "abc" },
        { "a x a", "a", true, " x " },
        // Whole characters: a multi-byte character is matched as one.
        { "\xC3\xA7"
          "abc\xC3\xA7",
          "\xC3\xA7", true, "abc" },
        { "\xF0\x9F\x98\x81"
          "a",
          "\xF0\x9F\x98\x80", true,
          "\xF0\x9F\x98\x81"
          "a" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(String::strip(c.text, c.chars, c.anyOf), c.expected);
        EXPECT_EQ(String::strip(std::string(c.text), c.chars, c.anyOf), c.expected);
    }
    EXPECT_EQ(String::strip(static_cast<const char *>(nullptr), "x", true), "");
}

TEST(String, QuoteAndUnquote)
{
    struct Case
    {
        std::string actual;
        const char *expected;
    };
    // unquote removes single and double quotes from each end for as long as it finds them and
    // needs no matching pair, so "x''" becomes x. quote adds the mark only at an end that lacks
    // it. A text that consists of just the mark is treated as content and gets both: "**" becomes
    // "******". A null or empty mark adds nothing.
    const Case cases[] = {
        { String::unquote("\"C:\\Program Files\\x\""), "C:\\Program Files\\x" },
        { String::unquote("x''"), "x" },
        { String::unquote("'\"x\"'"), "x" },
        { String::unquote("a\"b"), "a\"b" },
        { String::unquote(""), "" },
        { String::unquote(std::string("\"\"")), "" },
        { String::quote("abc"), "\"abc\"" },
        { String::quote("\"abc"), "\"abc\"" },
        { String::quote("abc\""), "\"abc\"" },
        { String::quote(""), "\"\"" },
        { String::quote(static_cast<const char *>(nullptr)), "\"\"" },
        { String::quote("\""), "\"\"\"" },
        { String::quote(std::string("a\"b")), "\"a\"b\"" },
        { String::quote("abc", "**"), "**abc**" },
        { String::quote("**abc", "**"), "**abc**" },
        { String::quote("**", "**"), "******" },
        { String::quote("abc", ""), "abc" },
        { String::quote("abc", nullptr), "abc" },
        { String::quote("", nullptr), "" },
        { String::quote("", "'"), "''" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(String, Format)
{
    EXPECT_EQ(String::format("%d", 5), "5");
    EXPECT_EQ(String::format("%s=%04.1f", "v", 2.25), "v=02.2");
    const char *empty = "";
    EXPECT_EQ(String::format(empty), "");
    EXPECT_EQ(String::format(static_cast<const char *>(nullptr)), "");
    EXPECT_EQ(String::format(std::string("%s-%d"), "a", 7), "a-7");
    EXPECT_EQ(String::format(std::string()), "");

    // Texts around and beyond the first buffer's size, with arguments after the long one: each
    // attempt must read the arguments afresh.
    for (size_t length : { 4094u, 4095u, 4096u, 5000u, 8191u, 8192u, 30000u }) {
        SCOPED_TRACE(length);
        const std::string body(length, 'x');
        const std::string expected = "[" + body + "]-42-tail";
        EXPECT_EQ(String::format("[%s]-%d-%s", body.c_str(), 42, "tail"), expected);
        EXPECT_EQ(String::format(std::string("[%s]-%d-%s"), body.c_str(), 42, "tail"), expected);
    }
}

namespace {
// A va_list can only come from a function with variable arguments, so this one supplies it. The
// result is stored first because va_end must run before returning.
std::string viaVformat(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = String::vformat(format, arguments);
    va_end(arguments);
    return text;
}
} // namespace

TEST(String, VformatLeavesCallersListUntouched)
{
    // The number comes after 9000 characters, so a second formatting attempt that went on from an
    // already used list would print something other than 3.
    const std::string body(9000, 'y');
    EXPECT_EQ(viaVformat("%s%d", body.c_str(), 3), body + "3");
    EXPECT_EQ(viaVformat("%s", ""), "");
}

TEST(String, Split)
{
    using Parts = std::vector<std::string>;
    struct Case
    {
        const char *text;
        const char *separator;
        Parts expected;
    };
    // Empty parts are kept, also at the ends, so ",a," gives three parts, but an empty text gives
    // none at all. Matching is case-sensitive and goes from left to right without overlap: "aaa"
    // cut at "aa" leaves an empty part and "a". A null or empty separator returns the whole text
    // as one part.
    const Case cases[] = {
        { "a,,b", ",", { "a", "", "b" } },
        { "", ",", {} },
        { "abc", "", { "abc" } },
        { "abc", nullptr, { "abc" } },
        { ",a,", ",", { "", "a", "" } },
        { "a::b:c", "::", { "a", "b:c" } },
        { "aXbxc", "x", { "aXb", "c" } },
        { "a\xC3\xA7"
          "b",
          "\xC3\xA7",
          { "a", "b" } },
        { "abc", ";", { "abc" } },
        { "aaa", "aa", { "", "a" } },
        // Malformed UTF-8 comes back as U+FFFD.
        { "a\xFF/b", "/", { "a\xEF\xBF\xBD", "b" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(String::split(c.text, c.separator), c.expected);
        EXPECT_EQ(String::split(std::string(c.text), c.separator), c.expected);
    }
    // The single-character overload keeps the empty part after a trailing separator too.
    EXPECT_EQ(String::split("1;2;", ';'), (Parts { "1", "2", "" }));
    EXPECT_EQ(String::split(std::string("1 2"), ' '), (Parts { "1", "2" }));
    EXPECT_EQ(String::split(static_cast<const char *>(nullptr), ","), Parts {});
}
