#pragma once

#include <cstdint>
#include <string>

namespace kestravon {

// The identifiers behind the device ids of units that keep none of their own: a unit on a
// serial port is named after the port's path, and an HID unit that cannot keep the identifier
// it is given gets the same one again on the same port.
class DeviceId
{
public:
    // The hash of a path that names a serial port's unit: h = (h + c) << 2 over its bytes, each
    // taken as a signed 8-bit number, in unsigned 32-bit arithmetic.
    static std::uint32_t pathHash(const std::string &path);
    // The hash in a serial port's device id. The path hash gives ports such as /dev/ttyS14 and
    // /dev/ttyS20 one value; of a name followed by a number, a port whose path hash is also that
    // of the same name with a lower number takes a second hash of its path (32-bit FNV-1a)
    // instead, so that every port of a multi-port card is told apart while the ids of every other
    // port stay as they were.
    static std::uint32_t serialHash(const std::string &path);
    // The identifier given to an HID unit that has none, made from its port's path: every byte
    // below 0xFF and never 0.
    static std::uint32_t hidIdentifier(const std::string &path);
};

} // namespace kestravon
