#pragma once

#include "telvomanagerbase.h"

#include "qel/libloader.h"

#include <string>

namespace kestravon {

// The monitoring-agent library bound at run time: load opens one agent in it and keeps its
// handle, every operation calls the export of its name with that handle first, and failures
// become exceptions. Exports are looked up at each call.
class LibTelvo : public TelvoManagerBase
{
public:
    LibTelvo();
    ~LibTelvo() override;

    LibTelvo(const LibTelvo &) = delete;
    LibTelvo &operator=(const LibTelvo &) = delete;

    // The monitoring operations. stop, isRunning, getLogger, getDevicesCount and getDeviceList
    // never fail on their own: without the library or the agent they answer nothing, false,
    // null or empty. The others throw SystemException "Library libtelvo not loaded." or "Error
    // executing libtelvo::<operation>()." (-305); that text is followed by a blank and the
    // agent's reason when it gives one (lastError), which is also the exception's cause, with
    // the export's answer as its code.
    void start() override;
    void stop() override;
    bool isRunning() override;
    qel::Logger *getLogger(const char *name) override;
    IdList getDevicesCount() override;
    DeviceMap getDeviceList() override;
    Device getDevice(const char *id) override;
    void deleteDevice(const char *id) override;
    DeviceConfig getDeviceConfig(const char *id) override;
    DeviceConfig getDeviceConfigByModel(int family, int model) override;
    DetectionConfig getDetectionConfig() override;
    RegressiveMap getRegressiveCounters() override;
    Regressive getRegressiveCounter(const char *id) override;
    void changeUserDevice(const char *id, const char *userName, const char *userProd) override;
    void changeColorDevice(const char *id, int red, int green, int blue, bool random) override;
    void clearEventsDevice(const char *id) override;
    LogEntryList deviceLog(const char *id) override;
    LogEntryList deviceLogHour(const char *id) override;
    LogEntryList deviceLogDay(const char *id) override;
    LogEntryList deviceLogMonth(const char *id) override;
    LogEntryList deviceLogPage(const char *id, const char *table, const LogPage &page) override;
    DeviceMailCfg devMailConfig(const char *id) override;
    void updDevMailConfig(const char *id, DeviceMailCfg &config) override;
    DeviceEventApp devEventApp(const char *id) override;
    void updDevEventApp(const char *id, DeviceEventApp &events) override;
    DeviceDialCfg devDialerConfig(const char *id) override;
    void updDevDialerConfig(const char *id, DeviceDialCfg &config) override;
    DeviceShutCfg devShutdownConfig(const char *id) override;
    void updDevShutdownConfig(const char *id, DeviceShutCfg &config) override;
    void manualDevShutdown(const char *id) override;
    void cancelDevShutdown(const char *id) override;
    void manualDevDischarge(const char *id, int discharge) override;
    void deviceSetICBattery(const char *id, int icBattery) override;
    void deviceSetLineSense(const char *id, int lineSense) override;
    void deviceProgPowerLook(const char *id, int status, int restart, long counter) override;
    DeviceSchedule devSchedule(const char *id) override;
    void updDevSchedule(const char *id, DeviceSchedule &schedule) override;
    KesConfig kestravonConfig() override;
    void updKestravonConfig(KesConfig &config) override;
    NotifyConfig notifyConfig() override;
    void updNotifyConfig(NotifyConfig &config) override;

    // Opens a new agent and keeps its handle: 1, or -1 when the library is not loaded or gives
    // no agent.
    virtual int openDeviceTelvo();
    // Frees the agent; the library stays loaded.
    virtual void closeDeviceTelvo();
    // Loads the library file, ".so" appended when the name has no extension, and opens the
    // agent. A library already held is unloaded first, its agent stopped and freed.
    virtual void load(const char *file);
    virtual void load(const std::string &file);
    // Stops and frees the agent, then releases the library; never fails.
    virtual void unload();
    virtual bool isLoaded() const;

private:
    template<typename Result, typename Fn, typename... Args>
    Result call(const char *name, Args &&...args);

    qel::LibLoader m_library;
    void *m_handle = nullptr; // the agent, owned by the library
};

} // namespace kestravon
