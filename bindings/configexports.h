#pragma once

// The exports of the configuration library, as function-pointer types shared by the library and
// its loader. The library checks each of its definitions against these types, so the two sides
// cannot drift apart.
//
// Every get export returns 1 on success, the negative code of a known failure, -1 otherwise; a
// null handle or record gives -202. Handles are opaque: the library allocates them in its open
// exports and frees them in the matching close export. Records cross by pointer; the caller
// owns them and the library only writes into them.

namespace kestravon {

class TelvoConfig;
class ClientConfig;
class DetectionConfig;
class DeviceConfig;

// "telvo.cfg": settings of the monitoring agent and the network service.
using OpenTelvoConfigFn = void *(*)();
using GetTelvoConfigFn = int (*)(const void *handle, TelvoConfig *config);
using CloseTelvoConfigFn = void (*)(const void *handle);

// "client.cfg": settings of the client programs.
using OpenClientConfigFn = void *(*)();
using GetClientConfigFn = int (*)(const void *handle, ClientConfig *config);
using CloseClientConfigFn = void (*)(const void *handle);

// "devices.xml": the device catalogue. getDetectionConfig appends to the record's lists;
// getDeviceConfig resets the record first. A model of -1 asks for the family's defaults.
using OpenDevicesConfigFn = void *(*)();
using GetDetectionConfigFn = int (*)(const void *handle, DetectionConfig *config);
using GetDeviceConfigFn = int (*)(const void *handle, int family, int model, DeviceConfig *config);
using CloseDevicesConfigFn = void (*)(const void *handle);

// The exported names, as the loader looks them up.
namespace configexport {
constexpr const char openTelvoConfig[] = "openTelvoConfig";
constexpr const char getTelvoConfig[] = "getTelvoConfig";
constexpr const char closeTelvoConfig[] = "closeTelvoConfig";
constexpr const char openClientConfig[] = "openClientConfig";
constexpr const char getClientConfig[] = "getClientConfig";
constexpr const char closeClientConfig[] = "closeClientConfig";
constexpr const char openDevicesConfig[] = "openDevicesConfig";
constexpr const char getDetectionConfig[] = "getDetectionConfig";
constexpr const char getDeviceConfig[] = "getDeviceConfig";
constexpr const char closeDevicesConfig[] = "closeDevicesConfig";
} // namespace configexport

} // namespace kestravon
