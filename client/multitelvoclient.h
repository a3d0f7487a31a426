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

    // The listener of every host's polls, of the clients connected now and later; null removes
    // it, once a call in progress has ended (setPollListener of the exports).
    void setPollListener(PollListener listener, void *context);

    // The client of the host; NotFoundException (-302) as disconnect.
    std::shared_ptr<TelvoClient> getClient(const char *host) const;

#define KESTRAVON_MULTI_DECLARE(Type, name, Result, parameters, arguments, agent)                  \
    using ClientManagerBase::name;                                                                 \
    Result name KESTRAVON_CLIENT_FULL_FORM(parameters) override;
    KESTRAVON_CLIENT_OPERATIONS(KESTRAVON_MULTI_DECLARE)
#undef KESTRAVON_MULTI_DECLARE

private:
    using Clients = std::map<std::string, std::shared_ptr<TelvoClient>>;

    // Takes the host's client out of the map; null when it has none.
    std::shared_ptr<TelvoClient> take(const std::string &host);

    const int m_interval;
    std::mutex m_changes; // one connect or disconnect at a time
    mutable std::mutex m_mutex; // the map; held only for lookups and edits
    Clients m_clients;
    // Given to each client as it connects; under m_changes.
    PollListener m_listener = nullptr;
    void *m_listenerContext = nullptr;
};

} // namespace kestravon
