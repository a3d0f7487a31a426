/*
 * Construction and assignment both go through copy(), so a new member needs adding there and in
 * clear().
 */
#include "corvane/telvodatabyhost.h"

namespace kestravon {

TelvoDataByHost::TelvoDataByHost()
{
    clear();
}

TelvoDataByHost::TelvoDataByHost(const TelvoDataByHost &other)
    : qel::Object()
{
    // During construction this virtual call reaches this class's own copy(), not an override.
    copy(other);
}

TelvoDataByHost &TelvoDataByHost::operator=(const TelvoDataByHost &other)
{
    return copy(other);
}

TelvoDataByHost::~TelvoDataByHost() = default;

TelvoDataByHost &TelvoDataByHost::copy(const TelvoDataByHost &other)
{
    if (this == &other)
        return *this;
    computer.copy(other.computer);
    devices = other.devices;
    return *this;
}

void TelvoDataByHost::clear()
{
    devices.clear();
    computer.clear();
}

} // namespace kestravon
