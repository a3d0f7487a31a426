#pragma once

#include "qel/timer.h"

namespace kestravon {

class KesService;

// The network service's 3000 ms tick.
class KesTimer : public qel::Timer
{
public:
    // owner is not owned and outlives the timer.
    explicit KesTimer(KesService *owner);
    ~KesTimer() override;

    void onTimeout(qel::Timer *timer) override;

private:
    KesService *m_owner;
};

} // namespace kestravon
