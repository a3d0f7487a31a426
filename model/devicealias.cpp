/*
 * Fills, copies, empties and prints an alias; copy goes through the std::string overload of set.
 */
#include "model/devicealias.h"

#include "qel/string.h"

namespace kestravon {

DeviceAlias &DeviceAlias::copy(const DeviceAlias &other)
{
    set(other.name, other.addr, other.bit);
    return *this;
}

void DeviceAlias::clear()
{
    name.clear();
    addr = 0;
    // Not 0, because 0 is a real bit number that toString prints.
    bit = -1;
}

void DeviceAlias::set(const char *name, std::uint32_t addr, int bit)
{
    // A std::string must not be assigned a null pointer, hence orEmpty.
    this->name = qel::String::orEmpty(name);
    this->addr = addr;
    this->bit = bit;
}

void DeviceAlias::set(const std::string &name, std::uint32_t addr, int bit)
{
    this->name = name;
    this->addr = addr;
    this->bit = bit;
}

std::string DeviceAlias::toString() const
{
    // Address 160 with bit 3 prints "00A0" after the name, then ", bit = 3".
    std::string text = qel::String::inDoubleQuotes(name) + " = "
        + qel::String::inDoubleQuotes(qel::String::toHex(addr, 4, '0', true));
    if (bit >= 0)
        text += ", bit = " + std::to_string(bit);
    return text;
}

} // namespace kestravon
