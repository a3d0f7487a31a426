#pragma once

#include "qel/jsondocument.h"
#include "qel/jsonobject.h"

#include <string>

// JSON texts of the device records in their tests: parsed, written compactly, key lists.
namespace recordjson {

// The object of a JSON text.
inline qel::JsonObject parse(const std::string &text)
{
    qel::JsonDocument document;
    document.fromJson(text);
    return document.object();
}

// Compact JSON text, members in ascending key order.
inline std::string text(const qel::JsonObject &object)
{
    return qel::JsonDocument(object).toJson(false);
}

// Its keys, in ascending order, separated by commas.
inline std::string keys(const qel::JsonObject &object)
{
    std::string list;
    for (const std::string &key : object.keys())
        list += (list.empty() ? "" : ",") + key;
    return list;
}

} // namespace recordjson
