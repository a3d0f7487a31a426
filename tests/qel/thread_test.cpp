#include "qel/exception.h"
#include "qel/system.h"
#include "qel/thread.h"
#include "qel/timer.h"

#include "tests/support/waitfor.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;
using std::chrono::steady_clock;

namespace {

// A body that runs until it is asked to stop, counting its runs.
class WaitingThread : public qel::Thread
{
public:
    ~WaitingThread() override { stop(); }
    void run(qel::Thread *thread) override
    {
        ++runs;
        ranOn = thread;
        while (!isStopRequested())
            waitForStop(10000);
    }
    std::atomic<int> runs { 0 };
    std::atomic<qel::Thread *> ranOn { nullptr };
};

// A subclass that forgets to stop its thread in its own destructor.
class ForgetfulThread : public qel::Thread
{
public:
    void run(qel::Thread *) override
    {
        while (!isStopRequested())
            waitForStop(10000);
    }
};

class ForgetfulTimer : public qel::Timer
{
public:
    void onTimeout(qel::Timer *) override { }
};

// A body that ends by itself, optionally by throwing.
class ShortThread : public qel::Thread
{
public:
    ~ShortThread() override { stop(); }
    void run(qel::Thread *) override
    {
        ++runs;
        if (throws)
            throw std::runtime_error("dropped");
    }
    std::atomic<int> runs { 0 };
    bool throws = false;
};

bool waitFor(const std::function<bool()> &condition, milliseconds limit = milliseconds(2000))
{
    return testsupport::waitFor(condition, int(limit.count()), 1);
}

// Records the time of every tick, after an optional amount of work.
class RecordingTimer : public qel::Timer
{
public:
    ~RecordingTimer() override { stop(); }
    void onTimeout(qel::Timer *timer) override
    {
        EXPECT_EQ(timer, this);
        {
            std::lock_guard<std::mutex> guard(mutex);
            ticks.push_back(steady_clock::now());
        }
        if (workMs > 0)
            std::this_thread::sleep_for(milliseconds(workMs));
        if (throws)
            throw qel::IOException("tick failed", qel::ErrorCode::IO);
    }
    std::vector<steady_clock::time_point> snapshot()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return ticks;
    }
    std::size_t count() { return snapshot().size(); }

    std::mutex mutex;
    std::vector<steady_clock::time_point> ticks;
    int workMs = 0;
    bool throws = false;
};

class OnceTimer : public qel::OneShotTimer
{
public:
    ~OnceTimer() override { stop(); }
    void onTimeout(qel::Timer *) override { ++ticks; }
    std::atomic<int> ticks { 0 };
};

long msBetween(steady_clock::time_point a, steady_clock::time_point b)
{
    return static_cast<long>(duration_cast<milliseconds>(b - a).count());
}

// Voluntary context switches of every thread of this process: each wake-up of a sleeping
// thread counts one.
long contextSwitches()
{
    long total = 0;
    DIR *dir = opendir("/proc/self/task");
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(24));
        }
    }
    closedir(dir);
    return total;
}

TEST(ThreadTest, NeverStarted)
{
    WaitingThread thread;
    thread.requestStop();
    EXPECT_FALSE(thread.isStopRequested());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.getId(), 0u);
    EXPECT_EQ(thread.getNativeHandle(), 0u);
    thread.join();
    thread.stop();
    thread.detach();
    EXPECT_EQ(thread.runs, 0);
}

TEST(ThreadTest, RunsStopsAndRunsAgain)
{
    WaitingThread thread;
    for (int round = 1; round <= 3; ++round) {
        thread.ranOn = nullptr;
        thread.start();
        // Running is marked before the body begins: wait for the body itself.
        ASSERT_TRUE(waitFor([&] { return thread.isRunning() && thread.ranOn.load(); }));
        EXPECT_EQ(thread.ranOn.load(), &thread);
        EXPECT_NE(thread.getId(), 0u);
        EXPECT_EQ(thread.getId(), thread.getNativeHandle());
        EXPECT_FALSE(thread.isStopRequested());
        thread.stop();
        EXPECT_FALSE(thread.isRunning());
        EXPECT_EQ(thread.getId(), 0u);
        EXPECT_EQ(thread.runs, round);
    }
}

TEST(ThreadTest, StopRightAfterStartStops)
{
    // The body may not even have begun when stop() comes; it must still see the request.
    for (int i = 0; i < 50; ++i) {
        WaitingThread thread;
        thread.start();
        const auto begin = steady_clock::now();
        thread.stop();
        EXPECT_LT(msBetween(begin, steady_clock::now()), 1000);
        EXPECT_FALSE(thread.isRunning());
    }
}

TEST(ThreadTest, StartAgainAfterTheBodyEnded)
{
    // An ended thread that was never joined is joined by the next start().
    ShortThread thread;
    thread.throws = true;
    thread.start();
    ASSERT_TRUE(waitFor([&] { return thread.runs == 1 && !thread.isRunning(); }));
    thread.throws = false;
    thread.start();
    ASSERT_TRUE(waitFor([&] { return thread.runs == 2; }));
}

TEST(ThreadTest, StartWhileRunningRestarts)
{
    WaitingThread thread;
    thread.start();
    ASSERT_TRUE(waitFor([&] { return thread.runs == 1; }));
    thread.start();
    ASSERT_TRUE(waitFor([&] { return thread.runs == 2 && thread.isRunning(); }));
    EXPECT_FALSE(thread.isStopRequested());
}

TEST(ThreadTest, DetachedThreadKeepsItsRecord)
{
    ShortThread thread;
    thread.start();
    thread.detach();
    ASSERT_TRUE(waitFor([&] { return thread.runs == 1 && !thread.isRunning(); }));
    thread.join(); // returns at once for a detached thread
    thread.start();
    // A detached body is not waited for: its owner waits until it has ended.
    ASSERT_TRUE(waitFor([&] { return thread.runs == 2 && !thread.isRunning(); }));
}

TEST(ThreadTest, MutexGuardsWhetherOrNotTheThreadRuns)
{
    WaitingThread thread;
    // Not running: the mutex is still taken.
    thread.lock();
    bool free = true;
    std::thread other([&] { free = thread.tryLock(); });
    other.join();
    EXPECT_FALSE(free);
    thread.unlock();
    EXPECT_TRUE(thread.tryLock());
    EXPECT_FALSE(thread.tryLock()); // not recursive
    thread.unlock();

    // Taken while the thread runs and released after it ended: the mutex is free again.
    thread.start();
    ASSERT_TRUE(waitFor([&] { return thread.isRunning(); }));
    thread.lock();
    thread.stop();
    thread.unlock();
    std::thread again([&] {
        free = thread.tryLock();
        if (free)
            thread.unlock();
    });
    again.join();
    EXPECT_TRUE(free);
}

TEST(ThreadTest, Sleeps)
{
    auto begin = steady_clock::now();
    qel::Thread::sleep(30);
    EXPECT_GE(msBetween(begin, steady_clock::now()), 30);
    begin = steady_clock::now();
    qel::Thread::usleep(15000);
    EXPECT_GE(duration_cast<microseconds>(steady_clock::now() - begin).count(), 15000);
    qel::Thread::yield();
}

// A body that sleeps once for a long time unless stopped; wake() is open to the test.
class SleepingThread : public qel::Thread
{
public:
    ~SleepingThread() override { stop(); }
    void run(qel::Thread *) override
    {
        sleeping = true;
        stopped = sleepUnlessStopped(10000);
        sleeping = false;
    }
    void poke() { wake(); }
    std::atomic<bool> sleeping { false };
    std::atomic<bool> stopped { false };
};

TEST(ThreadTest, SleepEndsOnlyForAStop)
{
    // No thread to stop: the whole time passes.
    ShortThread idle;
    auto begin = steady_clock::now();
    EXPECT_FALSE(idle.sleepUnlessStopped(30));
    EXPECT_GE(msBetween(begin, steady_clock::now()), 30);

    SleepingThread thread;
    thread.start();
    ASSERT_TRUE(waitFor([&] { return thread.sleeping.load(); }));
    thread.poke();
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(thread.sleeping);
    begin = steady_clock::now();
    thread.stop();
    EXPECT_LT(msBetween(begin, steady_clock::now()), 5000);
    EXPECT_TRUE(thread.stopped);
}

TEST(TimerTest, PeriodCountsFromTheEndOfTheTick)
{
    RecordingTimer timer;
    timer.workMs = 50;
    const auto begin = steady_clock::now();
    timer.start(100);
    EXPECT_EQ(timer.getInterval(), 100);
    ASSERT_TRUE(waitFor([&] { return timer.count() >= 4; }));
    timer.stop();
    const auto ticks = timer.snapshot();
    const long first = msBetween(begin, ticks[0]);
    EXPECT_GE(first, 95);
    EXPECT_LT(first, 250);
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        const long period = msBetween(ticks[i - 1], ticks[i]);
        EXPECT_GE(period, 145) << i;
        EXPECT_LT(period, 300) << i;
    }
}

TEST(TimerTest, ThrowingTickKeepsTicking)
{
    RecordingTimer timer;
    timer.throws = true;
    timer.start(50);
    ASSERT_TRUE(waitFor([&] { return timer.count() >= 3; }));
    timer.stop();
    const auto ticks = timer.snapshot();
    for (std::size_t i = 1; i < ticks.size(); ++i)
        EXPECT_GE(msBetween(ticks[i - 1], ticks[i]), 45) << i;
}

TEST(TimerTest, NewIntervalIsSeenAtOnce)
{
    {
        // Longer: the next tick comes one new interval after the end of the last one.
        RecordingTimer timer;
        timer.start(100);
        ASSERT_TRUE(waitFor([&] { return timer.count() >= 1; }));
        timer.setInterval(1000);
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_EQ(timer.count(), 1u);
        ASSERT_TRUE(waitFor([&] { return timer.count() >= 2; }));
        const auto ticks = timer.snapshot();
        EXPECT_GE(msBetween(ticks[0], ticks[1]), 995);
        EXPECT_LT(msBetween(ticks[0], ticks[1]), 1300);
    }
    {
        // Shorter: the loop does not sleep out the old interval.
        RecordingTimer timer;
        const auto begin = steady_clock::now();
        timer.start(60000);
        std::this_thread::sleep_for(milliseconds(50));
        timer.setInterval(100);
        ASSERT_TRUE(waitFor([&] { return timer.count() >= 1; }));
        const long first = msBetween(begin, timer.snapshot()[0]);
        EXPECT_GE(first, 95);
        EXPECT_LT(first, 400);
    }
}

TEST(TimerTest, TickAcrossTheWrapOfTheTickCount)
{
    // The tick count passes 2^32 80 ms after the start.
    const std::uint32_t now = qel::System::tickCount();
    qel::System::setTickCountOffset(static_cast<std::uint32_t>(0u - 80u) - now);
    const std::uint32_t shifted = qel::System::tickCount();
    EXPECT_GT(shifted, 0xFFFFFF00u);

    RecordingTimer timer;
    const auto begin = steady_clock::now();
    timer.start(200);
    std::this_thread::sleep_for(milliseconds(700));
    timer.stop();
    qel::System::setTickCountOffset(0);

    const auto ticks = timer.snapshot();
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_LE(ticks.size(), 4u);
    EXPECT_GE(msBetween(begin, ticks[0]), 195);
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        EXPECT_GE(msBetween(ticks[i - 1], ticks[i]), 195) << i;
        EXPECT_LT(msBetween(ticks[i - 1], ticks[i]), 400) << i;
    }
}

TEST(TimerTest, StopWakesTheWaitingLoop)
{
    RecordingTimer timer;
    timer.stop(); // never started: returns at once
    EXPECT_FALSE(timer.isRunning());

    timer.start(60000);
    ASSERT_TRUE(waitFor([&] { return timer.isRunning(); }));
    const auto begin = steady_clock::now();
    timer.stop();
    EXPECT_LT(msBetween(begin, steady_clock::now()), 100);
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(timer.count(), 0u);
}

TEST(TimerTest, StopWaitsForTheRunningTick)
{
    RecordingTimer timer;
    timer.workMs = 200;
    timer.start(10);
    ASSERT_TRUE(waitFor([&] { return timer.count() >= 1; }));
    const auto begin = steady_clock::now();
    timer.stop();
    EXPECT_GE(msBetween(begin, steady_clock::now()), 100);
    EXPECT_EQ(timer.count(), 1u);
}

TEST(TimerTest, RestartsAfterStop)
{
    RecordingTimer timer;
    timer.start(20);
    ASSERT_TRUE(waitFor([&] { return timer.count() >= 1; }));
    timer.stop();
    const std::size_t before = timer.count();
    timer.start();
    ASSERT_TRUE(waitFor([&] { return timer.count() > before; }));
}

TEST(TimerTest, OneShotTicksOnce)
{
    OnceTimer timer;
    timer.start(30);
    ASSERT_TRUE(waitFor([&] { return timer.ticks == 1 && !timer.isRunning(); }));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(timer.ticks, 1);
    timer.stop();
    timer.start(30);
    ASSERT_TRUE(waitFor([&] { return timer.ticks == 2; }));
}

TEST(TimerTest, IdleTimersDoNotWakeUp)
{
    // A waiting timer must sleep, not poll: polling every millisecond would show hundreds of
    // wake-ups here.
    RecordingTimer a, b, c;
    a.start(10000);
    b.start(10000);
    c.start(10000);
    ASSERT_TRUE(waitFor([&] { return a.isRunning() && b.isRunning() && c.isRunning(); }));
    std::this_thread::sleep_for(milliseconds(50));
    const long before = contextSwitches();
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_LT(contextSwitches() - before, 20);
}

} // namespace

// The base destructor cannot stop a body that may be running the destroyed subclass's code:
// the mistake shows at once instead of as a rare crash.
TEST(ThreadDeathTest, BaseDestructorRefusesARunningBody)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string thread = "qel::Thread destroyed while its body still runs";
    EXPECT_DEATH(
        {
            ForgetfulThread forgetful;
            forgetful.start();
        },
        thread);
    EXPECT_DEATH(
        {
            ForgetfulThread forgetful;
            forgetful.start();
            forgetful.detach();
        },
        thread);
    EXPECT_DEATH(
        {
            ForgetfulTimer forgetful;
            forgetful.start(10000);
        },
        "qel::Timer destroyed while it runs");
    // Stopped, or ended by itself, the same objects go quietly.
    {
        ForgetfulThread stopped;
        stopped.start();
        stopped.stop();
        ForgetfulTimer timer;
        timer.start(10000);
        timer.stop();
        ShortThread ended;
        ended.start();
        ended.detach();
        ASSERT_TRUE(waitFor([&] { return ended.runs == 1 && !ended.isRunning(); }));
    }
}

TEST(TimerTest, ShortIntervalsHaveAFloor)
{
    // Intervals come from settings files; 0 there must not mean a thousand ticks a second.
    for (const int interval : { 0, -5, 3 }) {
        RecordingTimer timer;
        timer.start(interval);
        std::this_thread::sleep_for(milliseconds(300));
        timer.stop();
        const auto ticks = timer.snapshot();
        EXPECT_LE(ticks.size(), 300u / qel::Timer::MinimumInterval + 2) << interval;
        EXPECT_GE(ticks.size(), 2u) << interval;
        for (std::size_t i = 1; i < ticks.size(); ++i)
            EXPECT_GE(msBetween(ticks[i - 1], ticks[i]), qel::Timer::MinimumInterval - 1)
                << interval << " tick " << i;
    }
}
