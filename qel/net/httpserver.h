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
#include <vector>

struct MHD_Connection;
struct MHD_Daemon;

namespace qel {

class HttpConnection;

// An HTTP/1.1 server on one TCP port, on one event loop (libmicrohttpd's polling thread): a
// connection waiting for bytes costs no thread. Every request reaches onEvent (event 100) and
// is answered there or left to the static file server (HttpFileHandler). Handlers that take
// the server's request lock (needsRequestLock) run one at a time under it, each on a thread of
// its own while its connection waits, suspended, so a handler that waits (a change waiting for
// its commit) holds up no other connection; the others run on the loop, one at a time. A long
// reply's writer (streamAfterHandler) runs aside too, and its reply goes in chunks as it comes;
// every other reply is whole once its handler returns and goes with its length, head and body
// in one write, also one its writers wrote in chunks. The server's thread holds the running
// state: it waits for the stop request and then shuts the loop down. A derived server stops it
// in its own destructor, so that no request reaches a half-destroyed object.
class HttpServer : public Thread, public HttpServerHandler
{
public:
    // The largest request body read; a longer one is answered 413.
    static constexpr size_t MaxBodySize = 1024 * 1024;
    // Time-outs of a connection that sends or takes nothing: a request's head and body, and
    // an idle kept-alive connection between two requests.
    static constexpr int ConnectionTimeoutSeconds = 5;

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
    // Listens on the port and returns once the server runs. A server given a certificate and a
    // key refuses to start (this server speaks plain HTTP only). A server that runs already is left
    // alone. Throws IOException (-320) "Failed to create listener: ..." when the port cannot be
    // opened ("127.0.0.1:4470: Address already in use", with the system's text) or the listen
    // address is not a numeric address this web server can listen on. From one of the server's own
    // request handlers every start throws IllegalStateException (-205): a restart would wait for
    // that very handler.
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
    // first; 0 or less: no bound); a further one is closed as soon as it is accepted. Takes
    // effect at once, for the connections that follow. All counted connections together are
    // bounded too, below what the process may hold open.
    virtual void setPeerConnectionLimit(int limit);
    virtual int getPeerConnectionLimit() const;
    // The address the server listens on: empty for every address (the default), or a numeric
    // IPv4 or IPv6 address ("127.0.0.1", "::1" or "[::1]"). Takes effect at the next start.
    virtual void setListenAddress(const std::string &address);
    virtual std::string getListenAddress() const;
    // A listening socket to serve on instead of binding one (a socket systemd hands over);
    // -1 (the default) binds its own. The server never closes it. Takes effect at the next
    // start.
    virtual void setListenSocket(int fd);
    virtual int getListenSocket() const;
    virtual HttpServerConfig &getConfig();
    // True when certificate and key are both set: the server then refuses to start.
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
    // one framed so that its end is in doubt, or a target that names no resource ("*") (400);
    // reason says which. Here the status's own phrase as plain text; a server whose replies have
    // another form gives this one that form. Runs on the event loop, outside the request lock.
    virtual void sendRefusal(HttpServerResponse &response, int status, const std::string &reason);
    // True (for every request, here) when the request's handler runs under the server's request
    // lock, one at a time with every other such handler, off the loop: it may wait. A server
    // answers false for requests whose handlers guard what they share themselves and never
    // wait, such as reads of a snapshot: those run on the loop, beside the locked ones.
    virtual bool needsRequestLock(const HttpServerRequest &request) const;

    // The whole reply (head and body) to such a request, kept from an earlier one that got the
    // very same bytes, to send again instead of running the handler; null lets the
    // request take its usual way. Runs on the event loop, outside the request lock, once the
    // server is serving. The server gives null.
    virtual std::shared_ptr<const std::string> keptReply(const PlainGet &request);
    // A request whose handler let an exception out (what: its text): one ERROR line, and a 500
    // (sendRefusal) unless the reply had begun or was left to the file server. The server goes
    // on with the next request.
    virtual void requestFailed(HttpServerRequest &request, HttpServerResponse &response,
                               const std::string &what);
    // The configuration the requests read, taken at start.
    const HttpServerConfig &runningConfig() const { return m_runningConfig; }

private:
    struct ConnectionState;
    struct RequestState;
    struct KeptResponses;
    // The event loop's callbacks.
    friend struct HttpServerLoop;
    int answer(MHD_Connection *connection, RequestState &state);
    // The request that recurs most: GET over HTTP/1.1 with no body, its target in origin form;
    // plain: its path and host when it is one.
    static bool isPlainGet(MHD_Connection *connection, const RequestState &state,
                           const char *method, const char *version, PlainGet &plain);
    // Queues the kept reply (keptReply) to such a request (result: the queue's); false when it
    // takes its usual way.
    bool answerKept(MHD_Connection *connection, RequestState &state, const PlainGet &plain,
                    int &result);
    int refuse(MHD_Connection *connection, RequestState &state, int status,
               const std::string &reason);
    int serveFiles(MHD_Connection *connection, RequestState &state);
    // Runs the handler (under the request lock when locked); true when it asked to stop.
    bool handle(RequestState &state, HttpConnection &reply, bool locked);
    // The connection waits, suspended, while a thread of its own runs the handler (runHandler)
    // and the reply's writer; the loop sends the reply as it comes.
    int aside(MHD_Connection *connection, RequestState &state,
              std::unique_ptr<HttpConnection> reply, bool runHandler);
    bool isInOwnHandler() const;
    // False when the server stops first.
    bool waitUntilServing();

    HttpServerConfig m_config;
    // The copy the requests read, taken at start.
    HttpServerConfig m_runningConfig;
    int m_port = 8080;
    std::string m_listenAddress;
    int m_listenSocket = -1;
    // This end of every connection when the listening socket has one address and port (set
    // before the loop starts); empty when each connection is asked.
    std::string m_ownAddress;
    int m_ownPort = 0;
    std::string m_loggerName = "qel";
    bool m_derived = false;
    std::string m_certFile;
    std::string m_keyFile;
    mutable std::once_flag m_hostNameFound;
    mutable std::string m_hostName;
    mutable std::once_flag m_ipFound;
    mutable std::string m_ip;
    std::atomic<MHD_Daemon *> m_daemon { nullptr };
    // Set while the server stops: a connection that still arrives is closed at once.
    std::atomic<bool> m_closing { false };
    PeerConnections m_peers;
    // The loop's own: the connections from this computer, and those whose account is not
    // asked yet.
    int m_loopbackConnections = 0;
    std::vector<ConnectionState *> m_pendingPeers;
    // Held by the handlers that need it, and by a start until the server runs.
    std::mutex m_requestMutex;
    // Set once a start is complete (and its requests no longer held): until then every request
    // waits. Written under m_servingMutex.
    std::atomic<bool> m_serving { false };
    std::atomic<bool> m_holdRequests { false };
    bool m_released = false; // the server stops: waiting requests are let go
    std::mutex m_servingMutex;
    std::condition_variable m_servingCondition;
    // The requests between their first byte and their reply written out: a stop lets them
    // finish, for at most a time-out.
    std::mutex m_activeMutex;
    std::condition_variable m_activeCondition;
    std::atomic<int> m_activeRequests { 0 };
    int m_writers = 0; // threads writing a long reply
    // Past the wait for the requests in progress: no connection may be suspended any more, since
    // the loop must stop with none.
    bool m_drained = false;
    std::mutex m_beginMutex;
    std::condition_variable m_beginCondition;
    bool m_bodyBegun = false;
    std::unique_ptr<KeptResponses> m_keptResponses;
};

} // namespace qel
