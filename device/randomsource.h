#pragma once

namespace kestravon {

// Random numbers for identifiers and colours: a generator per thread, each seeded from the
// system's entropy, so that two units set up in the same second differ.
class RandomSource
{
public:
    // A number from 0 to bound - 1; safe from any thread.
    static unsigned int below(unsigned int bound);
};

} // namespace kestravon
