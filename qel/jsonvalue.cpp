/*
 * Wraps one QJsonValue and converts it leniently between JSON kinds, C++ types and times.
 * Constructors settle how a C++ value is stored, and the typed assignments go through them, so
 * both store alike. The readers switch on the stored kind and fall back to a neutral result
 * instead of failing. Time texts take two paths: with a recognised zone suffix the fields are read
 * here as an offset time, otherwise DateTime reads them as local time.
 */
#include "jsonvalue.h"

#include "datetime.h"
#include "jsonarray.h"
#include "jsonobject.h"
#include "string.h"
#include "utf8.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace qel {

namespace {

// The format's 23 characters are what TimeLength counts; it is also where toDateTime cuts the zone
// suffix off, so the two must change together.
const char TimeFormat[] = "yyyy-MM-ddTHH:mm:ss.zzz";
const int TimeLength = 23;
const char ZonePattern[] = "^([+-])([01][0-9]|2[0-3]):([0-5][0-9])$";

// "Z", "+hh:mm" or "-hh:mm" after the milliseconds, as seconds east of UTC.
bool readZone(const QString &suffix, int *seconds)
{
    if (suffix == QLatin1String("Z")) {
        *seconds = 0;
        return true;
    }
    // Compiled once, at the first suffix other than Z, and shared by later calls. The pattern
    // limits hours to 23 and minutes to 59.
    static const QRegularExpression zone(QString::fromLatin1(ZonePattern));
    const QRegularExpressionMatch match = zone.match(suffix);
    if (!match.hasMatch())
        return false;
    // For "-05:30" this gives 5 * 60 + 30 = 330 minutes, and the next line makes it -19800
    // seconds. The sign applies to the sum, so the minutes count westward too.
    const int minutes = match.captured(2).toInt() * 60 + match.captured(3).toInt();
    *seconds = (match.captured(1) == QLatin1String("-") ? -minutes : minutes) * 60;
    return true;
}

// The number written in count digits from position from; -1 when one of them is no digit.
int digitsAt(const QString &text, int from, int count)
{
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        // Compares with ASCII digits alone; digits of other scripts give -1. The caller must make
        // sure that from + count lies within the text.
        const ushort c = text.at(i).unicode();
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The zone's date and time fields read without any zone, so that a wall-clock time that does
// not exist locally (a daylight-saving gap) is still read as written.
QDateTime readFields(const QString &text, int zoneSeconds)
{
    // This length check must come first: the fixed positions below are read without further bounds
    // checks.
    if (text.size() != TimeLength || text.at(10) != QLatin1Char('T'))
        return QDateTime();
    // The form this system writes is read by arithmetic: Qt's parser looks the local zone up
    // for every date it reads, and clients read one with every unit on every poll.
    const int fields[] = { digitsAt(text, 0, 4),  digitsAt(text, 5, 2),  digitsAt(text, 8, 2),
                           digitsAt(text, 11, 2), digitsAt(text, 14, 2), digitsAt(text, 17, 2),
                           digitsAt(text, 20, 3) };
    // "2024-03-05T07:08:09.010" gives the fields 2024, 3, 5, 7, 8, 9 and 10. Separators are
    // checked apart from the digits, since digitsAt never looks at them.
    if (std::all_of(std::begin(fields), std::end(fields), [](int field) { return field >= 0; })
        && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-')
        && text.at(13) == QLatin1Char(':') && text.at(16) == QLatin1Char(':')
        && text.at(19) == QLatin1Char('.')) {
        const QDate date(fields[0], fields[1], fields[2]);
        const QTime time(fields[3], fields[4], fields[5], fields[6]);
        // Digits alone do not make a date: 2024-02-30 passes the test above and is refused here.
        if (!date.isValid() || !time.isValid())
            return QDateTime();
        // The fixed offset makes the fields an instant without asking the local zone.
        return QDateTime(date, time, Qt::OffsetFromUTC, zoneSeconds);
    }
    const QLocale c = QLocale::c();
    // Texts with another character in a digit or separator place go to Qt's parser, with the C
    // locale so that the user's locale has no say.
    const QDate date = c.toDate(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = c.toTime(text.mid(11), QStringLiteral("HH:mm:ss.zzz"));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::OffsetFromUTC, zoneSeconds);
}

} // namespace

// Starts as null, which type() tells apart from undefined.
JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue &other) = default;
// The int makes Qt store a number, so isBool() is false for it and type() gives TypeNumber.
// TypeBool comes from parsed documents or a wrapped QJsonValue.
JsonValue::JsonValue(bool value)
    : m_value(value ? 1 : 0)
{ }
JsonValue::JsonValue(double value)
    : m_value(value)
{ }
JsonValue::JsonValue(int value)
    : m_value(static_cast<double>(value))
{ }
JsonValue::JsonValue(unsigned int value)
    : m_value(static_cast<double>(value))
{ }
JsonValue::JsonValue(long value)
    : m_value(static_cast<double>(value))
{ }
JsonValue::JsonValue(unsigned long value)
    : m_value(static_cast<double>(value))
{ }
JsonValue::JsonValue(long long value)
    : m_value(static_cast<double>(value))
{ }
JsonValue::JsonValue(unsigned long long value)
    : m_value(static_cast<double>(value))
{ }
JsonValue::JsonValue(const char *text)
    : m_value(Utf8::toQString(text))
{ }
// Crosses as c_str(), so the text ends at its first NUL byte.
JsonValue::JsonValue(const std::string &text)
    : m_value(Utf8::toQString(text.c_str()))
{ }
JsonValue::JsonValue(const JsonArray &array)
    : m_value(array.m_array)
{ }
JsonValue::JsonValue(const JsonObject &object)
    : m_value(object.m_object)
{ }
JsonValue::JsonValue(const QJsonValue &value)
    : m_value(value)
{ }
JsonValue::~JsonValue() = default;

std::string JsonValue::toString() const
{
    switch (m_value.type()) {
    case QJsonValue::String:
        return Utf8::fromQString(m_value.toString());
    case QJsonValue::Bool:
        return m_value.toBool() ? "1" : "0";
    case QJsonValue::Double:
        return String::toString(m_value.toDouble(), 0, false);
    default:
        return std::string();
    }
}

QJsonValue JsonValue::toQJsonValue() const
{
    return m_value;
}

JsonValue &JsonValue::operator=(const JsonValue &other)
{
    m_value = other.m_value;
    return *this;
}

// Goes through the constructor so that an assigned bool is stored as the number 1 or 0 as well.
JsonValue &JsonValue::operator=(bool value)
{
    return *this = JsonValue(value);
}

JsonValue &JsonValue::operator=(int value)
{
    return *this = JsonValue(value);
}

JsonValue &JsonValue::operator=(long value)
{
    return *this = JsonValue(value);
}

JsonValue &JsonValue::operator=(double value)
{
    return *this = JsonValue(value);
}

JsonValue &JsonValue::operator=(const char *text)
{
    return *this = JsonValue(text);
}

JsonValue &JsonValue::operator=(const std::string &text)
{
    return *this = JsonValue(text);
}

JsonValue &JsonValue::operator=(const JsonArray &array)
{
    return *this = JsonValue(array);
}

JsonValue &JsonValue::operator=(const JsonObject &object)
{
    return *this = JsonValue(object);
}

// Maps Qt's kinds to the class's own codes, so callers do not depend on Qt's numbering, where
// undefined is 128 and not 6.
int JsonValue::type() const
{
    switch (m_value.type()) {
    case QJsonValue::Bool:
        return TypeBool;
    case QJsonValue::Double:
        return TypeNumber;
    case QJsonValue::String:
        return TypeString;
    case QJsonValue::Array:
        return TypeArray;
    case QJsonValue::Object:
        return TypeObject;
    case QJsonValue::Undefined:
        return TypeUndefined;
    default:
        return TypeNull;
    }
}

bool JsonValue::isNull() const
{
    return m_value.isNull();
}

bool JsonValue::isBool() const
{
    return m_value.isBool();
}

bool JsonValue::isDouble() const
{
    return m_value.isDouble();
}

bool JsonValue::isString() const
{
    return m_value.isString();
}

bool JsonValue::isArray() const
{
    return m_value.isArray();
}

bool JsonValue::isObject() const
{
    return m_value.isObject();
}

bool JsonValue::isUndefined() const
{
    return m_value.isUndefined();
}

bool JsonValue::toBool() const
{
    switch (m_value.type()) {
    case QJsonValue::Bool:
        return m_value.toBool();
    case QJsonValue::Double:
        return m_value.toDouble() != 0.0;
    case QJsonValue::String: {
        // The whole text has to match after lowering: "TRUE" is true, but "yes" and "2" are false,
        // although the number 2 is true.
        const std::string text = String::toLower(Utf8::fromQString(m_value.toString()));
        return text == "true" || text == "1";
    }
    default:
        return false;
    }
}

double JsonValue::toDouble() const
{
    switch (m_value.type()) {
    case QJsonValue::Double:
        return m_value.toDouble();
    case QJsonValue::Bool:
        return m_value.toBool() ? 1.0 : 0.0;
    case QJsonValue::String:
        // The 0.0 is the fallback for a text that is no number, so such a text cannot be told from
        // "0".
        return String::toDouble(Utf8::fromQString(m_value.toString()), 0.0);
    default:
        return 0.0;
    }
}

JsonArray JsonValue::toArray() const
{
    return JsonArray(m_value.toArray());
}

JsonObject JsonValue::toObject() const
{
    return JsonObject(m_value.toObject());
}

long long JsonValue::toDateTime() const
{
    return toDateTime(nullptr);
}

long long JsonValue::toDateTime(bool *ok) const
{
    bool valid = false;
    long long ms = 0;
    if (m_value.isString()) {
        const QString text = m_value.toString();
        const QString head = text.left(TimeLength);
        int zoneSeconds = 0;
        // The suffix is tested first and the fields are read when it is a zone.
        // "1970-01-01T01:00:00.000+01:00" gives 3600 seconds and then 0 ms. A text of 23
        // characters or fewer has an empty suffix, which is no zone.
        const QDateTime zoned = readZone(text.mid(TimeLength), &zoneSeconds)
            ? readFields(head, zoneSeconds)
            : QDateTime();
        if (zoned.isValid()) {
            valid = true;
            ms = zoned.toMSecsSinceEpoch();
        } else {
            // No zone of ours: local wall-clock time, and a failed parse gives what a failed
            // date parse gives everywhere.
            ms = DateTime::fromString(Utf8::fromQString(head).c_str(), TimeFormat, &valid);
        }
    } else if (m_value.isDouble()) {
        // Truncated toward zero; a number outside the 64-bit range is no time.
        const double number = std::trunc(m_value.toDouble());
        // The bounds lie just inside the 64-bit limits of about 9.22e18, as casting a double
        // beyond them is undefined. NaN fails both comparisons and is refused too.
        valid = number >= -9.2e18 && number <= 9.2e18;
        ms = valid ? static_cast<long long>(number) : 0;
    }
    if (ok)
        *ok = valid;
    return ms;
}

// Qt compares the kind before the content: a parsed true does not equal JsonValue(true), which is
// the number 1.
bool JsonValue::operator==(const JsonValue &other) const
{
    return m_value == other.m_value;
}

bool JsonValue::operator!=(const JsonValue &other) const
{
    return !(*this == other);
}

void JsonValue::setDateTime(long long ms, int offsetMs)
{
    // The offset moves the instant before it is formatted: ms 5000 with offsetMs -2000 writes the
    // text of 3000. The result is a string value, which toDateTime() reads back.
    m_value = QString::fromLatin1(DateTime::toJsonText(ms + offsetMs).c_str());
}

} // namespace qel
