#pragma once

#include "httpserverconfig.h"
#include "httpserverhandler.h"
#include "httpserverrequest.h"
#include "httpserverresponse.h"
#include "peerconnections.h"

#include "qel/thread.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct mg_connection;
struct mg_context;

namespace qel {

// An HTTP/1.1 server on one TCP port. The web server's workers read the requests; every
// request reaches onEvent (event 100) and is answered there or left to the static file server.
// By default handlers run under the server's request lock, one at a time; a derived server
// whose handlers guard their own state lets the requests it names run side by side
// (needsRequestLock). The server's thread holds the running state: it waits for the stop
// request and then shuts the web server down. A derived server stops it in its own destructor,
// so that no request reaches a half-destroyed object.
class HttpServer : public Thread, public HttpServerHandler
{
public:
    // The largest request body read; a longer one is answered 413.
    static constexpr size_t MaxBodySize = 1024 * 1024;
    // The web server's workers: one serves one connection at a time, from its head to the end
    // of its keep-alive time (500 ms) or the request time-out (5 s). Twice the per-peer
    // connection bound, so that a peer holding all it may hold leaves as many workers to the
    // others; with no bound, twice the default one. The web server starts them all at once,
    // each with its stack and connection buffers, idle or not.
    static constexpr int MinWorkerCount = 16;
    static constexpr int MaxWorkerCount = 320;
    static int workerCount(int peerConnectionLimit);

    // The request that recurs most: GET over HTTP/1.1 with no body, its target in origin form.
    // The views are the request's own, valid while keptReply runs.
    struct PlainGet
    {
        std::string_view path; // as received, without the query
        std::string_view host; // the first Host header that has a value; empty when none
    };

    HttpServer();
    ~HttpServer() override;

    void run(Thread *thread) override;
    // Listens on the port (with TLS when certificate and key are both set) and returns once the
    // server runs. A server that runs already is left alone. Throws IOException (-320)
    // "Failed to create listener: ..." when the port cannot be opened ("127.0.0.1:4470: Address
    // already in use", with the system's text) or the listen address is not a numeric address
    // this web server can listen on. From one of the server's own request
    // handlers every start throws IllegalStateException (-205): a restart would wait for that
    // very handler.
    void start() override;
    // Returns once every request in progress has been answered (a reply still being written
    // gets a request's time-out) and the port is closed. Called from one of the server's own
    // request handlers, stop (and join) only hands the stop to the server's thread and returns:
    // the server stops once that handler's reply is out.
    void stop() override;
    void join() override;

    // Every request goes to the static file server. Requests left to it that would write to
    // the web folder (PUT, DELETE, MKCOL, PATCH) get its 404 instead of a login challenge, and
    // a HEAD request gets the head of its reply only.
    void onEvent(HttpServerRequest &request, int event, HttpServerResponse &response) override;

    // Whether a start leaves the requests waiting, the port bound, until serveRequests: a
    // service takes its port before it starts what the requests read. Off at first; takes
    // effect at the next start. A stop lets the waiting requests go with a 503.
    virtual void setHoldRequests(bool hold);
    virtual void serveRequests();

    // These stop a running server first.
    virtual void start(int port);
    virtual void start(int port, const std::string &certFile, const std::string &keyFile);

    // Configuration changes take effect at the next start; a running server's workers read the
    // copy taken at its start, so changing it meanwhile is safe.
    virtual void setConfig(const HttpServerConfig &config);
    // The connections one peer (an address; on loopback an account, root's and this process's
    // own not counted: PeerConnections) may hold open at once (PeerConnections::DefaultLimit at
    // first; 0 or less: no bound); a further one is closed as soon as a worker takes it.
    // Takes effect at once, for the connections that follow; the number of workers it sets
    // (workerCount) at the next start.
    virtual void setPeerConnectionLimit(int limit);
    virtual int getPeerConnectionLimit() const;
    // The address the server listens on: empty for every address (the default), or a numeric
    // IPv4 or IPv6 address ("127.0.0.1", "::1" or "[::1]"). Takes effect at the next start.
    virtual void setListenAddress(const std::string &address);
    virtual std::string getListenAddress() const;
    virtual HttpServerConfig &getConfig();
    // True when certificate and key are both set: the server then listens only with TLS.
    virtual bool isSecure() const;
    // This computer's name and address (Net), "localhost" and "127.0.0.1" when unknown.
    virtual std::string getHostName() const;
    virtual std::string getIp() const;
    virtual int getPort() const;

    // This server's "Server" header text (HttpServerConfig::DefaultServerName at first; empty
    // restores it). Takes effect at the next start, as the configuration it belongs to.
    virtual void setServerName(const std::string &text);
    virtual std::string getServerName() const;
    // The logger that failed requests are told to, at ERROR ("qel" at first).
    virtual void setLoggerName(const std::string &name);
    virtual std::string getLoggerName() const;

    std::string toString() const override;
    std::string toStdString() const override;

protected:
    // Called once by every start of a server that does not run, before the configuration the
    // workers read is taken: what a derived server sets up for each start. Nothing here.
    virtual void starting();
    // The reply to a request refused before any handler sees it: a body over MaxBodySize (413),
    // one cut short or framed so that its end is in doubt, or a target that names no resource
    // ("*") (400); reason says which. Here the
    // status's own phrase as plain text; a server whose replies have another form gives this one
    // that form. Runs on the web server's workers, outside the request lock.
    virtual void sendRefusal(HttpServerResponse &response, int status, const std::string &reason);
    // True (for every request, here) when the request's handler runs under the server's request
    // lock, one at a time with every other such handler. A server answers false for requests
    // whose handlers guard what they share themselves, such as reads of a snapshot: those run
    // on their workers side by side, with each other and with the locked ones.
    virtual bool needsRequestLock(const HttpServerRequest &request) const;

    // The whole reply (head and body) to such a request, kept from an earlier one that got the
    // very same bytes, to send again with one write instead of running the handler; null
    // lets the request take its usual way. Runs on the worker, outside the request lock, once
    // the server is serving. The server gives null.
    virtual std::shared_ptr<const std::string> keptReply(const PlainGet &request);
    // A request whose handler let an exception out (what: its text): one ERROR line, and a 500
    // (sendRefusal) unless the reply had begun or was left to the file server. The server goes
    // on with the next request.
    virtual void requestFailed(HttpServerRequest &request, HttpServerResponse &response,
                               const std::string &what);
    // The configuration the workers read, taken at start.
    const HttpServerConfig &runningConfig() const { return m_runningConfig; }

private:
    static int beginRequest(mg_connection *connection);
    static int initTls(void *tlsContext, void *server);
    static int markError(mg_connection *connection, int status, const char *text);
    static int openConnection(const mg_connection *connection, void **connectionData);
    static void closeConnection(const mg_connection *connection);
    static void sendHead(mg_connection *connection, int status);
    // uri: the path to route by, for a request in absolute form; null for the web server's own.
    int handleRequest(mg_connection *connection, const char *uri = nullptr);
    bool isInOwnHandler() const;
    // False when the server stops first.
    bool waitUntilServing();

    HttpServerConfig m_config;
    // The copy the workers read, taken at start.
    HttpServerConfig m_runningConfig;
    int m_port = 8080;
    std::string m_listenAddress;
    std::string m_loggerName = "qel";
    bool m_derived = false;
    std::string m_certFile;
    std::string m_keyFile;
    mutable std::once_flag m_hostNameFound;
    mutable std::string m_hostName;
    mutable std::once_flag m_ipFound;
    mutable std::string m_ip;
    std::atomic<mg_context *> m_context { nullptr };
    PeerConnections m_peers;
    // Handlers that need it run one at a time, whatever the number of workers.
    std::mutex m_requestMutex;
    // Set once a start is complete (and its requests no longer held): until then every request
    // waits. Written under m_servingMutex.
    std::atomic<bool> m_serving { false };
    std::atomic<bool> m_holdRequests { false };
    bool m_released = false; // the server stops: waiting requests are let go
    std::mutex m_servingMutex;
    std::condition_variable m_servingCondition;
    // The requests between being read and their reply written out.
    class ActiveRequest
    {
    public:
        explicit ActiveRequest(HttpServer &server);
        ~ActiveRequest();

    private:
        HttpServer &m_server;
    };
    std::mutex m_activeMutex;
    std::condition_variable m_activeCondition;
    // Counted without the lock: the workers would otherwise all meet on it at every request.
    std::atomic<int> m_activeRequests { 0 };
    std::mutex m_beginMutex;
    std::condition_variable m_beginCondition;
    bool m_bodyBegun = false;
};

} // namespace qel
