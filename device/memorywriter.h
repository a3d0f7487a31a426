#pragma once

#include <cstdint>

namespace kestravon {

// Writes to a unit's memory, as action scripts need it: the unit's protocol driver implements
// it. Each operation answers whether the unit accepted the write; failures to talk to the unit
// at all are thrown.
class MemoryWriter
{
public:
    virtual ~MemoryWriter() = default;

    virtual bool writeByte(int address, std::uint8_t value) = 0;
    // Sets the bits of mask at the address.
    virtual bool setBits(int address, std::uint8_t mask) = 0;
    // Keeps only the bits of mask at the address: mask holds every bit but the cleared ones.
    virtual bool clearBits(int address, std::uint8_t mask) = 0;
};

} // namespace kestravon
