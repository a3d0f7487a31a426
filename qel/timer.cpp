#include "timer.h"

#include "system.h"

#include <algorithm>
#include <cstdint>

namespace qel {

Timer::TimerThread::TimerThread(Timer *owner)
    : m_owner(owner)
{ }

void Timer::TimerThread::run(Thread *)
{
    std::uint32_t last = System::tickCount();
    while (!isStopRequested()) {
        // Intervals come from settings files: a 0 there must not tick a thousand times a second.
        const int interval = std::max(MinimumInterval, m_owner->getInterval());
        // Unsigned difference: right across the wrap of the 32-bit tick.
        const std::uint32_t elapsed = System::tickCount() - last;
        if (m_owner->m_soon.exchange(false) || elapsed >= static_cast<std::uint32_t>(interval)) {
            try {
                m_owner->onTimeout(m_owner);
            } catch (...) {
                // A tick that throws is treated like one that returned.
            }
            last = System::tickCount();
            if (m_owner->m_oneShot)
                break;
            continue;
        }
        // Sleep until the tick is due; a stop or a new interval wakes the wait early.
        waitForStop(static_cast<int>(static_cast<std::uint32_t>(interval) - elapsed));
    }
}

Timer::Timer()
    : m_thread(this)
{ }

Timer::~Timer()
{
    // A tick now would run on the destroyed subclass.
    if (m_thread.isRunPending())
        Thread::fatal("qel::Timer destroyed while it runs: a subclass must stop the timer in "
                      "its own destructor");
    m_thread.join();
}

void Timer::start(int intervalMs)
{
    setInterval(intervalMs);
    start();
}

void Timer::start()
{
    m_thread.start();
}

void Timer::stop()
{
    m_thread.join();
}

void Timer::setInterval(int ms)
{
    m_interval = ms;
    m_thread.wake();
}

void Timer::runSoon()
{
    m_soon = true;
    m_thread.wake();
}

bool Timer::isRunning() const
{
    return m_thread.isRunning();
}

bool Timer::isStopRequested() const
{
    return m_thread.isStopRequested();
}

int Timer::getInterval() const
{
    return m_interval;
}

Thread &Timer::getThread()
{
    return m_thread;
}

const Thread &Timer::getThread() const
{
    return m_thread;
}

OneShotTimer::OneShotTimer()
{
    m_oneShot = true;
}

} // namespace qel
