#pragma once

#include "recordcontainers.h"

#include "model/computer.h"
#include "model/detectionconfig.h"
#include "model/device.h"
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
#include "model/regressive.h"

#include "qel/object.h"

namespace qel {
class Logger;
}

namespace kestravon {

// The monitoring operations: start and stop monitoring, devices, model descriptions,
// countdowns, device commands, per-device and general settings. Implemented by the monitoring
// agent's engine, by its loader (LibTelvo) and, seen from a client, by TelvoClientBase.
//
// The forty operations keep this order: it is part of the binary interface, since other
// deliverables are compiled against it. Each is also the name of the monitoring library's
// export that offers it (telvoexports.h).
class TelvoManagerBase : public qel::Object
{
public:
    TelvoManagerBase();
    ~TelvoManagerBase() override;

    // Monitoring.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() = 0;
    virtual qel::Logger *getLogger(const char *name) = 0;

    // Devices and their model descriptions.
    virtual IdList getDevicesCount() = 0; // the ids of the known devices
    virtual DeviceMap getDeviceList() = 0;
    virtual Device getDevice(const char *id) = 0;
    virtual void deleteDevice(const char *id) = 0;
    virtual DeviceConfig getDeviceConfig(const char *id) = 0;
    virtual DeviceConfig getDeviceConfigByModel(int family, int model) = 0;
    virtual DetectionConfig getDetectionConfig() = 0;

    // Shutdown countdowns.
    virtual RegressiveMap getRegressiveCounters() = 0;
    virtual Regressive getRegressiveCounter(const char *id) = 0;

    // Device names, light and recent events.
    virtual void changeUserDevice(const char *id, const char *userName, const char *userProd) = 0;
    virtual void changeColorDevice(const char *id, int red, int green, int blue, bool random) = 0;
    virtual void clearEventsDevice(const char *id) = 0;

    // Event log and histories.
    virtual LogEntryList deviceLog(const char *id) = 0;
    virtual LogEntryList deviceLogHour(const char *id) = 0;
    virtual LogEntryList deviceLogDay(const char *id) = 0;
    virtual LogEntryList deviceLogMonth(const char *id) = 0;
    // A page of the table of that name ("EVENTLOG", "HISTLOGHOUR", "HISTLOGDAY",
    // "HISTLOGMONTH"), so that a long one is never in memory whole. Here a page of the whole
    // list that the table's own operation returns, for sources without pages of their own.
    virtual LogEntryList deviceLogPage(const char *id, const char *table, const LogPage &page);

    // Per-device settings; each upd* stores the record that its getter reads.
    virtual DeviceMailCfg devMailConfig(const char *id) = 0;
    virtual void updDevMailConfig(const char *id, DeviceMailCfg &config) = 0;
    virtual DeviceEventApp devEventApp(const char *id) = 0;
    virtual void updDevEventApp(const char *id, DeviceEventApp &events) = 0;
    virtual DeviceDialCfg devDialerConfig(const char *id) = 0;
    virtual void updDevDialerConfig(const char *id, DeviceDialCfg &config) = 0;
    virtual DeviceShutCfg devShutdownConfig(const char *id) = 0;
    virtual void updDevShutdownConfig(const char *id, DeviceShutCfg &config) = 0;

    // Device commands.
    virtual void manualDevShutdown(const char *id) = 0;
    virtual void cancelDevShutdown(const char *id) = 0;
    virtual void manualDevDischarge(const char *id, int discharge) = 0;
    virtual void deviceSetICBattery(const char *id, int icBattery) = 0;
    virtual void deviceSetLineSense(const char *id, int lineSense) = 0;
    virtual void deviceProgPowerLook(const char *id, int status, int restart, long counter) = 0;

    // The on/off schedule.
    virtual DeviceSchedule devSchedule(const char *id) = 0;
    virtual void updDevSchedule(const char *id, DeviceSchedule &schedule) = 0;

    // General and notification settings.
    virtual KesConfig kestravonConfig() = 0;
    virtual void updKestravonConfig(KesConfig &config) = 0;
    virtual NotifyConfig notifyConfig() = 0;
    virtual void updNotifyConfig(NotifyConfig &config) = 0;
};

} // namespace kestravon
