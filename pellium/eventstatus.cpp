/*
 * Copies and resets a small status record, with copy() as the one place that lists what is carried
 * over.
 */
#include "eventstatus.h"

namespace kestravon {

EventStatus::EventStatus() = default;

EventStatus::EventStatus(const EventStatus &other)
    : qel::Object()
{
    copy(other);
}

EventStatus &EventStatus::operator=(const EventStatus &other)
{
    return copy(other);
}

EventStatus::~EventStatus() = default;

EventStatus &EventStatus::copy(const EventStatus &other)
{
    id = other.id;
    onBattery = other.onBattery;
    lastCharge = other.lastCharge;
    lastReportTime = other.lastReportTime;
    return *this;
}

// Leaves id as it is: only the three progress values go back to their start.
void EventStatus::clear()
{
    onBattery = false;
    lastCharge = 1000;
    lastReportTime = 0;
}

} // namespace kestravon
