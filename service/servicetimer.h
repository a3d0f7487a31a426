#pragma once

#include "qel/timer.h"

#include <pthread.h>

namespace kestravon {

// A service's tick: each timeout calls the owner's onTimer. The owner is not owned and
// outlives the timer.
template<class Owner> class ServiceTimer : public qel::Timer
{
public:
    explicit ServiceTimer(Owner *owner)
        : m_owner(owner)
    { }
    ~ServiceTimer() override
    {
        stop(); // no tick may run into a half-destroyed owner
    }

    void onTimeout(qel::Timer *) override
    {
        // Named for whoever looks at the process's threads (/proc/<pid>/task/*/comm).
        static thread_local const bool named
            = pthread_setname_np(pthread_self(), "service tick") == 0;
        (void)named;
        m_owner->onTimer();
    }

private:
    Owner *m_owner;
};

} // namespace kestravon
