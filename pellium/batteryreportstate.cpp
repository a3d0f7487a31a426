/*
 * Copies and resets a unit's report state; copy construction and assignment both go through
 * copy(), so a new field has to be added there.
 */
#include "batteryreportstate.h"

namespace kestravon {

BatteryReportState::BatteryReportState() = default;

BatteryReportState::BatteryReportState(const BatteryReportState &other)
    : qel::Object()
{
    copy(other);
}

BatteryReportState &BatteryReportState::operator=(const BatteryReportState &other)
{
    return copy(other);
}

BatteryReportState::~BatteryReportState() = default;

BatteryReportState &BatteryReportState::copy(const BatteryReportState &other)
{
    id = other.id;
    onBattery = other.onBattery;
    lastCharge = other.lastCharge;
    lastReportTime = other.lastReportTime;
    return *this;
}

void BatteryReportState::clear()
{
    onBattery = false;
    // Above any real percentage, so it cannot pass for a charge already reported.
    lastCharge = 1000;
    lastReportTime = 0;
}

} // namespace kestravon
