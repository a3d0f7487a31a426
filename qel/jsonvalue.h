#pragma once

#include "object.h"

#include <QJsonValue>

#include <string>

namespace qel {

class JsonArray;
class JsonObject;

// One JSON value of any kind. Texts cross as UTF-8 (a null const char* is the empty text);
// truth values are stored as the numbers 1 and 0, so everything the system writes carries them
// that way. The conversions are lenient and never throw: the record readers depend on them.
// Include "qel/json.h" to have the array and object classes as well.
class JsonValue : public Object
{
public:
    // The codes type() gives.
    enum Type : int {
        TypeNull = 0,
        TypeBool = 1,
        TypeNumber = 2,
        TypeString = 3,
        TypeArray = 4,
        TypeObject = 5,
        TypeUndefined = 6, // an absent key, an index out of range
    };

    JsonValue();
    JsonValue(const JsonValue &other);
    JsonValue(bool value); // the number 1 or 0
    JsonValue(double value);
    JsonValue(int value);
    JsonValue(unsigned int value);
    JsonValue(long value);
    JsonValue(unsigned long value);
    JsonValue(long long value); // beyond 2^53 precision is lost: every number is a double
    JsonValue(unsigned long long value);
    JsonValue(const char *text);
    JsonValue(const std::string &text);
    JsonValue(const JsonArray &array);
    JsonValue(const JsonObject &object);
    JsonValue(const QJsonValue &value);
    ~JsonValue() override;

    // A string as it is, a number as its nearest whole number, a bool as "1" or "0", any other
    // kind as "". Not a log text: arrays and objects have their own toString.
    std::string toString() const override;

    virtual QJsonValue toQJsonValue() const;

    virtual JsonValue &operator=(const JsonValue &other);
    virtual JsonValue &operator=(bool value);
    virtual JsonValue &operator=(int value);
    virtual JsonValue &operator=(long value);
    virtual JsonValue &operator=(double value);
    virtual JsonValue &operator=(const char *text);
    virtual JsonValue &operator=(const std::string &text);
    virtual JsonValue &operator=(const JsonArray &array);
    virtual JsonValue &operator=(const JsonObject &object);

    virtual int type() const;
    virtual bool isNull() const;
    virtual bool isBool() const;
    virtual bool isDouble() const; // any number
    virtual bool isString() const;
    virtual bool isArray() const;
    virtual bool isObject() const;
    virtual bool isUndefined() const;

    // A bool as it is, a number when not 0, the texts "true" and "1" in any case; else false.
    virtual bool toBool() const;
    // A number as it is, a bool as 1 or 0, a decimal text (C locale); else 0.
    virtual double toDouble() const;
    virtual JsonArray toArray() const; // empty unless an array
    virtual JsonObject toObject() const; // empty unless an object

    // A time text "yyyy-MM-ddTHH:mm:ss.zzz" followed by "Z", "+hh:mm" or "-hh:mm" is read as
    // that instant; without such a suffix as local time. A number is taken as milliseconds
    // (truncated toward zero); any other kind gives 0. A text that does not match gives the
    // value of a failed date parse; use toDateTime(bool *) to tell it from a real time.
    virtual long long toDateTime() const;

    virtual bool operator==(const JsonValue &other) const;
    virtual bool operator!=(const JsonValue &other) const;

    // Makes the value the local time text of ms + offsetMs followed by the UTC offset of that
    // instant, so the text names the same instant in every zone.
    virtual void setDateTime(long long ms, int offsetMs = 0);

    // Checked form of toDateTime(): *ok is false when the value holds no readable time (ok may
    // be null).
    long long toDateTime(bool *ok) const;

private:
    QJsonValue m_value;
};

} // namespace qel
