#pragma once

#include "clientmanagerbase.h"

#include "qel/libloader.h"

#include <string>

namespace kestravon {

// The client library bound at run time: load opens one client object in it and keeps its
// handle, every operation calls the export of its name with that handle first (then host and
// computer), and failures become exceptions. Exports are looked up at each call.
class LibClient : public ClientManagerBase
{
public:
    LibClient();
    ~LibClient() override;

    LibClient(const LibClient &) = delete;
    LibClient &operator=(const LibClient &) = delete;

    using ClientManagerBase::connect;
    using ClientManagerBase::getComputerList;
    void connect(const char *url) override;
    void connect(const char *url, const char *token) override;
    void disconnect() override;
    void disconnect(const char *host) override;
    // false without the library or the client object.
    bool isConnected() override;
    bool isConnected(const char *host) override;
    IdList getHostCount() override;
    // The client library's logger, adopted into this program's registry; null without the
    // library or the client object, for a null name or when the library refuses.
    qel::Logger *getLogger(const char *name) override;
    ComputerMap getComputerList(const char *host) override;

    // The full forms of the monitoring operations; each throws SystemException "Library libclient
    // not loaded." or "Error executing libclient::<operation>()." (-305).
    using ClientManagerBase::getVersion;
    Computer getVersion(const char *host, const char *computer) override;
    using ClientManagerBase::getDeviceCount;
    IdList getDeviceCount(const char *host, const char *computer) override;
    using ClientManagerBase::getDeviceList;
    DeviceMap getDeviceList(const char *host, const char *computer) override;
    using ClientManagerBase::getDevice;
    Device getDevice(const char *host, const char *computer, const char *id) override;
    using ClientManagerBase::deleteDevice;
    void deleteDevice(const char *host, const char *computer, const char *id) override;
    using ClientManagerBase::getDeviceConfig;
    DeviceConfig getDeviceConfig(const char *host, const char *computer, const char *id) override;
    using ClientManagerBase::getDeviceConfigByModel;
    DeviceConfig getDeviceConfigByModel(const char *host, const char *computer, int family,
                                        int model) override;
    using ClientManagerBase::getRegressiveCounterList;
    RegressiveMap getRegressiveCounterList(const char *host, const char *computer) override;
    using ClientManagerBase::getRegressiveCounter;
    Regressive getRegressiveCounter(const char *host, const char *computer,
                                    const char *id) override;
    using ClientManagerBase::changeUserDevice;
    void changeUserDevice(const char *host, const char *computer, const char *id,
                          const char *userName, const char *userProd) override;
    using ClientManagerBase::changeColorDevice;
    void changeColorDevice(const char *host, const char *computer, const char *id, int red,
                           int green, int blue, bool random) override;
    using ClientManagerBase::clearEventsDevice;
    void clearEventsDevice(const char *host, const char *computer, const char *id) override;
    using ClientManagerBase::deviceLog;
    LogEntryList deviceLog(const char *host, const char *computer, const char *id) override;
    using ClientManagerBase::deviceLogHour;
    LogEntryList deviceLogHour(const char *host, const char *computer, const char *id) override;
    using ClientManagerBase::deviceLogDay;
    LogEntryList deviceLogDay(const char *host, const char *computer, const char *id) override;
    using ClientManagerBase::deviceLogMonth;
    LogEntryList deviceLogMonth(const char *host, const char *computer, const char *id) override;
    using ClientManagerBase::devMailConfig;
    DeviceMailCfg devMailConfig(const char *host, const char *computer, const char *id) override;
    using ClientManagerBase::updDevMailConfig;
    void updDevMailConfig(const char *host, const char *computer, const char *id,
                          DeviceMailCfg &config) override;
    using ClientManagerBase::manualDevMailTest;
    void manualDevMailTest(const char *host, const char *computer, const char *id) override;
    using ClientManagerBase::cancelDevMailTest;
    void cancelDevMailTest(const char *host, const char *computer, const char *id) override;
    using ClientManagerBase::devEventApp;
    DeviceEventApp devEventApp(const char *host, const char *computer, const char *id) override;
    using ClientManagerBase::updDevEventApp;
    void updDevEventApp(const char *host, const char *computer, const char *id,
                        DeviceEventApp &events) override;
    using ClientManagerBase::devDialerConfig;
    DeviceDialCfg devDialerConfig(const char *host, const char *computer, const char *id) override;
    using ClientManagerBase::updDevDialerConfig;
    void updDevDialerConfig(const char *host, const char *computer, const char *id,
                            DeviceDialCfg &config) override;
    using ClientManagerBase::devShutdownConfig;
    DeviceShutCfg devShutdownConfig(const char *host, const char *computer,
                                    const char *id) override;
    using ClientManagerBase::updDevShutdownConfig;
    void updDevShutdownConfig(const char *host, const char *computer, const char *id,
                              DeviceShutCfg &config) override;
    using ClientManagerBase::manualDevShutdown;
    void manualDevShutdown(const char *host, const char *computer, const char *id) override;
    using ClientManagerBase::cancelDevShutdown;
    void cancelDevShutdown(const char *host, const char *computer, const char *id) override;
    using ClientManagerBase::manualDevDischarge;
    void manualDevDischarge(const char *host, const char *computer, const char *id,
                            int discharge) override;
    using ClientManagerBase::deviceSetICBattery;
    void deviceSetICBattery(const char *host, const char *computer, const char *id,
                            int icBattery) override;
    using ClientManagerBase::deviceSetLineSense;
    void deviceSetLineSense(const char *host, const char *computer, const char *id,
                            int lineSense) override;
    using ClientManagerBase::deviceProgPowerLook;
    void deviceProgPowerLook(const char *host, const char *computer, const char *id, int status,
                             int restart, long counter) override;
    using ClientManagerBase::devSchedule;
    DeviceSchedule devSchedule(const char *host, const char *computer, const char *id) override;
    using ClientManagerBase::updDevSchedule;
    void updDevSchedule(const char *host, const char *computer, const char *id,
                        DeviceSchedule &schedule) override;
    using ClientManagerBase::kestravonConfig;
    KesConfig kestravonConfig(const char *host, const char *computer) override;
    using ClientManagerBase::updKestravonConfig;
    void updKestravonConfig(const char *host, const char *computer, KesConfig &config) override;
    using ClientManagerBase::notifyConfig;
    NotifyConfig notifyConfig(const char *host, const char *computer) override;
    using ClientManagerBase::updNotifyConfig;
    void updNotifyConfig(const char *host, const char *computer, NotifyConfig &config) override;

    // The names of the computers that the network service of a host knows.
    virtual IdList getComputerCount();
    virtual IdList getComputerCount(const char *host);

    // A new client object of the library, or null without the library; not kept.
    virtual void *openCli();
    // Frees a client object of the library, ending its connections.
    virtual void closeCli(const void *handle);
    // Loads the library file, ".so" appended when the name has no extension, and opens the
    // client object. A library already held is unloaded first, its client object freed.
    virtual void load(const char *file);
    virtual void load(const std::string &file);
    // Ends the default connection, frees the client object (ending the other connections) and
    // releases the library; never fails.
    virtual void unload();
    virtual bool isLoaded() const;

private:
    template<typename Result, typename Fn, typename... Args>
    Result call(const char *name, const char *operation, Args &&...args);
    bool isOpen() const;

    qel::LibLoader m_library;
    void *m_handle = nullptr; // the client object, owned by the library
};

} // namespace kestravon
