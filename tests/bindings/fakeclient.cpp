// A stand-in for the client library: the exports of the real one, with the same types, each
// recording its call. A client object keeps one poll thread per connected host, whose polls end
// every 3 s; freeing it ends every connection, as the real one does.

#include "fakesupport.h"

#include "bindings/clientexports.h"

#include "model/url.h"

#include "qel/export.h"
#include "qel/logger.h"
#include "tests/support/fakelistener.h"

#include <map>
#include <memory>
#include <type_traits>

namespace {

// The listener of the last setPollListener.
testsupport::FakeListener listener;

// The end of a poll: the listener called as a poll thread calls it.
void pollEnded()
{
    listener.call();
}

struct Client
{
    // Ordered by host name, so the first connection is the lowest name and not the oldest: after
    // connecting to b and then to a, an empty host selects a. The map owns the workers, and
    // erasing an entry destroys its worker.
    std::map<std::string, std::unique_ptr<fake::Worker>> hosts;

    // A null or empty host selects the first connection.
    std::map<std::string, std::unique_ptr<fake::Worker>>::iterator find(const char *host)
    {
        // Gives end() for an unknown host and also when there are no connections, so callers
        // compare before they use it.
        return host && *host ? hosts.find(host) : hosts.begin();
    }
};

Client *client(const void *handle)
{
    // A bare cast with no check: handle must come from openCli and not have been closed since.
    // Dropping the const is allowed because openCli created the object non-const.
    return static_cast<Client *>(const_cast<void *>(handle));
}

long appended(kestravon::IdList *list, const std::vector<std::string> &names)
{
    // The result is the size of the whole list, not the number added: one name appended to a list
    // of two gives 3. A null list is replaced by the scratch one, so the names are still counted,
    // here as 1.
    kestravon::IdList scratch;
    kestravon::IdList *target = list ? list : &scratch;
    target->insert(target->end(), names.begin(), names.end());
    return static_cast<long>(target->size());
}

// The connection to the host of url, after the journal's answer.
int connectHost(int result, const void *handle, const char *url)
{
    // A negative answer passes through unchanged; -202 comes back only when the answer was not
    // negative but url is null or empty. Neither case makes a connection. Any other answer
    // connects, 0 as well as 1.
    if (result < 0 || !url || !*url)
        return result < 0 ? result : -202;
    const std::string host = kestravon::Url(url).host;
    // Two urls with the same host share one entry. For a new host operator[] makes a null entry,
    // which the next statement fills.
    auto &worker = client(handle)->hosts[host];
    worker.reset(new fake::Worker); // a second connect to a host replaces the first
    worker->start(pollEnded, 3000);
    return result;
}

} // namespace

QEL_EXPORT void *openCli()
{
    // Recorded before the result is looked at, so a failed open is in the journal too.
    fake::record(fake::line("openCli"));
    if (fake::resultOf("openCli", 1) < 0)
        return nullptr;
    Client *created = new Client;
    fake::addHandle(created);
    return created;
}

QEL_EXPORT void closeCli(const void *handle)
{
    fake::record(fake::line("closeCli", handle));
    // A second close of the same handle is recorded but frees nothing.
    if (!fake::isLive(handle))
        return;
    // Removed before the delete, so the handle is not listed as live once its memory is gone.
    fake::removeHandle(handle);
    delete client(handle); // ends every connection still held
}

QEL_EXPORT int connectCli(const void *handle, const char *url)
{
    return connectHost(fake::answer("connectCli", handle, url), handle, url);
}

QEL_EXPORT int connectCliWithToken(const void *handle, const char *url, const char *token)
{
    // The token goes only into the journal's call; the connection itself is made just as
    // connectCli makes it.
    return connectHost(fake::answer("connectCliWithToken", handle, url, token), handle, url);
}

QEL_EXPORT int disconnectCli(const void *handle, const char *host)
{
    const int result = fake::answer("disconnectCli", handle, host);
    // Only 1 touches the connections; any other answer is returned with the host left connected.
    // On 1 the host's worker is destroyed, or -302 comes back when there is no such connection. A
    // null or empty host ends the first one by name.
    if (result != 1)
        return result;
    Client *c = client(handle);
    const auto found = c->find(host);
    if (found == c->hosts.end())
        return -302;
    c->hosts.erase(found);
    return result;
}

QEL_EXPORT int isConnected(const void *handle, const char *host)
{
    const int result = fake::answer("isConnected", handle, host);
    // An answer of 1 means that the real state decides, giving 1 or 0. Any other answer overrides
    // it: 0 is returned even while the host is connected.
    if (result != 1)
        return result;
    Client *c = client(handle);
    return c->find(host) != c->hosts.end() ? 1 : 0;
}

QEL_EXPORT int getLogger(const void *handle, const char *name, qel::Logger **logger)
{
    const int result = fake::answer("getLogger", handle, name, logger);
    // On a negative answer, or with a null name or logger, nothing is written through logger. The
    // nulls do not change the result.
    if (result >= 0 && name && logger)
        *logger = qel::Logger::get(name);
    return result;
}

QEL_EXPORT int setPollListener(const void *handle, kestravon::PollListener given, void *context)
{
    // The journal gets a fixed word instead of the pointer, whose address can differ from run to
    // run. A negative answer keeps the earlier listener; otherwise the new one takes over for the
    // polls of all clients, as they share the one listener.
    const int result = fake::called("setPollListener", handle, given ? "listener" : "null");
    if (result >= 0)
        listener.set(given, context);
    return result;
}

QEL_EXPORT void fakePoll()
{
    // Runs on the caller's thread and needs no connection, so a test need not wait for a worker's
    // poll to end.
    pollEnded();
}

QEL_EXPORT long getHostCount(const void *handle, kestravon::IdList *hosts)
{
    const int result = fake::called("getHostCount", handle, hosts);
    if (result < 0)
        return result;
    std::vector<std::string> names;
    for (const auto &entry : client(handle)->hosts)
        names.push_back(entry.first);
    const long count = appended(hosts, names);
    // The list is filled whichever of the two is returned. With two hosts, an empty list and an
    // answer of 5, both names are appended and 5 comes back; an answer of 1 gives 2.
    return result == 1 ? count : result;
}

QEL_EXPORT long getComputerCount(const void *handle, const char *host, kestravon::IdList *computers)
{
    const int result = fake::called("getComputerCount", handle, host, computers);
    if (result < 0)
        return result;
    // The same single name whatever host is, and whether or not it is connected.
    const long count = appended(computers, { "localhost" });
    return result == 1 ? count : result;
}

QEL_EXPORT long getDeviceCount(const void *handle, const char *host, const char *computer,
                               kestravon::IdList *ids)
{
    const int result = fake::answer("getDeviceCount", handle, host, computer, ids);
    if (result < 0)
        return result;
    // Appends nothing, so the count is the size ids has after fake::answer was given it, or 0 for
    // a null ids.
    const long count = appended(ids, {});
    return result == 1 ? count : result;
}

// parameters comes with its own parentheses, which keep its commas within one macro argument and
// serve as the function's parameter list. That list must call its first parameter handle, because
// the body uses the name, and at least one argument has to follow parameters. #name records the
// call under the export's own name.
#define FAKE_CLIENT_ANSWER(name, parameters, ...)                                                  \
    QEL_EXPORT int name parameters                                                                 \
    {                                                                                              \
        return fake::answer(#name, handle, __VA_ARGS__);                                           \
    }

// This one becomes a function returning fake::answer("getComputerList", handle, host, computers).
// Exports made this way do not look the host up among the client's connections. The macro returns
// int, so the counts above, which return long, are written out by hand.
FAKE_CLIENT_ANSWER(getComputerList,
                   (const void *handle, const char *host, kestravon::ComputerMap *computers), host,
                   computers)
FAKE_CLIENT_ANSWER(getVersion,
                   (const void *handle, const char *host, const char *computer,
                    kestravon::Computer *info),
                   host, computer, info)
FAKE_CLIENT_ANSWER(getDevice,
                   (const void *handle, const char *host, const char *computer, const char *id,
                    kestravon::Device *device),
                   host, computer, id, device)
FAKE_CLIENT_ANSWER(getDeviceList,
                   (const void *handle, const char *host, const char *computer,
                    kestravon::DeviceMap *devices),
                   host, computer, devices)
FAKE_CLIENT_ANSWER(getDeviceConfig,
                   (const void *handle, const char *host, const char *computer, const char *id,
                    kestravon::DeviceConfig *config),
                   host, computer, id, config)
FAKE_CLIENT_ANSWER(getDeviceConfigByModel,
                   (const void *handle, const char *host, const char *computer, int family,
                    int model, kestravon::DeviceConfig *config),
                   host, computer, family, model, config)
FAKE_CLIENT_ANSWER(getRegressiveCounterList,
                   (const void *handle, const char *host, const char *computer,
                    kestravon::RegressiveMap *counters),
                   host, computer, counters)
FAKE_CLIENT_ANSWER(getRegressiveCounter,
                   (const void *handle, const char *host, const char *computer, const char *id,
                    kestravon::Regressive *counter),
                   host, computer, id, counter)

// The exports of one device and one record or list: (handle, host, computer, id, record).
#define FAKE_CLIENT_DEVICE_RECORD(name, Record)                                                    \
    FAKE_CLIENT_ANSWER(name,                                                                       \
                       (const void *handle, const char *host, const char *computer,                \
                        const char *id, Record *record),                                           \
                       host, computer, id, record)
FAKE_CLIENT_DEVICE_RECORD(deviceLog, kestravon::LogEntryList)
FAKE_CLIENT_DEVICE_RECORD(deviceLogHour, kestravon::LogEntryList)
FAKE_CLIENT_DEVICE_RECORD(deviceLogDay, kestravon::LogEntryList)
FAKE_CLIENT_DEVICE_RECORD(deviceLogMonth, kestravon::LogEntryList)
FAKE_CLIENT_DEVICE_RECORD(devMailConfig, kestravon::DeviceMailCfg)
FAKE_CLIENT_DEVICE_RECORD(updDevMailConfig, kestravon::DeviceMailCfg)
FAKE_CLIENT_DEVICE_RECORD(devEventApp, kestravon::DeviceEventApp)
FAKE_CLIENT_DEVICE_RECORD(updDevEventApp, kestravon::DeviceEventApp)
FAKE_CLIENT_DEVICE_RECORD(devDialerConfig, kestravon::DeviceDialCfg)
FAKE_CLIENT_DEVICE_RECORD(updDevDialerConfig, kestravon::DeviceDialCfg)
FAKE_CLIENT_DEVICE_RECORD(devShutdownConfig, kestravon::DeviceShutCfg)
FAKE_CLIENT_DEVICE_RECORD(updDevShutdownConfig, kestravon::DeviceShutCfg)
FAKE_CLIENT_DEVICE_RECORD(devSchedule, kestravon::DeviceSchedule)
FAKE_CLIENT_DEVICE_RECORD(updDevSchedule, kestravon::DeviceSchedule)

// The exports of one host-wide record: (handle, host, computer, record).
#define FAKE_CLIENT_HOST_RECORD(name, Record)                                                      \
    FAKE_CLIENT_ANSWER(                                                                            \
        name, (const void *handle, const char *host, const char *computer, Record *record), host,  \
        computer, record)
FAKE_CLIENT_HOST_RECORD(notifyConfig, kestravon::NotifyConfig)
FAKE_CLIENT_HOST_RECORD(updNotifyConfig, kestravon::NotifyConfig)
FAKE_CLIENT_HOST_RECORD(kestravonConfig, kestravon::KesConfig)
FAKE_CLIENT_HOST_RECORD(updKestravonConfig, kestravon::KesConfig)

// The commands on one device: (handle, host, computer, id, values...).
#define FAKE_CLIENT_COMMAND(name, parameters, ...)                                                 \
    FAKE_CLIENT_ANSWER(name,                                                                       \
                       (const void *handle, const char *host, const char *computer,                \
                        KESTRAVON_PP_LIST parameters),                                             \
                       host, computer, __VA_ARGS__)
FAKE_CLIENT_COMMAND(deleteDevice, (const char *id), id)
FAKE_CLIENT_COMMAND(changeUserDevice, (const char *id, const char *userName, const char *userProd),
                    id, userName, userProd)
FAKE_CLIENT_COMMAND(changeColorDevice, (const char *id, int red, int green, int blue, bool random),
                    id, red, green, blue, random)
FAKE_CLIENT_COMMAND(clearEventsDevice, (const char *id), id)
FAKE_CLIENT_COMMAND(manualDevMailTest, (const char *id), id)
FAKE_CLIENT_COMMAND(cancelDevMailTest, (const char *id), id)
FAKE_CLIENT_COMMAND(manualDevShutdown, (const char *id), id)
FAKE_CLIENT_COMMAND(cancelDevShutdown, (const char *id), id)
FAKE_CLIENT_COMMAND(manualDevDischarge, (const char *id, int discharge), id, discharge)
FAKE_CLIENT_COMMAND(deviceSetICBattery, (const char *id, int icBattery), id, icBattery)
FAKE_CLIENT_COMMAND(deviceSetLineSense, (const char *id, int lineSense), id, lineSense)
FAKE_CLIENT_COMMAND(deviceProgPowerLook, (const char *id, int status, int restart, long counter),
                    id, status, restart, counter)

// Every export has the type its loader calls it through.
#define FAKE_CLIENT_CHECK(Type, name, result, parameters)                                          \
    static_assert(std::is_same_v<decltype(&::name), kestravon::clientexport::Type##Fn>, #name);
KESTRAVON_CLIENT_EXPORTS(FAKE_CLIENT_CHECK)
