#pragma once

#include "qel/timer.h"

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

    void onTimeout(qel::Timer *) override { m_owner->onTimer(); }

private:
    Owner *m_owner;
};

} // namespace kestravon
