/*
 * Checks whether a stored value fits its column's kind, first by null, then by type, then by
 * range. An empty result accepts the value; otherwise the result describes what was held.
 */
#include "tablelayout.h"

#include <QVariant>

#include <cstdint>
#include <limits>

namespace kestravon {

std::string unusableValue(StoredKind kind, const qel::Variant &value)
{
    // Comes before the null test, so this kind accepts NULL as well.
    if (kind == StoredKind::Any)
        return std::string();
    const QVariant stored = value.toQVariant();
    if (stored.isNull())
        return "NULL";
    const int type = stored.userType();
    const bool integer = type == QMetaType::LongLong || type == QMetaType::Int
        || type == QMetaType::UInt || type == QMetaType::ULongLong;
    if (kind == StoredKind::Text) {
        if (type == QMetaType::QString)
            return std::string();
        return type == QMetaType::QByteArray ? "bytes" : stored.toString().toStdString();
    }
    // Refused even when it looks like a number: the text 12 gives "the text '12'".
    if (type == QMetaType::QString)
        return "the text '" + stored.toString().toStdString() + "'";
    // A floating-point value ends here even when it is whole, since only the integer types above
    // pass.
    if (!integer)
        return type == QMetaType::QByteArray ? "bytes" : stored.toString().toStdString();
    const long long number = stored.toLongLong();
    // Compared in 64 bits, before any narrowing: 4294967296 exceeds the Unsigned32 limit by one
    // and is returned as text instead of becoming 0. -1 fits Signed32 but not Unsigned32.
    const bool inRange = kind == StoredKind::Integer
        || (kind == StoredKind::Flag && (number == 0 || number == 1))
        || (kind == StoredKind::Unsigned32 && number >= 0
            && number <= static_cast<long long>(std::numeric_limits<std::uint32_t>::max()))
        || (kind == StoredKind::Signed32 && number >= std::numeric_limits<std::int32_t>::min()
            && number <= std::numeric_limits<std::int32_t>::max());
    return inRange ? std::string() : std::to_string(number);
}

} // namespace kestravon
