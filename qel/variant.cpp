/*
 * Holds one QVariant and converts it on demand to plain types, texts, lists and bytes. The
 * constructor or assignment used fixes the held Qt type, and a conversion picks its rule from that
 * type without changing the value. Text-like values are turned into UTF-8 by toStdString() and
 * then parsed by String or DateTime; dates travel as milliseconds through toDateTime(). The
 * conversions call each other, so for a given held type two of them must not depend on each other:
 * toStdString() asks toChar() about a character, and toChar() therefore reads the character
 * itself.
 */
#include "variant.h"

#include "datetime.h"
#include "string.h"
#include "utf8.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <cmath>
#include <cstdint>
#include <limits>

namespace qel {

namespace {

// Dates are read from and written to text in this form.
const char *const DateFormat = "yyyy/MM/dd HH:mm:ss.zzz";

// The held types the conversions tell apart.
enum class Kind { Bool, Signed, Unsigned, Double, Char, Text, Date, Other };

// Groups Qt's type ids so that a conversion needs one rule per group. A type without a case, such
// as float or the type of an empty QVariant, becomes Other, and the numeric conversions then leave
// it to Qt's own rules.
Kind kindOf(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Bool:
        return Kind::Bool;
    case QMetaType::Int:
    case QMetaType::LongLong:
        return Kind::Signed;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return Kind::Unsigned;
    case QMetaType::Double:
        return Kind::Double;
    case QMetaType::QChar:
        return Kind::Char;
    // Lists, byte arrays and URLs count as text because numeric conversions parse what
    // toStdString() makes of them: the single byte 0x10 is parsed as the text "10".
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
    case QMetaType::QUrl:
        return Kind::Text;
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        return Kind::Date;
    default:
        return Kind::Other;
    }
}

// A double truncated toward zero into T; outside T's range (or NaN) it gives 0.
template<typename T> T truncated(double value)
{
    const double t = std::trunc(value);
    // Both bounds are exact in a double: the minimum and 2 to the number of value bits.
    const double lower = double(std::numeric_limits<T>::min());
    const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
    // The test is negated so that NaN, for which both comparisons are false, also ends here. For
    // int, 2147483647.9 passes because it was truncated first, while 2147483648.0 is refused;
    // casting it would be undefined behaviour.
    if (!(t >= lower && t < upper))
        return 0;
    return T(t);
}

// A double truncated toward zero to 64 bits and then cut to the low 32, as the unsigned
// conversions define it.
uint32_t truncatedLow32(double value)
{
    // The detour over signed 64 bits lets a negative value wrap instead of giving 0: -1.0 becomes
    // 4294967295, and 4294967301.0 becomes 5. Outside the long long range the result is 0.
    return uint32_t(uint64_t(truncated<long long>(value)));
}

uint32_t low32(long long value)
{
    // Conversion to an unsigned type is modular, so any input is defined: -1 gives 4294967295 and
    // 4294967297 gives 1.
    return uint32_t(uint64_t(value));
}

// The date-like values in milliseconds; a date that Qt cannot place gives 0 rather than an
// instant that depends on the zone.
long long msecsOf(const QDateTime &dateTime)
{
    return dateTime.isValid() ? dateTime.toMSecsSinceEpoch() : 0;
}

} // namespace

Variant::Variant() = default;
// Only the held value is copied; the Object base starts fresh, and assignment leaves it alone too.
Variant::Variant(const Variant &other)
    : Object()
    , m_value(other.m_value)
{ }
// m_value is already an empty QVariant here. The assignment operator is virtual, but during
// construction the call resolves to Variant's own version.
Variant::Variant(const std::vector<char> &bytes)
{
    *this = bytes;
}
Variant::Variant(int value)
    : m_value(value)
{ }
Variant::Variant(unsigned int value)
    : m_value(value)
{ }
// QVariant has no constructor for long, and passing one would be ambiguous, so long is widened to
// the 64-bit type of the same signedness.
Variant::Variant(long value)
    : m_value(qlonglong(value))
{ }
Variant::Variant(unsigned long value)
    : m_value(qulonglong(value))
{ }
Variant::Variant(long long value)
    : m_value(qlonglong(value))
{ }
Variant::Variant(unsigned long long value)
    : m_value(qulonglong(value))
{ }
// The step through uchar keeps the byte value where char is signed: byte 0xE9 becomes U+00E9
// instead of a sign-extended code. toChar() turns it back into the same byte.
Variant::Variant(char value)
    : m_value(QChar(uchar(value)))
{ }
Variant::Variant(bool value)
    : m_value(value)
{ }
Variant::Variant(float value)
    : m_value(value)
{ }
Variant::Variant(double value)
    : m_value(value)
{ }
Variant::Variant(const char *value)
{
    *this = value;
}
Variant::Variant(const std::string &value)
{
    *this = value;
}
Variant::Variant(const QVariant &value)
    : m_value(value)
{ }
Variant::~Variant() = default;

std::string Variant::toString() const
{
    return toStdString();
}

// Switches on the exact type rather than on kindOf(), because the types grouped as text there need
// different forms here.
std::string Variant::toStdString() const
{
    switch (m_value.userType()) {
    case QMetaType::Bool:
        return toBool() ? "1" : "0";
    case QMetaType::Int:
    case QMetaType::LongLong:
        return String::toString(toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return String::toString(toULongLong());
    case QMetaType::Double:
        return String::toString(m_value.toDouble(), 0, false);
    case QMetaType::QChar: {
        // One Latin-1 byte; a character without one gives no text rather than a NUL byte.
        const char c = toChar();
        return c ? std::string(1, c) : std::string();
    }
    // Commas inside items are not escaped, so {"a,b"} and {"a", "b"} give the same text;
    // toStringList() keeps the items apart.
    case QMetaType::QStringList:
        return Utf8::fromQString(m_value.toStringList().join(QLatin1Char(',')));
    // Bytes are written as two lowercase hex digits each, so 0x0A 0xFF gives "0aff". toBytes()
    // returns the raw bytes instead.
    case QMetaType::QByteArray: {
        const QByteArray hex = m_value.toByteArray().toHex();
        return std::string(hex.constData(), size_t(hex.size()));
    }
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        return DateTime::toString(toDateTime(), DateFormat, 0);
    case QMetaType::QUrl:
        return Utf8::fromQString(m_value.toUrl().toString());
    default:
        return Utf8::fromQString(m_value.toString());
    }
}

Variant &Variant::operator=(const Variant &other)
{
    m_value = other.m_value;
    return *this;
}

Variant &Variant::operator=(const std::vector<char> &bytes)
{
    m_value = QByteArray(bytes.data(), int(bytes.size()));
    return *this;
}

Variant &Variant::operator=(int value)
{
    m_value = value;
    return *this;
}

Variant &Variant::operator=(unsigned int value)
{
    m_value = value;
    return *this;
}

Variant &Variant::operator=(long value)
{
    m_value = qlonglong(value);
    return *this;
}

Variant &Variant::operator=(unsigned long value)
{
    m_value = qulonglong(value);
    return *this;
}

Variant &Variant::operator=(long long value)
{
    m_value = qlonglong(value);
    return *this;
}

Variant &Variant::operator=(unsigned long long value)
{
    m_value = qulonglong(value);
    return *this;
}

Variant &Variant::operator=(char value)
{
    m_value = QChar(uchar(value));
    return *this;
}

Variant &Variant::operator=(bool value)
{
    m_value = value;
    return *this;
}

Variant &Variant::operator=(float value)
{
    m_value = value;
    return *this;
}

Variant &Variant::operator=(double value)
{
    m_value = value;
    return *this;
}

Variant &Variant::operator=(const char *value)
{
    m_value = Utf8::toQString(value);
    return *this;
}

Variant &Variant::operator=(const std::string &value)
{
    m_value = Utf8::toQString(value);
    return *this;
}

// Storing a QDateTime marks the value as a date, so toStdString() formats it. Assigning the same
// milliseconds as a long long would leave a plain number.
void Variant::setDateTime(long long ms)
{
    m_value = QDateTime::fromMSecsSinceEpoch(ms);
}

int Variant::toInt() const
{
    switch (kindOf(m_value)) {
    case Kind::Bool:
        return m_value.toBool() ? 1 : 0;
    case Kind::Signed:
    case Kind::Unsigned:
        if (m_value.userType() == QMetaType::Int)
            return m_value.toInt();
        // Wider values are cut, not refused: 4294967297 gives 1, and an unsigned 3000000000 gives
        // -1294967296. toLong() returns 0 for both.
        return int(low32(toLongLong()));
    case Kind::Double:
        return truncated<int>(m_value.toDouble());
    case Kind::Char:
    case Kind::Text:
        return String::toInt(toStdString(), 0);
    case Kind::Date:
        return int(low32(toDateTime()));
    case Kind::Other:
        break;
    }
    return m_value.toInt();
}

unsigned int Variant::toUInt() const
{
    switch (kindOf(m_value)) {
    case Kind::Bool:
        return m_value.toBool() ? 1 : 0;
    case Kind::Signed:
    case Kind::Unsigned:
        if (m_value.userType() == QMetaType::UInt)
            return m_value.toUInt();
        // Negative integers wrap here: -1 gives 4294967295, whereas toULong() gives 0.
        return uint32_t(toULongLong());
    case Kind::Double:
        return truncatedLow32(m_value.toDouble());
    case Kind::Char:
    case Kind::Text:
        return String::toUInt(toStdString(), 0);
    case Kind::Date:
        return low32(toDateTime());
    case Kind::Other:
        break;
    }
    return m_value.toUInt();
}

long Variant::toLong() const
{
    // `long` is a 32-bit value: every branch stays in that range.
    switch (kindOf(m_value)) {
    case Kind::Bool:
        return m_value.toBool() ? 1 : 0;
    // A held value outside the 32-bit range gives the default, not its low bits.
    case Kind::Signed:
        return m_value.toLongLong() >= INT32_MIN && m_value.toLongLong() <= INT32_MAX
            ? long(m_value.toLongLong())
            : 0;
    // The comparison is made in unsigned 64 bits, so a value from 2^63 up is refused instead of
    // passing as a negative number.
    case Kind::Unsigned:
        return m_value.toULongLong() <= INT32_MAX ? long(m_value.toULongLong()) : 0;
    case Kind::Double:
        return truncated<int32_t>(m_value.toDouble());
    case Kind::Char:
    case Kind::Text:
        return String::toLong(toStdString(), 0);
    // Milliseconds since the epoch pass 2^31 after about 25 days, so most dates keep only their
    // low 32 bits here. toLongLong() and toDateTime() give the whole instant.
    case Kind::Date:
        return int32_t(low32(toDateTime()));
    case Kind::Other:
        break;
    }
    return m_value.toInt();
}

unsigned long Variant::toULong() const
{
    switch (kindOf(m_value)) {
    case Kind::Bool:
        return m_value.toBool() ? 1 : 0;
    case Kind::Signed:
        // The lower bound matters: without it -1 would pass the signed comparison with UINT32_MAX
        // and be cast to a huge value.
        return m_value.toLongLong() >= 0 && m_value.toLongLong() <= UINT32_MAX
            ? static_cast<unsigned long>(m_value.toLongLong())
            : 0;
    case Kind::Unsigned:
        return m_value.toULongLong() <= UINT32_MAX ? m_value.toULongLong() : 0;
    case Kind::Double:
        return truncated<uint32_t>(m_value.toDouble());
    case Kind::Char:
    case Kind::Text:
        return String::toULong(toStdString(), 0);
    case Kind::Date:
        return low32(toDateTime());
    case Kind::Other:
        break;
    }
    return m_value.toUInt();
}

long long Variant::toLongLong() const
{
    switch (kindOf(m_value)) {
    case Kind::Bool:
        return m_value.toBool() ? 1 : 0;
    case Kind::Signed:
    case Kind::Unsigned:
        return m_value.toLongLong();
    case Kind::Double:
        return truncated<long long>(m_value.toDouble());
    case Kind::Char:
    case Kind::Text:
        return String::toLongLong(toStdString(), 0);
    case Kind::Date:
        return toDateTime();
    case Kind::Other:
        break;
    }
    return m_value.toLongLong();
}

unsigned long long Variant::toULongLong() const
{
    switch (kindOf(m_value)) {
    case Kind::Bool:
        return m_value.toBool() ? 1 : 0;
    case Kind::Signed:
    case Kind::Unsigned:
        return m_value.toULongLong();
    case Kind::Double: {
        // From 2^63 up the value only fits the unsigned type: convert it whole.
        const double d = m_value.toDouble();
        // 2^63 is the first value a long long cannot hold. From 2^64 up truncated() finds no room
        // in the unsigned type either and gives 0.
        if (d >= 9223372036854775808.0)
            return truncated<unsigned long long>(d);
        // Below that limit the signed step makes negatives wrap, as they do for held integers:
        // -1.0 gives 18446744073709551615. Truncating straight to the unsigned type would give 0.
        return static_cast<unsigned long long>(truncated<long long>(d));
    }
    case Kind::Char:
    case Kind::Text:
        return String::toULongLong(toStdString(), 0);
    case Kind::Date:
        return static_cast<unsigned long long>(toDateTime());
    case Kind::Other:
        break;
    }
    return m_value.toULongLong();
}

float Variant::toFloat() const
{
    switch (kindOf(m_value)) {
    case Kind::Bool:
        return m_value.toBool() ? 1.0f : 0.0f;
    case Kind::Signed:
        return float(toLongLong());
    case Kind::Unsigned:
        // Read as unsigned, so that a value from 2^63 up does not turn negative.
        return float(toULongLong());
    case Kind::Double:
        return m_value.toFloat();
    case Kind::Char:
    case Kind::Text:
        return String::toFloat(toStdString(), 0.0f);
    // A float has 24 significant bits, so a present-day instant of about 1.7e12 ms is rounded to a
    // multiple of 131072 ms, roughly two minutes.
    case Kind::Date:
        return float(toDateTime());
    case Kind::Other:
        break;
    }
    return m_value.toFloat();
}

double Variant::toDouble() const
{
    switch (kindOf(m_value)) {
    case Kind::Bool:
        return m_value.toBool() ? 1.0 : 0.0;
    case Kind::Signed:
        return double(toLongLong());
    case Kind::Unsigned:
        // Read as unsigned, so that a value from 2^63 up does not turn negative.
        return double(toULongLong());
    case Kind::Double:
        return m_value.toDouble();
    case Kind::Char:
    case Kind::Text:
        return String::toDouble(toStdString(), 0.0);
    case Kind::Date:
        return double(toDateTime());
    case Kind::Other:
        break;
    }
    return m_value.toDouble();
}

char Variant::toChar() const
{
    // Empty text has no front(), so it is mapped to a NUL character.
    auto firstOf = [](const std::string &text) {
        return text.empty() ? '\0' : text.front();
    };
    switch (kindOf(m_value)) {
    case Kind::Bool:
        return m_value.toBool() ? '1' : '0';
    case Kind::Signed:
        return firstOf(String::toString(toLongLong()));
    case Kind::Unsigned:
        // The first character of the text toStdString gives.
        return firstOf(String::toString(toULongLong()));
    case Kind::Double:
        return firstOf(String::toString(m_value.toDouble(), 0, false));
    // This is the first byte of the UTF-8 text, not a whole character: "é" gives 0xC3. For a byte
    // array it is the first hex digit.
    case Kind::Text:
        return firstOf(toStdString());
    // A date uses the first digit of its millisecond count, not of the formatted date that
    // toStdString() returns.
    case Kind::Date:
        return firstOf(String::toString(toDateTime()));
    case Kind::Char:
    case Kind::Other:
        break;
    }
    // Char holds a Latin-1 byte; a character beyond Latin-1 has no byte of its own.
    const ushort code = m_value.toChar().unicode();
    return code > 255 ? '\0' : char(code);
}

bool Variant::toBool() const
{
    switch (kindOf(m_value)) {
    case Kind::Bool:
        return m_value.toBool();
    case Kind::Signed:
        return toLongLong() != 0;
    case Kind::Unsigned:
        return toULongLong() != 0;
    // Compared without truncation, so 0.5 is true although toInt() gives 0 for it.
    case Kind::Double:
        return m_value.toDouble() != 0.0;
    // Text is judged by the integer parsed from it, so the character '0' is false even though its
    // code is not zero.
    case Kind::Char:
    case Kind::Text:
        return String::toInt(toStdString(), 0) != 0;
    case Kind::Date:
        return toDateTime() != 0;
    case Kind::Other:
        break;
    }
    return m_value.toBool();
}

std::vector<std::string> Variant::toStringList() const
{
    std::vector<std::string> items;
    if (m_value.userType() == QMetaType::QStringList) {
        const QStringList list = m_value.toStringList();
        items.reserve(size_t(list.size()));
        for (const QString &item : list)
            items.push_back(Utf8::fromQString(item));
    } else {
        // A value that is not a list becomes a single item; text containing commas is not split.
        items.push_back(toStdString());
    }
    return items;
}

long long Variant::toDateTime() const
{
    switch (kindOf(m_value)) {
    case Kind::Bool:
        return m_value.toBool() ? 1 : 0;
    // Integers are taken as milliseconds already, so a number stored in a settings file or column
    // needs no date type.
    case Kind::Signed:
    case Kind::Unsigned:
        return toLongLong();
    case Kind::Double:
        return truncated<long long>(m_value.toDouble());
    case Kind::Char:
    case Kind::Text:
        return DateTime::fromString(toStdString(), DateFormat);
    case Kind::Date:
    case Kind::Other:
        break;
    }
    // Other types reach this line too; when Qt can make no date of them, the invalid QDateTime
    // gives 0.
    return msecsOf(m_value.toDateTime());
}

std::vector<char> Variant::toBytes() const
{
    // Held bytes are returned unchanged, which makes this the inverse of the vector constructor;
    // the general path below would return their hex digits.
    if (m_value.userType() == QMetaType::QByteArray) {
        const QByteArray bytes = m_value.toByteArray();
        return std::vector<char>(bytes.constBegin(), bytes.constEnd());
    }
    // Other values give the bytes of their text with no terminating NUL: the integer 42 yields '4'
    // and '2', not its binary form.
    const std::string text = toStdString();
    return std::vector<char>(text.begin(), text.end());
}

// The value keeps whatever type it arrives with, including types kindOf() files under Other, and
// that type decides the later conversions.
Variant &Variant::operator=(const QVariant &value)
{
    m_value = value;
    return *this;
}

QVariant Variant::toQVariant() const
{
    return m_value;
}

} // namespace qel
