/*
 * Copies, updates, resets and prints a serial settings record; resetting and printing both draw on
 * the field table in the header.
 */
#include "serialconfig.h"

namespace qel {

SerialConfig &SerialConfig::copy(const SerialConfig &other)
{
    *this = other;
    return *this;
}

// On a fresh record, set(9600, -1, -1, 2, -1) changes rate and parity and keeps 8, 1 and 40.
void SerialConfig::set(int baudrate, int databits, int stopbits, int parity, int timeout)
{
    this->baudrate = baudrate;
    if (databits != -1)
        this->databits = databits;
    if (stopbits != -1)
        this->stopbits = stopbits;
    if (parity != -1)
        this->parity = parity;
    if (timeout != -1)
        this->timeout = timeout;
}

void SerialConfig::clear()
{
    *this = SerialConfig();
}

std::string SerialConfig::toString() const
{
    std::string text;
// The first field finds text still empty and so gets no comma.
#define QEL_SERIAL_CONFIG_DUMP(name, Name, label, value)                                           \
    text += (text.empty() ? "" : ", ") + std::string(label "=") + std::to_string(name);
    QEL_SERIAL_CONFIG_FIELDS(QEL_SERIAL_CONFIG_DUMP)
#undef QEL_SERIAL_CONFIG_DUMP
    return text;
}

} // namespace qel
