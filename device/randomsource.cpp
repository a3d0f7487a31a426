#include "randomsource.h"

#include "qel/application.h"

#include <mutex>
#include <random>

namespace kestravon {

unsigned int RandomSource::below(unsigned int bound)
{
    static std::mutex mutex;
    static std::mt19937 generator { std::random_device {}() };
    if (bound == 0)
        return 0;
    std::uniform_int_distribution<unsigned int> distribution(0, bound - 1);
    std::lock_guard<std::mutex> guard(mutex);
    return distribution(generator);
}

} // namespace kestravon
