#pragma once

#include "corvane/apimanager.h"
#include "corvane/changeaccess.h"
#include "corvane/servernames.h"
#include "corvane/serviceoperations.h"
#include "corvane/telvodatabyhost.h"

#include "qel/net/httpjsonresponse.h"
#include "qel/net/restserver.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestravon {

class RouteCall;

// One route of the HTTP interface: the method code (1 GET, 2 POST, 3 PUT, 4 DELETE) and the
// path pattern.
struct WebRoute
{
    int method;
    std::string path;
};

// The HTTP/JSON interface of the network service: the routes under "/mon" and "/mon/1.1", the
// per-host cache the service's tick fills and the queries read, and the changes, which go to
// the service operations it is given. A request no route takes goes to the static files of the
// web folder. Each route is one row of the route table (webroutes.def): its checks, its reply
// form and the operation it calls, from which its handler comes.
//
// Every request must name this server in its Host header (ServerNames), else it gets 421: a
// page of another site whose name was pointed at this computer reads nothing. Changes (PUT,
// POST, DELETE) follow ChangeAccess: root and the service's own account on this computer need
// no credential, everyone else the access token as "Authorization: Bearer <token>". A change
// whose Origin is not one of the server's own is refused too, so a page from elsewhere in the
// user's browser cannot post through the loopback address. Every reply, the web folder's
// files included, forbids framing the page.
//
// Reads (GET, HEAD) run side by side, each on its worker; changes run one at a time, as the
// agent expects them. The cache is a snapshot that reads take as it is, without a lock, and
// build their replies from; it is replaced whole, never changed in place, under the server
// thread's mutex (lock and unlock), which changes of the cache take one at a time. The
// service's own lock is only ever taken after it.
class WebServer : public qel::RestServer
{
public:
    static const char *const MonVersion; // the product version
    static const char *const ApiVersion; // "1.1"

    // operations: what the routes carry out; not owned, it outlives the server.
    explicit WebServer(ServiceOperations &operations);
    ~WebServer() override;

    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Holds the cache lock (the server thread's mutex) for a scope: no other change of the cache
    // meanwhile. release gives it back early.
    class CacheLock
    {
    public:
        explicit CacheLock(WebServer &server);
        ~CacheLock();
        CacheLock(const CacheLock &) = delete;
        CacheLock &operator=(const CacheLock &) = delete;
        void release();

    private:
        WebServer &m_server;
        bool m_held = true;
    };

    // The routes in registration order: the contract the client library's requests follow.
    static std::vector<WebRoute> routeTable();

    // A running server is left alone: these do not restart it.
    using qel::RestServer::start;
    void start(int port) override;
    void start(int port, const std::string &certFile, const std::string &keyFile) override;
    // Stops the server, then empties the cache.
    void stop() override;

    void onEvent(qel::HttpServerRequest &request, int event,
                 qel::HttpServerResponse &response) override;
    // The handler of the route table's row Row: the row's checks, then its reply form around its
    // operation.
    template<std::size_t Row>
    void onRoute(qel::HttpServerRequest &request, qel::RestNamedParts &parts,
                 qel::HttpServerResponse &response);

    // The token that changes not from root or the service's account must carry; empty
    // refuses them all.
    virtual void setAccessToken(const std::string &token);
    // The account whose changes need no token besides root's: this process's by default.
    virtual void setServiceAccount(uid_t account);
    // Names of this server besides its own, separated by commas or white space (ServerNames);
    // before the start.
    virtual void setExtraHostNames(const std::string &names);
    // Origins the page may come from besides this server's own (ServerNames); before the
    // start. False, with the entry that is no origin in *wrong, when one is not.
    virtual bool setPublicOrigins(const std::string &origins, std::string *wrong);

    // One chunked reply of compact JSON (no body for 204), then the request and the reply at
    // TRACE level on the service's logger, passwords and tokens masked.
    virtual void sendJson(const qel::HttpJsonResponse &reply, const qel::HttpServerRequest &request,
                          qel::HttpServerResponse &response);
    // The same for a reply written already.
    virtual void sendJsonText(int status, const std::string &text,
                              const qel::HttpServerRequest &request,
                              qel::HttpServerResponse &response);

    // The local computer as this server presents it; reads no cache.
    virtual Computer computerInfo();

    // The owner's tick stores what it reads of the agent. A null or empty host is "127.0.0.1";
    // keys are kept as given. An empty id stores nothing.
    virtual void setTelvoData(const char *host, const char *id, const TelvoData &data);
    virtual void setTelvoData(const std::string &host, const std::string &id,
                              const TelvoData &data);
    virtual void setTelvoData(const char *id, const TelvoData &data);
    virtual void setTelvoData(const std::string &id, const TelvoData &data);
    // All units of the hosts at once, replacing those they held: a unit left out leaves the
    // cache.
    virtual void setHostDevices(const std::vector<std::string> &hosts,
                                const std::map<std::string, TelvoData> &devices);
    virtual void setComputer(const char *host, const Computer &computer);
    virtual void setComputer(const std::string &host, const Computer &computer);
    virtual void setComputer(const Computer &computer);
    virtual void clearHosts();
    virtual void removeHost(const char *host);
    virtual void removeHost(const std::string &host);

protected:
    // Each start empties the cache, takes the start time and adds the frame headers, and takes
    // the listening socket systemd handed over for the port, if any.
    void starting() override;
    // The socket systemd handed this process (LISTEN_FDS) that listens on TCP port; -1 when none.
    static int handedSocket(int port);
    // The numeric address of the request's peer; tests stand another computer in here.
    virtual std::string peerAddress(const qel::HttpServerRequest &request) const;
    // A body too large or badly framed is answered as every other error: {"error": reason}.
    void sendRefusal(qel::HttpServerResponse &response, int status,
                     const std::string &reason) override;
    // Reads guard their own state: only changes wait for each other.
    bool needsRequestLock(const qel::HttpServerRequest &request) const override;
    // A GET of a local unit whose reply is kept whole (ApiManager::keptDeviceReply), from a
    // name of this server, while nothing is logged per request.
    std::shared_ptr<const std::string> keptReply(const PlainGet &request) override;

private:
    friend class ApiManager;
    friend class RouteCall;

    using Hosts = std::map<std::string, TelvoDataByHost>;
    // The cache as the last change left it.
    std::shared_ptr<const Hosts> hosts() const;
    // A copy of the cache, changed by change(hosts), then in its place; under the cache lock.
    template<class Change> void changeHosts(Change change);

    // Why a change may not be carried out; empty when it may.
    std::string changeRefusal(const qel::HttpServerRequest &request) const;

    // Read and replaced with the atomic operations of shared_ptr only.
    std::shared_ptr<const Hosts> m_hosts;
    ServiceOperations &m_operations;
    ApiManager m_manager;
    std::int64_t m_startTime = 0;
    ServerNames m_names;
    ChangeAccess m_access;
};

} // namespace kestravon
