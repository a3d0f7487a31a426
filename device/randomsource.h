#pragma once

namespace kestravon {

// Random numbers for identifiers and colours: one generator for the whole library, seeded once
// from the system's entropy, so that two units set up in the same second differ.
class RandomSource
{
public:
    // A number from 0 to bound - 1; safe from any thread.
    static unsigned int below(unsigned int bound);
};

} // namespace kestravon
