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

#include "recordcontainers.h"

namespace kestravon {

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

namespace clientexport {

#define KESTRAVON_CLIENT_EXPORT_TYPE(Type, name, result, parameters)                               \
    using Type##Fn = result(*) parameters;                                                         \
    constexpr const char name[] = #name;
KESTRAVON_CLIENT_EXPORTS(KESTRAVON_CLIENT_EXPORT_TYPE)
#undef KESTRAVON_CLIENT_EXPORT_TYPE

} // namespace clientexport

} // namespace kestravon
