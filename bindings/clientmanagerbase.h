#pragma once

#include "telvomanagerbase.h"

#include "model/url.h"

namespace kestravon {

// The monitoring operations of the multi-host client, each as a triplet: without host and
// computer, with a host, and with both; the first two fill in null pointers. In the order of
// the interface, which is part of the binary interface.
//
// X(name, Type, result, parameters, arguments)
//   Type: the client library's export, clientexport::<Type>Fn; it bears the operation's name.
//   parameters, arguments: after host and computer, see operationtable.h.
#define KESTRAVON_CLIENT_OPERATIONS(X)                                                             \
    X(getVersion, GetVersion, Computer, (), ())                                                    \
    X(getDeviceCount, GetDeviceCount, IdList, (), ())                                              \
    X(getDeviceList, GetDeviceList, DeviceMap, (), ())                                             \
    X(getDevice, GetDevice, Device, (, const char *id), (, id))                                    \
    X(deleteDevice, DeleteDevice, void, (, const char *id), (, id))                                \
    X(getDeviceConfig, GetDeviceConfig, DeviceConfig, (, const char *id), (, id))                  \
    X(getDeviceConfigByModel, GetDeviceConfigByModel, DeviceConfig, (, int family, int model),     \
      (, family, model))                                                                           \
    X(getRegressiveCounterList, GetRegressiveCounterList, RegressiveMap, (), ())                   \
    X(getRegressiveCounter, GetRegressiveCounter, Regressive, (, const char *id), (, id))          \
    X(changeUserDevice, ChangeUserDevice, void,                                                    \
      (, const char *id, const char *userName, const char *userProd), (, id, userName, userProd))  \
    X(changeColorDevice, ChangeColorDevice, void,                                                  \
      (, const char *id, int red, int green, int blue, bool random),                               \
      (, id, red, green, blue, random))                                                            \
    X(clearEventsDevice, ClearEventsDevice, void, (, const char *id), (, id))                      \
    X(deviceLog, DeviceLog, LogEntryList, (, const char *id), (, id))                              \
    X(deviceLogHour, DeviceLogHour, LogEntryList, (, const char *id), (, id))                      \
    X(deviceLogDay, DeviceLogDay, LogEntryList, (, const char *id), (, id))                        \
    X(deviceLogMonth, DeviceLogMonth, LogEntryList, (, const char *id), (, id))                    \
    X(devMailConfig, DevMailConfig, DeviceMailCfg, (, const char *id), (, id))                     \
    X(updDevMailConfig, UpdDevMailConfig, void, (, const char *id, DeviceMailCfg &config),         \
      (, id, config))                                                                              \
    X(manualDevMailTest, ManualDevMailTest, void, (, const char *id), (, id))                      \
    X(cancelDevMailTest, CancelDevMailTest, void, (, const char *id), (, id))                      \
    X(devEventApp, DevEventApp, DeviceEventApp, (, const char *id), (, id))                        \
    X(updDevEventApp, UpdDevEventApp, void, (, const char *id, DeviceEventApp &events),            \
      (, id, events))                                                                              \
    X(devDialerConfig, DevDialerConfig, DeviceDialCfg, (, const char *id), (, id))                 \
    X(updDevDialerConfig, UpdDevDialerConfig, void, (, const char *id, DeviceDialCfg &config),     \
      (, id, config))                                                                              \
    X(devShutdownConfig, DevShutdownConfig, DeviceShutCfg, (, const char *id), (, id))             \
    X(updDevShutdownConfig, UpdDevShutdownConfig, void, (, const char *id, DeviceShutCfg &config), \
      (, id, config))                                                                              \
    X(manualDevShutdown, ManualDevShutdown, void, (, const char *id), (, id))                      \
    X(cancelDevShutdown, CancelDevShutdown, void, (, const char *id), (, id))                      \
    X(manualDevDischarge, ManualDevDischarge, void, (, const char *id, int discharge),             \
      (, id, discharge))                                                                           \
    X(deviceSetICBattery, DeviceSetICBattery, void, (, const char *id, int icBattery),             \
      (, id, icBattery))                                                                           \
    X(deviceSetLineSense, DeviceSetLineSense, void, (, const char *id, int lineSense),             \
      (, id, lineSense))                                                                           \
    X(deviceProgPowerLook, DeviceProgPowerLook, void,                                              \
      (, const char *id, int status, int restart, long counter), (, id, status, restart, counter)) \
    X(devSchedule, DevSchedule, DeviceSchedule, (, const char *id), (, id))                        \
    X(updDevSchedule, UpdDevSchedule, void, (, const char *id, DeviceSchedule &schedule),          \
      (, id, schedule))                                                                            \
    X(kestravonConfig, KestravonConfig, KesConfig, (), ())                                         \
    X(updKestravonConfig, UpdKestravonConfig, void, (, KesConfig & config), (, config))            \
    X(notifyConfig, NotifyConfig, NotifyConfig, (), ())                                            \
    X(updNotifyConfig, UpdNotifyConfig, void, (, NotifyConfig & config), (, config))

// The multi-host client: connections to network services by host, and every monitoring
// operation for a host and a computer. A null host selects the default connection, a null
// computer the network service's own computer. Implemented by the client library's handle
// object and by its loader (LibClient).
class ClientManagerBase : public qel::Object
{
public:
    ClientManagerBase();
    ~ClientManagerBase() override;

    // Opens (or replaces) the connection to the network service at that address.
    virtual void connect(const char *url) = 0;
    virtual void connect(const Url &url);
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

#define KESTRAVON_CLIENT_TRIPLET(name, Type, result, parameters, arguments)                        \
    virtual result name(KESTRAVON_LIST(parameters));                                               \
    virtual result name(const char *host KESTRAVON_MORE(parameters));                              \
    virtual result name(const char *host, const char *computer KESTRAVON_MORE(parameters)) = 0;
    KESTRAVON_CLIENT_OPERATIONS(KESTRAVON_CLIENT_TRIPLET)
#undef KESTRAVON_CLIENT_TRIPLET
};

} // namespace kestravon
