#include "multitelvoclient.h"

#include "qel/exception.h"
#include "qel/logger.h"

#include <new>

namespace kestravon {

namespace {

using Lock = std::lock_guard<std::mutex>;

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
    try {
        client->connect(address, token ? token : "");
    } catch (const qel::Exception &) {
        return; // the host stays unconnected
    }
    Lock lock(m_mutex);
    m_clients[address.host] = client;
}

void MultiTelvoClient::disconnect()
{
    Lock changing(m_changes);
    Clients clients;
    {
        Lock lock(m_mutex);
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
        const auto found = host && *host ? m_clients.find(host) : m_clients.begin();
        if (found == m_clients.end())
            hostNotFound(host);
        client = found->second;
        m_clients.erase(found);
    }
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
    try {
        return getClient(host)->isRunning();
    } catch (...) {
        return false;
    }
}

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

std::shared_ptr<TelvoClient> MultiTelvoClient::getClient(const char *host) const
{
    Lock lock(m_mutex);
    const auto found = host && *host ? m_clients.find(host) : m_clients.begin();
    if (found == m_clients.end())
        hostNotFound(host);
    return found->second;
}

// The full forms: the client of the host, then its operation of the name given.
#define KESTRAVON_AFTER(...) __VA_OPT__(, ) __VA_ARGS__
#define KESTRAVON_ROUTE(result, name, clientName, parameters, ...)                                 \
    result MultiTelvoClient::name(const char *host,                                                \
                                  const char *computer KESTRAVON_AFTER parameters)                 \
    {                                                                                              \
        return getClient(host)->clientName(computer __VA_OPT__(, ) __VA_ARGS__);                   \
    }
KESTRAVON_ROUTE(Computer, getVersion, getVersion, ())
KESTRAVON_ROUTE(IdList, getDeviceCount, getDevicesCount, ())
KESTRAVON_ROUTE(DeviceMap, getDeviceList, getDeviceList, ())
KESTRAVON_ROUTE(Device, getDevice, getDevice, (const char *id), id)
KESTRAVON_ROUTE(void, deleteDevice, deleteDevice, (const char *id), id)
KESTRAVON_ROUTE(DeviceConfig, getDeviceConfig, getDeviceConfig, (const char *id), id)
KESTRAVON_ROUTE(DeviceConfig, getDeviceConfigByModel, getDeviceConfigByModel,
                (int family, int model), family, model)
KESTRAVON_ROUTE(RegressiveMap, getRegressiveCounterList, getRegressiveCounters, ())
KESTRAVON_ROUTE(Regressive, getRegressiveCounter, getRegressiveCounter, (const char *id), id)
KESTRAVON_ROUTE(void, changeUserDevice, changeUserDevice,
                (const char *id, const char *userName, const char *userProd), id, userName,
                userProd)
KESTRAVON_ROUTE(void, changeColorDevice, changeColorDevice,
                (const char *id, int red, int green, int blue, bool random), id, red, green, blue,
                random)
KESTRAVON_ROUTE(void, clearEventsDevice, clearEventsDevice, (const char *id), id)
KESTRAVON_ROUTE(LogEntryList, deviceLog, deviceLog, (const char *id), id)
KESTRAVON_ROUTE(LogEntryList, deviceLogHour, deviceLogHour, (const char *id), id)
KESTRAVON_ROUTE(LogEntryList, deviceLogDay, deviceLogDay, (const char *id), id)
KESTRAVON_ROUTE(LogEntryList, deviceLogMonth, deviceLogMonth, (const char *id), id)
KESTRAVON_ROUTE(DeviceMailCfg, devMailConfig, devMailConfig, (const char *id), id)
KESTRAVON_ROUTE(void, updDevMailConfig, updDevMailConfig, (const char *id, DeviceMailCfg &config),
                id, config)
KESTRAVON_ROUTE(void, manualDevMailTest, manualDevMailTest, (const char *id), id)
KESTRAVON_ROUTE(void, cancelDevMailTest, cancelDevMailTest, (const char *id), id)
KESTRAVON_ROUTE(DeviceEventApp, devEventApp, devEventApp, (const char *id), id)
KESTRAVON_ROUTE(void, updDevEventApp, updDevEventApp, (const char *id, DeviceEventApp &events), id,
                events)
KESTRAVON_ROUTE(DeviceDialCfg, devDialerConfig, devDialerConfig, (const char *id), id)
KESTRAVON_ROUTE(void, updDevDialerConfig, updDevDialerConfig,
                (const char *id, DeviceDialCfg &config), id, config)
KESTRAVON_ROUTE(DeviceShutCfg, devShutdownConfig, devShutdownConfig, (const char *id), id)
KESTRAVON_ROUTE(void, updDevShutdownConfig, updDevShutdownConfig,
                (const char *id, DeviceShutCfg &config), id, config)
KESTRAVON_ROUTE(void, manualDevShutdown, manualDevShutdown, (const char *id), id)
KESTRAVON_ROUTE(void, cancelDevShutdown, cancelDevShutdown, (const char *id), id)
KESTRAVON_ROUTE(void, manualDevDischarge, manualDevDischarge, (const char *id, int discharge), id,
                discharge)
KESTRAVON_ROUTE(void, deviceSetICBattery, deviceSetICBattery, (const char *id, int icBattery), id,
                icBattery)
KESTRAVON_ROUTE(void, deviceSetLineSense, deviceSetLineSense, (const char *id, int lineSense), id,
                lineSense)
KESTRAVON_ROUTE(void, deviceProgPowerLook, deviceProgPowerLook,
                (const char *id, int status, int restart, long counter), id, status, restart,
                counter)
KESTRAVON_ROUTE(DeviceSchedule, devSchedule, devSchedule, (const char *id), id)
KESTRAVON_ROUTE(void, updDevSchedule, updDevSchedule, (const char *id, DeviceSchedule &schedule),
                id, schedule)
KESTRAVON_ROUTE(KesConfig, kestravonConfig, kestravonConfig, ())
KESTRAVON_ROUTE(void, updKestravonConfig, updKestravonConfig, (KesConfig & config), config)
KESTRAVON_ROUTE(NotifyConfig, notifyConfig, notifyConfig, ())
KESTRAVON_ROUTE(void, updNotifyConfig, updNotifyConfig, (NotifyConfig & config), config)
#undef KESTRAVON_ROUTE
#undef KESTRAVON_AFTER

} // namespace kestravon
