#pragma once

#include "restrequest.h"

#include "bindings/recordcontainers.h"
#include "model/computer.h"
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
#include "model/url.h"
#include "qel/failureepisodes.h"
#include "qel/logger.h"
#include "qel/net/httpclient.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestravon {

// The REST requests of one client of one network service, over its one HTTP client. Each
// request sends exactly one HTTP request and reads exactly its reply; it succeeds on the one
// status of its row in the request table and fails with qel::IOException (-320) after one log
// line on the logger "telvoclient": "Client not running" while not started, "HTTP Error <n>"
// for any other status, or the HTTP client's own message. A query that fails again as it
// failed before (the poll asks the same every 3 s while the service is away) logs at DEBUG
// until it succeeds once. The queries return what they read;
// keeping it is the caller's. A computer that is empty or "localhost" is the service's own;
// any other goes into the path. Path segments are percent-encoded.
class TelvoRestClient : public qel::Object
{
public:
    // Time-out 30000 ms; user agent "Kestravon/<version> (<operating system>)".
    TelvoRestClient();
    ~TelvoRestClient() override;
    TelvoRestClient(const TelvoRestClient &) = delete;
    TelvoRestClient &operator=(const TelvoRestClient &) = delete;

    // Requests go out from start until stop; stop ends the request in flight (within about a
    // second, from any thread) and forgets the API base and the address.
    virtual void start(const Url &url);
    virtual void stop();
    virtual bool isRunning() const;
    virtual Url getUrl() const;
    // Empty until getApiUri succeeds.
    virtual std::string getApiBase() const;
    // Sent as "Authorization: Bearer <token>" with every change; empty sends none.
    virtual void setAccessToken(const std::string &token);
    virtual qel::HttpClient &getHttpClient();
    virtual qel::Logger *getLogger() const;

    // The server's address text joined with path.
    virtual std::string buildUrl(const std::string &path) const;
    // base + "/" + path without one leading "/".
    static std::string joinUrl(const std::string &base, const std::string &path);
    // Where a request of the table goes, its path's "{name}" parts filled from parts.
    virtual std::string requestUrl(const RestRequest &request, const std::string &computer,
                                   const std::map<std::string, std::string> &parts) const;

    // Asks the server for the API base, stores it and returns it.
    virtual std::string getApiUri();
    virtual std::vector<Computer> getComputerList();
    virtual Computer getVersion(const std::string &computer);
    virtual DeviceMap getDeviceList(const std::string &computer);
    virtual void delDevice(const std::string &computer, const std::string &id);
    // The device (its id set to id) and its running countdown; both unchanged on failure.
    virtual void getDeviceDetail(const std::string &computer, const std::string &id, Device &device,
                                 Regressive &regressive);
    // The same, with the device's settings that the reply carries beside them: its shutdown
    // settings and its recent events (the records getShutdownConfig and getEventApp read),
    // each read only where asked for (not null) and left empty where the reply does not carry
    // it. All unchanged on failure.
    virtual void getDeviceDetail(const std::string &computer, const std::string &id, Device &device,
                                 Regressive &regressive, std::optional<DeviceShutCfg> *shutdown,
                                 std::optional<DeviceEventApp> *events);
    virtual DeviceConfig getDeviceConfig(const std::string &computer, const std::string &id);
    // The catalogue's description; a model below 0 asks for the family's defaults.
    virtual DeviceConfig getDeviceConfig(const std::string &computer, int family, int model);
    virtual void putDeviceUser(const std::string &computer, const std::string &id,
                               const std::string &userName, const std::string &userProd);
    virtual void putDeviceShutdown(const std::string &computer, const std::string &id);
    virtual void delDeviceShutdown(const std::string &computer, const std::string &id);
    virtual void putDeviceDischarge(const std::string &computer, const std::string &id,
                                    int discharge);
    virtual void putDeviceSetICBattery(const std::string &computer, const std::string &id,
                                       int icBattery);
    virtual void putDeviceSetLineSense(const std::string &computer, const std::string &id,
                                       int lineSense);
    virtual void putDeviceProgPowerLook(const std::string &computer, const std::string &id,
                                        int status, int restart, long counter);
    virtual DeviceSchedule getDeviceSchedule(const std::string &computer, const std::string &id);
    // The week-day and month masks go out as arrays of day (1 Sunday) and month numbers.
    virtual void putDeviceSetSchedule(const std::string &computer, const std::string &id,
                                      const DeviceSchedule &schedule);
    virtual void putChangeColor(const std::string &computer, const std::string &id, int red,
                                int green, int blue, bool random);
    virtual LogEntryList getDeviceLog(const std::string &computer, const std::string &id);
    virtual LogEntryList getDeviceLogHour(const std::string &computer, const std::string &id);
    virtual LogEntryList getDeviceLogDay(const std::string &computer, const std::string &id);
    virtual LogEntryList getDeviceLogMonth(const std::string &computer, const std::string &id);
    virtual DeviceMailCfg getMailConfig(const std::string &computer, const std::string &id);
    virtual void postMailConfig(const std::string &computer, const std::string &id,
                                const DeviceMailCfg &config);
    virtual void putMailTest(const std::string &computer, const std::string &id);
    virtual void delMailTest(const std::string &computer, const std::string &id);
    virtual DeviceEventApp getEventApp(const std::string &computer, const std::string &id);
    // Its failure is logged at FATAL level, every other request's at ERROR level.
    virtual void postEventApp(const std::string &computer, const std::string &id,
                              const DeviceEventApp &events);
    virtual void putClearEvents(const std::string &computer, const std::string &id);
    virtual DeviceDialCfg getDialerConfig(const std::string &computer, const std::string &id);
    virtual void postDialerConfig(const std::string &computer, const std::string &id,
                                  const DeviceDialCfg &config);
    virtual DeviceShutCfg getShutdownConfig(const std::string &computer, const std::string &id);
    virtual void postShutdownConfig(const std::string &computer, const std::string &id,
                                    const DeviceShutCfg &config);
    virtual KesConfig getKestravonConfig(const std::string &computer);
    virtual void postKestravonConfig(const std::string &computer, const KesConfig &config);
    virtual NotifyConfig getNotifyConfig(const std::string &computer);
    virtual void postNotifyConfig(const std::string &computer, const NotifyConfig &config);

private:
    using Parts = std::map<std::string, std::string>;
    using Reader = std::function<void(const qel::JsonObject &reply)>;
    using BodyMaker = std::function<qel::HttpClientData()>;
    using JsonMaker = std::function<qel::JsonObject()>;

    // The frame every request runs in; read gets the reply's root object on success.
    void run(RestRequest::Id id, const std::string &computer, const Parts &parts,
             const BodyMaker &body, const Reader &read);
    void command(RestRequest::Id id, const std::string &computer, const std::string &deviceId,
                 const JsonMaker &body);
    LogEntryList logs(RestRequest::Id id, const std::string &computer, const std::string &deviceId);
    // Whether the query failed with this message when it last failed, with no success since;
    // notes the failure.
    bool failsAgain(const std::string &query, const std::string &message);
    void succeeded(const std::string &query);

    template<class Record>
    Record settings(RestRequest::Id id, const std::string &computer, const Parts &parts)
    {
        Record record;
        run(id, computer, parts, BodyMaker(),
            [&record](const qel::JsonObject &reply) { record.fromJson(reply); });
        return record;
    }

    qel::HttpClient m_http;
    qel::Logger *m_logger;
    std::atomic<bool> m_running { false };
    mutable std::mutex m_mutex; // guards the three below
    Url m_url;
    std::string m_apiBase;
    std::string m_token;
    std::mutex m_failingMutex;
    qel::FailureEpisodes m_failing; // by query (operation and path), with its failure
};

} // namespace kestravon
