#pragma once

// Support of the protocol and identification tests.

#include "lineport.h"

#include "device/tavrelldevice.h"

#include <cstdint>
#include <string>

// "A3 04 FF", as the simulator writes bytes.
inline std::string hexOf(const std::uint8_t *bytes, int count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

inline kestravon::PortInfo portAt(kestravon::PortType type, const std::string &path)
{
    return kestravon::PortInfo(type, path, "", 0, 0);
}

// A unit on a serial port with modem lines.
class LineDevice : public kestravon::TavrellDevice
{
public:
    LineDevice()
        : TavrellDevice(portAt(kestravon::PortType::RS232, "/dev/ttyS9"))
    { }
    qel::SerialPort &serialPort() override { return line; }
    const qel::SerialPort &serialPort() const override { return line; }

    LinePort line;
};
