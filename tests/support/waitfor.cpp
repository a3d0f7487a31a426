/*
 * Polls on the calling thread against a steady clock, which changes of the system time do not
 * move.
 */
#include "waitfor.h"

#include <chrono>
#include <thread>

namespace testsupport {

bool waitFor(const std::function<bool()> &condition, int timeoutMs, int intervalMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Looks before checking the time, so a condition that already holds succeeds even with timeout
    // 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    return true;
}

} // namespace testsupport
