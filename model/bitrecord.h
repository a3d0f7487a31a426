/*
 * Generates record classes of one-bit flags from a single list of names. A TABLE is itself a macro
 * that takes another macro and applies it to each bit name: the declaring macro expands it once
 * for the members, the defining macro once each for copying, clearing, reading, writing and
 * dumping. A bit added to the table therefore reaches all of these together. The declaration
 * belongs in a header and the definition in exactly one source file, because the functions it
 * defines are not inline.
 */
#pragma once

#include "model/jsonread.h"
#include "qel/jsonobject.h"

#include <string>

// The status and failure bits of a unit are records of one shape: named bits, cleared by
// default, written to JSON as the bits that are set and dumped as "name=0|1" pairs in table
// order. The two macros below declare and define such a record from its bit table.

#define KES_BIT_MEMBER(member) bool member : 1;
// Relies on the parameter of copy being named other. Like the other per-bit macros it brings its
// own semicolon, so the entries of a table follow one another without commas.
#define KES_BIT_COPY(member) member = other.member;
// The bit-fields have no initialisers of their own and hold indeterminate values until the
// constructor's call of clear has run this for each of them.
#define KES_BIT_CLEAR(member) member = false;
// The bit's name in the table is also its JSON key, so an entry named overload is read from
// "overload". Renaming an entry changes the key, and data stored under the old name no longer sets
// the bit.
#define KES_BIT_READ(member) member = readBool(object, #member);
// A clear bit adds no key at all. The round trip still keeps it, because fromJson clears the whole
// record before it reads.
#define KES_BIT_WRITE(member)                                                                      \
    if (member)                                                                                    \
        object.insert(#member, qel::JsonValue(true));
// The comma goes before each pair but the first, which is recognised by text still being empty, so
// text must start out empty. With a set and b clear the result is "a=1,b=0".
#define KES_BIT_DUMP(member)                                                                       \
    text += (text.empty() ? "" : ",") + std::string(#member "=") + (member ? "1" : "0");

// Comments inside the macro must be block comments: the backslashes join its lines into one, and a
// line comment would swallow the rest of the class. The members are bit-fields, so code can read
// and assign them but cannot take their address or bind a non-const reference to them.
#define KES_DECLARE_BIT_RECORD(Class, TABLE)                                                       \
    class Class : public qel::Object                                                               \
    {                                                                                              \
    public:                                                                                        \
        Class();                                                                                   \
        Class(const Class &other);                                                                 \
        Class &operator=(const Class &other);                                                      \
        ~Class() override;                                                                         \
                                                                                                   \
        /* Every bit as "name=0|1", in table order. */                                             \
        std::string toString() const override;                                                     \
                                                                                                   \
        virtual Class &copy(const Class &other);                                                   \
        virtual void clear();                                                                      \
        /* A missing key leaves the bit clear. */                                                  \
        virtual Class &fromJson(const qel::JsonObject &object);                                    \
        /* Only the bits that are set, each with the value 1. */                                   \
        virtual qel::JsonObject toJson() const;                                                    \
                                                                                                   \
        TABLE(KES_BIT_MEMBER)                                                                      \
    };

// Use this with the same table as the declaration, and in the same namespace: a bit missing here
// would never be initialised, and an extra one would not compile. The constructors call the
// virtual clear and copy, but during construction these calls reach this class's own versions, so
// a derived class must set up its added fields itself. The copy constructor needs no clear first,
// since copy assigns every bit.
#define KES_DEFINE_BIT_RECORD(Class, TABLE)                                                        \
    Class::Class()                                                                                 \
    {                                                                                              \
        clear();                                                                                   \
    }                                                                                              \
    Class::Class(const Class &other)                                                               \
        : qel::Object()                                                                            \
    {                                                                                              \
        copy(other);                                                                               \
    }                                                                                              \
    Class &Class::operator=(const Class &other)                                                    \
    {                                                                                              \
        return copy(other);                                                                        \
    }                                                                                              \
    Class::~Class() = default;                                                                     \
    Class &Class::copy(const Class &other)                                                         \
    {                                                                                              \
        TABLE(KES_BIT_COPY)                                                                        \
        return *this;                                                                              \
    }                                                                                              \
    void Class::clear() { TABLE(KES_BIT_CLEAR) } Class &Class::fromJson(                           \
        const qel::JsonObject &object)                                                             \
    {                                                                                              \
        clear();                                                                                   \
        TABLE(KES_BIT_READ)                                                                        \
        return *this;                                                                              \
    }                                                                                              \
    qel::JsonObject Class::toJson() const                                                          \
    {                                                                                              \
        qel::JsonObject object;                                                                    \
        TABLE(KES_BIT_WRITE)                                                                       \
        return object;                                                                             \
    }                                                                                              \
    std::string Class::toString() const                                                            \
    {                                                                                              \
        std::string text;                                                                          \
        TABLE(KES_BIT_DUMP)                                                                        \
        return text;                                                                               \
    }
