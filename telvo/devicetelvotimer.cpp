#include "devicetelvotimer.h"

#include "devicetelvo.h"

#include "qel/application.h"
#include "qel/system.h"

#include <exception>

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
    std::function<void()> job;
    std::promise<void> *done = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_jobMutex);
        job.swap(m_job);
        done = m_done;
        m_done = nullptr;
    }
    qel::Thread &engineLock = getThread();
    if (!job) {
        // The tick takes the engine lock itself, and not while it writes.
        const std::uint64_t begun = qel::System::tickCountUs();
        m_owner->tick();
        m_lastTickUs = qel::System::tickCountUs() - begun;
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
        if (!m_job)
            setInterval(m_period);
    }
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

void DeviceTelvoTimer::setPeriod(int ms)
{
    m_period = ms;
    std::lock_guard<std::mutex> guard(m_jobMutex);
    if (!m_job && isRunning())
        setInterval(ms);
}

std::uint64_t DeviceTelvoTimer::lastTickUs() const
{
    return m_lastTickUs;
}

} // namespace kestravon
