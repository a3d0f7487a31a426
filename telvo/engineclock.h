#pragma once

#include <cstdint>

namespace kestravon {

// The two clocks the engine counts with: the monotonic tick for how long something lasted, the
// wall clock for when it happened. Passed in, so that the countdowns can be run on a clock a
// test moves.
class EngineClock
{
public:
    virtual ~EngineClock();
    // ms of qel::System::tickCount, which wraps at 32 bits.
    virtual std::uint32_t tick() const;
    // ms since the epoch, as qel::DateTime::now.
    virtual long long now() const;
};

} // namespace kestravon
