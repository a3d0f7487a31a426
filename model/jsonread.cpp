/*
 * Turns JSON values into the plain C++ types that records hold, keeping clear of number
 * conversions the language leaves undefined. The scalar read functions look a key up and pass the
 * value to the matching jsonTo function, so a conversion rule lives in one place. Integers of
 * other widths also go through jsonToInt64, by way of the header's template.
 */
#include "jsonread.h"

#include <cmath>
#include <limits>

namespace kestravon {

std::int64_t jsonToInt64(const qel::JsonValue &value)
{
    // The fraction goes toward zero: 2.9 gives 2 and -2.9 gives -2.
    const double number = std::trunc(value.toDouble());
    // -2^63 is representable, 2^63 is the first value past the range; NaN fails both tests.
    constexpr double low = -9223372036854775808.0;
    constexpr double high = 9223372036854775808.0;
    // The test must stay in this negated form: NaN compares false with everything, so "number <
    // low || number >= high" would let it through to the cast.
    if (!(number >= low && number < high))
        return 0;
    return static_cast<std::int64_t>(number);
}

double jsonToDouble(const qel::JsonValue &value)
{
    return value.toDouble();
}

float jsonToFloat(const qel::JsonValue &value)
{
    const double number = value.toDouble();
    constexpr double largest = std::numeric_limits<float>::max();
    // The range is tested before narrowing, so 1e39 becomes infinity here. NaN fails both
    // comparisons and stays NaN through the cast.
    if (number > largest)
        return std::numeric_limits<float>::infinity();
    if (number < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(number);
}

bool jsonToBool(const qel::JsonValue &value)
{
    return value.toBool();
}

std::string jsonToText(const qel::JsonValue &value)
{
    return value.toStdString();
}

long long jsonToDateTime(const qel::JsonValue &value)
{
    return value.toDateTime();
}

std::int64_t readInt64(const qel::JsonObject &object, const char *key)
{
    return jsonToInt64(object.value(key));
}

std::uint64_t readUInt64(const qel::JsonObject &object, const char *key)
{
    return jsonToUInt64(object.value(key));
}

// Values past 32 bits wrap instead of being held at the limit: 3000000000 comes out as
// -1294967296.
std::int32_t readInt32(const qel::JsonObject &object, const char *key)
{
    return jsonToInt32(object.value(key));
}

std::uint32_t readUInt32(const qel::JsonObject &object, const char *key)
{
    return jsonToUInt32(object.value(key));
}

double readDouble(const qel::JsonObject &object, const char *key)
{
    return jsonToDouble(object.value(key));
}

float readFloat(const qel::JsonObject &object, const char *key)
{
    return jsonToFloat(object.value(key));
}

bool readBool(const qel::JsonObject &object, const char *key)
{
    return jsonToBool(object.value(key));
}

std::string readText(const qel::JsonObject &object, const char *key)
{
    return jsonToText(object.value(key));
}

long long readDateTime(const qel::JsonObject &object, const char *key)
{
    return jsonToDateTime(object.value(key));
}

qel::JsonObject readObject(const qel::JsonObject &object, const char *key)
{
    return object.value(key).toObject();
}

qel::JsonArray readArray(const qel::JsonObject &object, const char *key)
{
    return object.value(key).toArray();
}

} // namespace kestravon
