/*
 * Keeps the time-out exactly as given, even 0 or below, and swaps in the default only in
 * effectiveTimeout(), so toString() may show a value that no wait uses.
 */
#include "hidconfig.h"

namespace qel {

HIDConfig &HIDConfig::copy(const HIDConfig &other)
{
    *this = other;
    return *this;
}

void HIDConfig::setTimeout(int ms)
{
    timeout = ms;
}

void HIDConfig::clear()
{
    *this = HIDConfig();
}

int &HIDConfig::getTimeout()
{
    return timeout;
}

int HIDConfig::getTimeout() const
{
    return timeout;
}

int HIDConfig::effectiveTimeout() const
{
    return timeout > 0 ? timeout : DefaultTimeout;
}

std::string HIDConfig::toString() const
{
    return "Timeout (ms): " + std::to_string(timeout);
}

} // namespace qel
