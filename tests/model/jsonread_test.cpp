/*
 * Pins down how lenient the JSON readers are: which value comes out when a member is absent, has
 * another kind than asked for, or doesn't fit the target type. Most checks parse a small object
 * and read one member by its key; the integer and bool rules run as parameterised tables of JSON
 * texts with their expected results. Values that JSON text can't express are built directly and
 * passed to the converting functions. The common rule is that nothing usable gives zero, false or
 * empty.
 */
#include "model/jsonread.h"

#include "qel/jsondocument.h"

#include "paramname.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

qel::JsonObject parse(const std::string &text)
{
    return qel::JsonDocument().fromJson(text).object();
}

// One JSON text and what it reads as at three widths, so that each row shows truncation and
// wrapping side by side.
struct IntegerCase
{
    const char *json; // the value of "v"
    std::int64_t int64;
    std::int32_t int32;
    std::uint32_t uint32;
};

class JsonReadInteger : public testing::TestWithParam<IntegerCase>
{
};

// The fraction goes first, then the high bits: -3.9 becomes -3, and -3 as an unsigned 32-bit
// number is 4294967296 - 3 = 4294967293.
TEST_P(JsonReadInteger, TruncatesTowardZeroAndKeepsLowBits)
{
    const IntegerCase &c = GetParam();
    // The case's text is pasted in as raw JSON, so a string case has to bring its own quotes.
    const qel::JsonObject object = parse(std::string("{\"v\":") + c.json + "}");
    EXPECT_EQ(kestravon::readInt64(object, "v"), c.int64);
    EXPECT_EQ(kestravon::readInt32(object, "v"), c.int32);
    EXPECT_EQ(kestravon::readUInt32(object, "v"), c.uint32);
}

// Strings are read as numbers, with blanks around them allowed, but "3,5" gives 0 and not 3.
// 3000000000 is above the signed 32-bit maximum, so it wraps to 3000000000 - 4294967296 =
// -1294967296. Beyond the signed 64-bit range the result is 0, neither wrapped nor held at the
// limit.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonReadInteger,
    testing::Values(IntegerCase { "12", 12, 12, 12u }, IntegerCase { "\"12\"", 12, 12, 12u },
                    IntegerCase { "3.9", 3, 3, 3u }, IntegerCase { "-3.9", -3, -3, 4294967293u },
                    IntegerCase { "-1", -1, -1, 4294967295u }, IntegerCase { "true", 1, 1, 1u },
                    IntegerCase { "false", 0, 0, 0u }, IntegerCase { "\"1\"", 1, 1, 1u },
                    IntegerCase { "\" 7 \"", 7, 7, 7u }, IntegerCase { "\"abc\"", 0, 0, 0u },
                    IntegerCase { "\"3,5\"", 0, 0, 0u }, IntegerCase { "null", 0, 0, 0u },
                    IntegerCase { "[5]", 0, 0, 0u }, IntegerCase { "{\"a\":5}", 0, 0, 0u },
                    // 2^32 + 5 keeps its low 32 bits
                    IntegerCase { "4294967301", 4294967301LL, 5, 5u },
                    IntegerCase { "3000000000", 3000000000LL, -1294967296, 3000000000u },
                    // the ends of the signed 64-bit range, and just past them
                    IntegerCase { "-9223372036854775808", std::numeric_limits<std::int64_t>::min(),
                                  0, 0u },
                    IntegerCase { "9223372036854775808", 0, 0, 0u },
                    IntegerCase { "1e19", 0, 0, 0u }, IntegerCase { "-1e300", 0, 0, 0u }),
    [](const testing::TestParamInfo<IntegerCase> &info) {
        // The index keeps names unique where texts reduce to the same letters and digits; the
        // fourth case, -3.9, is named "3_minus3_9".
        return modeltest::paramName(info.index, info.param.json);
    });

TEST(JsonRead, AbsentKeyGivesZeroFalseOrEmpty)
{
    const qel::JsonObject object = parse("{\"other\":5}");
    EXPECT_EQ(kestravon::readInt64(object, "v"), 0);
    EXPECT_EQ(kestravon::readUInt32(object, "v"), 0u);
    EXPECT_FALSE(kestravon::readBool(object, "v"));
    EXPECT_EQ(kestravon::readText(object, "v"), "");
    EXPECT_EQ(kestravon::readDouble(object, "v"), 0.0);
    EXPECT_EQ(kestravon::readDateTime(object, "v"), 0);
    EXPECT_TRUE(kestravon::readObject(object, "v").isEmpty());
    EXPECT_TRUE(kestravon::readArray(object, "v").isEmpty());
}

// JSON has no notation for NaN or infinity, so these values are constructed and not parsed.
TEST(JsonRead, NotANumberGivesZero)
{
    const qel::JsonValue nan(std::numeric_limits<double>::quiet_NaN());
    const qel::JsonValue infinity(std::numeric_limits<double>::infinity());
    EXPECT_EQ(kestravon::jsonToInt64(nan), 0);
    EXPECT_EQ(kestravon::jsonToUInt32(nan), 0u);
    EXPECT_EQ(kestravon::jsonToInt64(infinity), 0);
}

// The results are the values modulo the type's size: 258 - 256 = 2, 65537 - 65536 = 1, and -1 sets
// all bits, giving 255 in 8 bits.
TEST(JsonRead, NarrowIntegersKeepLowBits)
{
    const qel::JsonObject object = parse("{\"a\":258,\"b\":-1,\"c\":65537}");
    EXPECT_EQ(kestravon::readInteger<std::uint8_t>(object, "a"), 2);
    EXPECT_EQ(kestravon::readInteger<std::uint8_t>(object, "b"), 255);
    EXPECT_EQ(kestravon::readInteger<std::int16_t>(object, "c"), 1);
    EXPECT_EQ(kestravon::readUInt64(object, "b"), std::numeric_limits<std::uint64_t>::max());
}

struct BoolCase
{
    const char *json;
    bool value;
};

class JsonReadBool : public testing::TestWithParam<BoolCase>
{
};

// Numbers are not truncated before the test for zero, so 0.5 is true although it would read as
// integer 0. Of the strings, "1" and "TRUE" count as true, while "yes" does not.
TEST_P(JsonReadBool, Lenient)
{
    const qel::JsonObject object = parse(std::string("{\"v\":") + GetParam().json + "}");
    EXPECT_EQ(kestravon::readBool(object, "v"), GetParam().value) << GetParam().json;
}

INSTANTIATE_TEST_SUITE_P(Values, JsonReadBool,
                         testing::Values(BoolCase { "true", true }, BoolCase { "false", false },
                                         BoolCase { "1", true }, BoolCase { "0", false },
                                         BoolCase { "0.5", true }, BoolCase { "\"1\"", true },
                                         BoolCase { "\"TRUE\"", true },
                                         BoolCase { "\"yes\"", false }, BoolCase { "\"0\"", false },
                                         BoolCase { "null", false }),
                         [](const testing::TestParamInfo<BoolCase> &info) {
                             return modeltest::paramName(info.index, info.param.json);
                         });

TEST(JsonRead, TextOfEachKind)
{
    const qel::JsonObject object
        = parse("{\"s\":\"upsbox\",\"n\":4470,\"f\":12.75,\"t\":true,\"o\":{},\"a\":[1]}");
    EXPECT_EQ(kestravon::readText(object, "s"), "upsbox");
    EXPECT_EQ(kestravon::readText(object, "n"), "4470");
    // Text rounds where the integer readers truncate: 12.75 gives 13, not 12.
    EXPECT_EQ(kestravon::readText(object, "f"), "13");
    EXPECT_EQ(kestravon::readText(object, "t"), "1");
    EXPECT_EQ(kestravon::readText(object, "o"), "");
    EXPECT_EQ(kestravon::readText(object, "a"), "");
}

// 1e300 fits a double but lies far beyond the float maximum of about 3.4e38. 2.5 has an exact
// binary form, so comparing for equality is sound.
TEST(JsonRead, FloatOutOfRangeGivesInfinityOfItsSign)
{
    const qel::JsonObject object = parse("{\"big\":1e300,\"small\":-1e300,\"x\":\"2.5\"}");
    EXPECT_EQ(kestravon::readFloat(object, "big"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(kestravon::readFloat(object, "small"), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(kestravon::readFloat(object, "x"), 2.5f);
}

} // namespace
