#pragma once

#include "telvomanagerbase.h"

#include "model/url.h"

namespace kestravon {

// The monitoring operations as a client of one network service sees them: each has a form
// with the computer name in front, and the inherited forms ask for the service's own computer
// (a null computer). A client can neither start the service's monitoring nor read its
// detection settings.
class TelvoClientBase : public TelvoManagerBase
{
public:
    TelvoClientBase();
    ~TelvoClientBase() override;

    // The inherited operations; stop, isRunning and getLogger stay pure. start and
    // getDetectionConfig throw NotImplementedException "Error: not implemented." (-203);
    // getDevicesCount, getDeviceList and getRegressiveCounters answer empty when their computer
    // form fails; deviceLogPage pages what deviceLog and the histories answer; the others call
    // their computer form with a null computer.
    void start() override;
    IdList getDevicesCount() override;
    DeviceMap getDeviceList() override;
#define KESTRAVON_CLIENT_DECLARE_Forward(Result, name, parameters) Result name parameters override;
#define KESTRAVON_CLIENT_DECLARE_Own KESTRAVON_CLIENT_DECLARE_Forward
#define KESTRAVON_CLIENT_DECLARE_Base(Result, name, parameters)
#define KESTRAVON_CLIENT_DECLARE(Type, name, Result, parameters, arguments, client)                \
    KESTRAVON_CLIENT_DECLARE_##client(Result, name, parameters)
    KESTRAVON_TELVO_OPERATIONS(KESTRAVON_CLIENT_DECLARE)
#undef KESTRAVON_CLIENT_DECLARE
#undef KESTRAVON_CLIENT_DECLARE_Base
#undef KESTRAVON_CLIENT_DECLARE_Own
#undef KESTRAVON_CLIENT_DECLARE_Forward

    virtual void connect(const Url &url) = 0;
    virtual void connect(const char *url) = 0;
    virtual Url getUrl() = 0;
    // The computers the network service knows, by name.
    virtual ComputerMap getComputerList() = 0;
    // The description and versions of one computer.
    virtual Computer getVersion(const char *computer) = 0;

    // The computer forms, in the order of the inherited operations: a null computer is the
    // network service's own.
    virtual IdList getDevicesCount(const char *computer) = 0;
    virtual DeviceMap getDeviceList(const char *computer) = 0;
    virtual Device getDevice(const char *computer, const char *id) = 0;
    virtual void deleteDevice(const char *computer, const char *id) = 0;
    virtual DeviceConfig getDeviceConfig(const char *computer, const char *id) = 0;
    virtual DeviceConfig getDeviceConfigByModel(const char *computer, int family, int model) = 0;
    virtual RegressiveMap getRegressiveCounters(const char *computer) = 0;
    virtual Regressive getRegressiveCounter(const char *computer, const char *id) = 0;
    virtual void changeUserDevice(const char *computer, const char *id, const char *userName,
                                  const char *userProd)
        = 0;
    virtual void changeColorDevice(const char *computer, const char *id, int red, int green,
                                   int blue, bool random)
        = 0;
    virtual void clearEventsDevice(const char *computer, const char *id) = 0;
    virtual LogEntryList deviceLog(const char *computer, const char *id) = 0;
    virtual LogEntryList deviceLogHour(const char *computer, const char *id) = 0;
    virtual LogEntryList deviceLogDay(const char *computer, const char *id) = 0;
    virtual LogEntryList deviceLogMonth(const char *computer, const char *id) = 0;
    virtual DeviceMailCfg devMailConfig(const char *computer, const char *id) = 0;
    virtual void updDevMailConfig(const char *computer, const char *id, DeviceMailCfg &config) = 0;

    // Asks the network service to send (or to cancel) a test e-mail for the device.
    virtual void manualDevMailTest(const char *id);
    virtual void manualDevMailTest(const char *computer, const char *id) = 0;
    virtual void cancelDevMailTest(const char *id);
    virtual void cancelDevMailTest(const char *computer, const char *id) = 0;

    virtual DeviceEventApp devEventApp(const char *computer, const char *id) = 0;
    virtual void updDevEventApp(const char *computer, const char *id, DeviceEventApp &events) = 0;
    virtual DeviceDialCfg devDialerConfig(const char *computer, const char *id) = 0;
    virtual void updDevDialerConfig(const char *computer, const char *id, DeviceDialCfg &config)
        = 0;
    virtual DeviceShutCfg devShutdownConfig(const char *computer, const char *id) = 0;
    virtual void updDevShutdownConfig(const char *computer, const char *id, DeviceShutCfg &config)
        = 0;
    virtual void manualDevShutdown(const char *computer, const char *id) = 0;
    virtual void cancelDevShutdown(const char *computer, const char *id) = 0;
    virtual void manualDevDischarge(const char *computer, const char *id, int discharge) = 0;
    virtual void deviceSetICBattery(const char *computer, const char *id, int icBattery) = 0;
    virtual void deviceSetLineSense(const char *computer, const char *id, int lineSense) = 0;
    virtual void deviceProgPowerLook(const char *computer, const char *id, int status, int restart,
                                     long counter)
        = 0;
    virtual DeviceSchedule devSchedule(const char *computer, const char *id) = 0;
    virtual void updDevSchedule(const char *computer, const char *id, DeviceSchedule &schedule) = 0;
    virtual KesConfig kestravonConfig(const char *computer) = 0;
    virtual void updKestravonConfig(const char *computer, KesConfig &config) = 0;
    virtual NotifyConfig notifyConfig(const char *computer) = 0;
    virtual void updNotifyConfig(const char *computer, NotifyConfig &config) = 0;
};

} // namespace kestravon
