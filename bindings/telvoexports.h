#pragma once

// The exports of the monitoring-agent library, as function-pointer types shared by the library
// and its loader. The library checks each of its definitions against these types (for example
// static_assert(std::is_same_v<decltype(&::getDevice), telvoexport::GetDeviceFn>)), so the two
// sides cannot drift apart; the library's linker version script is written from this table
// (kestravon_library's EXPORT_TABLE), so it exports exactly these names.
//
// Every export but the open one takes the agent handle first. The int exports return 1 on
// success (isRunning: 1 running, 0 not), the negative code of a known failure, -1 otherwise;
// getDevicesCount returns the size of the list it appended to. openDeviceTelvo returns null on
// failure. Records and containers cross by pointer; the caller owns them.
//
// lastError gives the reason of a failure: the message of the last export that failed on the
// calling thread (each export clears it as it begins), such as "Shutdown of device id
// <0A1B2C3D4E> is disabled."; the handle may be null. Its code is the export's answer:
// -205 (IllegalState) when the unit or its settings do not allow the command now, -202
// (InvalidArgument) when the request itself is wrong.

#include "recordcontainers.h"

namespace kestravon {

// X(Type, name, result, parameters): the type is <Type>Fn, the export's name is name.
#define KESTRAVON_TELVO_EXPORTS(X)                                                                 \
    X(OpenDeviceTelvo, openDeviceTelvo, void *, ())                                                \
    X(CloseDeviceTelvo, closeDeviceTelvo, void, (const void *handle))                              \
    X(Start, start, int, (const void *handle))                                                     \
    X(Stop, stop, int, (const void *handle))                                                       \
    X(IsRunning, isRunning, int, (const void *handle))                                             \
    X(GetLogger, getLogger, int, (const void *handle, const char *name, qel::Logger **logger))     \
    X(GetDevicesCount, getDevicesCount, long, (const void *handle, IdList *ids))                   \
    X(GetDeviceList, getDeviceList, int, (const void *handle, DeviceMap *devices))                 \
    X(GetDevice, getDevice, int, (const void *handle, const char *id, Device *device))             \
    X(DeleteDevice, deleteDevice, int, (const void *handle, const char *id))                       \
    X(GetDeviceConfig, getDeviceConfig, int,                                                       \
      (const void *handle, const char *id, DeviceConfig *config))                                  \
    X(GetDeviceConfigByModel, getDeviceConfigByModel, int,                                         \
      (const void *handle, int family, int model, DeviceConfig *config))                           \
    X(GetDetectionConfig, getDetectionConfig, int, (const void *handle, DetectionConfig *config))  \
    X(GetRegressiveCounters, getRegressiveCounters, int,                                           \
      (const void *handle, RegressiveMap *counters))                                               \
    X(GetRegressiveCounter, getRegressiveCounter, int,                                             \
      (const void *handle, const char *id, Regressive *counter))                                   \
    X(ChangeUserDevice, changeUserDevice, int,                                                     \
      (const void *handle, const char *id, const char *userName, const char *userProd))            \
    X(ChangeColorDevice, changeColorDevice, int,                                                   \
      (const void *handle, const char *id, int red, int green, int blue, bool random))             \
    X(ClearEventsDevice, clearEventsDevice, int, (const void *handle, const char *id))             \
    X(DeviceLog, deviceLog, int, (const void *handle, const char *id, LogEntryList *entries))      \
    X(DeviceLogHour, deviceLogHour, int,                                                           \
      (const void *handle, const char *id, LogEntryList *entries))                                 \
    X(DeviceLogDay, deviceLogDay, int,                                                             \
      (const void *handle, const char *id, LogEntryList *entries))                                 \
    X(DeviceLogMonth, deviceLogMonth, int,                                                         \
      (const void *handle, const char *id, LogEntryList *entries))                                 \
    X(DeviceLogPage, deviceLogPage, int,                                                           \
      (const void *handle, const char *id, const char *table, const LogPage *page,                 \
       LogEntryList *entries))                                                                     \
    X(DevMailConfig, devMailConfig, int,                                                           \
      (const void *handle, const char *id, DeviceMailCfg *config))                                 \
    X(UpdDevMailConfig, updDevMailConfig, int,                                                     \
      (const void *handle, const char *id, DeviceMailCfg *config))                                 \
    X(DevEventApp, devEventApp, int, (const void *handle, const char *id, DeviceEventApp *events)) \
    X(UpdDevEventApp, updDevEventApp, int,                                                         \
      (const void *handle, const char *id, DeviceEventApp *events))                                \
    X(DevDialerConfig, devDialerConfig, int,                                                       \
      (const void *handle, const char *id, DeviceDialCfg *config))                                 \
    X(UpdDevDialerConfig, updDevDialerConfig, int,                                                 \
      (const void *handle, const char *id, DeviceDialCfg *config))                                 \
    X(DevShutdownConfig, devShutdownConfig, int,                                                   \
      (const void *handle, const char *id, DeviceShutCfg *config))                                 \
    X(UpdDevShutdownConfig, updDevShutdownConfig, int,                                             \
      (const void *handle, const char *id, DeviceShutCfg *config))                                 \
    X(ManualDevShutdown, manualDevShutdown, int, (const void *handle, const char *id))             \
    X(CancelDevShutdown, cancelDevShutdown, int, (const void *handle, const char *id))             \
    X(ManualDevDischarge, manualDevDischarge, int,                                                 \
      (const void *handle, const char *id, int discharge))                                         \
    X(DeviceSetICBattery, deviceSetICBattery, int,                                                 \
      (const void *handle, const char *id, int icBattery))                                         \
    X(DeviceSetLineSense, deviceSetLineSense, int,                                                 \
      (const void *handle, const char *id, int lineSense))                                         \
    X(DeviceProgPowerLook, deviceProgPowerLook, int,                                               \
      (const void *handle, const char *id, int status, int restart, long counter))                 \
    X(DevSchedule, devSchedule, int,                                                               \
      (const void *handle, const char *id, DeviceSchedule *schedule))                              \
    X(UpdDevSchedule, updDevSchedule, int,                                                         \
      (const void *handle, const char *id, DeviceSchedule *schedule))                              \
    X(KestravonConfig, kestravonConfig, int, (const void *handle, KesConfig *config))              \
    X(UpdKestravonConfig, updKestravonConfig, int, (const void *handle, KesConfig *config))        \
    X(NotifyConfig, notifyConfig, int, (const void *handle, NotifyConfig *config))                 \
    X(UpdNotifyConfig, updNotifyConfig, int, (const void *handle, NotifyConfig *config))           \
    X(LastError, lastError, int, (const void *handle, std::string *text))

namespace telvoexport {

#define KESTRAVON_TELVO_EXPORT_TYPE(Type, name, result, parameters)                                \
    using Type##Fn = result(*) parameters;                                                         \
    constexpr const char name[] = #name;
KESTRAVON_TELVO_EXPORTS(KESTRAVON_TELVO_EXPORT_TYPE)
#undef KESTRAVON_TELVO_EXPORT_TYPE

} // namespace telvoexport

} // namespace kestravon
