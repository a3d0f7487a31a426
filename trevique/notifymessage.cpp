/*
 * Holds the strings of one notice and derives its text and kind from which of the two text parts
 * are non-empty, so neither can disagree with the strings.
 */
#include "notifymessage.h"

namespace kestravon {

NotifyMessage::NotifyMessage(const std::string &id, const std::string &title,
                             const std::string &events, const std::string &shutdown)
    : m_id(id)
    , m_title(title)
    , m_events(events)
    , m_shutdown(shutdown)
{ }

std::string NotifyMessage::toString() const
{
    return "id=" + m_id + ",title=" + m_title + ",text=" + text();
}

NotifyMessage &NotifyMessage::copy(const NotifyMessage &other)
{
    return *this = other;
}

std::string NotifyMessage::getTitle() const
{
    return m_title;
}

std::string NotifyMessage::getEvents() const
{
    return m_events;
}

std::string NotifyMessage::getShutdown() const
{
    return m_shutdown;
}

std::string NotifyMessage::text() const
{
    if (hasEvents() && hasShutdown())
        return m_events + "\n" + m_shutdown;
    // With neither part present this returns the empty shutdown text.
    return hasEvents() ? m_events : m_shutdown;
}

bool NotifyMessage::hasEvents() const
{
    return !m_events.empty();
}

bool NotifyMessage::hasShutdown() const
{
    return !m_shutdown.empty();
}

std::string NotifyMessage::getId() const
{
    return m_id;
}

NotifyMessage::Kind NotifyMessage::kind() const
{
    // The enum values work as bits: events 1 and shutdown 2 combine to 3, EventsAndShutdown. The
    // result of the or is an int, hence the cast.
    return Kind((hasEvents() ? Events : Empty) | (hasShutdown() ? Shutdown : Empty));
}

} // namespace kestravon
