#pragma once

#include <mutex>

namespace testsupport {

// The listener a fake library was given last, with its context, called as the real library
// calls it: on the caller's thread, and a change waits for a call in progress. One per module
// that hands it out.
class FakeListener
{
public:
    using Listener = void (*)(void *context);

    void set(Listener listener, void *context)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listener = listener;
        m_context = context;
    }
    // Nothing when there is none.
    void call()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_listener)
            m_listener(m_context);
    }

private:
    std::mutex m_mutex;
    Listener m_listener = nullptr;
    void *m_context = nullptr;
};

} // namespace testsupport
