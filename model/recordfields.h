#pragma once

#include "model/bodyrule.h"
#include "qel/string.h"

#include <cstdint>
#include <sstream>
#include <string>

// Records whose members are plain values are generated from one table each. A table row is
//   X(Dump, type, member, default, rule, text)
// where Dump says how the value appears in the text dump (a member of FieldDump), rule is the
// BodyRule a posted body's member is checked by (unchecked() where the record is never posted
// or the member is not taken from the body) and text is the literal that comes before the value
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

#define KESTRAVON_FIELD_DECLARE(dump, type, member, value, rule, text) type member = value;
#define KESTRAVON_FIELD_COPY(dump, type, member, value, rule, text) member = other.member;
#define KESTRAVON_FIELD_CLEAR(dump, type, member, value, rule, text) member = value;
#define KESTRAVON_FIELD_DUMP(dump, type, member, value, rule, text)                                \
    out << text;                                                                                   \
    ::kestravon::dumpField(out, ::kestravon::FieldDump::dump {}, member);
// The member name is the JSON key (model/bodyrule.h).
#define KESTRAVON_FIELD_CHECK(dump, type, member, value, rule, text)                               \
    ::kestravon::BodyRule::rule.check(object, #member);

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
