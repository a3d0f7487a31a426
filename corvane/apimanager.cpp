/*
 * Answers API requests as JSON from two sources: the server's snapshot of hosts and units, and the
 * service operations. Where a request names a host, it is reduced to a lower-case key for the
 * lookup, and an unknown computer or unit answers 404. query, change and computerSetting wrap a
 * route's own callback and turn a qel::Exception into a status. getDeviceText keeps a unit's reply
 * as text and keptDeviceReply sends it again; a change of the cache has to be enclosed by
 * cacheChanging and forgetKeptReplies so that old replies are dropped.
 */
#include "corvane/apimanager.h"

#include "corvane/webserver.h"

#include "model/jsonread.h"

#include "qel/exception.h"
#include "qel/json.h"
#include "qel/net/httpserverresponse.h"
#include "qel/string.h"
#include "qel/system.h"

#include <algorithm>

namespace kestravon {

namespace {

const char Local[] = "127.0.0.1";

// Versions of the managers' caches, never the same twice in a process, so that what a worker
// kept from one manager is never taken for another's.
std::uint64_t nextCacheVersion()
{
    static std::atomic<std::uint64_t> last { 0 };
    return ++last;
}

using ServerLock = WebServer::CacheLock;

// Null and empty both mean the local computer; "Server-A" becomes "server-a". findHost relies on
// this form, because hasKey lowers the stored name only and not the key.
std::string hostKey(const char *host)
{
    return host && *host ? qel::String::toLower(host) : std::string(Local);
}

// Whether a host stored as name has the key (in lower case): a name in ASCII compared in place,
// without a lower-case copy, any other through one.
bool hasKey(const std::string &name, const std::string &key)
{
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    };
    // The key was lowered by qel::String::toLower, so a name with bytes beyond ASCII has to go
    // through the same function to match it.
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return qel::String::toLower(name) == key;
    // The sizes are compared first because std::equal reads as many characters of key as name has.
    return name.size() == key.size()
        && std::equal(name.begin(), name.end(), key.begin(),
                      [&](char one, char other) { return lower(one) == other; });
}

// Walks the entries one by one, since the stored names keep their case and a lookup by key would
// miss them. Being a template, it returns the iterator type that fits the container, const or not.
template<class Hosts> auto findHost(Hosts &hosts, const std::string &key)
{
    for (auto entry = hosts.begin(); entry != hosts.end(); ++entry) {
        if (hasKey(entry->first, key))
            return entry;
    }
    return hosts.end();
}

qel::HttpJsonResponse computerNotFound(const std::string &key)
{
    return ApiManager::error(404, "Computer not found. (ip=" + key + ")");
}

// A failed change: the agent refused it (the unit or its settings do not allow it now, or the
// request is wrong), or took it and could not store it in time (it is kept and stored later),
// and its reason is the answer; any other failure is the server's, with the message and what
// the route adds.
qel::HttpJsonResponse failure(const qel::Exception &error, const std::string &suffix)
{
    // Only the cause's code picks a status of its own. An error without a cause, or whose cause
    // has another code, falls through to 500, and the suffix is added there alone, so an agent's
    // reason goes out word for word.
    if (const qel::Exception *reason = error.getCause()) {
        if (reason->getCode() == qel::ErrorCode::IllegalState)
            return ApiManager::error(409, reason->getMessage());
        if (reason->getCode() == qel::ErrorCode::InvalidArgument)
            return ApiManager::error(400, reason->getMessage());
        if (reason->getCode() == qel::ErrorCode::IO)
            return ApiManager::error(503, reason->getMessage());
    }
    return ApiManager::error(500, error.getMessage() + suffix);
}

// Port types by name; the unknown type has an empty one.
std::string portTypeText(PortType type)
{
    return type == PortType::Unknown ? std::string() : portTypeName(type);
}

qel::JsonObject deviceListEntry(const Device &device)
{
    qel::JsonObject port;
    port.insert("name", qel::JsonValue(device.port.name));
    port.insert("type", qel::JsonValue(portTypeText(device.port.type)));
    qel::JsonObject entry;
    entry.insert("connected", qel::JsonValue(device.flags.connected));
    entry.insert("id", qel::JsonValue(device.id));
    entry.insert("name", qel::JsonValue(device.name));
    entry.insert("userName", qel::JsonValue(device.userName));
    entry.insert("userProd", qel::JsonValue(device.userProd));
    entry.insert("family", qel::JsonValue(device.family));
    entry.insert("model", qel::JsonValue(device.model));
    entry.insert("port", qel::JsonValue(port));
    return entry;
}

// Member by member: cheaper than comparing the settings' JSON, which a unit's reply takes them
// as, and never equal where that JSON differs.
bool sameSettings(const DeviceShutCfg &one, const DeviceShutCfg &other)
{
// The comparison is generated from the settings' field list, so a field added to that list is
// compared here too. Only member is used; the other arguments are there because the list passes
// them.
#define KES_SHUT_SAME(dump, type, member, value, rule, key, text)                                  \
    if (one.member != other.member)                                                                \
        return false;
    KES_DEVICE_SHUT_FIELDS(KES_SHUT_SAME)
#undef KES_SHUT_SAME
    return true;
}

bool sameEvents(const DeviceEventApp &one, const DeviceEventApp &other)
{
// n is pasted into both names, so each event's date and id are compared as a pair.
#define KES_EVENT_SAME(n)                                                                          \
    if (one.dateEvent##n != other.dateEvent##n || one.idEvent##n != other.idEvent##n)              \
        return false;
    KES_DEVICE_EVENT_PAIRS(KES_EVENT_SAME)
#undef KES_EVENT_SAME
    return one.id == other.id;
}

// A unit's record with its shutdown settings, recent events and countdown. The events spare a
// program that follows them a request of its own every poll.
// clients: the addresses of the computers whose shutdown service watches the unit.
qel::JsonObject deviceBody(const TelvoData &data, const ApiManager::UnitSettings &settings,
                           const std::vector<std::string> &clients)
{
    qel::JsonObject device = data.actualState.toJson();
    device.insert("shutdown", qel::JsonValue(settings.shutdown.toJson()));
    device.insert("eventApp", qel::JsonValue(settings.events.toJson()));
    qel::JsonArray addresses;
    for (const std::string &address : clients)
        addresses.append(qel::JsonValue(address));
    device.insert("shutdownClients", qel::JsonValue(addresses));
    device.insert("regressive", qel::JsonValue(data.actualRegressive.toJson()));
    qel::JsonObject body;
    body.insert("device", qel::JsonValue(device));
    return body;
}

} // namespace

// The cache version starts at a fresh number above 0, so a copy that a worker thread kept from an
// earlier manager does not match this one.
ApiManager::ApiManager(WebServer *server, ServiceOperations &operations)
    : m_server(server)
    , m_operations(operations)
    , m_osInfo(qel::System::osInfo())
    , m_cacheVersion(nextCacheVersion())
{ }

ApiManager::~ApiManager() = default;

qel::HttpJsonResponse ApiManager::withBody(const qel::JsonObject &body)
{
    qel::HttpJsonResponse reply;
    reply.document.setObject(body);
    return reply;
}

qel::HttpJsonResponse ApiManager::error(int status, const std::string &text)
{
    qel::JsonObject body;
    body.insert("error", qel::JsonValue(text));
    qel::HttpJsonResponse reply = withBody(body);
    reply.status = status;
    return reply;
}

qel::HttpJsonResponse ApiManager::deviceNotFound(const char *id)
{
    return error(404, std::string("Device not found. (id=") + (id ? id : "<null>") + ")");
}

std::string ApiManager::serviceHost(const std::string &key) const
{
    if (qel::String::toLower(key) == Local || key == m_server->getIp())
        return Local;
    return key;
}

// The computer is looked up before the unit, so an unknown host is reported even when the id is
// unknown too. A null id is searched as an empty one. body runs without the cache lock and gets
// the host in the request's own spelling, not the lower-case key. A qel::Exception from it answers
// 500 with its message alone.
qel::HttpJsonResponse ApiManager::query(const char *host, const char *id, const UnitBody &body)
{
    const std::string key = hostKey(host);
    const std::string requestHost = host && *host ? host : Local;
    // The snapshot stays as it is while the reply is built from it.
    const auto hosts = m_server->hosts();
    const auto entry = findHost(*hosts, key);
    if (entry == hosts->end())
        return computerNotFound(key);
    const auto device = entry->second.devices.find(id ? id : "");
    if (device == entry->second.devices.end())
        return deviceNotFound(id);
    try {
        return withBody(body(requestHost.c_str(), device->second));
    } catch (const qel::Exception &failure) {
        return error(500, failure.getMessage());
    }
}

// Unlike query, this takes the cache lock for the lookup and passes on the stored host name after
// serviceHost, not the request's spelling. On success the reply has a status and no body set. call
// runs only when both lookups succeed, so a 404 means that nothing was changed.
qel::HttpJsonResponse ApiManager::change(const char *host, const char *id, bool underLock,
                                         int success,
                                         const std::function<void(const char *host)> &call)
{
    const std::string key = hostKey(host);
    ServerLock lock(*m_server);
    const auto hosts = m_server->hosts();
    const auto entry = findHost(*hosts, key);
    if (entry == hosts->end())
        return computerNotFound(key);
    const std::string idText = id ? id : "";
    if (entry->second.devices.find(idText) == entry->second.devices.end())
        return deviceNotFound(id);
    const std::string target = serviceHost(entry->first);
    // The target is already a copy of its own, so a call that need not hold the lock can run
    // without keeping other users of the cache waiting.
    if (!underLock)
        lock.release();
    try {
        call(target.c_str());
    } catch (const qel::Exception &error) {
        return failure(error, " (id=" + idText + ")");
    }
    qel::HttpJsonResponse reply;
    reply.status = success;
    return reply;
}

qel::HttpJsonResponse
ApiManager::computerSetting(const char *host, const std::function<qel::HttpJsonResponse()> &reply)
{
    const std::string key = hostKey(host);
    if (key != Local)
        return computerNotFound(key);
    try {
        return reply();
    } catch (const qel::Exception &error) {
        return failure(error, std::string());
    }
}

qel::HttpJsonResponse ApiManager::getApiUri()
{
    qel::JsonObject body;
    body.insert("uri", qel::JsonValue(std::string("/mon/") + WebServer::ApiVersion));
    return withBody(body);
}

// Asks the service operations for the list and not the cache's snapshot, so a failure is possible
// here and answers 500.
qel::HttpJsonResponse ApiManager::getComputerList()
{
    try {
        qel::JsonArray list;
        for (const auto &entry : m_operations.getComputerList()) {
            qel::JsonObject computer;
            computer.insert("ip", qel::JsonValue(entry.first));
            computer.insert("host", qel::JsonValue(entry.second.hostname));
            computer.insert("port", qel::JsonValue(entry.second.port));
            list.append(qel::JsonValue(computer));
        }
        qel::JsonObject body;
        body.insert("computers", qel::JsonValue(list));
        return withBody(body);
    } catch (const qel::Exception &failure) {
        return error(500, failure.getMessage());
    }
}

qel::HttpJsonResponse ApiManager::getComputer(const char *host)
{
    const std::string key = hostKey(host);
    // The local computer answers from a fresh record, also before the first tick.
    if (key == Local)
        return withBody(m_server->computerInfo().toJson());
    const auto hosts = m_server->hosts();
    const auto entry = findHost(*hosts, key);
    if (entry == hosts->end())
        return computerNotFound(key);
    return withBody(entry->second.computer.toJson());
}

qel::HttpJsonResponse ApiManager::getDeviceList(const char *host)
{
    const std::string key = hostKey(host);
    const auto hosts = m_server->hosts();
    const auto entry = findHost(*hosts, key);
    if (entry == hosts->end())
        return computerNotFound(key);
    // A computer without units gives an empty array and status 200, not a 404.
    qel::JsonArray list;
    for (const auto &device : entry->second.devices)
        list.append(qel::JsonValue(deviceListEntry(device.second.actualState)));
    qel::JsonObject body;
    body.insert("devices", qel::JsonValue(list));
    return withBody(body);
}

// Finds the reply kept under key and returns it only if it was built from this very snapshot and
// with equal settings; null tells the caller to build or answer it another way. Snapshots are told
// apart by ownership: when neither pointer orders before the other, both share one control block.
// The weak pointer keeps that block from being reused, so a newer snapshot cannot pass for the old
// one, yet it does not keep the old data alive.
template<class Snapshot, class Settings>
std::shared_ptr<const ApiManager::KeptReply>
ApiManager::keptReply(std::string_view key, const Snapshot &hosts, Settings settings)
{
    std::shared_ptr<const KeptReply> kept;
    {
        std::lock_guard<std::mutex> guard(m_keptMutex);
        const auto found = m_kept.find(key);
        if (found == m_kept.end())
            return nullptr;
        kept = found->second;
    }
    // Only a unit with a reply kept has its settings asked for (an unknown id asks nothing),
    // and not under this lock, which a change of the cache takes to forget the kept replies.
    if (kept->snapshot.owner_before(hosts) || hosts.owner_before(kept->snapshot))
        return nullptr;
    // Binding to a const reference serves both callers: a result returned by value lives as long
    // as now, and one returned by reference is not copied.
    const UnitSettings &now = settings();
    if (!sameSettings(kept->settings.shutdown, now.shutdown)
        || !sameEvents(kept->settings.events, now.events))
        return nullptr;
    return kept;
}

// Every outcome is turned into text, errors included, but only a 200 is kept. The unit's settings
// are asked for on each call, since they can change while the snapshot stays the same. keptReply
// checks snapshot and settings; the list of shutdown clients is compared here.
JsonTextReply ApiManager::getDeviceText(const char *host, const char *id)
{
    const auto written = [](const qel::HttpJsonResponse &reply) {
        return JsonTextReply { reply.status,
                               std::make_shared<const std::string>(reply.document.toJson(false)) };
    };
    const std::string key = hostKey(host);
    const std::string requestHost = host && *host ? host : Local;
    const auto hosts = m_server->hosts();
    const auto entry = findHost(*hosts, key);
    if (entry == hosts->end())
        return written(computerNotFound(key));
    const auto device = entry->second.devices.find(id ? id : "");
    if (device == entry->second.devices.end())
        return written(deviceNotFound(id));
    try {
        // The reply depends on the snapshot and the unit's settings only.
        const UnitSettings settings = unitSettings(requestHost.c_str(), id);
        const std::vector<std::string> clients
            = m_shutdownClients.connected(device->first, qel::System::tickCount());
        // Built from the stored names, so "SERVER-A" and "server-a" in a request share one kept
        // reply. sharedDeviceReply has to build the same bytes.
        const std::string keptKey = entry->first + '\n' + device->first;
        if (const auto kept
            = keptReply(keptKey, hosts, [&]() -> const UnitSettings & { return settings; });
            kept && kept->clients == clients)
            return { 200, kept->text };
        auto kept = std::make_shared<KeptReply>();
        kept->snapshot = hosts;
        kept->settings = settings;
        kept->clients = clients;
        kept->text = std::make_shared<const std::string>(
            qel::JsonDocument(deviceBody(device->second, settings, clients)).toJson(false));
        kept->whole
            = std::make_shared<const std::string>(qel::HttpServerResponse::chunkedReplyBytes(
                m_server->runningConfig(), 200, "application/json", *kept->text));
        // The reply is complete before it enters the map and is const from then on, so readers use
        // it without the lock. A worker still on an older snapshot may store its reply after the
        // map was emptied; the ownership check in keptReply then turns it down.
        std::lock_guard<std::mutex> guard(m_keptMutex);
        m_kept[keptKey] = kept;
        return { 200, kept->text };
    } catch (const qel::Exception &failure) {
        return written(error(500, failure.getMessage()));
    }
}

std::shared_ptr<const std::string> ApiManager::keptDeviceReply(std::string_view id)
{
    // Both read before the reply is looked up: a change meanwhile is seen next time.
    const std::uint64_t settings = m_operations.settingsVersion();
    const std::uint64_t cache = m_cacheVersion.load(std::memory_order_acquire);
    struct Last
    {
        std::uint64_t cache = 0;
        std::uint64_t settings = 0;
        std::string id;
        std::shared_ptr<const std::string> whole;
    };
    // One slot per thread, shared by all managers and units that thread serves. The process-wide
    // cache version tells managers apart, and a worker alternating between two units goes to the
    // shared map each time.
    thread_local Last last;
    // A version of 0 means that nothing can be said about changes, so neither number may be 0 for
    // the copy to count. This also keeps the slot's initial zeros from matching.
    if (settings != 0 && cache != 0 && last.cache == cache && last.settings == settings
        && last.id == id)
        return last.whole;
    std::shared_ptr<const std::string> whole = sharedDeviceReply(id);
    if (settings == 0 || cache == 0 || !whole)
        return whole;
    last.cache = cache;
    last.settings = settings;
    last.id.assign(id);
    // The text itself is copied, not just the pointer, so that sending it again touches no
    // reference count shared with other workers.
    last.whole = std::make_shared<const std::string>(*whole);
    return last.whole;
}

// Returns null whenever the short way does not apply: an empty or overlong id, no local computer
// in the cache, no valid kept reply, or a failure while asking for the settings.
std::shared_ptr<const std::string> ApiManager::sharedDeviceReply(std::string_view id)
{
    // The key as getDeviceText makes it, in a buffer of its own.
    char key[128];
    char idText[64];
    if (id.empty() || id.size() >= sizeof idText)
        return nullptr;
    id.copy(idText, id.size());
    idText[id.size()] = '\0';
    const auto hosts = m_server->hosts();
    const auto entry = findHost(*hosts, std::string(Local));
    if (entry == hosts->end() || entry->first.size() + 1 + id.size() > sizeof key)
        return nullptr;
    const size_t hostLength = entry->first.copy(key, entry->first.size());
    key[hostLength] = '\n';
    id.copy(key + hostLength + 1, id.size());
    try {
        // The key is passed with its length, as the buffer has no terminator; the map's
        // std::less<> compares it without making a string. unitSettings needs idText because a
        // string_view need not end in a null.
        const auto kept = keptReply(std::string_view(key, hostLength + 1 + id.size()), hosts,
                                    [&] { return unitSettings(Local, idText); });
        return kept ? kept->whole : nullptr;
    } catch (const qel::Exception &) {
        return nullptr; // the usual way answers it
    }
}

// With the version at 0, keptDeviceReply neither uses nor fills a worker's own copy, and each
// request takes the checked way through sharedDeviceReply. That lasts until forgetKeptReplies sets
// a new number.
void ApiManager::cacheChanging()
{
    m_cacheVersion.store(0);
}

// The map is emptied before the new version is published, and the release store pairs with the
// acquire load in keptDeviceReply. A worker that sees the new number therefore cannot find a reply
// from before the clearing and keep it under that number.
void ApiManager::forgetKeptReplies()
{
    std::lock_guard<std::mutex> guard(m_keptMutex);
    m_kept.clear();
    m_cacheVersion.store(nextCacheVersion(), std::memory_order_release);
}

// Both parts are asked for with the same host and id. A qel::Exception is left to the callers:
// getDeviceText answers 500, sharedDeviceReply returns null.
ApiManager::UnitSettings ApiManager::unitSettings(const char *host, const char *id)
{
    return { m_operations.setting(ServiceCall { { "getDeviceShutCfg" }, host, id },
                                  &ServiceSettings::shutCfgs),
             m_operations.setting(ServiceCall { { "getDeviceEventApp" }, host, id },
                                  &ServiceSettings::eventApps) };
}

// Here "device" holds only the unit's vars, not the whole record that getDeviceText sends under
// the same name.
qel::HttpJsonResponse ApiManager::getDeviceConfig(const char *host, const char *id)
{
    return query(host, id, [](const char *, const TelvoData &data) {
        qel::JsonObject body;
        body.insert("config", qel::JsonValue(data.config.toJson()));
        body.insert("device", qel::JsonValue(data.actualState.vars.toJson()));
        return body;
    });
}

// Needs neither host nor unit, so there is no lookup and no 404; any qel::Exception from the
// operation answers 500.
qel::HttpJsonResponse ApiManager::getDeviceConfigByModel(int family, int model)
{
    try {
        return withBody(m_operations.getDeviceConfig(family, model).toJson());
    } catch (const qel::Exception &failure) {
        return error(500, failure.getMessage());
    }
}

// readFirst leaves the rows with the caller, and the empty object returned here only stands for
// success. It does not run when the computer or unit is unknown, and a qel::Exception it throws
// becomes the 500 of query.
qel::HttpJsonResponse ApiManager::getDeviceLogPage(const char *host, const char *id,
                                                   const std::function<void()> &readFirst)
{
    return query(host, id, [&](const char *, const TelvoData &) {
        readFirst();
        return qel::JsonObject();
    });
}

} // namespace kestravon
