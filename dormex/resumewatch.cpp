/*
 * Compares the clock distance stored by arm() with the present one and reports a sleep from
 * SleptMs of growth. Without arm() the base is 0, so it has to be called first.
 */
#include "resumewatch.h"

#include <ctime>
#include <mutex>

namespace kestravon {

namespace {

// Less than any sleep, more than the two clock readings apart.
constexpr long long SleptMs = 1000;

std::mutex g_sourceMutex;
ResumeWatch::Offset g_source;

long long milliseconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

void ResumeWatch::arm()
{
    m_armed = offset();
}

bool ResumeWatch::hasSlept() const
{
    return offset() - m_armed >= SleptMs;
}

void ResumeWatch::setOffsetSource(Offset source)
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    g_source = std::move(source);
}

long long ResumeWatch::offset()
{
    {
        // The source runs with the lock held, so calling setOffsetSource() from it would deadlock.
        std::lock_guard<std::mutex> lock(g_sourceMutex);
        if (g_source)
            return g_source();
    }
    return milliseconds(CLOCK_BOOTTIME) - milliseconds(CLOCK_MONOTONIC);
}

} // namespace kestravon
