#pragma once

#include "qel/object.h"

#include <string>

namespace kestravon {

// One tray notice: what happened to one unit in one tick. The events are lines joined by "\n";
// the shutdown text is the countdown's, each of its forms ending with "\r\n".
class NotifyMessage : public qel::Object
{
public:
    // The kinds of notice: a newer one of a unit replaces a queued one of the same kind.
    enum Kind { Empty = 0, Events = 1, Shutdown = 2, EventsAndShutdown = 3 };

    NotifyMessage() = default;
    // id: the unit's device id, or "" for a notice about the network service.
    NotifyMessage(const std::string &id, const std::string &title, const std::string &events,
                  const std::string &shutdown);
    NotifyMessage(const NotifyMessage &other) = default;
    NotifyMessage &operator=(const NotifyMessage &other) = default;
    ~NotifyMessage() override = default;

    std::string toString() const override;

    virtual NotifyMessage &copy(const NotifyMessage &other);
    virtual std::string getTitle() const;
    virtual std::string getEvents() const;
    virtual std::string getShutdown() const;
    // The events, then "\n" and the shutdown text when there are both.
    virtual std::string text() const;
    virtual bool hasEvents() const;
    virtual bool hasShutdown() const;
    virtual std::string getId() const;
    virtual Kind kind() const;

private:
    std::string m_id;
    std::string m_title;
    std::string m_events;
    std::string m_shutdown;
};

} // namespace kestravon
