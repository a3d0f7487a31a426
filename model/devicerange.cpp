/*
 * Stores a start and a size and prints them; copy() and clear() write through the virtual set(),
 * so an override of set() governs them too.
 */
#include "model/devicerange.h"

#include "qel/string.h"

namespace kestravon {

DeviceRange &DeviceRange::copy(const DeviceRange &other)
{
    set(other.start, other.size);
    return *this;
}

void DeviceRange::set(std::uint32_t start, std::uint32_t size)
{
    this->start = start;
    this->size = size;
}

void DeviceRange::clear()
{
    set(0, 0);
}

std::string DeviceRange::toString() const
{
    return "Start = " + qel::String::toHex(start, 4, '0', true)
        + ", Size = " + std::to_string(size);
}

} // namespace kestravon
