#pragma once

#include "model/bodyrule.h"
#include "qel/string.h"

#include <cstdint>
#include <sstream>
#include <string>

// Records whose members are plain values are generated from one table each. A table row is
//   X(Dump, type, member, default, rule, key, text)
// where Dump says how the value appears in the text dump (a member of FieldDump), rule is the
// BodyRule a posted body's member is checked by (unchecked() where the record is never posted
// or the member is not taken from the body), key is where the member travels in JSON (a
// FieldKey: same(), named("...") or none()) and text is the literal that comes before the value
// in the dump: the section name and opening brace for the first row, the separator and "key="
// for the others. Rows are in dump order.
namespace kestravon {

namespace FieldDump {
struct Plain
{
};
// A logger level written by name.
struct Level
{
};
// A text in double quotes.
struct Quoted
{
};
// A password or token: one '*' per character, so logs never carry it.
struct Secret
{
};
} // namespace FieldDump

// Where a member travels in JSON: under its own name, under another, or not at all.
class FieldKey
{
public:
    static constexpr FieldKey same() { return FieldKey(nullptr, true); }
    static constexpr FieldKey named(const char *key) { return FieldKey(key, true); }
    static constexpr FieldKey none() { return FieldKey(nullptr, false); }

    // The JSON key of the member of that name; null for one that stays out of JSON.
    constexpr const char *of(const char *member) const
    {
        return !m_travels ? nullptr : m_key ? m_key : member;
    }

private:
    constexpr FieldKey(const char *key, bool travels)
        : m_key(key)
        , m_travels(travels)
    { }

    const char *m_key;
    bool m_travels;
};

// One '*' per UTF-8 character of text.
std::string maskSecret(const std::string &text);

inline void dumpField(std::ostringstream &out, FieldDump::Plain, bool value)
{
    out << (value ? '1' : '0');
}
inline void dumpField(std::ostringstream &out, FieldDump::Plain, std::int32_t value)
{
    out << value;
}
inline void dumpField(std::ostringstream &out, FieldDump::Plain, std::uint32_t value)
{
    out << value;
}
inline void dumpField(std::ostringstream &out, FieldDump::Plain, const std::string &value)
{
    out << value;
}
void dumpField(std::ostringstream &out, FieldDump::Level, int level);
inline void dumpField(std::ostringstream &out, FieldDump::Quoted, const std::string &value)
{
    out << qel::String::inDoubleQuotes(value);
}
inline void dumpField(std::ostringstream &out, FieldDump::Secret, const std::string &value)
{
    out << maskSecret(value);
}

} // namespace kestravon

#define KESTRAVON_FIELD_DECLARE(dump, type, member, value, rule, key, text) type member = value;
#define KESTRAVON_FIELD_COPY(dump, type, member, value, rule, key, text) member = other.member;
#define KESTRAVON_FIELD_CLEAR(dump, type, member, value, rule, key, text) member = value;
#define KESTRAVON_FIELD_DUMP(dump, type, member, value, rule, key, text)                           \
    out << text;                                                                                   \
    ::kestravon::dumpField(out, ::kestravon::FieldDump::dump {}, member);
#define KESTRAVON_FIELD_KEY(member, key) ::kestravon::FieldKey::key.of(#member)
// The members that travel in JSON, by their keys (readMember and memberValue of
// model/jsonmember.h); the check is the member's body rule (model/bodyrule.h).
#define KESTRAVON_FIELD_CHECK(dump, type, member, value, rule, key, text)                          \
    if (const char *fieldKey = KESTRAVON_FIELD_KEY(member, key))                                   \
        ::kestravon::BodyRule::rule.check(object, fieldKey);
#define KESTRAVON_FIELD_READ(dump, type, member, value, rule, key, text)                           \
    if (const char *fieldKey = KESTRAVON_FIELD_KEY(member, key))                                   \
        ::kestravon::readMember(object, fieldKey, member);
#define KESTRAVON_FIELD_WRITE(dump, type, member, value, rule, key, text)                          \
    if (const char *fieldKey = KESTRAVON_FIELD_KEY(member, key))                                   \
        object.insert(fieldKey, ::kestravon::memberValue(member));

// copy, clear and toString of a record made of its table's members only; closing is the text
// that ends the dump.
#define KESTRAVON_DEFINE_FIELD_RECORD(Class, FIELDS, closing)                                      \
    Class &Class::copy(const Class &other)                                                         \
    {                                                                                              \
        FIELDS(KESTRAVON_FIELD_COPY)                                                               \
        return *this;                                                                              \
    }                                                                                              \
    void Class::clear() { FIELDS(KESTRAVON_FIELD_CLEAR) } std::string Class::toString() const      \
    {                                                                                              \
        std::ostringstream out;                                                                    \
        FIELDS(KESTRAVON_FIELD_DUMP)                                                               \
        out << closing;                                                                            \
        return out.str();                                                                          \
    }
