#pragma once

#include "qel/jsonarray.h"
#include "qel/jsonobject.h"
#include "qel/jsonvalue.h"

#include <cstdint>
#include <string>
#include <type_traits>

// How every record reads its members from a JSON object. A key that is absent reads as 0, false
// or the empty text, not as the member's default: records call clear() first and then read.
namespace kestravon {

// A number (or numeric text, or truth value) truncated toward zero. A NaN or a number outside
// the signed 64-bit range gives 0: casting such a double would be undefined behaviour.
std::int64_t jsonToInt64(const qel::JsonValue &value);

// An integer member of any width keeps the low-order bits of the 64-bit reading, so -1 read into
// an unsigned 32-bit member gives 4294967295 and a number too large for 64 bits gives 0.
template<typename T> T jsonToInteger(const qel::JsonValue &value)
{
    static_assert(std::is_integral<T>::value && !std::is_same<T, bool>::value,
                  "integer members only; truth values use jsonToBool");
    return static_cast<T>(static_cast<std::uint64_t>(jsonToInt64(value)));
}

inline std::int32_t jsonToInt32(const qel::JsonValue &value)
{
    return jsonToInteger<std::int32_t>(value);
}
inline std::uint32_t jsonToUInt32(const qel::JsonValue &value)
{
    return jsonToInteger<std::uint32_t>(value);
}
inline std::uint64_t jsonToUInt64(const qel::JsonValue &value)
{
    return jsonToInteger<std::uint64_t>(value);
}

// Numbers, bools and numeric texts as they come; a value beyond the range of float gives an
// infinity of its sign rather than an undefined conversion.
double jsonToDouble(const qel::JsonValue &value);
float jsonToFloat(const qel::JsonValue &value);
// Numbers not 0, and the texts "true" and "1" in any case.
bool jsonToBool(const qel::JsonValue &value);
// A string unchanged, a number as its whole-number text, a bool as "1" or "0", else "".
std::string jsonToText(const qel::JsonValue &value);
// Milliseconds since the epoch from a time text or a number.
long long jsonToDateTime(const qel::JsonValue &value);

// The same, looked up by key in an object.
std::int64_t readInt64(const qel::JsonObject &object, const char *key);
std::uint64_t readUInt64(const qel::JsonObject &object, const char *key);
std::int32_t readInt32(const qel::JsonObject &object, const char *key);
std::uint32_t readUInt32(const qel::JsonObject &object, const char *key);
double readDouble(const qel::JsonObject &object, const char *key);
float readFloat(const qel::JsonObject &object, const char *key);
bool readBool(const qel::JsonObject &object, const char *key);
std::string readText(const qel::JsonObject &object, const char *key);
long long readDateTime(const qel::JsonObject &object, const char *key);
// An object or an array member; empty for any other kind or an absent key.
qel::JsonObject readObject(const qel::JsonObject &object, const char *key);
qel::JsonArray readArray(const qel::JsonObject &object, const char *key);

// Members of other integer widths (16-bit, 8-bit, enumerations' underlying types).
template<typename T> T readInteger(const qel::JsonObject &object, const char *key)
{
    return jsonToInteger<T>(object.value(key));
}

} // namespace kestravon
