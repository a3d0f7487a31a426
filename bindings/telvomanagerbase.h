#pragma once

#include "operationtable.h"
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
#include "model/notifyconfig.h"
#include "model/regressive.h"

#include "qel/object.h"

namespace qel {
class Logger;
}

namespace kestravon {

// The forty monitoring operations, in the order of the interface; the order is part of the
// binary interface, since other deliverables are compiled against it. Split in two halves
// because a client of one network service adds its mail-test operations between them.
//
// X(client, loader, name, Type, result, parameters, arguments)
//   client: what TelvoClientBase does with it. Forward: calls the computer form with a null
//     computer. Quiet: the same, with an empty result on any failure. Refused: not implemented
//     for a client. Pure: left to the implementation.
//   loader: how LibTelvo binds it. Throwing: calls the export and throws on a failure. Quiet:
//     never fails on its own (written out by hand).
//   Type: the export's function-pointer type, telvoexport::<Type>Fn.
//   parameters, arguments: see operationtable.h.
#define KESTRAVON_TELVO_OPERATIONS_A(X)                                                            \
    X(Refused, Throwing, start, Start, void, (), ())                                               \
    X(Pure, Quiet, stop, Stop, void, (), ())                                                       \
    X(Pure, Quiet, isRunning, IsRunning, bool, (), ())                                             \
    X(Pure, Quiet, getLogger, GetLogger, qel::Logger *, (, const char *name), (, name))            \
    X(Quiet, Quiet, getDevicesCount, GetDevicesCount, IdList, (), ())                              \
    X(Quiet, Quiet, getDeviceList, GetDeviceList, DeviceMap, (), ())                               \
    X(Forward, Throwing, getDevice, GetDevice, Device, (, const char *id), (, id))                 \
    X(Forward, Throwing, deleteDevice, DeleteDevice, void, (, const char *id), (, id))             \
    X(Forward, Throwing, getDeviceConfig, GetDeviceConfig, DeviceConfig, (, const char *id),       \
      (, id))                                                                                      \
    X(Forward, Throwing, getDeviceConfigByModel, GetDeviceConfigByModel, DeviceConfig,             \
      (, int family, int model), (, family, model))                                                \
    X(Refused, Throwing, getDetectionConfig, GetDetectionConfig, DetectionConfig, (), ())          \
    X(Quiet, Throwing, getRegressiveCounters, GetRegressiveCounters, RegressiveMap, (), ())        \
    X(Forward, Throwing, getRegressiveCounter, GetRegressiveCounter, Regressive,                   \
      (, const char *id), (, id))                                                                  \
    X(Forward, Throwing, changeUserDevice, ChangeUserDevice, void,                                 \
      (, const char *id, const char *userName, const char *userProd), (, id, userName, userProd))  \
    X(Forward, Throwing, changeColorDevice, ChangeColorDevice, void,                               \
      (, const char *id, int red, int green, int blue, bool random),                               \
      (, id, red, green, blue, random))                                                            \
    X(Forward, Throwing, clearEventsDevice, ClearEventsDevice, void, (, const char *id), (, id))   \
    X(Forward, Throwing, deviceLog, DeviceLog, LogEntryList, (, const char *id), (, id))           \
    X(Forward, Throwing, deviceLogHour, DeviceLogHour, LogEntryList, (, const char *id), (, id))   \
    X(Forward, Throwing, deviceLogDay, DeviceLogDay, LogEntryList, (, const char *id), (, id))     \
    X(Forward, Throwing, deviceLogMonth, DeviceLogMonth, LogEntryList, (, const char *id), (, id)) \
    X(Forward, Throwing, devMailConfig, DevMailConfig, DeviceMailCfg, (, const char *id), (, id))  \
    X(Forward, Throwing, updDevMailConfig, UpdDevMailConfig, void,                                 \
      (, const char *id, DeviceMailCfg &config), (, id, config))

#define KESTRAVON_TELVO_OPERATIONS_B(X)                                                            \
    X(Forward, Throwing, devEventApp, DevEventApp, DeviceEventApp, (, const char *id), (, id))     \
    X(Forward, Throwing, updDevEventApp, UpdDevEventApp, void,                                     \
      (, const char *id, DeviceEventApp &events), (, id, events))                                  \
    X(Forward, Throwing, devDialerConfig, DevDialerConfig, DeviceDialCfg, (, const char *id),      \
      (, id))                                                                                      \
    X(Forward, Throwing, updDevDialerConfig, UpdDevDialerConfig, void,                             \
      (, const char *id, DeviceDialCfg &config), (, id, config))                                   \
    X(Forward, Throwing, devShutdownConfig, DevShutdownConfig, DeviceShutCfg, (, const char *id),  \
      (, id))                                                                                      \
    X(Forward, Throwing, updDevShutdownConfig, UpdDevShutdownConfig, void,                         \
      (, const char *id, DeviceShutCfg &config), (, id, config))                                   \
    X(Forward, Throwing, manualDevShutdown, ManualDevShutdown, void, (, const char *id), (, id))   \
    X(Forward, Throwing, cancelDevShutdown, CancelDevShutdown, void, (, const char *id), (, id))   \
    X(Forward, Throwing, manualDevDischarge, ManualDevDischarge, void,                             \
      (, const char *id, int discharge), (, id, discharge))                                        \
    X(Forward, Throwing, deviceSetICBattery, DeviceSetICBattery, void,                             \
      (, const char *id, int icBattery), (, id, icBattery))                                        \
    X(Forward, Throwing, deviceSetLineSense, DeviceSetLineSense, void,                             \
      (, const char *id, int lineSense), (, id, lineSense))                                        \
    X(Forward, Throwing, deviceProgPowerLook, DeviceProgPowerLook, void,                           \
      (, const char *id, int status, int restart, long counter), (, id, status, restart, counter)) \
    X(Forward, Throwing, devSchedule, DevSchedule, DeviceSchedule, (, const char *id), (, id))     \
    X(Forward, Throwing, updDevSchedule, UpdDevSchedule, void,                                     \
      (, const char *id, DeviceSchedule &schedule), (, id, schedule))                              \
    X(Forward, Throwing, kestravonConfig, KestravonConfig, KesConfig, (), ())                      \
    X(Forward, Throwing, updKestravonConfig, UpdKestravonConfig, void, (, KesConfig & config),     \
      (, config))                                                                                  \
    X(Forward, Throwing, notifyConfig, NotifyConfig, NotifyConfig, (), ())                         \
    X(Forward, Throwing, updNotifyConfig, UpdNotifyConfig, void, (, NotifyConfig & config),        \
      (, config))

#define KESTRAVON_TELVO_OPERATIONS(X)                                                              \
    KESTRAVON_TELVO_OPERATIONS_A(X) KESTRAVON_TELVO_OPERATIONS_B(X)

// The monitoring operations: start and stop monitoring, devices, model descriptions,
// countdowns, device commands, per-device and general settings. Implemented by the monitoring
// agent's engine, by its loader (LibTelvo) and, seen from a client, by TelvoClientBase.
class TelvoManagerBase : public qel::Object
{
public:
    TelvoManagerBase();
    ~TelvoManagerBase() override;

#define KESTRAVON_TELVO_PURE(client, loader, name, Type, result, parameters, arguments)            \
    virtual result name(KESTRAVON_LIST(parameters)) = 0;
    KESTRAVON_TELVO_OPERATIONS(KESTRAVON_TELVO_PURE)
#undef KESTRAVON_TELVO_PURE
};

} // namespace kestravon
