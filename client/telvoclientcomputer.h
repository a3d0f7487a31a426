#pragma once

#include "bindings/recordcontainers.h"
#include "model/computer.h"
#include "model/device.h"
#include "model/deviceconfig.h"
#include "model/devicedialcfg.h"
#include "model/deviceeventapp.h"
#include "model/devicemailcfg.h"
#include "model/deviceschedule.h"
#include "model/deviceshutcfg.h"
#include "model/kesconfig.h"
#include "model/notifyconfig.h"
#include "model/regressive.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace kestravon {

// What one client knows of its network service's own computer, as the poll last read it, with
// the settings changes that wait for the next poll and the kinds of settings that readers asked
// for. Maps are keyed by device id. The owner guards it with one mutex.
class TelvoClientComputer : public qel::Object
{
public:
    // A settings change that the poll still has to post.
    struct PendingPost
    {
        bool pending = false;
        // Counts the caller's changes: a post that raced a newer change leaves that one pending.
        std::uint64_t change = 0;
        int failures = 0; // posts that failed in a row
        int skip = 0; // polls to let pass before the next attempt
    };
    using Pending = std::map<std::string, PendingPost>;

    TelvoClientComputer();
    ~TelvoClientComputer() override;

    // Whether the service's last device list named the device.
    bool isListed(const std::string &id) const;
    // A listed device as readers get it: as last read, and not connected unless the last poll
    // read its state.
    Device deviceView(const std::string &id) const;
    // The device's countdown as readers get it: inactive unless the last poll read it.
    Regressive regressiveView(const std::string &id) const;
    static bool isPending(const Pending &marks, const std::string &id);

    Computer computer;
    std::map<std::string, DeviceMailCfg> mailConfigs;
    std::map<std::string, DeviceEventApp> eventApps;
    std::map<std::string, DeviceDialCfg> dialerConfigs;
    std::map<std::string, DeviceShutCfg> shutdownConfigs;
    std::map<std::string, DeviceSchedule> schedules;
    DeviceMap devices; // exactly the devices of the last device list
    RegressiveMap regressives;
    std::map<std::string, DeviceConfig> deviceConfigs;
    KesConfig kesSettings;
    NotifyConfig notifySettings;
    Pending pendingMail;
    Pending pendingEventApp;
    Pending pendingShutdown;
    // Set by the first read of a kind; from then on the poll fetches it.
    bool pollMail = false; // with the notification settings
    bool pollEventApp = false;
    bool pollDialer = false;
    bool pollShutdown = false;
    bool pollSchedule = false;
    bool pollKes = false;
    // The devices whose state the last poll read; none while the service does not answer.
    std::set<std::string> current;
};

} // namespace kestravon
