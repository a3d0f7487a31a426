#pragma once

#include "recordcontainers.h"

#include "model/detectionconfig.h"
#include "model/device.h"
#include "model/deviceconfig.h"

#include "qel/object.h"

#include <string>

namespace qel {
class Logger;
}

namespace kestravon {

// What became of the last shutdown (or stand-by) command queued on a unit: none since the unit
// was found, waiting in the queue or running, done whole, or failed (the command did not go
// through whole; the device library has logged why). The numbers cross the library's exports.
enum class CommandState : int {
    None = 0,
    Waiting = 1,
    Done = 2,
    Failed = 3,
};

// The device manager's operations: the detected units, their model descriptions and the
// commands queued on them. Implemented inside the device library by its manager and, in the
// monitoring agent, by the library's loader (LibDevice). The order is part of the interface.
//
// Only the text forms are implemented here: each passes the text's characters to the form
// that takes a C string, with the other arguments unchanged.
class DeviceManagerBase : public qel::Object
{
public:
    DeviceManagerBase();
    ~DeviceManagerBase() override;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() = 0;
    virtual qel::Logger *getLogger(const char *name) = 0;
    virtual qel::Logger *getLogger(const std::string &name);

    // Units whose detector runs, by device id.
    virtual IdList getDevicesCount() = 0;
    virtual DeviceMap getDeviceList() = 0;
    virtual Device getDevice(const char *id) = 0;
    virtual Device getDevice(const std::string &id);
    virtual DeviceConfig getDeviceConfig(const char *id) = 0;
    virtual DeviceConfig getDeviceConfig(const std::string &id);
    virtual DeviceConfig getDeviceConfigByModel(int family, int model) = 0;
    virtual DetectionConfig getDetectionConfig() = 0;

    // Commands, queued on the unit's detector.
    virtual void shutdown(const char *id, int counter, bool manual, int standby) = 0;
    virtual void shutdown(const std::string &id, int counter, bool manual, int standby);
    virtual void changeColor(const char *id, int red, int green, int blue, bool random) = 0;
    virtual void changeColor(const std::string &id, int red, int green, int blue, bool random);
    virtual void progNightOff(const char *id, long counter) = 0;
    virtual void progNightOff(const std::string &id, long counter);
    virtual void progWakeUp(const char *id, long counter, bool novin) = 0;
    virtual void progWakeUp(const std::string &id, long counter, bool novin);
    virtual void dischargeFullBattery(const char *id, int mode) = 0;
    virtual void dischargeFullBattery(const std::string &id, int mode);
    virtual void changeAutonomy(const char *id, bool expand) = 0;
    virtual void changeAutonomy(const std::string &id, bool expand);
    virtual void progPowerLook(const char *id, int on, long counter) = 0;
    virtual void progPowerLook(const std::string &id, int on, long counter);
    // The outcome of the unit's last shutdown command.
    virtual CommandState shutdownState(const char *id) = 0;
};

} // namespace kestravon
