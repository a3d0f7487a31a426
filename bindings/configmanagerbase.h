#pragma once

#include "model/clientconfig.h"
#include "model/detectionconfig.h"
#include "model/deviceconfig.h"
#include "model/telvoconfig.h"

#include "qel/object.h"

namespace kestravon {

// Open, read and close of the device catalogue, the monitoring settings and the client
// settings. The getters fill the caller's record. Implemented by the configuration library's
// loader (LibConfig) over the library's exports (configexports.h), which are the interface
// between the two.
class ConfigManagerBase : public qel::Object
{
public:
    ConfigManagerBase();
    ~ConfigManagerBase() override;

    // The device catalogue and the detection settings.
    virtual void openDevicesConfig() = 0;
    virtual void closeDevicesConfig() = 0;
    virtual void getDetectionConfig(DetectionConfig *config) = 0;
    // The model description of a family and model code; model -1 gives the family's defaults.
    virtual void getDeviceConfig(DeviceConfig *config, int family, int model) = 0;
    // The monitoring settings.
    virtual void openTelvoConfig() = 0;
    virtual void closeTelvoConfig() = 0;
    virtual void getTelvoConfig(TelvoConfig *config) = 0;
    // The settings of the client programs.
    virtual void openClientConfig() = 0;
    virtual void closeClientConfig() = 0;
    virtual void getClientConfig(ClientConfig *config) = 0;
};

} // namespace kestravon
