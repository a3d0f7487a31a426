#pragma once

#include "object.h"

#include <QVariant>

#include <string>
#include <vector>

namespace qel {

// A value of one of Qt's variant types, with lenient conversions to every plain type. Settings
// files and database columns hand their values over as variants. No conversion throws: a value
// that does not fit gives 0, false, "" or an empty list. `long` keeps the 32-bit range.
class Variant : public Object
{
public:
    Variant();
    Variant(const Variant &other);
    Variant(const std::vector<char> &bytes);
    Variant(int value);
    Variant(unsigned int value);
    Variant(long value);
    Variant(unsigned long value);
    Variant(long long value);
    Variant(unsigned long long value);
    Variant(char value);
    Variant(bool value);
    Variant(float value);
    Variant(double value);
    Variant(const char *value);
    Variant(const std::string &value);
    Variant(const QVariant &value);
    ~Variant() override;

    std::string toString() const override;
    std::string toStdString() const override;

    virtual Variant &operator=(const Variant &other);
    virtual Variant &operator=(const std::vector<char> &bytes);
    virtual Variant &operator=(int value);
    virtual Variant &operator=(unsigned int value);
    virtual Variant &operator=(long value);
    virtual Variant &operator=(unsigned long value);
    virtual Variant &operator=(long long value);
    virtual Variant &operator=(unsigned long long value);
    virtual Variant &operator=(char value);
    virtual Variant &operator=(bool value);
    virtual Variant &operator=(float value);
    virtual Variant &operator=(double value);
    virtual Variant &operator=(const char *value);
    virtual Variant &operator=(const std::string &value);
    // Holds the local date and time of ms milliseconds since the epoch.
    virtual void setDateTime(long long ms);

    virtual int toInt() const;
    virtual unsigned int toUInt() const;
    virtual long toLong() const;
    virtual unsigned long toULong() const;
    virtual long long toLongLong() const;
    virtual unsigned long long toULongLong() const;
    virtual float toFloat() const;
    virtual double toDouble() const;
    virtual char toChar() const;
    virtual bool toBool() const;
    virtual std::vector<std::string> toStringList() const;
    // Milliseconds since the epoch; texts are read as "yyyy/MM/dd HH:mm:ss.zzz" local time.
    virtual long long toDateTime() const;
    virtual std::vector<char> toBytes() const;

    virtual Variant &operator=(const QVariant &value);
    virtual QVariant toQVariant() const;

private:
    QVariant m_value;
};

} // namespace qel
