#pragma once

// A serial port with modem lines, for the status-line units: a pseudo-terminal has none. The
// unit behind it shows its input lines (CTS, DSR, RING, carrier) as set in `lines`, and when
// `followsRts` only while RTS is on. It takes and answers no bytes.

#include "qel/exception.h"
#include "qel/serialport.h"

#include <map>
#include <string>
#include <vector>

class LinePort : public qel::SerialPort
{
public:
    using qel::SerialPort::open;
    void open(const char *name) override
    {
        m_open = true;
        path = name;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    int read(void *, int) override { return 0; }
    int write(const void *, int size) override { return size; }
    void flush() override { }
    void purge() override { }
    void setPin(int pin, bool on) override
    {
        if (pin != PinBreak && pin != PinDtr && pin != PinRts)
            throw qel::InvalidArgumentException("Invalid serial port pin", -202);
        outputs[pin] = on;
        changes.push_back(std::to_string(pin) + (on ? "+" : "-"));
    }
    bool getPin(int pin) override
    {
        if (pin < 1 || pin > 5)
            throw qel::InvalidArgumentException("Invalid serial port pin", -202);
        if (followsRts && !outputs[PinRts])
            return false;
        return (lines >> pin & 1) != 0;
    }

    // Bit n: input line n (2 CTS, 3 DSR, 4 RING, 5 carrier).
    int lines = 0;
    bool followsRts = true;
    std::map<int, bool> outputs;
    std::vector<std::string> changes;

private:
    bool m_open = false;
};
