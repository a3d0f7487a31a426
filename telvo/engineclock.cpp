/*
 * Each call reads the system afresh for the tick, the wall clock and the boot clock, while the
 * boot id is read once and kept.
 */
#include "engineclock.h"

#include "qel/datetime.h"
#include "qel/system.h"

#include <ctime>
#include <fstream>

namespace kestravon {

EngineClock::~EngineClock() = default;

std::uint32_t EngineClock::tick() const
{
    return qel::System::tickCount();
}

long long EngineClock::now() const
{
    return qel::DateTime::now();
}

long long EngineClock::sinceBoot() const
{
    timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string EngineClock::bootId() const
{
    // The same for the whole run: read once.
    static const std::string id = [] {
        std::ifstream file("/proc/sys/kernel/random/boot_id");
        std::string text;
        // If the file cannot be opened, text stays empty and that empty id is kept for the whole
        // run.
        std::getline(file, text);
        return text;
    }();
    return id;
}

} // namespace kestravon
