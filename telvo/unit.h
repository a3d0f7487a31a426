#pragma once

#include "model/devicedialcfg.h"
#include "model/deviceeventapp.h"
#include "model/devicemailcfg.h"
#include "model/deviceschedule.h"
#include "model/deviceshutcfg.h"
#include "model/telvodata.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kestravon {

// Everything the monitoring engine keeps of one unit: its state and countdowns, its settings,
// the names its user gave it, and what the countdowns and the loss watch remember of it.
// Dropping the unit drops all of it at once.
struct Unit
{
    explicit Unit(const std::string &unitId)
        : id(unitId)
    { }

    // The start of the unit's log lines.
    std::string prefix() const { return prefixOf(id); }
    static std::string prefixOf(const std::string &id) { return "DeviceTelvo: <id=" + id + ">: "; }

    const std::string id;
    TelvoData data;

    DeviceMailCfg mail;
    DeviceEventApp eventApp;
    DeviceDialCfg dialer;
    DeviceShutCfg shut;
    DeviceSchedule schedule;
    std::string userName;
    std::string userProd;

    // The model description last asked for.
    int configFamily = -1;
    int configModel = -1;

    // A battery test asked for (2: the short one, cancelled after a few ticks), and its ticks.
    int dischargeMode = 0;
    int dischargeTicks = 0;

    bool zeroHeld = false; // a countdown at zero is acted on and kept visible
    bool shutdownSent = false; // its shutdown was sent and has not gone through yet
    std::uint32_t zeroSince = 0; // tick of the action
    long long zeroAt = 0; // its time on the wall clock
    int zeroCause = 0; // the cause of that countdown
    bool ownNightOff = false; // the engine programmed the unit's night-off
    // When the unit was handed its switch-off (wall clock), 0 before: from then on no cancel
    // can keep its power, so none ends the zero.
    long long switchOffAt = 0;
    // Its switch-off is due and goes to the unit once its countdown row says so on disk: a stop
    // or a crash right after the send must not have the next start send it again.
    bool switchOffDue = false;
    // switchOffAt was set for that send alone, no earlier one having gone out: a refusal of it
    // takes the mark back.
    bool switchOffAhead = false;
    // The switch-off was marked before a restart and no answer of the unit recorded: the unit
    // may have it or not, so its readings decide at its next sight whether it is sent.
    bool switchOffUnknown = false;
    // The causes (bits 1 << cause) whose countdown was cancelled while they hold: none starts
    // again before the cause has been seen to end.
    unsigned cancelled = 0;

    bool lost = false; // the unit is gone, its countdowns kept for a while
    std::uint32_t lostSince = 0; // tick it went
    std::shared_ptr<Device> beforeLoss; // what it showed when it went, while it is gone
    std::uint32_t goneSince = 0;
};

} // namespace kestravon
