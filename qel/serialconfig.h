/*
 * Holds the five line settings of a serial port in one record. A single field table is expanded
 * here for the getters, the setters and the data members with their defaults, and once more in the
 * source file for the dump. A field added to the table gets all of these, but set() names its
 * fields by hand. No value is checked here; the port code does that when it applies the record to
 * a line.
 */
#pragma once

#include "object.h"

#include <string>

namespace qel {

// Line settings of a serial port: a plain record, so that the model can carry it without the
// port code. The table gives each field's name, accessor suffix, label in the dump and default.
#define QEL_SERIAL_CONFIG_FIELDS(X)                                                                \
    X(baudrate, Baudrate, "baudrate(bps)", 2400)                                                   \
    X(databits, Databits, "databits", 8)                                                           \
    X(stopbits, Stopbits, "stopbits", 1)                                                           \
    X(parity, Parity, "parity", 0)                                                                 \
    X(timeout, Timeout, "timeout(ms)", 40)

class SerialConfig : public Object
{
public:
    SerialConfig() = default;
    SerialConfig(const SerialConfig &other) = default;
    SerialConfig &operator=(const SerialConfig &other) = default;
    ~SerialConfig() override = default;

    virtual SerialConfig &copy(const SerialConfig &other);
    // The baud rate is always stored; -1 leaves any of the other four unchanged.
    virtual void set(int baudrate, int databits, int stopbits, int parity, int timeout);
    virtual void clear();

// The non-const getter returns a reference, so getTimeout() = 100 changes the record itself; the
// const one returns a copy. Each expansion must accept all four columns, even those it ignores.
#define QEL_SERIAL_CONFIG_GETTER(name, Name, label, value)                                         \
    virtual int &get##Name()                                                                       \
    {                                                                                              \
        return name;                                                                               \
    }                                                                                              \
    int get##Name() const                                                                          \
    {                                                                                              \
        return name;                                                                               \
    }
    QEL_SERIAL_CONFIG_FIELDS(QEL_SERIAL_CONFIG_GETTER)
#undef QEL_SERIAL_CONFIG_GETTER

#define QEL_SERIAL_CONFIG_SETTER(name, Name, label, value)                                         \
    virtual void set##Name(int v)                                                                  \
    {                                                                                              \
        name = v;                                                                                  \
    }
    QEL_SERIAL_CONFIG_FIELDS(QEL_SERIAL_CONFIG_SETTER)
#undef QEL_SERIAL_CONFIG_SETTER

    std::string toString() const override;

// The defaults sit in the member initialisers, so a default-constructed record holds 2400, 8, 1, 0
// and 40, and clear() takes its values from the same place.
#define QEL_SERIAL_CONFIG_FIELD(name, Name, label, value) int name = value;
    QEL_SERIAL_CONFIG_FIELDS(QEL_SERIAL_CONFIG_FIELD)
#undef QEL_SERIAL_CONFIG_FIELD
};

} // namespace qel
