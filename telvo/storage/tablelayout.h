#pragma once

#include "qel/variant.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestravon {

// What a stored value must be for select to read it; one that is not leaves the member at its
// default (a value written by hand, or by another program, that the lenient conversions would
// turn into something else: a text into 0, 1e20 into 0, 2^32 into 0).
enum class StoredKind {
    Any, // read as it is
    Text, // a text
    Unsigned32, // an integer from 0 to 2^32 - 1
    Signed32, // an integer within 32 bits
    Integer, // any integer
    Flag, // the integer 0 or 1: a switch the agent writes as nothing else
};

// Why the stored value is not of that kind ("NULL", "the text 'zz'", "1e+20"); empty when it
// is.
std::string unusableValue(StoredKind kind, const qel::Variant &value);

// A stored value select did not use: the table's member, what it held, and the default read.
struct StoredValueFault
{
    std::string member;
    std::string held;
    std::string normal;
};
using StoredValueFaults = std::vector<StoredValueFault>;

// One column of a keyed table and the record field it holds.
template<typename R> struct TableColumn
{
    const char *name;
    const char *sqlType;
    // The value insert and update bind.
    qel::Variant (*value)(const R &record);
    // What select does with the column's value.
    void (*read)(R &record, const qel::Variant &value);
    // False: insert writes the column and update leaves it alone.
    bool updated = true;
    StoredKind kind = StoredKind::Any;
};

// How a table tells a missing key, and the text each refusal carries.
struct TableKey
{
    // An INTEGER key: a record's id 0 is missing, and of a text id only a null one. A TEXT key:
    // a null or empty id is missing.
    bool numeric;
    const char *selectError;
    const char *removeError;
    const char *recordError;
};

// A table whose rows are records of type R, one per key; its statements are composed from it.
template<typename R> struct TableLayout
{
    const char *defaultName;
    TableKey key;
    // The key first.
    std::vector<TableColumn<R>> columns;
    // Whether update also assigns the key (to the same value).
    bool updateSetsKey;
    // What comes before FROM and WHERE; one table has two blanks there.
    const char *gap;
};

template<typename> struct MemberOf;
template<typename C, typename T> struct MemberOf<T C::*>
{
    using Class = C;
    using Type = T;
};

template<auto M> using ColumnOf = TableColumn<typename MemberOf<decltype(M)>::Class>;

// An unsigned 32-bit number: bound as such, read back with its low 32 bits, so a field holding
// the bit pattern of a negative number comes back as it was.
template<auto M> ColumnOf<M> numberColumn(const char *name, const char *sqlType = "INTEGER")
{
    using C = typename MemberOf<decltype(M)>::Class;
    using T = typename MemberOf<decltype(M)>::Type;
    return { name,
             sqlType,
             [](const C &r) { return qel::Variant(std::uint32_t(r.*M)); },
             [](C &r, const qel::Variant &v) { r.*M = T(v.toUInt()); },
             true,
             StoredKind::Unsigned32 };
}

// A signed 32-bit number.
template<auto M> ColumnOf<M> signedColumn(const char *name)
{
    using C = typename MemberOf<decltype(M)>::Class;
    return { name,
             "INTEGER",
             [](const C &r) { return qel::Variant(std::int32_t(r.*M)); },
             [](C &r, const qel::Variant &v) { r.*M = v.toInt(); },
             true,
             StoredKind::Signed32 };
}

// A signed 64-bit number.
template<auto M> ColumnOf<M> int64Column(const char *name)
{
    using C = typename MemberOf<decltype(M)>::Class;
    return { name,
             "INTEGER",
             [](const C &r) { return qel::Variant((long long)(r.*M)); },
             [](C &r, const qel::Variant &v) { r.*M = v.toLongLong(); },
             true,
             StoredKind::Integer };
}

// A switch kept as a number: written as the record holds it, read back when it is 1 or 0.
template<auto M> ColumnOf<M> switchColumn(const char *name)
{
    using C = typename MemberOf<decltype(M)>::Class;
    using T = typename MemberOf<decltype(M)>::Type;
    return { name,
             "INTEGER",
             [](const C &r) { return qel::Variant(std::uint32_t(r.*M)); },
             [](C &r, const qel::Variant &v) { r.*M = T(v.toBool() ? 1 : 0); },
             true,
             StoredKind::Flag };
}

// A boolean, stored as 1 or 0, and read back when it is one of them.
template<auto M> ColumnOf<M> boolColumn(const char *name)
{
    using C = typename MemberOf<decltype(M)>::Class;
    return { name,
             "INTEGER",
             [](const C &r) { return qel::Variant(bool(r.*M)); },
             [](C &r, const qel::Variant &v) { r.*M = v.toBool(); },
             true,
             StoredKind::Flag };
}

// UTF-8 text.
template<auto M> ColumnOf<M> textColumn(const char *name, const char *sqlType = "TEXT")
{
    using C = typename MemberOf<decltype(M)>::Class;
    return { name,
             sqlType,
             [](const C &r) { return qel::Variant(r.*M); },
             [](C &r, const qel::Variant &v) { r.*M = v.toStdString(); },
             true,
             StoredKind::Text };
}

} // namespace kestravon
