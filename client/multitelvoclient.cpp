/*
 * Keeps a map from host to polling client and passes each operation to the client that getClient
 * finds. Two locks divide the work: m_changes is held for the whole of a connect, disconnect or
 * listener change, and m_mutex only while the map is read or edited. Where both are needed,
 * m_changes comes first. A client leaves the map before it is stopped, and the stop runs without
 * m_mutex, so lookups go on while a poll thread winds down.
 */
#include "multitelvoclient.h"

#include "qel/exception.h"
#include "qel/logger.h"

#include <new>

namespace kestravon {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Null and "" both read as "Error: host <empty> not found". It never returns, so callers use their
// iterator right after the check.
[[noreturn]] void hostNotFound(const char *host)
{
    throw qel::NotFoundException(std::string("Error: host <") + (host && *host ? host : "empty")
                                     + "> not found",
                                 qel::ErrorCode::NotFound);
}

} // namespace

MultiTelvoClient::MultiTelvoClient(int pollIntervalMs)
    : m_interval(pollIntervalMs)
{ }

MultiTelvoClient::~MultiTelvoClient()
{
    try {
        MultiTelvoClient::disconnect();
    } catch (...) {
        // A destructor throws nothing: the connections end with the object anyway.
    }
}

std::shared_ptr<TelvoClient> MultiTelvoClient::take(const std::string &host)
{
    Lock lock(m_mutex);
    const auto found = m_clients.find(host);
    if (found == m_clients.end())
        return nullptr;
    std::shared_ptr<TelvoClient> client = found->second;
    m_clients.erase(found);
    return client;
}

void MultiTelvoClient::connect(const char *url)
{
    connect(url, nullptr);
}

void MultiTelvoClient::connect(const char *url, const char *token)
{
    const Url address(url);
    if (!url || !*url || address.host.empty())
        throw qel::InvalidArgumentException("URL <null> or <empty>.",
                                            qel::ErrorCode::InvalidArgument);
    // Held to the end, so two connects to one host cannot both put a client in place.
    Lock changing(m_changes);
    // The old client's poll ends before the new one starts.
    if (const std::shared_ptr<TelvoClient> old = take(address.host))
        old->stop();

    std::shared_ptr<TelvoClient> client;
    try {
        client = std::make_shared<TelvoClient>(m_interval);
    } catch (const std::bad_alloc &) {
        throw qel::OutOfMemoryException("Error creating new TelvoClient object.",
                                        qel::ErrorCode::OutOfMemory);
    }
    // Set before the client starts, so its first poll already has the listener.
    client->setPollListener(m_listener, m_listenerContext);
    try {
        client->connect(address, token ? token : "");
    } catch (const qel::Exception &) {
        return; // the host stays unconnected
    }
    Lock lock(m_mutex);
    // Entered only after a successful start; until then lookups report the host as not found.
    m_clients[address.host] = client;
}

void MultiTelvoClient::disconnect()
{
    Lock changing(m_changes);
    Clients clients;
    {
        Lock lock(m_mutex);
        // Emptied in one step: lookups find no host from here on, though the clients are still to
        // be stopped.
        clients.swap(m_clients);
    }
    for (auto &entry : clients)
        entry.second->stop();
}

void MultiTelvoClient::disconnect(const char *host)
{
    Lock changing(m_changes);
    std::shared_ptr<TelvoClient> client;
    {
        Lock lock(m_mutex);
        // With no host given this is the first entry. In an empty map begin() equals end(), so the
        // check below covers that case too.
        const auto found = host && *host ? m_clients.find(host) : m_clients.begin();
        if (found == m_clients.end())
            hostNotFound(host);
        client = found->second;
        m_clients.erase(found);
    }
    // Outside m_mutex: the stop waits for the poll thread, whose listener may itself be in a
    // lookup that needs that mutex.
    client->stop();
}

bool MultiTelvoClient::isConnected()
{
    Lock lock(m_mutex);
    for (const auto &entry : m_clients) {
        if (entry.second->isRunning())
            return true;
    }
    return false;
}

bool MultiTelvoClient::isConnected(const char *host)
{
    // An unknown host makes getClient throw, which counts as not connected.
    try {
        return getClient(host)->isRunning();
    } catch (...) {
        return false;
    }
}

// Answers the host names, not a number, in the map's order; the first is the one a null host
// stands for.
IdList MultiTelvoClient::getHostCount()
{
    Lock lock(m_mutex);
    IdList hosts;
    for (const auto &entry : m_clients)
        hosts.push_back(entry.first);
    return hosts;
}

qel::Logger *MultiTelvoClient::getLogger(const char *name)
{
    const std::string text = name ? name : "";
    try {
        // getClient runs before set, so when it throws the registry is left as it was.
        qel::Logger::set(text, getClient(nullptr)->getLogger(text.c_str()));
    } catch (...) {
        // No host connected: the registry's own logger of that name.
    }
    return qel::Logger::get(text);
}

ComputerMap MultiTelvoClient::getComputerList(const char *host)
{
    return getClient(host)->getComputerList();
}

void MultiTelvoClient::setPollListener(PollListener listener, void *context)
{
    // Keeps connect out: a client is either in the copy below or connects later with the new
    // listener.
    Lock changing(m_changes);
    m_listener = listener;
    m_listenerContext = context;
    Clients clients;
    {
        Lock lock(m_mutex);
        // Copied so that m_mutex is free during the calls, each of which may wait for a running
        // listener to return.
        clients = m_clients;
    }
    for (auto &entry : clients)
        entry.second->setPollListener(listener, context);
}

// The returned pointer is a share taken under the lock, so a later disconnect can stop the client
// but not destroy it under its user.
std::shared_ptr<TelvoClient> MultiTelvoClient::getClient(const char *host) const
{
    Lock lock(m_mutex);
    const auto found = host && *host ? m_clients.find(host) : m_clients.begin();
    if (found == m_clients.end())
        hostNotFound(host);
    return found->second;
}

// The full forms: the client of the host, then its operation of the name given.
#define KESTRAVON_MULTI_ROUTE(Type, name, Result, parameters, arguments, agent)                    \
    Result MultiTelvoClient::name KESTRAVON_CLIENT_FULL_FORM(parameters)                           \
    {                                                                                              \
        return KESTRAVON_APPLY(arguments, getClient(host)->agent(computer, values...));            \
    }
KESTRAVON_CLIENT_OPERATIONS(KESTRAVON_MULTI_ROUTE)
#undef KESTRAVON_MULTI_ROUTE

} // namespace kestravon
