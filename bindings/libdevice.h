#pragma once

#include "devicemanagerbase.h"

#include "qel/libloader.h"

#include <string>

namespace kestravon {

// The device library bound at run time: load opens one device manager in it and keeps its
// handle, every operation calls the export of its name with that handle first, and failures
// become exceptions. Exports are looked up at each call.
class LibDevice : public DeviceManagerBase
{
public:
    LibDevice();
    ~LibDevice() override;

    LibDevice(const LibDevice &) = delete;
    LibDevice &operator=(const LibDevice &) = delete;

    using DeviceManagerBase::changeAutonomy;
    using DeviceManagerBase::changeColor;
    using DeviceManagerBase::dischargeFullBattery;
    using DeviceManagerBase::getDevice;
    using DeviceManagerBase::getDeviceConfig;
    using DeviceManagerBase::getLogger;
    using DeviceManagerBase::progNightOff;
    using DeviceManagerBase::progPowerLook;
    using DeviceManagerBase::progWakeUp;
    using DeviceManagerBase::shutdown;

    // stop, isRunning, getLogger, getDevicesCount and getDeviceList never fail on their own:
    // without the library or the manager they answer nothing, false, null or empty. The others
    // throw SystemException "Library libdevice not loaded." or "Error executing
    // libdevice::<operation>()." (-305). A missing export throws LibraryLoadException (-306).
    void start() override;
    void stop() override;
    bool isRunning() override;
    // Adopts the library's logger of that name into this program's registry.
    qel::Logger *getLogger(const char *name) override;
    IdList getDevicesCount() override;
    DeviceMap getDeviceList() override;
    Device getDevice(const char *id) override;
    DeviceConfig getDeviceConfig(const char *id) override;
    DeviceConfig getDeviceConfigByModel(int family, int model) override;
    DetectionConfig getDetectionConfig() override;
    void shutdown(const char *id, int counter, bool manual, int standby) override;
    void changeColor(const char *id, int red, int green, int blue, bool random) override;
    void progNightOff(const char *id, long counter) override;
    void progWakeUp(const char *id, long counter, bool novin) override;
    void dischargeFullBattery(const char *id, int mode) override;
    void changeAutonomy(const char *id, bool expand) override;
    void progPowerLook(const char *id, int on, long counter) override;
    CommandState shutdownState(const char *id) override;

    // Opens a new device manager and keeps its handle: 1, or -1 when the library is not loaded
    // or gives no manager.
    virtual int openDeviceManager();
    // Frees the manager; the library stays loaded.
    virtual void closeDeviceManager();
    // Loads the library file, ".so" appended when the name has no extension, and opens the
    // manager; a library that gives none is released again ("Error opening DeviceManager.",
    // -305). A library already held is released first, its manager stopped and freed.
    virtual void load(const char *file);
    virtual void load(const std::string &file);
    // Stops and frees the manager, then releases the library; never fails.
    virtual void unload();
    virtual bool isLoaded() const;
    virtual void setICBattery(const char *id, int value);
    virtual void setLineSense(const char *id, int value);
    virtual void discoveryStatus(int status);

private:
    template<typename Result, typename Fn, typename... Args>
    Result call(const char *name, Args &&...args);

    qel::LibLoader m_library;
    void *m_handle = nullptr; // the manager, owned by the library
};

} // namespace kestravon
