/*
 * Turns Qt JSON values into single-line log text. Scalars are written here, while arrays and
 * objects go through their wrapper's toString, and JsonObject::toString calls back for its keys
 * and members, so nested objects are written by mutual recursion.
 */
#include "jsonlogtext.h"

#include "jsonarray.h"
#include "jsonobject.h"
#include "utf8.h"

#include <cstdio>
#include <locale>
#include <sstream>

namespace qel {

std::string JsonLogText::quoted(const QString &text)
{
    const std::string bytes = Utf8::fromQString(text);
    std::string result;
    result.reserve(bytes.size() + 2);
    result += '"';
    for (const char c : bytes) {
        // The unsigned copy matters where char is signed: the bytes of a multi-byte UTF-8
        // character would compare below 0x20 and be escaped one by one instead of passing through.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            result += "\\\"";
            break;
        case '\\':
            result += "\\\\";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                result += escape;
            } else {
                result += c;
            }
        }
    }
    result += '"';
    return result;
}

std::string JsonLogText::element(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return "null";
    case QJsonValue::Bool:
        return value.toBool() ? "1" : "0";
    case QJsonValue::Double: {
        // The classic locale keeps the decimal point a dot whatever the global locale is. The
        // stream's default six digits apply, so 1234567 is logged as 1.23457e+06.
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out << value.toDouble();
        return out.str();
    }
    case QJsonValue::String:
        return quoted(value.toString());
    case QJsonValue::Array:
        return JsonArray(value.toArray()).toString();
    case QJsonValue::Object:
        return JsonObject(value.toObject()).toString();
    default:
        return "\"<undefined>\"";
    }
}

} // namespace qel
