#include "thread.h"

#include "exception.h"
#include "system.h"

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace qel {

Thread::Thread()
{
    // Error-checking: a stray unlock or a second lock by the holder fails instead of being
    // undefined behaviour.
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

Thread::~Thread()
{
    if (m_inRun > 0)
        fatal("qel::Thread destroyed while its body still runs: a subclass must stop the thread "
              "in its own destructor");
    join();
    // A detached body past run() only clears its flags; it must not do so in freed memory.
    while (m_alive > 0)
        sched_yield();
    pthread_mutex_destroy(&m_mutex);
}

void Thread::fatal(const char *text)
{
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    std::abort();
}

void *Thread::body(void *self)
{
    auto *thread = static_cast<Thread *>(self);
    thread->m_runningId = static_cast<std::uint64_t>(pthread_self());
    thread->m_running = true;
    try {
        thread->run(thread);
    } catch (...) {
        // A body that throws ends like one that returned.
    }
    --thread->m_inRun;
    thread->m_runningId = 0;
    thread->m_running = false;
    // The count goes last: once it is zero, an owner may destroy the object.
    --thread->m_alive;
    return nullptr;
}

void Thread::start()
{
    // A record left from an earlier start is joined (or, from the thread itself or when
    // detached, let go) so that no thread is lost and no stop request is cleared under it.
    join();
    std::lock_guard<std::mutex> guard(m_recordMutex);
    if (m_recorded && !m_detached && pthread_equal(m_handle, pthread_self()))
        pthread_detach(m_handle);
    m_recorded = false;
    m_detached = false;

    {
        std::lock_guard<std::mutex> waitGuard(m_waitMutex);
        m_stopRequested = false;
        m_wakePending = false;
    }
    pthread_t handle;
    ++m_alive;
    ++m_inRun;
    if (pthread_create(&handle, nullptr, &Thread::body, this) != 0) {
        --m_inRun;
        --m_alive;
        throw SystemException("Error creating thread", ErrorCode::System);
    }
    m_handle = handle;
    m_recorded = true;
}

void Thread::stop()
{
    join();
}

void Thread::requestStop()
{
    if (!m_recorded)
        return;
    {
        std::lock_guard<std::mutex> guard(m_waitMutex);
        m_stopRequested = true;
    }
    m_waitCondition.notify_all();
}

void Thread::join()
{
    if (!m_recorded)
        return;
    // From the thread itself a wait can never end: only ask the body to stop.
    if (isOwnThread()) {
        requestStop();
        return;
    }
    std::lock_guard<std::mutex> guard(m_recordMutex);
    if (!m_recorded)
        return;
    requestStop();
    if (m_detached)
        return;
    if (pthread_join(m_handle, nullptr) != 0)
        return;
    m_recorded = false;
}

void Thread::detach()
{
    std::lock_guard<std::mutex> guard(m_recordMutex);
    if (!m_recorded || m_detached)
        return;
    pthread_detach(m_handle);
    m_detached = true;
}

bool Thread::tryLock()
{
    return pthread_mutex_trylock(&m_mutex) == 0;
}

void Thread::lock()
{
    pthread_mutex_lock(&m_mutex);
}

void Thread::unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

bool Thread::isRunning() const
{
    return m_running;
}

bool Thread::isStopRequested() const
{
    return m_stopRequested;
}

std::uint64_t Thread::getId() const
{
    return m_runningId;
}

std::uint64_t Thread::getNativeHandle() const
{
    return m_runningId;
}

void Thread::sleep(int milliseconds)
{
    System::sleep(milliseconds);
}

void Thread::usleep(std::int64_t microseconds)
{
    System::usleep(microseconds > 0 ? static_cast<std::uint64_t>(microseconds) : 0);
}

void Thread::yield()
{
    sched_yield();
}

bool Thread::waitForStop(int milliseconds)
{
    std::unique_lock<std::mutex> guard(m_waitMutex);
    m_waitCondition.wait_for(guard, std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0),
                             [this] { return m_stopRequested || m_wakePending; });
    m_wakePending = false;
    return m_stopRequested;
}

bool Thread::sleepUnlessStopped(int milliseconds)
{
    std::unique_lock<std::mutex> guard(m_waitMutex);
    m_waitCondition.wait_for(guard, std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0),
                             [this] { return bool(m_stopRequested); });
    return m_stopRequested;
}

bool Thread::isOwnThread() const
{
    return m_runningId == static_cast<std::uint64_t>(pthread_self());
}

void Thread::wake()
{
    {
        std::lock_guard<std::mutex> guard(m_waitMutex);
        m_wakePending = true;
    }
    m_waitCondition.notify_all();
}

} // namespace qel
