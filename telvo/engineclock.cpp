#include "engineclock.h"

#include "qel/datetime.h"
#include "qel/system.h"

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

} // namespace kestravon
