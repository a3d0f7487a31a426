#pragma once

#include "telvoclient.h"

#include "bindings/clientmanagerbase.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kestravon {

// The object behind the client library's handle: one client per network service, keyed by the
// host of its address (lower case), and every monitoring operation routed to the client of the
// host it names; a null or empty host names the first host in byte order. Lookups may run
// while another thread connects or disconnects: an operation keeps its client alive until it
// returns, and disconnect returns only once that client's poll thread has ended.
class MultiTelvoClient : public ClientManagerBase
{
public:
    explicit MultiTelvoClient(int pollIntervalMs = TelvoClient::PollInterval);
    // Disconnects every host: no poll thread is left behind.
    ~MultiTelvoClient() override;
    MultiTelvoClient(const MultiTelvoClient &) = delete;
    MultiTelvoClient &operator=(const MultiTelvoClient &) = delete;

    // Replaces any client of the same host. InvalidArgumentException (-202) "URL <null> or
    // <empty>." for a null or empty address or one without a host; a client that fails to start
    // leaves the host unconnected without a failure.
    using ClientManagerBase::connect;
    void connect(const char *url) override;
    void connect(const char *url, const char *token) override;
    void disconnect() override;
    // NotFoundException (-302) "Error: host <host> not found" ("<empty>" for a null host).
    void disconnect(const char *host) override;
    bool isConnected() override;
    bool isConnected(const char *host) override;
    IdList getHostCount() override;
    // The first host's logger of that name, kept in the library's registry.
    qel::Logger *getLogger(const char *name) override;
    using ClientManagerBase::getComputerList;
    ComputerMap getComputerList(const char *host) override;

    // The client of the host; NotFoundException (-302) as disconnect.
    std::shared_ptr<TelvoClient> getClient(const char *host) const;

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

private:
    using Clients = std::map<std::string, std::shared_ptr<TelvoClient>>;

    // Takes the host's client out of the map; null when it has none.
    std::shared_ptr<TelvoClient> take(const std::string &host);

    const int m_interval;
    std::mutex m_changes; // one connect or disconnect at a time
    mutable std::mutex m_mutex; // the map; held only for lookups and edits
    Clients m_clients;
};

} // namespace kestravon
