#pragma once

#include "qel/timer.h"

namespace kestravon {

class CloudService;

// The publishing service's tick.
class CloudTimer : public qel::Timer
{
public:
    explicit CloudTimer(CloudService *owner);
    ~CloudTimer() override;

    void onTimeout(qel::Timer *timer) override;

private:
    CloudService *m_owner;
};

} // namespace kestravon
