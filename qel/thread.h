#pragma once

#include "runnable.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qel {

// One platform thread with a mutex and two flags. A subclass supplies the work in run(); the
// body drops any exception that escapes it. A subclass stops the thread in its own destructor:
// by the time this base is destroyed, run() would be running on a destroyed object, so the base
// destructor aborts the process, loudly, when run() has not returned yet. It then waits for
// the body's last steps, also those of a detached thread.
class Thread : public Runnable
{
public:
    Thread();
    ~Thread() override;

    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // Throws SystemException "Error creating thread" (-305). A thread record that is still
    // there (ended, or still running) is joined first, so no thread is ever lost.
    virtual void start();
    // Joins the thread; acts whenever a thread was started and not yet joined.
    virtual void stop();
    // Sets the stop flag and wakes the body if it waits in waitForStop(). Does not wait.
    virtual void requestStop();
    // Requests the stop and waits for the body to end; returns at once for a detached thread
    // and when called from the thread itself.
    virtual void join();
    virtual void detach();

    // The mutex owners use around data shared with the body. Not recursive.
    virtual bool tryLock();
    virtual void lock();
    virtual void unlock();

    virtual bool isRunning() const;
    virtual bool isStopRequested() const;
    // The platform handle of the thread while its body runs, 0 otherwise.
    virtual std::uint64_t getId() const;
    virtual std::uint64_t getNativeHandle() const;

    static void sleep(int milliseconds);
    static void usleep(std::int64_t microseconds);
    static void yield();
    // Writes text to the standard error and aborts: for faults of the code that must show at
    // once.
    [[noreturn]] static void fatal(const char *text);

    // Sleeps for the time given, or less once a stop of this thread is requested; wake() does
    // not end it. Returns isStopRequested(). Any thread may call it, not only the body.
    virtual bool sleepUnlessStopped(int milliseconds);

protected:
    // For bodies that wait between turns: blocks until a stop is requested, wake() is called
    // or the time has passed, without polling. Returns isStopRequested().
    bool waitForStop(int milliseconds);
    // Ends the current (or the next) waitForStop() early, so the body looks at its state again.
    void wake();
    // True on the thread's own body.
    bool isOwnThread() const;
    // True from start() until run() has returned.
    bool isRunPending() const { return m_inRun > 0; }

private:
    static void *body(void *self);

    pthread_t m_handle {};
    std::atomic<bool> m_recorded { false };
    bool m_detached = false;
    std::mutex m_recordMutex; // serialises start, join and detach
    pthread_mutex_t m_mutex;
    std::atomic<bool> m_stopRequested { false };
    std::atomic<bool> m_running { false };
    std::atomic<std::uint64_t> m_runningId { 0 };
    // Bodies started and not yet past run(), and not yet ended (a detached one may overlap the
    // next start).
    std::atomic<int> m_inRun { 0 };
    std::atomic<int> m_alive { 0 };

    std::mutex m_waitMutex;
    std::condition_variable m_waitCondition;
    bool m_wakePending = false;
};

} // namespace qel
