#pragma once

// The exports of the device library, as function-pointer types shared by the library and its
// loader. The library checks each of its definitions against these types (for example
// static_assert(std::is_same_v<decltype(&::getDevice), deviceexport::GetDeviceFn>)), so the two
// sides cannot drift apart; the library's linker version script is written from this table
// (kestravon_library's EXPORT_TABLE), so it exports exactly these names.
//
// Every export but the open one takes the device-manager handle first. The int exports return 1
// on success (isRunning: 1 running, 0 not), the negative code of a known failure, -1 otherwise;
// getDevicesCount returns the number of ids (when given a list, its content is replaced by
// them). openDeviceManager returns null on failure. Records and containers cross by pointer;
// the caller owns them. The commands only queue an action on the unit's detector.
//
// "shutdown" is also the name of a C library function: the library defines it in a unit that
// does not see <sys/socket.h>, and its loader checks that the address it finds lies in the
// library it opened.

#include "operationform.h"
#include "recordcontainers.h"

namespace qel {
class Logger;
}

namespace kestravon {

class DetectionConfig;
class DeviceConfig;

// X(Type, name, result, parameters): the type is <Type>Fn, the export's name is name.
#define KESTRAVON_DEVICE_EXPORTS(X)                                                                \
    X(OpenDeviceManager, openDeviceManager, void *, ())                                            \
    X(CloseDeviceManager, closeDeviceManager, void, (const void *handle))                          \
    X(Start, start, int, (const void *handle))                                                     \
    X(Stop, stop, int, (const void *handle))                                                       \
    X(IsRunning, isRunning, int, (const void *handle))                                             \
    X(GetLogger, getLogger, int, (const void *handle, const char *name, qel::Logger **logger))     \
    X(GetDevicesCount, getDevicesCount, long, (const void *handle, IdList *ids))                   \
    X(GetDeviceList, getDeviceList, int, (const void *handle, DeviceMap *devices))                 \
    X(GetDevice, getDevice, int, (const void *handle, const char *id, Device *device))             \
    X(GetDeviceConfig, getDeviceConfig, int,                                                       \
      (const void *handle, const char *id, DeviceConfig *config))                                  \
    X(GetDeviceConfigByModel, getDeviceConfigByModel, int,                                         \
      (const void *handle, int family, int model, DeviceConfig *config))                           \
    X(GetDetectionConfig, getDetectionConfig, int, (const void *handle, DetectionConfig *config))  \
    /* counter: the unit's own delay before it switches off; manual: asked for by the user;     */ \
    /* standby: 1 keeps the unit in stand-by afterwards instead of switching it off             */ \
    X(Shutdown, shutdown, int,                                                                     \
      (const void *handle, const char *id, int counter, bool manual, int standby))                 \
    X(ChangeColor, changeColor, int,                                                               \
      (const void *handle, const char *id, int red, int green, int blue, bool random))             \
    X(ProgNightOff, progNightOff, int, (const void *handle, const char *id, long counter))         \
    /* novin: the unit has no input voltage now */                                                 \
    X(ProgWakeUp, progWakeUp, int, (const void *handle, const char *id, long counter, bool novin)) \
    /* mode 1 or 2 starts a battery test, 3 cancels it */                                          \
    X(DischargeFullBattery, dischargeFullBattery, int,                                             \
      (const void *handle, const char *id, int mode))                                              \
    X(SetICBattery, setICBattery, int, (const void *handle, const char *id, int value))            \
    X(SetLineSense, setLineSense, int, (const void *handle, const char *id, int value))            \
    X(ProgPowerLook, progPowerLook, int,                                                           \
      (const void *handle, const char *id, int on, long counter))                                  \
    X(ChangeAutonomy, changeAutonomy, int, (const void *handle, const char *id, bool expand))      \
    /* what became of the unit's last shutdown: a CommandState (devicemanagerbase.h) */            \
    X(ShutdownState, shutdownState, int, (const void *handle, const char *id, int *state))         \
    /* 0 off, 1 on, 2 on for 30 detection rounds; above 2 is refused */                            \
    X(DiscoveryStatus, discoveryStatus, int, (const void *handle, int status))

// The operations of the device manager's loader (LibDevice) that report failures, in their C++
// form: X(Type, name, Result, parameters, arguments). Each is the export Type: the handle, then
// the parameters, then the address of the result when it has one (exportform::IsFormOf checks
// every row against the table above). stop, isRunning, getLogger, getDevicesCount and
// getDeviceList never fail in the loader, and shutdownState turns its answer into a
// CommandState: they are written by hand. exportform::NamesParameters checks that each row's
// arguments name its parameters in order.
#define KESTRAVON_DEVICE_OPERATIONS(X)                                                             \
    X(Start, start, void, (), ())                                                                  \
    X(GetDevice, getDevice, Device, (const char *id), (id))                                        \
    X(GetDeviceConfig, getDeviceConfig, DeviceConfig, (const char *id), (id))                      \
    X(GetDeviceConfigByModel, getDeviceConfigByModel, DeviceConfig, (int family, int model),       \
      (family, model))                                                                             \
    X(GetDetectionConfig, getDetectionConfig, DetectionConfig, (), ())                             \
    X(Shutdown, shutdown, void, (const char *id, int counter, bool manual, int standby),           \
      (id, counter, manual, standby))                                                              \
    X(ChangeColor, changeColor, void, (const char *id, int red, int green, int blue, bool random), \
      (id, red, green, blue, random))                                                              \
    X(ProgNightOff, progNightOff, void, (const char *id, long counter), (id, counter))             \
    X(ProgWakeUp, progWakeUp, void, (const char *id, long counter, bool novin),                    \
      (id, counter, novin))                                                                        \
    X(DischargeFullBattery, dischargeFullBattery, void, (const char *id, int mode), (id, mode))    \
    X(ChangeAutonomy, changeAutonomy, void, (const char *id, bool expand), (id, expand))           \
    X(ProgPowerLook, progPowerLook, void, (const char *id, int on, long counter),                  \
      (id, on, counter))                                                                           \
    X(SetICBattery, setICBattery, void, (const char *id, int value), (id, value))                  \
    X(SetLineSense, setLineSense, void, (const char *id, int value), (id, value))                  \
    X(DiscoveryStatus, discoveryStatus, void, (int status), (status))

namespace deviceexport {

#define KESTRAVON_DEVICE_EXPORT_TYPE(Type, name, result, parameters)                               \
    using Type##Fn = result(*) parameters;                                                         \
    constexpr const char name[] = #name;
KESTRAVON_DEVICE_EXPORTS(KESTRAVON_DEVICE_EXPORT_TYPE)
#undef KESTRAVON_DEVICE_EXPORT_TYPE

#define KESTRAVON_DEVICE_OPERATION_FORM(Type, name, Result, parameters, arguments)                 \
    static_assert(exportform::IsFormOf<Type##Fn, Result parameters>, #name);                       \
    static_assert(exportform::NamesParameters(#parameters, #arguments), #name ": arguments");
KESTRAVON_DEVICE_OPERATIONS(KESTRAVON_DEVICE_OPERATION_FORM)
#undef KESTRAVON_DEVICE_OPERATION_FORM

} // namespace deviceexport

} // namespace kestravon
