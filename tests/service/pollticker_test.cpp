// The tick of the programs on the client library: after each poll on the poll's thread, its own
// thread asleep meanwhile; on its own thread when the polls stop coming or are not told; one
// tick at a time, and none once stopped.

#include "service/pollticker.h"

#include "tests/support/waitfor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using kestravon::PollTicker;
using testsupport::waitFor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char ThreadName[] = "ticker test";

// The ticks: when each ran, and whether on the ticker's own thread.
class Ticks
{
public:
    void tick()
    {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        const int now = ++m_inside;
        int most = m_most;
        while (now > most && !m_most.compare_exchange_weak(most, now)) { }
        if (lasts.count() > 0)
            std::this_thread::sleep_for(lasts);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_at.push_back(Clock::now());
            m_own.push_back(std::string(name) == ThreadName);
        }
        --m_inside;
    }

    int count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_at.size());
    }
    int ownCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int own = 0;
        for (bool o : m_own)
            own += o ? 1 : 0;
        return own;
    }
    // When the ticks on the own thread ran.
    std::vector<Clock::time_point> ownTimes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Clock::time_point> times;
        for (size_t i = 0; i < m_at.size(); ++i) {
            if (m_own[i])
                times.push_back(m_at[i]);
        }
        return times;
    }
    int most() const { return m_most; }
    int inside() const { return m_inside; }

    std::chrono::milliseconds lasts { 0 };

private:
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_at;
    std::vector<bool> m_own;
    std::atomic<int> m_inside { 0 };
    std::atomic<int> m_most { 0 };
};

// The ticker's own thread's folder under /proc/self/task; empty when there is none.
std::string ownTask()
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return {};
    std::string found;
    while (dirent *entry = readdir(tasks)) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == ThreadName)
            found = task;
    }
    closedir(tasks);
    return found;
}

// Whether the ticker's own thread waits (its state in stat, after the name in parentheses).
bool ownAsleep()
{
    const std::string task = ownTask();
    std::ifstream stat(task + "/stat");
    std::string line;
    if (task.empty() || !std::getline(stat, line) || line.rfind(')') == std::string::npos)
        return false;
    return line.compare(line.rfind(')'), 3, ") S") == 0;
}

// How often the scheduler has run the ticker's own thread (schedstat's third field); -1 when
// there is no such thread.
long long ownRuns()
{
    const std::string task = ownTask();
    std::ifstream stat(task + "/schedstat");
    long long ran = 0, waited = 0, runs = -1;
    if (!task.empty())
        stat >> ran >> waited >> runs;
    return runs;
}

} // namespace

TEST(PollTicker, NotFollowingThePollsItsOwnThreadTicksEveryTick)
{
    Ticks ticks;
    PollTicker ticker([&] { ticks.tick(); }, ThreadName);
    const auto start = Clock::now();
    ticker.start(50, false);
    EXPECT_TRUE(ticker.isRunning());
    EXPECT_FALSE(ticker.followsPolls());
    ASSERT_TRUE(waitFor([&] { return ticks.count() >= 4; }));
    ticker.stop();
    // A poll told to a ticker that keeps its own time changes nothing.
    ticker.polled();
    EXPECT_EQ(ticks.ownCount(), ticks.count());
    const std::vector<Clock::time_point> times = ticks.ownTimes();
    EXPECT_GE(times.front() - start, std::chrono::milliseconds(50));
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(50)) << i;
}

TEST(PollTicker, FollowingThePollsItTicksOnThePollsThreadWhileItsOwnSleeps)
{
    Ticks ticks;
    PollTicker ticker([&] { ticks.tick(); }, ThreadName);
    // A fallback far beyond the polls, however slow the machine.
    ticker.start(60000, true);
    EXPECT_TRUE(ticker.followsPolls());
    ASSERT_TRUE(waitFor(ownAsleep));
    const long long runsBefore = ownRuns();
    // Polls far more often than the ticker's fallback would come.
    std::thread poller([&] {
        for (int poll = 0; poll < 20; ++poll) {
            ticker.polled();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    poller.join();
    EXPECT_EQ(ticks.count(), 20);
    EXPECT_EQ(ticks.ownCount(), 0);
    // Each poll's tick put the fallback off without waking the thread that waits for it.
    EXPECT_EQ(ownRuns(), runsBefore);
    ticker.stop();
}

TEST(PollTicker, WhenThePollsStopItsOwnThreadTicksAfterTwoTicksThenEveryTick)
{
    Ticks ticks;
    PollTicker ticker([&] { ticks.tick(); }, ThreadName);
    ticker.start(100, true);
    // Taken before the poll: its tick sets the fallback after this.
    const auto polled = Clock::now();
    ticker.polled();
    ASSERT_TRUE(waitFor([&] { return ticks.ownCount() >= 3; }));
    const std::vector<Clock::time_point> times = ticks.ownTimes();
    EXPECT_GE(times[0] - polled, std::chrono::milliseconds(200));
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(100)) << i;
    // A poll again: its tick, on its thread, and the fallback two ticks away again.
    const int before = ticks.count();
    ticker.polled();
    EXPECT_GE(ticks.count(), before + 1);
    ticker.stop();
}

TEST(PollTicker, OneTickAtATimeAndNoneOnceStopped)
{
    Ticks ticks;
    ticks.lasts = std::chrono::milliseconds(5);
    PollTicker ticker([&] { ticks.tick(); }, ThreadName);
    // The fallback ticks all along: the polls' ticks and its own meet.
    ticker.start(10, true);
    std::atomic<bool> polling { true };
    std::thread poller([&] {
        // Polls close together, and gaps in which the own thread takes over.
        for (int poll = 0; polling; ++poll) {
            ticker.polled();
            std::this_thread::sleep_for(std::chrono::milliseconds(poll % 4 == 3 ? 35 : 1));
        }
    });
    ASSERT_TRUE(waitFor([&] { return ticks.ownCount() >= 10 && ticks.count() >= 50; }));
    ticker.stop();
    // Once stop has returned, no tick runs or starts, whoever asks.
    EXPECT_EQ(ticks.inside(), 0);
    const int stopped = ticks.count();
    ticker.polled();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    polling = false;
    poller.join();
    EXPECT_EQ(ticks.count(), stopped);
    EXPECT_EQ(ticks.most(), 1);
    EXPECT_FALSE(ticker.isRunning());

    // And it starts again.
    ticker.start(10, false);
    ASSERT_TRUE(waitFor([&] { return ticks.count() > stopped; }));
}

TEST(PollTicker, TheListenersFormLetsNoFailureOut)
{
    int ticks = 0;
    PollTicker ticker(
        [&] {
            ++ticks;
            throw std::runtime_error("a tick that fails");
        },
        ThreadName);
    ticker.start(60000, true);
    PollTicker::pollEnded(&ticker);
    PollTicker::pollEnded(&ticker);
    EXPECT_EQ(ticks, 2);
}
