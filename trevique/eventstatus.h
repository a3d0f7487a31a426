#pragma once

#include "qel/object.h"

namespace kestravon {

// The tray's watch over one unit's lost communication: it starts when the unit's connected bit
// falls and counts the ticks until the loss is reported or the unit is back.
class EventStatus : public qel::Object
{
public:
    EventStatus() = default;
    EventStatus(const EventStatus &other) = default;
    EventStatus &operator=(const EventStatus &other) = default;
    ~EventStatus() override = default;

    virtual EventStatus &copy(const EventStatus &other);
    virtual void clear();

    bool watching = false;
    int ticks = 0; // ticks counted while watching, the tick of the loss included
};

} // namespace kestravon
