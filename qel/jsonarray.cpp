/*
 * Wraps a QJsonArray, converting elements with toQJsonValue() on the way in and to JsonValue on
 * the way out. Index calls share one rule: out of range, reads give Undefined and changes do
 * nothing. The calls for the first and last element, operator[] and set() forward to at(),
 * removeAt() and replace(), and so inherit it.
 */
#include "jsonarray.h"

#include "jsonlogtext.h"
#include "utf8.h"

#include <QStringList>

namespace qel {

JsonArray::JsonArray() = default;
JsonArray::JsonArray(const JsonArray &other) = default;
JsonArray::JsonArray(const QJsonArray &array)
    : m_array(array)
{ }
JsonArray::~JsonArray() = default;

std::string JsonArray::toString() const
{
    std::string text = "[";
    bool first = true;
    // Elements are joined as they come, with no quoting added here, so that is up to
    // JsonLogText::element(). An empty array gives "[]".
    for (const std::string &element : toStringList()) {
        if (!first)
            text += ',';
        text += element;
        first = false;
    }
    return text + ']';
}

JsonArray &JsonArray::operator=(const JsonArray &other)
{
    m_array = other.m_array;
    return *this;
}

int JsonArray::size() const
{
    return m_array.size();
}

bool JsonArray::isEmpty() const
{
    return m_array.isEmpty();
}

JsonValue JsonArray::at(int index) const
{
    // Undefined rather than null, so a caller can tell a missing element from a stored JSON null.
    if (index < 0 || index >= m_array.size())
        return JsonValue(QJsonValue(QJsonValue::Undefined));
    return JsonValue(m_array.at(index));
}

JsonValue JsonArray::first() const
{
    return at(0);
}

JsonValue JsonArray::last() const
{
    // On an empty array this asks for index -1, which at() answers with Undefined.
    return at(m_array.size() - 1);
}

void JsonArray::prepend(const JsonValue &value)
{
    m_array.prepend(value.toQJsonValue());
}

void JsonArray::append(const JsonValue &value)
{
    m_array.append(value.toQJsonValue());
}

void JsonArray::removeAt(int index)
{
    if (index >= 0 && index < m_array.size())
        m_array.removeAt(index);
}

JsonValue JsonArray::takeAt(int index)
{
    if (index < 0 || index >= m_array.size())
        return JsonValue(QJsonValue(QJsonValue::Undefined));
    return JsonValue(m_array.takeAt(index));
}

void JsonArray::removeFirst()
{
    removeAt(0);
}

void JsonArray::removeLast()
{
    removeAt(m_array.size() - 1);
}

void JsonArray::insert(int index, const JsonValue &value)
{
    // The size itself is a valid index here and appends: with 3 elements 0 to 3 are accepted,
    // while replace() stops at 2.
    if (index >= 0 && index <= m_array.size())
        m_array.insert(index, value.toQJsonValue());
}

void JsonArray::replace(int index, const JsonValue &value)
{
    if (index >= 0 && index < m_array.size())
        m_array.replace(index, value.toQJsonValue());
}

bool JsonArray::contains(const JsonValue &value) const
{
    return m_array.contains(value.toQJsonValue());
}

// Gives a value, not a reference into the array: assigning to the result does not change the
// element, set() does.
JsonValue JsonArray::operator[](int index) const
{
    return at(index);
}

void JsonArray::set(int index, const JsonValue &value)
{
    replace(index, value);
}

bool JsonArray::operator==(const JsonArray &other) const
{
    return m_array == other.m_array;
}

bool JsonArray::operator!=(const JsonArray &other) const
{
    return !(*this == other);
}

std::vector<std::string> JsonArray::toStringList() const
{
    std::vector<std::string> result;
    result.reserve(m_array.size());
    for (const QJsonValue &element : m_array)
        result.push_back(JsonLogText::element(element));
    return result;
}

void JsonArray::fromStringList(const std::vector<std::string> &list)
{
    QStringList texts;
    texts.reserve(static_cast<int>(list.size()));
    for (const std::string &text : list)
        texts.append(Utf8::toQString(text.c_str()));
    // Replaces the whole content, and each element becomes a JSON string: a number written out by
    // toStringList() comes back as text.
    m_array = QJsonArray::fromStringList(texts);
}

} // namespace qel
