#pragma once

#include "batteryreportstate.h"

#include "model/devicemailcfg.h"
#include "model/notifyconfig.h"
#include "model/telvodata.h"

#include <string>

namespace kestravon {

// The Brazilian Portuguese texts of the e-mail notification service. Lines are separated by
// CR LF; the unit's product text goes in verbatim.
class NotifyText
{
public:
    // What changed between the unit's previous and current state and countdown, one line per
    // event, plus the battery report that is due; empty when there is nothing to tell. Updates
    // the unit's mark of a countdown seen at zero and its battery-report state.
    static std::string events(const TelvoData &unit, bool &zeroReached, BatteryReportState &battery,
                              const NotifyConfig &notify);
    // The body of a test mail: the settings it went out with.
    static std::string test(const DeviceMailCfg &config);
};

} // namespace kestravon
