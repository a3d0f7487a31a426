#pragma once

#include "thread.h"

#include <atomic>

namespace qel {

// A periodic tick on a thread of its own. The next tick is due one interval after the previous
// one ended; the first comes one interval after start(). An interval below MinimumInterval
// ticks every MinimumInterval. Subclasses stop the timer in their own destructor so that no
// tick runs while they are being destroyed; the base destructor aborts when the timer still
// runs.
class Timer : public Object
{
public:
    static constexpr int MinimumInterval = 10;

    class TimerThread : public Thread
    {
    public:
        explicit TimerThread(Timer *owner);
        void run(Thread *thread) override;

        using Thread::isRunPending;
        using Thread::wake;

    private:
        Timer *m_owner;
    };

    Timer();
    ~Timer() override;

    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    // The tick; exceptions that escape it are dropped.
    virtual void onTimeout(Timer *timer) = 0;
    virtual void start(int intervalMs);
    virtual void start();
    // Requests the stop, waits for a tick in progress and for the loop to end.
    virtual void stop();
    // Seen by the loop at once, also while it waits for the next tick.
    virtual void setInterval(int ms);
    // The next tick comes as soon as the one in progress (if any) has ended, without the
    // minimum interval: for work asked for now, never for a period.
    virtual void runSoon();
    virtual bool isRunning() const;
    virtual bool isStopRequested() const;
    virtual int getInterval() const;
    virtual Thread &getThread();
    virtual const Thread &getThread() const;

protected:
    bool m_oneShot = false;

private:
    std::atomic<int> m_interval { 0 };
    std::atomic<bool> m_soon { false };
    TimerThread m_thread;
};

// A timer that ticks once; its thread then ends by itself.
class OneShotTimer : public Timer
{
public:
    OneShotTimer();
};

} // namespace qel
