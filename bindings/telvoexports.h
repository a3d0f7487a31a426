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
//
// setTickListener has listener(context) called on the agent's tick thread after each tick, with
// no lock of the agent held, so that a program reads the tick's outcome then instead of waking
// a thread of its own to do so; a null listener removes it. It returns once a call in progress
// has ended, and must not be called from the listener.

#include "operationform.h"
#include "recordcontainers.h"

namespace kestravon {

using TickListener = void (*)(void *context);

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
    X(LastError, lastError, int, (const void *handle, std::string *text))                          \
    X(SetTickListener, setTickListener, int,                                                       \
      (const void *handle, TickListener listener, void *context))

// The operations these exports carry, in their C++ form (TelvoManagerBase), in the order of the
// exports: X(Type, name, Result, parameters, arguments, client). Each is the export Type: the
// handle, then the parameters with records by address, then the address of the result when it
// has one (exportform::IsFormOf checks every row against the table above). The base declares
// them from here, its loader LibTelvo defines them, TelvoClientBase overrides them. client says
// what a client of a network service does: Forward calls its computer form with a null
// computer, Own is TelvoClientBase's own answer, Base keeps the base's default.
// start, stop, isRunning, getLogger, getDevicesCount and getDeviceList, which never fail in the
// loader, are declared by hand. exportform::NamesParameters checks that each row's arguments
// name its parameters in order.
#define KESTRAVON_TELVO_OPERATIONS(X)                                                              \
    X(GetDevice, getDevice, Device, (const char *id), (id), Forward)                               \
    X(DeleteDevice, deleteDevice, void, (const char *id), (id), Forward)                           \
    X(GetDeviceConfig, getDeviceConfig, DeviceConfig, (const char *id), (id), Forward)             \
    X(GetDeviceConfigByModel, getDeviceConfigByModel, DeviceConfig, (int family, int model),       \
      (family, model), Forward)                                                                    \
    X(GetDetectionConfig, getDetectionConfig, DetectionConfig, (), (), Own)                        \
    X(GetRegressiveCounters, getRegressiveCounters, RegressiveMap, (), (), Own)                    \
    X(GetRegressiveCounter, getRegressiveCounter, Regressive, (const char *id), (id), Forward)     \
    X(ChangeUserDevice, changeUserDevice, void,                                                    \
      (const char *id, const char *userName, const char *userProd), (id, userName, userProd),      \
      Forward)                                                                                     \
    X(ChangeColorDevice, changeColorDevice, void,                                                  \
      (const char *id, int red, int green, int blue, bool random), (id, red, green, blue, random), \
      Forward)                                                                                     \
    X(ClearEventsDevice, clearEventsDevice, void, (const char *id), (id), Forward)                 \
    X(DeviceLog, deviceLog, LogEntryList, (const char *id), (id), Forward)                         \
    X(DeviceLogHour, deviceLogHour, LogEntryList, (const char *id), (id), Forward)                 \
    X(DeviceLogDay, deviceLogDay, LogEntryList, (const char *id), (id), Forward)                   \
    X(DeviceLogMonth, deviceLogMonth, LogEntryList, (const char *id), (id), Forward)               \
    /* A page of the table of that name ("EVENTLOG", "HISTLOGHOUR", "HISTLOGDAY",               */ \
    /* "HISTLOGMONTH"), so that a long one is never in memory whole; the base's default pages   */ \
    /* the whole list that the table's own operation returns.                                   */ \
    X(DeviceLogPage, deviceLogPage, LogEntryList,                                                  \
      (const char *id, const char *table, const LogPage &page), (id, table, page), Base)           \
    /* Per-device settings; each upd* stores the record that its getter reads.                  */ \
    X(DevMailConfig, devMailConfig, DeviceMailCfg, (const char *id), (id), Forward)                \
    X(UpdDevMailConfig, updDevMailConfig, void, (const char *id, DeviceMailCfg &config),           \
      (id, config), Forward)                                                                       \
    X(DevEventApp, devEventApp, DeviceEventApp, (const char *id), (id), Forward)                   \
    X(UpdDevEventApp, updDevEventApp, void, (const char *id, DeviceEventApp &events),              \
      (id, events), Forward)                                                                       \
    X(DevDialerConfig, devDialerConfig, DeviceDialCfg, (const char *id), (id), Forward)            \
    X(UpdDevDialerConfig, updDevDialerConfig, void, (const char *id, DeviceDialCfg &config),       \
      (id, config), Forward)                                                                       \
    X(DevShutdownConfig, devShutdownConfig, DeviceShutCfg, (const char *id), (id), Forward)        \
    X(UpdDevShutdownConfig, updDevShutdownConfig, void, (const char *id, DeviceShutCfg &config),   \
      (id, config), Forward)                                                                       \
    /* Device commands.                                                                         */ \
    X(ManualDevShutdown, manualDevShutdown, void, (const char *id), (id), Forward)                 \
    X(CancelDevShutdown, cancelDevShutdown, void, (const char *id), (id), Forward)                 \
    X(ManualDevDischarge, manualDevDischarge, void, (const char *id, int discharge),               \
      (id, discharge), Forward)                                                                    \
    X(DeviceSetICBattery, deviceSetICBattery, void, (const char *id, int icBattery),               \
      (id, icBattery), Forward)                                                                    \
    X(DeviceSetLineSense, deviceSetLineSense, void, (const char *id, int lineSense),               \
      (id, lineSense), Forward)                                                                    \
    X(DeviceProgPowerLook, deviceProgPowerLook, void,                                              \
      (const char *id, int status, int restart, long counter), (id, status, restart, counter),     \
      Forward)                                                                                     \
    /* The on/off schedule, general and notification settings.                                  */ \
    X(DevSchedule, devSchedule, DeviceSchedule, (const char *id), (id), Forward)                   \
    X(UpdDevSchedule, updDevSchedule, void, (const char *id, DeviceSchedule &schedule),            \
      (id, schedule), Forward)                                                                     \
    X(KestravonConfig, kestravonConfig, KesConfig, (), (), Forward)                                \
    X(UpdKestravonConfig, updKestravonConfig, void, (KesConfig & config), (config), Forward)       \
    X(NotifyConfig, notifyConfig, NotifyConfig, (), (), Forward)                                   \
    X(UpdNotifyConfig, updNotifyConfig, void, (NotifyConfig & config), (config), Forward)

namespace telvoexport {

#define KESTRAVON_TELVO_EXPORT_TYPE(Type, name, result, parameters)                                \
    using Type##Fn = result(*) parameters;                                                         \
    constexpr const char name[] = #name;
KESTRAVON_TELVO_EXPORTS(KESTRAVON_TELVO_EXPORT_TYPE)
#undef KESTRAVON_TELVO_EXPORT_TYPE

#define KESTRAVON_TELVO_OPERATION_FORM(Type, name, Result, parameters, arguments, client)          \
    static_assert(exportform::IsFormOf<Type##Fn, Result parameters>, #name);                       \
    static_assert(exportform::NamesParameters(#parameters, #arguments), #name ": arguments");
KESTRAVON_TELVO_OPERATIONS(KESTRAVON_TELVO_OPERATION_FORM)
#undef KESTRAVON_TELVO_OPERATION_FORM

} // namespace telvoexport

} // namespace kestravon
