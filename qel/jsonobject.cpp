/*
 * Gives keyed access to a QJsonObject with UTF-8 keys and JsonValue members. The std::string
 * overloads pass on c_str() to the const char* ones, which convert the key and call Qt, so a key
 * ends at its first NUL byte. Members are copied in and out: changing a value that was read leaves
 * the object as it was until it is inserted again.
 */
#include "jsonobject.h"

#include "jsonlogtext.h"
#include "utf8.h"

namespace qel {

JsonObject::JsonObject() = default;
JsonObject::JsonObject(const JsonObject &other) = default;
JsonObject::JsonObject(const QJsonObject &object)
    : m_object(object)
{ }
JsonObject::~JsonObject() = default;

std::string JsonObject::toString() const
{
    std::string text = "{";
    for (auto it = m_object.constBegin(); it != m_object.constEnd(); ++it) {
        if (it != m_object.constBegin())
            text += ',';
        // Keys pass through the same escaping as texts, so a line break in a key cannot split the
        // log line.
        text += JsonLogText::quoted(it.key());
        text += ':';
        text += JsonLogText::element(it.value());
    }
    return text + '}';
}

JsonObject &JsonObject::operator=(const JsonObject &other)
{
    m_object = other.m_object;
    return *this;
}

std::vector<std::string> JsonObject::keys() const
{
    std::vector<std::string> result;
    result.reserve(m_object.size());
    for (auto it = m_object.constBegin(); it != m_object.constEnd(); ++it)
        result.push_back(Utf8::fromQString(it.key()));
    return result;
}

int JsonObject::size() const
{
    return m_object.size();
}

bool JsonObject::isEmpty() const
{
    return m_object.isEmpty();
}

JsonValue JsonObject::value(const char *key) const
{
    // Records read their members by ASCII names, many to a reply: those need no QString made.
    if (key) {
        // Stops at the NUL or at the first byte from 0x80 up. Below 0x80 Latin-1 and UTF-8 agree,
        // so a key that reaches its NUL can be looked up in place; the view is used during this
        // call alone.
        const char *end = key;
        while (*end && static_cast<unsigned char>(*end) < 0x80)
            ++end;
        if (!*end)
            return JsonValue(m_object.value(QLatin1String(key, int(end - key))));
    }
    // Reached by a null key and by keys with a non-ASCII byte, which need real UTF-8 decoding.
    return JsonValue(m_object.value(Utf8::toQString(key)));
}

JsonValue JsonObject::value(const std::string &key) const
{
    return value(key.c_str());
}

void JsonObject::insert(const char *key, const JsonValue &value)
{
    // Qt treats inserting an undefined value as removal: passing on the result of value() for an
    // absent key deletes the member instead of storing null.
    m_object.insert(Utf8::toQString(key), value.toQJsonValue());
}

void JsonObject::insert(const std::string &key, const JsonValue &value)
{
    insert(key.c_str(), value);
}

void JsonObject::remove(const char *key)
{
    m_object.remove(Utf8::toQString(key));
}

void JsonObject::remove(const std::string &key)
{
    remove(key.c_str());
}

JsonValue JsonObject::take(const char *key)
{
    return JsonValue(m_object.take(Utf8::toQString(key)));
}

JsonValue JsonObject::take(const std::string &key)
{
    return take(key.c_str());
}

bool JsonObject::contains(const char *key) const
{
    return m_object.contains(Utf8::toQString(key));
}

bool JsonObject::contains(const std::string &key) const
{
    return contains(key.c_str());
}

bool JsonObject::operator==(const JsonObject &other) const
{
    return m_object == other.m_object;
}

bool JsonObject::operator!=(const JsonObject &other) const
{
    return !(*this == other);
}

} // namespace qel
