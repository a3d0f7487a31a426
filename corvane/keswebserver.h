/*
 * Joins the virtual operations of WebServer to a ServiceOperations object, so that the code
 * handling requests needs no knowledge of the service behind it. A call arrives through the base
 * class, lands in an override here and goes on to m_owner, whose result or exception travels back
 * the same way. A new operation needs a virtual in WebServer, an override here and a counterpart
 * on the owner; override makes the compiler reject a signature that has drifted from the base.
 */
#pragma once

#include "corvane/webserver.h"

namespace kestravon {

// The network service's web server: the service operations go to the service that owns it.
class KesWebServer : public WebServer
{
public:
    // owner is not owned and outlives the server.
    explicit KesWebServer(ServiceOperations *owner);
    // Stops the server before the owner pointer and the overrides go away, so the owner must still
    // be alive at this point.
    ~KesWebServer() override;

    // Device commands.
    void delDevice(const char *host, const char *id) override;
    // The texts are borrowed pointers, passed on as they come; they must stay valid until the call
    // returns.
    void putDeviceUser(const char *host, const char *id, const char *userName,
                       const char *userProd) override;
    void putDeviceShutdown(const char *host, const char *id) override;
    void delDeviceShutdown(const char *host, const char *id) override;
    void putDeviceDischarge(const char *host, const char *id, int discharge) override;
    void putDeviceSetICBattery(const char *host, const char *id, int icBattery) override;
    void putDeviceSetLineSense(const char *host, const char *id, int lineSense) override;
    void putDeviceProgPowerLook(const char *host, const char *id, int status, int restart,
                                long counter) override;

    // The on/off schedule.
    DeviceSchedule getDeviceSchedule(const char *host, const char *id) override;
    void putDeviceSetSchedule(const char *host, const char *id, qel::JsonObject json) override;

    // Light and recent events.
    void putChangeColor(const char *host, const char *id, int red, int green, int blue,
                        bool random) override;
    void putClearEvents(const char *host, const char *id) override;

    // The device catalogue and the known computers.
    DeviceConfig getDeviceConfig(int family, int model) override;
    ComputerMap getComputerList() override;

    // Event log and histories, from the agent.
    LogEntryList getDeviceLog(const char *host, const char *id) override;
    LogEntryList getDeviceLogHour(const char *host, const char *id) override;
    LogEntryList getDeviceLogDay(const char *host, const char *id) override;
    LogEntryList getDeviceLogMonth(const char *host, const char *id) override;
    // The reads above take no range or row limit; this one is bounded by page. To continue, the
    // caller puts the dateTime and event of the last row it got into the next page.
    LogEntryList getDeviceLogPage(const char *host, const char *id, const char *table,
                                  const LogPage &page) override;

    // Per-device settings; each post reads its record from json.
    DeviceMailCfg getDeviceMailCfg(const char *host, const char *id) override;
    void postDeviceMailCfg(const char *host, const char *id, qel::JsonObject json) override;
    void putDeviceMailTest(const char *host, const char *id) override;
    void delDeviceMailTest(const char *host, const char *id) override;
    DeviceEventApp getDeviceEventApp(const char *host, const char *id) override;
    void postDeviceEventApp(const char *host, const char *id, qel::JsonObject json) override;
    DeviceDialCfg getDeviceDialCfg(const char *host, const char *id) override;
    void postDeviceDialCfg(const char *host, const char *id, qel::JsonObject json) override;
    DeviceShutCfg getDeviceShutdown(const char *host, const char *id) override;
    std::uint64_t shutdownSettingsVersion() override;
    void postDeviceShutdown(const char *host, const char *id, qel::JsonObject json) override;

    // General and notification settings.
    KesConfig getKesCfg(const char *host) override;
    void postKesCfg(const char *host, qel::JsonObject json) override;
    NotifyConfig getNotifyCfg(const char *host) override;
    void postNotifyCfg(const char *host, qel::JsonObject json) override;

private:
    // Set once by the constructor and not changed afterwards, so threads serving requests can read
    // it without a lock.
    ServiceOperations *m_owner;
};

} // namespace kestravon
