/*
 * Holds one Qt JSON document and trades UTF-8 text, JsonObject and JsonArray for it. Text comes in
 * through the fromJson that takes a length, to which the other two overloads lead; it scans the
 * nesting first, then parses, and replaces what was held. Roots go in and out as values, so a
 * change made to an object or array taken from here reaches the document once it is set again.
 */
#include "jsondocument.h"

#include <QByteArray>

namespace qel {

namespace {

// True when arrays and objects outside strings nest deeper than MaxDepth.
bool nestsTooDeep(const QByteArray &bytes)
{
    // Brackets count while inString is false: in ["[",{}] the depth reaches 2, because the bracket
    // inside the text is skipped. Kinds are not matched here; a ] that closes a { is left for the
    // parser to refuse.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With MaxDepth at 64, the 64th open level still passes and the 65th ends the scan.
            if (++depth > JsonDocument::MaxDepth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace

JsonDocument::JsonDocument() = default;
JsonDocument::JsonDocument(const QJsonDocument &document)
    : m_document(document)
{ }
JsonDocument::JsonDocument(const JsonDocument &other) = default;
JsonDocument::JsonDocument(const JsonObject &object)
    : m_document(object.m_object)
{ }
JsonDocument::JsonDocument(const JsonArray &array)
    : m_document(array.m_array)
{ }
JsonDocument::~JsonDocument() = default;

std::string JsonDocument::toString() const
{
    return toJson(false);
}

JsonDocument &JsonDocument::operator=(const JsonDocument &other)
{
    m_document = other.m_document;
    return *this;
}

JsonDocument &JsonDocument::operator=(const JsonObject &object)
{
    m_document = QJsonDocument(object.m_object);
    return *this;
}

JsonDocument &JsonDocument::operator=(const JsonArray &array)
{
    m_document = QJsonDocument(array.m_array);
    return *this;
}

bool JsonDocument::isEmpty() const
{
    return m_document.isEmpty();
}

bool JsonDocument::isArray() const
{
    return m_document.isArray();
}

bool JsonDocument::isObject() const
{
    return m_document.isObject();
}

bool JsonDocument::isNull() const
{
    return m_document.isNull();
}

std::string JsonDocument::toJson(bool indented) const
{
    if (m_document.isNull())
        return std::string();
    return m_document.toJson(indented ? QJsonDocument::Indented : QJsonDocument::Compact)
        .toStdString();
}

JsonObject JsonDocument::object() const
{
    return JsonObject(m_document.object());
}

JsonArray JsonDocument::array() const
{
    return JsonArray(m_document.array());
}

void JsonDocument::setObject(const JsonObject &object)
{
    m_document.setObject(object.m_object);
}

void JsonDocument::setArray(const JsonArray &array)
{
    m_document.setArray(array.m_array);
}

bool JsonDocument::operator==(const JsonDocument &other) const
{
    return m_document == other.m_document;
}

bool JsonDocument::operator!=(const JsonDocument &other) const
{
    return !(*this == other);
}

JsonDocument &JsonDocument::fromJson(const char *data, int length)
{
    if (!data) {
        m_document = QJsonDocument();
        return *this;
    }
    // A negative length reads up to the first NUL byte.
    const QByteArray bytes(data, length < 0 ? -1 : length);
    // The scan has to run before the parser sees the bytes. Text that is too deep or malformed
    // leaves a null document, not the previous content, and Qt's error details are not kept.
    m_document = nestsTooDeep(bytes) ? QJsonDocument() : QJsonDocument::fromJson(bytes, nullptr);
    return *this;
}

JsonDocument &JsonDocument::fromJson(const char *text)
{
    return fromJson(text, -1);
}

JsonDocument &JsonDocument::fromJson(const std::string &text)
{
    return fromJson(text.c_str(), -1);
}

} // namespace qel
