#pragma once

#include <cstdint>
#include <string>

namespace kestravon {

// The clocks the engine counts with: the monotonic tick for how long something lasted, the
// wall clock for when it happened, and the boot's own clock and id for what a restart resumes.
// Passed in, so that the countdowns can be run on a clock a test moves.
class EngineClock
{
public:
    virtual ~EngineClock();
    // ms of qel::System::tickCount, which wraps at 32 bits.
    virtual std::uint32_t tick() const;
    // ms since the epoch, as qel::DateTime::now.
    virtual long long now() const;
    // ms of CLOCK_BOOTTIME, whole: it counts through suspend and no step of the wall clock
    // moves it, but it starts again at each boot.
    virtual long long sinceBoot() const;
    // The boot's id (/proc/sys/kernel/random/boot_id), which tells whether sinceBoot of another
    // run can be compared with this one's; empty when it cannot be read.
    virtual std::string bootId() const;
};

} // namespace kestravon
