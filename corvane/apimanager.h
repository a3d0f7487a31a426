#pragma once

#include "corvane/shutdownclients.h"

#include "model/deviceeventapp.h"
#include "model/deviceshutcfg.h"
#include "model/telvodata.h"

#include "qel/jsonobject.h"
#include "qel/net/httpjsonresponse.h"
#include "qel/osinfo.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestravon {

class ServiceOperations;
class WebServer;

// A reply as its compact JSON text, and its status.
struct JsonTextReply
{
    int status = 200;
    std::shared_ptr<const std::string> text;
};

// Turns one route's arguments into its reply: looks the host and the device up in the server's
// cache, builds the body or calls the service operation, and picks the status. A null host is
// the local computer, "127.0.0.1"; host names compare without regard to case, ids exactly.
// Runs on the server's workers: reads side by side, from the cache's snapshot; changes one at
// a time.
class ApiManager : public qel::Object
{
public:
    // Both are not owned and outlive the manager.
    ApiManager(WebServer *server, ServiceOperations &operations);
    ~ApiManager() override;

    ApiManager(const ApiManager &) = delete;
    ApiManager &operator=(const ApiManager &) = delete;

    // What a unit's reply carries of its settings beside its state.
    struct UnitSettings
    {
        DeviceShutCfg shutdown;
        DeviceEventApp events;
    };

    // The reply forms of the route table's rows. A route's operation runs inside one of them.
    //
    // A read of a unit's: the computer and the unit are looked up in the cache's snapshot, and
    // body builds the reply's body from the unit's records, given the host the service is told
    // (as the request names it, "127.0.0.1" for the local routes); a failure answers 500.
    using UnitBody = std::function<qel::JsonObject(const char *host, const TelvoData &data)>;
    qel::HttpJsonResponse query(const char *host, const char *id, const UnitBody &body);
    // A change of a unit's: the computer and the unit are looked up in the cache, then call
    // gets the host the service is told (the local computer's two keys both are "127.0.0.1"),
    // under the cache lock when underLock says so, and success is the status. A failure the
    // agent gives a reason for answers 409, 400 or 503 with it, any other 500.
    qel::HttpJsonResponse change(const char *host, const char *id, bool underLock, int success,
                                 const std::function<void(const char *host)> &call);
    // A setting of the computer's, which the server has for its own computer only.
    qel::HttpJsonResponse computerSetting(const char *host,
                                          const std::function<qel::HttpJsonResponse()> &reply);

    qel::HttpJsonResponse getApiUri();
    qel::HttpJsonResponse getComputerList();
    qel::HttpJsonResponse getComputer(const char *host);
    qel::HttpJsonResponse getDeviceList(const char *host);
    // A unit's reply as text, byte for byte: the one written last for the unit is sent again
    // while the cache and the unit's settings are what they were then.
    JsonTextReply getDeviceText(const char *host, const char *id);
    // The whole reply to a GET of a local unit over HTTP/1.1 (qel::HttpServer::keptReply), head
    // included, while the one getDeviceText kept for it still stands; null otherwise. Where the
    // service tells when its settings change, each worker keeps a copy of its own of
    // the last one it sent and sends it again, touching nothing another worker writes, until
    // the cache or those settings change.
    std::shared_ptr<const std::string> keptDeviceReply(std::string_view id);
    // The cache is about to change: until forgetKeptReplies, no worker sends its own copy,
    // which may be older than the new cache another worker already reads.
    void cacheChanging();
    // The cache changed: no reply kept from before is sent again.
    void forgetKeptReplies();
    // A unit's catalogue entry and readings as the tick cached them.
    qel::HttpJsonResponse getDeviceConfig(const char *host, const char *id);
    qel::HttpJsonResponse getDeviceConfigByModel(int family, int model);
    // The first page of a log into rows, with an empty 200; or the refusal: the computer or
    // the unit is unknown, or the read failed.
    qel::HttpJsonResponse getDeviceLogPage(const char *host, const char *id,
                                           const std::function<void()> &readFirst);

    // The reply 200 with the body.
    static qel::HttpJsonResponse withBody(const qel::JsonObject &body);
    // The reply {"error": text} with the status.
    static qel::HttpJsonResponse error(int status, const std::string &text);
    static qel::HttpJsonResponse deviceNotFound(const char *id);

    const qel::OsInfo &osInfo() const { return m_osInfo; }
    // The shutdown services that read each unit's settings lately; the unit's reply names them.
    ShutdownClients &shutdownClients() { return m_shutdownClients; }

private:
    // The host the service is told: the local computer's two keys both are "127.0.0.1".
    std::string serviceHost(const std::string &key) const;
    // The unit's settings the service keeps, as the request's host sees them.
    UnitSettings unitSettings(const char *host, const char *id);

    // A unit's reply as written last, from which snapshot of the cache and with which settings.
    struct KeptReply
    {
        std::weak_ptr<const void> snapshot;
        UnitSettings settings;
        std::vector<std::string> clients; // the unit's shutdown services then
        std::shared_ptr<const std::string> text;
        // The same as a whole reply to a GET over HTTP/1.1.
        std::shared_ptr<const std::string> whole;
    };
    // The reply kept under a unit's key while the cache and its settings (settings() gives them)
    // still are as then.
    template<class Snapshot, class Settings>
    std::shared_ptr<const KeptReply> keptReply(std::string_view key, const Snapshot &hosts,
                                               Settings settings);

    WebServer *m_server;
    ServiceOperations &m_operations;
    qel::OsInfo m_osInfo;
    ShutdownClients m_shutdownClients;
    // The kept reply, looked up anew.
    std::shared_ptr<const std::string> sharedDeviceReply(std::string_view id);

    // By host key and id; emptied with every change of the cache, so it holds no unit that left.
    // m_cacheVersion changes with it, to a number no other manager has had; 0 while it changes.
    std::atomic<std::uint64_t> m_cacheVersion;
    std::mutex m_keptMutex;
    std::map<std::string, std::shared_ptr<const KeptReply>, std::less<>> m_kept;
};

} // namespace kestravon
