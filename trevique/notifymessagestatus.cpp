/*
 * Times one balloon against the tick count. isActive does not look at the clock, so update must be
 * called for the gate to open.
 */
#include "notifymessagestatus.h"

#include "qel/system.h"

namespace kestravon {

NotifyMessageStatus &NotifyMessageStatus::copy(const NotifyMessageStatus &other)
{
    return *this = other;
}

void NotifyMessageStatus::clear()
{
    m_active = false;
    m_start = 0;
    m_duration = 0;
}

void NotifyMessageStatus::update()
{
    if (m_active && qel::System::tickCount() - m_start >= m_duration)
        clear();
}

void NotifyMessageStatus::start(int duration)
{
    // A negative duration becomes zero instead of wrapping to a huge one.
    m_duration = duration > 0 ? std::uint32_t(duration) : 0;
    m_start = qel::System::tickCount();
    m_active = true;
}

bool NotifyMessageStatus::isActive() const
{
    return m_active;
}

} // namespace kestravon
