#pragma once

#include <functional>

namespace kestravon {

// Tells whether the computer has slept since the watch was armed: CLOCK_BOOTTIME goes on while
// it sleeps and CLOCK_MONOTONIC does not, so the distance between them grows by the sleep.
// Asking the system to hibernate only queues the job; this shows that it happened.
class ResumeWatch
{
public:
    // How far CLOCK_BOOTTIME is ahead of CLOCK_MONOTONIC, in ms.
    using Offset = std::function<long long()>;

    void arm();
    bool hasSlept() const;

    // For tests: where the distance comes from; empty gives the clocks again.
    static void setOffsetSource(Offset source);

private:
    static long long offset();

    long long m_armed = 0;
};

} // namespace kestravon
