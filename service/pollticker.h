#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace kestravon {

class LibClient;

// The tick of a program on the client library. Following the library's polls, it runs on the
// poll's thread as each poll ends (polled, the library's poll listener), so that the program
// reads what the poll brought at once and wakes no thread of its own; its own thread ticks only
// when no poll has ended for two ticks' time (a network service that takes the requests and
// never answers holds a poll up to their time-outs), and then every tick until the polls come
// again. Not following, its own thread ticks every tick, the first one tick after the start.
// One tick at a time; a tick that fails is the next one's to make good.
//
// The own thread sleeps on a kernel timer that each tick sets again, so a poll that pushes the
// fallback on never wakes it.
class PollTicker
{
public:
    // name: the own thread's, for whoever looks at the process's threads.
    PollTicker(std::function<void()> tick, const char *name = "service tick");
    ~PollTicker();
    PollTicker(const PollTicker &) = delete;
    PollTicker &operator=(const PollTicker &) = delete;

    // Throws qel::SystemException (-305) when the thread or its timer cannot be had; a running
    // ticker stops first.
    void start(int tickMs, bool followsPolls);
    // The ticks of a program on the connected client library: following its polls (this the
    // library's poll listener) when it tells them, else every tickMs.
    void start(LibClient &client, int tickMs);
    // Once it returns no tick runs, and none starts until the next start; a tick in progress,
    // on whichever thread, has ended. Not to be called from a tick.
    void stop();
    // The listener taken back from the client library, then stop.
    void stop(LibClient &client);
    bool isRunning() const { return m_running; }
    bool followsPolls() const { return m_follows; }

    // A poll ended: the tick on the caller's thread (after the one in progress, if any).
    // Nothing when the ticker does not run or does not follow the polls.
    void polled();
    // The poll listener's form of polled: context is the ticker. Lets nothing out.
    static void pollEnded(void *ticker);

private:
    void run();
    // The tick, under m_ticking, and the timer set for the next one after ms.
    void tickAndArm(int ms);
    void arm(long long ms);

    const std::function<void()> m_tick;
    const char *const m_name;
    int m_tickMs = 0;
    std::atomic<bool> m_follows { false };
    std::atomic<bool> m_running { false };
    std::mutex m_ticking; // held for a whole tick; m_running changes under it
    int m_timer = -1; // the own thread's timer (timerfd)
    std::thread m_thread;
};

} // namespace kestravon
