#pragma once

// The exports of the configuration library, as function-pointer types shared by the library and
// its loader. The library checks each of its definitions against these types (for example
// static_assert(std::is_same_v<decltype(&::getTelvoConfig), configexport::GetTelvoConfigFn>)),
// so the two sides cannot drift apart; its linker version script is written from this table.
//
// Every get export returns 1 on success, the negative code of a known failure, -1 otherwise; a
// null handle or record gives -202. Handles are opaque: the library allocates them in its open
// exports and frees them in the matching close export. Records cross by pointer; the caller
// owns them and the library only writes into them.
//
// "telvo.cfg" holds the settings of the monitoring agent and the network service, "client.cfg"
// those of the client programs, "devices.xml" the device catalogue. getDetectionConfig appends
// to the record's lists; getDeviceConfig resets the record first. A model of -1 asks for the
// family's defaults.
//
// lastError gives the reason of a failure: the message of the last get export that failed on the
// calling thread (each one clears it as it begins), such as "Settings file
// \"/opt/kestravon/telvo.cfg\", line 12: the quote opened here is not closed."

#include <string>

namespace kestravon {

class TelvoConfig;
class ClientConfig;
class DetectionConfig;
class DeviceConfig;

// X(Type, name, result, parameters): the type is <Type>Fn, the export's name is name.
#define KESTRAVON_CONFIG_EXPORTS(X)                                                                \
    X(OpenTelvoConfig, openTelvoConfig, void *, ())                                                \
    X(GetTelvoConfig, getTelvoConfig, int, (const void *handle, TelvoConfig *config))              \
    X(CloseTelvoConfig, closeTelvoConfig, void, (const void *handle))                              \
    X(OpenClientConfig, openClientConfig, void *, ())                                              \
    X(GetClientConfig, getClientConfig, int, (const void *handle, ClientConfig *config))           \
    X(CloseClientConfig, closeClientConfig, void, (const void *handle))                            \
    X(OpenDevicesConfig, openDevicesConfig, void *, ())                                            \
    X(GetDetectionConfig, getDetectionConfig, int, (const void *handle, DetectionConfig *config))  \
    X(GetDeviceConfig, getDeviceConfig, int,                                                       \
      (const void *handle, int family, int model, DeviceConfig *config))                           \
    X(CloseDevicesConfig, closeDevicesConfig, void, (const void *handle))                          \
    X(LastError, lastError, int, (std::string * text))

namespace configexport {

#define KESTRAVON_CONFIG_EXPORT_TYPE(Type, name, result, parameters)                               \
    using Type##Fn = result(*) parameters;                                                         \
    constexpr const char name[] = #name;
KESTRAVON_CONFIG_EXPORTS(KESTRAVON_CONFIG_EXPORT_TYPE)
#undef KESTRAVON_CONFIG_EXPORT_TYPE

} // namespace configexport

} // namespace kestravon
