#pragma once

#include "model/jsonread.h"
#include "qel/jsonobject.h"

#include <cstdint>
#include <string>

// Reading and writing one member by its C++ type, for the records whose members are generated
// from a table.
namespace kestravon {

inline void readMember(const qel::JsonObject &object, const char *key, std::string &member)
{
    member = readText(object, key);
}

inline void readMember(const qel::JsonObject &object, const char *key, std::uint32_t &member)
{
    member = readUInt32(object, key);
}

inline void readMember(const qel::JsonObject &object, const char *key, std::int32_t &member)
{
    member = readInt32(object, key);
}

inline void readMember(const qel::JsonObject &object, const char *key, float &member)
{
    member = readFloat(object, key);
}

inline void readMember(const qel::JsonObject &object, const char *key, bool &member)
{
    member = readBool(object, key);
}

// Floats widened to double; truth values as the numbers 1 and 0.
inline qel::JsonValue memberValue(const std::string &member)
{
    return qel::JsonValue(member);
}

inline qel::JsonValue memberValue(std::uint32_t member)
{
    return qel::JsonValue(member);
}

inline qel::JsonValue memberValue(std::int32_t member)
{
    return qel::JsonValue(member);
}

inline qel::JsonValue memberValue(float member)
{
    return qel::JsonValue(static_cast<double>(member));
}

inline qel::JsonValue memberValue(bool member)
{
    return qel::JsonValue(member);
}

} // namespace kestravon
