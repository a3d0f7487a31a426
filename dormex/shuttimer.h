#pragma once

#include "qel/timer.h"

namespace kestravon {

class ShutService;

// The shutdown service's tick.
class ShutTimer : public qel::Timer
{
public:
    // owner is not owned and outlives the timer.
    explicit ShutTimer(ShutService *owner);
    ~ShutTimer() override;

    void onTimeout(qel::Timer *timer) override;

private:
    ShutService *m_owner;
};

} // namespace kestravon
