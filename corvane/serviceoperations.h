#pragma once

#include "bindings/recordcontainers.h"

#include "model/computer.h"
#include "model/deviceconfig.h"
#include "model/devicedialcfg.h"
#include "model/deviceeventapp.h"
#include "model/devicemailcfg.h"
#include "model/deviceschedule.h"
#include "model/deviceshutcfg.h"
#include "model/kesconfig.h"
#include "model/logentry.h"
#include "model/logpage.h"
#include "model/notifyconfig.h"

#include "qel/jsonobject.h"

#include <cstdint>

namespace kestravon {

// What the network service offers its web server: the operations through which the HTTP
// interface reads settings and logs and carries out changes and device commands. The service
// object implements them and hands itself to its web server, which calls them from its routes.
//
// host is the cache's host key; only "127.0.0.1" (or a null or empty host) is the local
// computer. A failure is thrown as a qel::Exception.
class ServiceOperations
{
public:
    virtual ~ServiceOperations();

    // Device commands.
    virtual void delDevice(const char *host, const char *id) = 0;
    virtual void putDeviceUser(const char *host, const char *id, const char *userName,
                               const char *userProd)
        = 0;
    virtual void putDeviceShutdown(const char *host, const char *id) = 0;
    virtual void delDeviceShutdown(const char *host, const char *id) = 0;
    virtual void putDeviceDischarge(const char *host, const char *id, int discharge) = 0;
    virtual void putDeviceSetICBattery(const char *host, const char *id, int icBattery) = 0;
    virtual void putDeviceSetLineSense(const char *host, const char *id, int lineSense) = 0;
    virtual void putDeviceProgPowerLook(const char *host, const char *id, int status, int restart,
                                        long counter)
        = 0;

    // The on/off schedule.
    virtual DeviceSchedule getDeviceSchedule(const char *host, const char *id) = 0;
    virtual void putDeviceSetSchedule(const char *host, const char *id, qel::JsonObject json) = 0;

    // Light and recent events.
    virtual void putChangeColor(const char *host, const char *id, int red, int green, int blue,
                                bool random)
        = 0;
    virtual void putClearEvents(const char *host, const char *id) = 0;

    // The device catalogue and the known computers.
    virtual DeviceConfig getDeviceConfig(int family, int model) = 0;
    virtual ComputerMap getComputerList() = 0;

    // Event log and histories, from the agent.
    virtual LogEntryList getDeviceLog(const char *host, const char *id) = 0;
    virtual LogEntryList getDeviceLogHour(const char *host, const char *id) = 0;
    virtual LogEntryList getDeviceLogDay(const char *host, const char *id) = 0;
    virtual LogEntryList getDeviceLogMonth(const char *host, const char *id) = 0;
    // A page of the table of that name ("EVENTLOG", "HISTLOGHOUR", "HISTLOGDAY",
    // "HISTLOGMONTH"), so that a long one is never in memory whole. Here a page of what the
    // table's getter returns whole, for services without pages of their own.
    virtual LogEntryList getDeviceLogPage(const char *host, const char *id, const char *table,
                                          const LogPage &page);

    // Per-device settings; each post reads its record from json.
    virtual DeviceMailCfg getDeviceMailCfg(const char *host, const char *id) = 0;
    virtual void postDeviceMailCfg(const char *host, const char *id, qel::JsonObject json) = 0;
    virtual void putDeviceMailTest(const char *host, const char *id) = 0;
    virtual void delDeviceMailTest(const char *host, const char *id) = 0;
    virtual DeviceEventApp getDeviceEventApp(const char *host, const char *id) = 0;
    virtual void postDeviceEventApp(const char *host, const char *id, qel::JsonObject json) = 0;
    virtual DeviceDialCfg getDeviceDialCfg(const char *host, const char *id) = 0;
    virtual void postDeviceDialCfg(const char *host, const char *id, qel::JsonObject json) = 0;
    virtual DeviceShutCfg getDeviceShutCfg(const char *host, const char *id) = 0;
    // A number that changes whenever what getDeviceShutCfg answers may have changed, so that
    // a reply built from it can be sent again without asking; 0 here: not known, ask each time.
    virtual std::uint64_t shutdownSettingsVersion();
    virtual void postDeviceShutCfg(const char *host, const char *id, qel::JsonObject json) = 0;

    // General and notification settings.
    virtual KesConfig getKesCfg(const char *host) = 0;
    virtual void postKesCfg(const char *host, qel::JsonObject json) = 0;
    virtual NotifyConfig getNotifyCfg(const char *host) = 0;
    virtual void postNotifyCfg(const char *host, qel::JsonObject json) = 0;
};

} // namespace kestravon
