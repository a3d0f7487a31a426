#pragma once

// The exports of the client library, as function-pointer types shared by the library and its
// loader. The library checks each of its definitions against these types (for example
// static_assert(std::is_same_v<decltype(&::getDevice), clientexport::GetDeviceFn>)), so the two
// sides cannot drift apart; the library's linker version script is written from this table
// (kestravon_library's EXPORT_TABLE), so it exports exactly these names.
//
// Every export but openCli takes the client handle first; the monitoring exports then take the
// host (null or empty: the first connection) and the computer (null, empty or "localhost": the
// network service's own). connectCliWithToken is connectCli with the access token that the
// connection sends with every change ("Authorization: Bearer <token>"; null or empty: none).
// The int exports return 1 on success (isConnected: 1 or 0), the negative code of a known
// failure, -1 otherwise; the three count exports append names to the list and return its size
// afterwards. Records and containers cross by pointer; the caller owns them.
//
// setPollListener has listener(context) called on a connection's poll thread as each of its
// polls ends, whether the network service answered or not, with no lock of the client held, so
// that a program reads the poll's outcome then instead of waking a thread of its own to do so;
// a null listener removes it. It holds for the connections made before and after it; it returns
// once a call in progress has ended, and must not be called from the listener.

#include "operationform.h"
#include "recordcontainers.h"

namespace kestravon {

using PollListener = void (*)(void *context);

// X(Type, name, result, parameters): the type is <Type>Fn, the export's name is name.
#define KESTRAVON_CLIENT_EXPORTS(X)                                                                \
    X(OpenCli, openCli, void *, ())                                                                \
    X(CloseCli, closeCli, void, (const void *handle))                                              \
    X(ConnectCli, connectCli, int, (const void *handle, const char *url))                          \
    X(ConnectCliWithToken, connectCliWithToken, int,                                               \
      (const void *handle, const char *url, const char *token))                                    \
    X(DisconnectCli, disconnectCli, int, (const void *handle, const char *host))                   \
    X(IsConnected, isConnected, int, (const void *handle, const char *host))                       \
    X(GetLogger, getLogger, int, (const void *handle, const char *name, qel::Logger **logger))     \
    X(SetPollListener, setPollListener, int,                                                       \
      (const void *handle, PollListener listener, void *context))                                  \
    X(GetHostCount, getHostCount, long, (const void *handle, IdList *hosts))                       \
    X(GetComputerCount, getComputerCount, long,                                                    \
      (const void *handle, const char *host, IdList *computers))                                   \
    X(GetComputerList, getComputerList, int,                                                       \
      (const void *handle, const char *host, ComputerMap *computers))                              \
    X(GetVersion, getVersion, int,                                                                 \
      (const void *handle, const char *host, const char *computer, Computer *info))                \
    X(GetDeviceCount, getDeviceCount, long,                                                        \
      (const void *handle, const char *host, const char *computer, IdList *ids))                   \
    X(GetDevice, getDevice, int,                                                                   \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       Device *device))                                                                            \
    X(GetDeviceList, getDeviceList, int,                                                           \
      (const void *handle, const char *host, const char *computer, DeviceMap *devices))            \
    X(GetDeviceConfig, getDeviceConfig, int,                                                       \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       DeviceConfig *config))                                                                      \
    X(GetDeviceConfigByModel, getDeviceConfigByModel, int,                                         \
      (const void *handle, const char *host, const char *computer, int family, int model,          \
       DeviceConfig *config))                                                                      \
    X(GetRegressiveCounterList, getRegressiveCounterList, int,                                     \
      (const void *handle, const char *host, const char *computer, RegressiveMap *counters))       \
    X(GetRegressiveCounter, getRegressiveCounter, int,                                             \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       Regressive *counter))                                                                       \
    X(DeviceLog, deviceLog, int,                                                                   \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       LogEntryList *entries))                                                                     \
    X(DeviceLogHour, deviceLogHour, int,                                                           \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       LogEntryList *entries))                                                                     \
    X(DeviceLogDay, deviceLogDay, int,                                                             \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       LogEntryList *entries))                                                                     \
    X(DeviceLogMonth, deviceLogMonth, int,                                                         \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       LogEntryList *entries))                                                                     \
    X(DevMailConfig, devMailConfig, int,                                                           \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       DeviceMailCfg *config))                                                                     \
    X(UpdDevMailConfig, updDevMailConfig, int,                                                     \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       DeviceMailCfg *config))                                                                     \
    X(DevEventApp, devEventApp, int,                                                               \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       DeviceEventApp *events))                                                                    \
    X(UpdDevEventApp, updDevEventApp, int,                                                         \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       DeviceEventApp *events))                                                                    \
    X(DevDialerConfig, devDialerConfig, int,                                                       \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       DeviceDialCfg *config))                                                                     \
    X(UpdDevDialerConfig, updDevDialerConfig, int,                                                 \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       DeviceDialCfg *config))                                                                     \
    X(DevShutdownConfig, devShutdownConfig, int,                                                   \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       DeviceShutCfg *config))                                                                     \
    X(UpdDevShutdownConfig, updDevShutdownConfig, int,                                             \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       DeviceShutCfg *config))                                                                     \
    X(DevSchedule, devSchedule, int,                                                               \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       DeviceSchedule *schedule))                                                                  \
    X(UpdDevSchedule, updDevSchedule, int,                                                         \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       DeviceSchedule *schedule))                                                                  \
    X(NotifyConfig, notifyConfig, int,                                                             \
      (const void *handle, const char *host, const char *computer, NotifyConfig *config))          \
    X(UpdNotifyConfig, updNotifyConfig, int,                                                       \
      (const void *handle, const char *host, const char *computer, NotifyConfig *config))          \
    X(KestravonConfig, kestravonConfig, int,                                                       \
      (const void *handle, const char *host, const char *computer, KesConfig *config))             \
    X(UpdKestravonConfig, updKestravonConfig, int,                                                 \
      (const void *handle, const char *host, const char *computer, KesConfig *config))             \
    X(DeleteDevice, deleteDevice, int,                                                             \
      (const void *handle, const char *host, const char *computer, const char *id))                \
    X(ChangeUserDevice, changeUserDevice, int,                                                     \
      (const void *handle, const char *host, const char *computer, const char *id,                 \
       const char *userName, const char *userProd))                                                \
    X(ChangeColorDevice, changeColorDevice, int,                                                   \
      (const void *handle, const char *host, const char *computer, const char *id, int red,        \
       int green, int blue, bool random))                                                          \
    X(ClearEventsDevice, clearEventsDevice, int,                                                   \
      (const void *handle, const char *host, const char *computer, const char *id))                \
    X(ManualDevMailTest, manualDevMailTest, int,                                                   \
      (const void *handle, const char *host, const char *computer, const char *id))                \
    X(CancelDevMailTest, cancelDevMailTest, int,                                                   \
      (const void *handle, const char *host, const char *computer, const char *id))                \
    X(ManualDevShutdown, manualDevShutdown, int,                                                   \
      (const void *handle, const char *host, const char *computer, const char *id))                \
    X(CancelDevShutdown, cancelDevShutdown, int,                                                   \
      (const void *handle, const char *host, const char *computer, const char *id))                \
    X(ManualDevDischarge, manualDevDischarge, int,                                                 \
      (const void *handle, const char *host, const char *computer, const char *id, int discharge)) \
    X(DeviceSetICBattery, deviceSetICBattery, int,                                                 \
      (const void *handle, const char *host, const char *computer, const char *id, int icBattery)) \
    X(DeviceSetLineSense, deviceSetLineSense, int,                                                 \
      (const void *handle, const char *host, const char *computer, const char *id, int lineSense)) \
    X(DeviceProgPowerLook, deviceProgPowerLook, int,                                               \
      (const void *handle, const char *host, const char *computer, const char *id, int status,     \
       int restart, long counter))

// The monitoring operations these exports carry, in their C++ form (ClientManagerBase), each
// as a triplet: X(Type, name, Result, parameters, arguments, agent). The parameters are those
// after the host and the computer; the longest form is the export Type: the handle, the host,
// the computer, the parameters with records by address, then the address of the result when it
// has one (exportform::IsFormOf checks every row against the table above). The base declares the
// three forms from here and writes the two short ones, its loader LibClient and the library's
// MultiTelvoClient write the longest; agent is the operation of the host's TelvoClientBase that
// MultiTelvoClient asks. exportform::NamesParameters checks that each row's
// arguments name its parameters in order.
#define KESTRAVON_CLIENT_OPERATIONS(X)                                                             \
    X(GetVersion, getVersion, Computer, (), (), getVersion)                                        \
    X(GetDeviceCount, getDeviceCount, IdList, (), (), getDevicesCount)                             \
    X(GetDeviceList, getDeviceList, DeviceMap, (), (), getDeviceList)                              \
    X(GetDevice, getDevice, Device, (const char *id), (id), getDevice)                             \
    X(DeleteDevice, deleteDevice, void, (const char *id), (id), deleteDevice)                      \
    X(GetDeviceConfig, getDeviceConfig, DeviceConfig, (const char *id), (id), getDeviceConfig)     \
    X(GetDeviceConfigByModel, getDeviceConfigByModel, DeviceConfig, (int family, int model),       \
      (family, model), getDeviceConfigByModel)                                                     \
    X(GetRegressiveCounterList, getRegressiveCounterList, RegressiveMap, (), (),                   \
      getRegressiveCounters)                                                                       \
    X(GetRegressiveCounter, getRegressiveCounter, Regressive, (const char *id), (id),              \
      getRegressiveCounter)                                                                        \
    X(ChangeUserDevice, changeUserDevice, void,                                                    \
      (const char *id, const char *userName, const char *userProd), (id, userName, userProd),      \
      changeUserDevice)                                                                            \
    X(ChangeColorDevice, changeColorDevice, void,                                                  \
      (const char *id, int red, int green, int blue, bool random), (id, red, green, blue, random), \
      changeColorDevice)                                                                           \
    X(ClearEventsDevice, clearEventsDevice, void, (const char *id), (id), clearEventsDevice)       \
    X(DeviceLog, deviceLog, LogEntryList, (const char *id), (id), deviceLog)                       \
    X(DeviceLogHour, deviceLogHour, LogEntryList, (const char *id), (id), deviceLogHour)           \
    X(DeviceLogDay, deviceLogDay, LogEntryList, (const char *id), (id), deviceLogDay)              \
    X(DeviceLogMonth, deviceLogMonth, LogEntryList, (const char *id), (id), deviceLogMonth)        \
    X(DevMailConfig, devMailConfig, DeviceMailCfg, (const char *id), (id), devMailConfig)          \
    X(UpdDevMailConfig, updDevMailConfig, void, (const char *id, DeviceMailCfg &config),           \
      (id, config), updDevMailConfig)                                                              \
    X(ManualDevMailTest, manualDevMailTest, void, (const char *id), (id), manualDevMailTest)       \
    X(CancelDevMailTest, cancelDevMailTest, void, (const char *id), (id), cancelDevMailTest)       \
    X(DevEventApp, devEventApp, DeviceEventApp, (const char *id), (id), devEventApp)               \
    X(UpdDevEventApp, updDevEventApp, void, (const char *id, DeviceEventApp &events),              \
      (id, events), updDevEventApp)                                                                \
    X(DevDialerConfig, devDialerConfig, DeviceDialCfg, (const char *id), (id), devDialerConfig)    \
    X(UpdDevDialerConfig, updDevDialerConfig, void, (const char *id, DeviceDialCfg &config),       \
      (id, config), updDevDialerConfig)                                                            \
    X(DevShutdownConfig, devShutdownConfig, DeviceShutCfg, (const char *id), (id),                 \
      devShutdownConfig)                                                                           \
    X(UpdDevShutdownConfig, updDevShutdownConfig, void, (const char *id, DeviceShutCfg &config),   \
      (id, config), updDevShutdownConfig)                                                          \
    X(ManualDevShutdown, manualDevShutdown, void, (const char *id), (id), manualDevShutdown)       \
    X(CancelDevShutdown, cancelDevShutdown, void, (const char *id), (id), cancelDevShutdown)       \
    X(ManualDevDischarge, manualDevDischarge, void, (const char *id, int discharge),               \
      (id, discharge), manualDevDischarge)                                                         \
    X(DeviceSetICBattery, deviceSetICBattery, void, (const char *id, int icBattery),               \
      (id, icBattery), deviceSetICBattery)                                                         \
    X(DeviceSetLineSense, deviceSetLineSense, void, (const char *id, int lineSense),               \
      (id, lineSense), deviceSetLineSense)                                                         \
    X(DeviceProgPowerLook, deviceProgPowerLook, void,                                              \
      (const char *id, int status, int restart, long counter), (id, status, restart, counter),     \
      deviceProgPowerLook)                                                                         \
    X(DevSchedule, devSchedule, DeviceSchedule, (const char *id), (id), devSchedule)               \
    X(UpdDevSchedule, updDevSchedule, void, (const char *id, DeviceSchedule &schedule),            \
      (id, schedule), updDevSchedule)                                                              \
    X(KestravonConfig, kestravonConfig, KesConfig, (), (), kestravonConfig)                        \
    X(UpdKestravonConfig, updKestravonConfig, void, (KesConfig & config), (config),                \
      updKestravonConfig)                                                                          \
    X(NotifyConfig, notifyConfig, NotifyConfig, (), (), notifyConfig)                              \
    X(UpdNotifyConfig, updNotifyConfig, void, (NotifyConfig & config), (config), updNotifyConfig)

// The parameters of an operation's forms with the host, and with the host and the computer.
#define KESTRAVON_CLIENT_HOST_FORM(parameters) KESTRAVON_PARAMETERS((const char *host), parameters)
#define KESTRAVON_CLIENT_FULL_FORM(parameters)                                                     \
    KESTRAVON_PARAMETERS((const char *host, const char *computer), parameters)

namespace clientexport {

#define KESTRAVON_CLIENT_EXPORT_TYPE(Type, name, result, parameters)                               \
    using Type##Fn = result(*) parameters;                                                         \
    constexpr const char name[] = #name;
KESTRAVON_CLIENT_EXPORTS(KESTRAVON_CLIENT_EXPORT_TYPE)
#undef KESTRAVON_CLIENT_EXPORT_TYPE

#define KESTRAVON_CLIENT_OPERATION_FORM(Type, name, Result, parameters, arguments, agent)          \
    static_assert(exportform::IsFormOf<Type##Fn, Result KESTRAVON_CLIENT_FULL_FORM(parameters)>,   \
                  #name);                                                                          \
    static_assert(exportform::NamesParameters(#parameters, #arguments), #name ": arguments");
KESTRAVON_CLIENT_OPERATIONS(KESTRAVON_CLIENT_OPERATION_FORM)
#undef KESTRAVON_CLIENT_OPERATION_FORM

} // namespace clientexport

} // namespace kestravon
