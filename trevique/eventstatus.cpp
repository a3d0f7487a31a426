/*
 * Copies a watch's flag together with its tick count, and resets both to idle.
 */
#include "eventstatus.h"

namespace kestravon {

EventStatus &EventStatus::copy(const EventStatus &other)
{
    watching = other.watching;
    ticks = other.ticks;
    return *this;
}

void EventStatus::clear()
{
    watching = false;
    ticks = 0;
}

} // namespace kestravon
