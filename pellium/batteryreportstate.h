#pragma once

#include "qel/object.h"

#include <cstdint>
#include <string>

namespace kestravon {

// Where a unit's battery reports stand: whether they are due and what the last one said. A
// reset makes the first report of the next battery period due at once.
class BatteryReportState : public qel::Object
{
public:
    BatteryReportState();
    BatteryReportState(const BatteryReportState &other);
    BatteryReportState &operator=(const BatteryReportState &other);
    ~BatteryReportState() override;

    virtual BatteryReportState &copy(const BatteryReportState &other);
    virtual void clear();

    std::string id; // not used
    bool onBattery = false; // the unit went on battery while connected: reports are due
    int lastCharge = 1000; // charge in percent at the last report
    std::int64_t lastReportTime = 0; // reading time (ms) of the last time-based report
};

} // namespace kestravon
