#include "pollticker.h"

#include "bindings/libclient.h"

#include "qel/exception.h"
#include "qel/system.h"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace kestravon {

PollTicker::PollTicker(std::function<void()> tick, const char *name)
    : m_tick(std::move(tick))
    , m_name(name)
{ }

PollTicker::~PollTicker()
{
    stop();
}

void PollTicker::start(int tickMs, bool followsPolls)
{
    stop();
    m_timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (m_timer < 0)
        throw qel::SystemException("Error creating the tick's timer: "
                                       + qel::System::lastErrorText(),
                                   qel::ErrorCode::System);
    m_tickMs = tickMs;
    m_follows = followsPolls;
    m_running = true;
    arm(followsPolls ? 2LL * tickMs : tickMs);
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &e) {
        m_running = false;
        ::close(m_timer);
        m_timer = -1;
        throw qel::SystemException(std::string("Error creating thread: ") + e.what(),
                                   qel::ErrorCode::System);
    }
}

void PollTicker::start(LibClient &client, int tickMs)
{
    start(tickMs, true);
    try {
        client.setPollListener(&PollTicker::pollEnded, this);
    } catch (const qel::Exception &) {
        // A client library that does not tell its polls: the ticker keeps time itself.
        start(tickMs, false);
    }
}

void PollTicker::stop(LibClient &client)
{
    if (m_follows) {
        try {
            client.setPollListener(nullptr, nullptr);
        } catch (const qel::Exception &) {
            // A library that no longer takes the call has no poll left to tell.
        }
    }
    stop();
}

void PollTicker::stop()
{
    {
        std::lock_guard<std::mutex> guard(m_ticking);
        m_running = false;
    }
    if (m_thread.joinable()) {
        arm(0); // the thread sees the stop at once
        m_thread.join();
    }
    if (m_timer >= 0) {
        ::close(m_timer);
        m_timer = -1;
    }
}

void PollTicker::polled()
{
    if (m_follows)
        tickAndArm(2 * m_tickMs);
}

void PollTicker::pollEnded(void *ticker)
{
    // On the poll thread, across the client library's boundary: nothing may be thrown there.
    try {
        static_cast<PollTicker *>(ticker)->polled();
    } catch (...) { }
}

void PollTicker::run()
{
    pthread_setname_np(pthread_self(), m_name);
    for (;;) {
        std::uint64_t expirations = 0;
        const ssize_t got = ::read(m_timer, &expirations, sizeof expirations);
        if (got < 0 && errno != EINTR)
            return;
        std::lock_guard<std::mutex> guard(m_ticking);
        if (!m_running)
            return;
        // A poll's tick that came while this thread waited for the lock set the timer again:
        // that tick was this one.
        itimerspec left {};
        if (got != sizeof expirations
            || (::timerfd_gettime(m_timer, &left) == 0
                && (left.it_value.tv_sec != 0 || left.it_value.tv_nsec != 0)))
            continue;
        try {
            m_tick();
        } catch (...) { }
        // Polls that are late are not waited for again: a tick every tick until they come.
        arm(m_tickMs);
    }
}

void PollTicker::tickAndArm(int ms)
{
    std::lock_guard<std::mutex> guard(m_ticking);
    if (!m_running)
        return;
    try {
        m_tick();
    } catch (...) { }
    arm(ms);
}

void PollTicker::arm(long long ms)
{
    itimerspec due {};
    // Zero would disarm the timer: the earliest is a nanosecond from now.
    const long long ns = ms > 0 ? ms * 1000000LL : 1;
    due.it_value.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    due.it_value.tv_nsec = static_cast<long>(ns % 1000000000LL);
    ::timerfd_settime(m_timer, 0, &due, nullptr);
}

} // namespace kestravon
