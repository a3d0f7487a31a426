#include "randomsource.h"

#include <random>

namespace kestravon {

unsigned int RandomSource::below(unsigned int bound)
{
    // One generator per thread: no lock between detectors, and each seeded on its own from the
    // system's entropy.
    thread_local std::mt19937 generator { std::random_device {}() };
    if (bound == 0)
        return 0;
    std::uniform_int_distribution<unsigned int> distribution(0, bound - 1);
    return distribution(generator);
}

} // namespace kestravon
