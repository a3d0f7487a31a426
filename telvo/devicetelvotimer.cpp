#include "devicetelvotimer.h"

#include "devicetelvo.h"

#include "qel/system.h"

#include <exception>
#include <pthread.h>

namespace kestravon {

DeviceTelvoTimer::DeviceTelvoTimer(DeviceTelvo *owner)
    : m_owner(owner)
{ }

DeviceTelvoTimer::~DeviceTelvoTimer()
{
    stop();
}

void DeviceTelvoTimer::onTimeout(qel::Timer *)
{
    // Named for whoever looks at the process's threads (/proc/<pid>/task/*/comm).
    static thread_local const bool named = pthread_setname_np(pthread_self(), "agent tick") == 0;
    (void)named;
    std::function<void()> job;
    std::promise<void> *done = nullptr;
    bool pass = false;
    bool tickDue = true;
    {
        std::lock_guard<std::mutex> guard(m_jobMutex);
        job.swap(m_job);
        done = m_done;
        m_done = nullptr;
        pass = m_passDue;
        m_passDue = false;
        tickDue = qel::System::tickCount() - m_tickEnded + qel::Timer::MinimumInterval
            >= static_cast<std::uint32_t>(m_period.load());
    }
    qel::Thread &engineLock = getThread();
    if (!job) {
        // Both take the engine lock themselves, and not while they write. A tick that is due
        // writes what a pass would.
        if (pass && !tickDue) {
            m_owner->writePass();
        } else {
            const std::uint64_t begun = qel::System::tickCountUs();
            m_owner->tick();
            m_lastTickUs = qel::System::tickCountUs() - begun;
            {
                std::lock_guard<std::mutex> guard(m_listenerMutex);
                if (m_listener)
                    m_listener(m_listenerContext);
            }
            std::lock_guard<std::mutex> guard(m_jobMutex);
            m_tickEnded = qel::System::tickCount();
        }
        reschedule();
        return;
    }
    std::exception_ptr failure;
    engineLock.lock();
    try {
        job();
    } catch (...) {
        failure = std::current_exception();
    }
    engineLock.unlock();
    {
        std::lock_guard<std::mutex> guard(m_jobMutex);
        m_tickEnded = qel::System::tickCount();
    }
    reschedule();
    // Last: the waiting caller may stop this timer at once.
    if (failure)
        done->set_exception(failure);
    else
        done->set_value();
}

void DeviceTelvoTimer::runOnThread(const std::function<void()> &work)
{
    std::promise<void> done;
    std::future<void> result = done.get_future();
    {
        std::lock_guard<std::mutex> guard(m_jobMutex);
        m_job = work;
        m_done = &done;
        // Due at once: the loop runs it as soon as a tick in progress has ended.
        if (isRunning())
            setInterval(0);
    }
    if (!isRunning())
        start(0);
    result.get();
}

void DeviceTelvoTimer::requestPass()
{
    std::lock_guard<std::mutex> guard(m_jobMutex);
    m_passDue = true;
    // A caller waits for it: not even the loop's shortest interval.
    if (isRunning())
        runSoon();
}

void DeviceTelvoTimer::reschedule()
{
    std::lock_guard<std::mutex> guard(m_jobMutex);
    if (m_job || m_passDue) {
        if (m_passDue)
            runSoon();
        setInterval(0);
        return;
    }
    // Called as a tick, a pass or a job ends: the loop counts the interval from now.
    const std::uint32_t since = qel::System::tickCount() - m_tickEnded;
    const auto period = static_cast<std::uint32_t>(m_period.load());
    setInterval(since >= period ? 0 : static_cast<int>(period - since));
}

void DeviceTelvoTimer::setPeriod(int ms)
{
    m_period = ms;
    std::lock_guard<std::mutex> guard(m_jobMutex);
    if (!m_job && !m_passDue && isRunning())
        setInterval(ms);
}

std::uint64_t DeviceTelvoTimer::lastTickUs() const
{
    return m_lastTickUs;
}

void DeviceTelvoTimer::setTickListener(void (*listener)(void *context), void *context)
{
    std::lock_guard<std::mutex> guard(m_listenerMutex);
    m_listener = listener;
    m_listenerContext = context;
}

} // namespace kestravon
