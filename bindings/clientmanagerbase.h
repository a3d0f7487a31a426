#pragma once

#include "telvomanagerbase.h"

#include "model/url.h"

namespace kestravon {

// The multi-host client: connections to network services by host, and every monitoring
// operation for a host and a computer. A null host selects the default connection, a null
// computer the network service's own computer. Implemented by the client library's handle
// object and by its loader (LibClient), over the library's exports (clientexports.h), which
// are the interface between the two.
class ClientManagerBase : public qel::Object
{
public:
    ClientManagerBase();
    ~ClientManagerBase() override;

    // Opens (or replaces) the connection to the network service at that address.
    virtual void connect(const char *url) = 0;
    virtual void connect(const Url &url);
    // The same, the connection sending the access token with every change (null or empty:
    // none). A manager that cannot send a token throws NotImplementedException (-203) for one.
    virtual void connect(const char *url, const char *token);
    virtual void connect(const Url &url, const std::string &token);
    virtual void disconnect() = 0;
    virtual void disconnect(const char *host) = 0;
    virtual bool isConnected() = 0;
    virtual bool isConnected(const char *host) = 0;
    // connect, under the names of a service.
    virtual void start(const Url &url);
    // disconnect, never failing.
    virtual void stop();
    virtual bool isRunning();
    // The hosts connected.
    virtual IdList getHostCount() = 0;
    virtual qel::Logger *getLogger(const char *name) = 0;
    virtual ComputerMap getComputerList();
    virtual ComputerMap getComputerList(const char *host) = 0;

    // The monitoring operations, each as a triplet: without host and computer, with a host,
    // and with both. The first two call the third with null pointers in the missing places.
    // Arguments and results are those of the TelvoManagerBase operation of the same name;
    // getDeviceCount gives the device ids.
    virtual Computer getVersion();
    virtual Computer getVersion(const char *host);
    virtual Computer getVersion(const char *host, const char *computer) = 0;

    virtual IdList getDeviceCount();
    virtual IdList getDeviceCount(const char *host);
    virtual IdList getDeviceCount(const char *host, const char *computer) = 0;

    virtual DeviceMap getDeviceList();
    virtual DeviceMap getDeviceList(const char *host);
    virtual DeviceMap getDeviceList(const char *host, const char *computer) = 0;

    virtual Device getDevice(const char *id);
    virtual Device getDevice(const char *host, const char *id);
    virtual Device getDevice(const char *host, const char *computer, const char *id) = 0;

    virtual void deleteDevice(const char *id);
    virtual void deleteDevice(const char *host, const char *id);
    virtual void deleteDevice(const char *host, const char *computer, const char *id) = 0;

    virtual DeviceConfig getDeviceConfig(const char *id);
    virtual DeviceConfig getDeviceConfig(const char *host, const char *id);
    virtual DeviceConfig getDeviceConfig(const char *host, const char *computer, const char *id)
        = 0;

    virtual DeviceConfig getDeviceConfigByModel(int family, int model);
    virtual DeviceConfig getDeviceConfigByModel(const char *host, int family, int model);
    virtual DeviceConfig getDeviceConfigByModel(const char *host, const char *computer, int family,
                                                int model)
        = 0;

    virtual RegressiveMap getRegressiveCounterList();
    virtual RegressiveMap getRegressiveCounterList(const char *host);
    virtual RegressiveMap getRegressiveCounterList(const char *host, const char *computer) = 0;

    virtual Regressive getRegressiveCounter(const char *id);
    virtual Regressive getRegressiveCounter(const char *host, const char *id);
    virtual Regressive getRegressiveCounter(const char *host, const char *computer, const char *id)
        = 0;

    virtual void changeUserDevice(const char *id, const char *userName, const char *userProd);
    virtual void changeUserDevice(const char *host, const char *id, const char *userName,
                                  const char *userProd);
    virtual void changeUserDevice(const char *host, const char *computer, const char *id,
                                  const char *userName, const char *userProd)
        = 0;

    virtual void changeColorDevice(const char *id, int red, int green, int blue, bool random);
    virtual void changeColorDevice(const char *host, const char *id, int red, int green, int blue,
                                   bool random);
    virtual void changeColorDevice(const char *host, const char *computer, const char *id, int red,
                                   int green, int blue, bool random)
        = 0;

    virtual void clearEventsDevice(const char *id);
    virtual void clearEventsDevice(const char *host, const char *id);
    virtual void clearEventsDevice(const char *host, const char *computer, const char *id) = 0;

    virtual LogEntryList deviceLog(const char *id);
    virtual LogEntryList deviceLog(const char *host, const char *id);
    virtual LogEntryList deviceLog(const char *host, const char *computer, const char *id) = 0;

    virtual LogEntryList deviceLogHour(const char *id);
    virtual LogEntryList deviceLogHour(const char *host, const char *id);
    virtual LogEntryList deviceLogHour(const char *host, const char *computer, const char *id) = 0;

    virtual LogEntryList deviceLogDay(const char *id);
    virtual LogEntryList deviceLogDay(const char *host, const char *id);
    virtual LogEntryList deviceLogDay(const char *host, const char *computer, const char *id) = 0;

    virtual LogEntryList deviceLogMonth(const char *id);
    virtual LogEntryList deviceLogMonth(const char *host, const char *id);
    virtual LogEntryList deviceLogMonth(const char *host, const char *computer, const char *id) = 0;

    virtual DeviceMailCfg devMailConfig(const char *id);
    virtual DeviceMailCfg devMailConfig(const char *host, const char *id);
    virtual DeviceMailCfg devMailConfig(const char *host, const char *computer, const char *id) = 0;

    virtual void updDevMailConfig(const char *id, DeviceMailCfg &config);
    virtual void updDevMailConfig(const char *host, const char *id, DeviceMailCfg &config);
    virtual void updDevMailConfig(const char *host, const char *computer, const char *id,
                                  DeviceMailCfg &config)
        = 0;

    virtual void manualDevMailTest(const char *id);
    virtual void manualDevMailTest(const char *host, const char *id);
    virtual void manualDevMailTest(const char *host, const char *computer, const char *id) = 0;

    virtual void cancelDevMailTest(const char *id);
    virtual void cancelDevMailTest(const char *host, const char *id);
    virtual void cancelDevMailTest(const char *host, const char *computer, const char *id) = 0;

    virtual DeviceEventApp devEventApp(const char *id);
    virtual DeviceEventApp devEventApp(const char *host, const char *id);
    virtual DeviceEventApp devEventApp(const char *host, const char *computer, const char *id) = 0;

    virtual void updDevEventApp(const char *id, DeviceEventApp &events);
    virtual void updDevEventApp(const char *host, const char *id, DeviceEventApp &events);
    virtual void updDevEventApp(const char *host, const char *computer, const char *id,
                                DeviceEventApp &events)
        = 0;

    virtual DeviceDialCfg devDialerConfig(const char *id);
    virtual DeviceDialCfg devDialerConfig(const char *host, const char *id);
    virtual DeviceDialCfg devDialerConfig(const char *host, const char *computer, const char *id)
        = 0;

    virtual void updDevDialerConfig(const char *id, DeviceDialCfg &config);
    virtual void updDevDialerConfig(const char *host, const char *id, DeviceDialCfg &config);
    virtual void updDevDialerConfig(const char *host, const char *computer, const char *id,
                                    DeviceDialCfg &config)
        = 0;

    virtual DeviceShutCfg devShutdownConfig(const char *id);
    virtual DeviceShutCfg devShutdownConfig(const char *host, const char *id);
    virtual DeviceShutCfg devShutdownConfig(const char *host, const char *computer, const char *id)
        = 0;

    virtual void updDevShutdownConfig(const char *id, DeviceShutCfg &config);
    virtual void updDevShutdownConfig(const char *host, const char *id, DeviceShutCfg &config);
    virtual void updDevShutdownConfig(const char *host, const char *computer, const char *id,
                                      DeviceShutCfg &config)
        = 0;

    virtual void manualDevShutdown(const char *id);
    virtual void manualDevShutdown(const char *host, const char *id);
    virtual void manualDevShutdown(const char *host, const char *computer, const char *id) = 0;

    virtual void cancelDevShutdown(const char *id);
    virtual void cancelDevShutdown(const char *host, const char *id);
    virtual void cancelDevShutdown(const char *host, const char *computer, const char *id) = 0;

    virtual void manualDevDischarge(const char *id, int discharge);
    virtual void manualDevDischarge(const char *host, const char *id, int discharge);
    virtual void manualDevDischarge(const char *host, const char *computer, const char *id,
                                    int discharge)
        = 0;

    virtual void deviceSetICBattery(const char *id, int icBattery);
    virtual void deviceSetICBattery(const char *host, const char *id, int icBattery);
    virtual void deviceSetICBattery(const char *host, const char *computer, const char *id,
                                    int icBattery)
        = 0;

    virtual void deviceSetLineSense(const char *id, int lineSense);
    virtual void deviceSetLineSense(const char *host, const char *id, int lineSense);
    virtual void deviceSetLineSense(const char *host, const char *computer, const char *id,
                                    int lineSense)
        = 0;

    virtual void deviceProgPowerLook(const char *id, int status, int restart, long counter);
    virtual void deviceProgPowerLook(const char *host, const char *id, int status, int restart,
                                     long counter);
    virtual void deviceProgPowerLook(const char *host, const char *computer, const char *id,
                                     int status, int restart, long counter)
        = 0;

    virtual DeviceSchedule devSchedule(const char *id);
    virtual DeviceSchedule devSchedule(const char *host, const char *id);
    virtual DeviceSchedule devSchedule(const char *host, const char *computer, const char *id) = 0;

    virtual void updDevSchedule(const char *id, DeviceSchedule &schedule);
    virtual void updDevSchedule(const char *host, const char *id, DeviceSchedule &schedule);
    virtual void updDevSchedule(const char *host, const char *computer, const char *id,
                                DeviceSchedule &schedule)
        = 0;

    virtual KesConfig kestravonConfig();
    virtual KesConfig kestravonConfig(const char *host);
    virtual KesConfig kestravonConfig(const char *host, const char *computer) = 0;

    virtual void updKestravonConfig(KesConfig &config);
    virtual void updKestravonConfig(const char *host, KesConfig &config);
    virtual void updKestravonConfig(const char *host, const char *computer, KesConfig &config) = 0;

    virtual NotifyConfig notifyConfig();
    virtual NotifyConfig notifyConfig(const char *host);
    virtual NotifyConfig notifyConfig(const char *host, const char *computer) = 0;

    virtual void updNotifyConfig(NotifyConfig &config);
    virtual void updNotifyConfig(const char *host, NotifyConfig &config);
    virtual void updNotifyConfig(const char *host, const char *computer, NotifyConfig &config) = 0;
};

} // namespace kestravon
