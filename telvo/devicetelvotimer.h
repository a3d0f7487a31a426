#pragma once

#include "qel/timer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>

namespace kestravon {

class DeviceTelvo;

// The monitoring engine's timer: every tick runs the engine's regular work on the timer's own
// thread, which takes the engine lock (the mutex of that thread) while it works on the engine's
// state. The engine's start and stop hand their database work to the same thread, under that
// lock, so the database connection only ever lives there, and so do the operations that wait
// for their change to be stored: a write pass between two ticks, which leaves the ticks'
// cadence as it was.
class DeviceTelvoTimer : public qel::Timer
{
public:
    static constexpr int Interval = 3000; // ms between the end of a tick and the next one

    explicit DeviceTelvoTimer(DeviceTelvo *owner);
    ~DeviceTelvoTimer() override;

    void onTimeout(qel::Timer *timer) override;

    // Runs the work on the timer's thread, under the engine lock and between two ticks,
    // starting the thread when it does not run; waits for it and throws what it threw. The
    // next tick comes one interval after it.
    void runOnThread(const std::function<void()> &work);
    // Asks for a write pass as soon as the thread is free; passes asked for meanwhile are one.
    void requestPass();
    // The interval between ticks; for tests that shorten it.
    void setPeriod(int ms);
    // How long the last tick took, in microseconds.
    std::uint64_t lastTickUs() const;
    // Called on this thread after each tick, without the engine lock; null removes it. Returns
    // once a call in progress has ended.
    void setTickListener(void (*listener)(void *context), void *context);
    // Ticks since construction, wrapping at 720000 (25 days: a multiple of every cadence).
    std::uint32_t tickCount = 0;

private:
    DeviceTelvo *m_owner;
    // Due at once when a job or a pass waits, otherwise when the next tick is.
    void reschedule();

    std::mutex m_jobMutex; // guards the four members below
    std::function<void()> m_job;
    std::promise<void> *m_done = nullptr;
    bool m_passDue = false;
    std::uint32_t m_tickEnded = 0; // when the last tick or job ended (qel::System::tickCount)
    std::atomic<int> m_period { Interval };
    std::mutex m_listenerMutex; // held while the listener runs
    void (*m_listener)(void *context) = nullptr;
    void *m_listenerContext = nullptr;
    std::atomic<std::uint64_t> m_lastTickUs { 0 };
};

} // namespace kestravon
