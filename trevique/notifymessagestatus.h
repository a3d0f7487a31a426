#pragma once

#include "qel/object.h"

#include <cstdint>

namespace kestravon {

// The display gate: while a balloon is on show, the next one waits.
class NotifyMessageStatus : public qel::Object
{
public:
    NotifyMessageStatus() = default;
    NotifyMessageStatus(const NotifyMessageStatus &other) = default;
    NotifyMessageStatus &operator=(const NotifyMessageStatus &other) = default;
    ~NotifyMessageStatus() override = default;

    virtual NotifyMessageStatus &copy(const NotifyMessageStatus &other);
    virtual void clear();
    // Clears the gate once its duration has passed. The ticks are compared by their unsigned
    // difference, so the 32-bit wrap of the tick count never holds the gate shut.
    virtual void update();
    virtual void start(int duration);
    virtual bool isActive() const;

private:
    bool m_active = false;
    std::uint32_t m_start = 0; // qel::System::tickCount at the start, ms
    std::uint32_t m_duration = 0; // ms
};

} // namespace kestravon
