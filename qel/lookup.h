#pragma once

// Lookups the whole suite shares: a value in a map, and the names of an enumeration kept in one
// table of {value, name} rows.

#include "string.h"

#include <cstddef>
#include <string>

namespace qel {

// The value stored under key, or fallback when there is none.
template<typename Map, typename Key>
typename Map::mapped_type valueOr(const Map &map, const Key &key,
                                  const typename Map::mapped_type &fallback = {})
{
    const auto found = map.find(key);
    return found == map.end() ? fallback : found->second;
}

// One row of a name table.
template<typename Value> struct NamedValue
{
    Value value;
    const char *name;
};

// The name of the first row that holds value; null when no row does.
template<typename Value, std::size_t N>
const char *nameOf(const NamedValue<Value> (&table)[N], Value value)
{
    for (const NamedValue<Value> &row : table) {
        if (row.value == value)
            return row.name;
    }
    return nullptr;
}

// The name of value, or its decimal number when no row holds it.
template<typename Value, std::size_t N>
std::string nameOrNumber(const NamedValue<Value> (&table)[N], Value value)
{
    const char *name = nameOf(table, value);
    return name ? std::string(name) : std::to_string(static_cast<long long>(value));
}

// The value of the first row whose name is text, whatever the case; fallback when none is.
template<typename Value, std::size_t N>
Value valueNamed(const NamedValue<Value> (&table)[N], const std::string &text, Value fallback)
{
    const std::string upper = String::toUpper(text);
    for (const NamedValue<Value> &row : table) {
        if (String::toUpper(row.name) == upper)
            return row.value;
    }
    return fallback;
}

} // namespace qel
