#include "telvoclienttimer.h"

#include "restrefusal.h"
#include "telvoclient.h"

#include "qel/exception.h"
#include "qel/logger.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <pthread.h>
#include <set>

namespace kestravon {

namespace {

using Lock = std::lock_guard<std::mutex>;

// The tick asks for the service's own computer.
const std::string Own;

// Polls to let pass after the n-th failed post in a row: 0, 1, 3, 7 ... at most 63 (about three
// minutes between attempts).
int backOff(int failures)
{
    return (1 << std::min(std::max(failures - 1, 0), 6)) - 1;
}

// The text of the exception being handled.
std::string failureText()
{
    try {
        throw;
    } catch (const qel::Exception &e) {
        return e.getMessage();
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

} // namespace

TelvoClientTimer::TelvoClientTimer(TelvoClient *owner)
    : m_owner(owner)
{ }

TelvoClientTimer::~TelvoClientTimer()
{
    stop();
}

void TelvoClientTimer::onTimeout(qel::Timer *)
{
    // Named for whoever looks at the process's threads (/proc/<pid>/task/*/comm).
    static thread_local const bool named = pthread_setname_np(pthread_self(), "client poll") == 0;
    (void)named;
    poll();
    m_owner->pollEnded();
}

void TelvoClientTimer::poll()
{
    TelvoRestClient &rest = m_owner->m_rest;
    if (rest.getApiBase().empty()) {
        try {
            rest.getApiUri();
        } catch (...) {
            lost(failureText());
            return;
        }
    }

    // A service that does not answer leaves an empty computer record, and from that moment no
    // unit of it reads as current: a reader must never see the service gone while its
    // countdowns still run.
    bool answers = true;
    std::string versionFailure;
    const auto readVersion = [&] {
        Computer computer;
        answers = true;
        try {
            computer = rest.getVersion(Own);
            m_versionConnections = rest.getHttpClient().openedConnections();
            m_versionReadAt = std::chrono::steady_clock::now();
            m_versionKnown = true;
        } catch (const qel::Exception &e) {
            answers = false;
            versionFailure = e.getMessage();
            m_versionKnown = false;
        }
        Lock lock(m_owner->m_mutex);
        m_owner->m_cache.computer.copy(computer);
        if (!answers)
            m_owner->m_cache.current.clear();
    };
    const bool versionRead = versionDue();
    if (versionRead)
        readVersion();

    DeviceMap listed;
    if (!readDeviceList(listed))
        return;
    // The list came over a new connection: perhaps from a service started since.
    if (!versionRead && versionDue())
        readVersion();
    // Told here only when the service answers otherwise; a service that is gone is told once,
    // as such.
    if (answers) {
        m_versionFailing = false;
    } else if (!m_versionFailing) {
        m_versionFailing = true;
        m_owner->m_logger->error("TelvoClient: <onTimeout> The network service at "
                                 + rest.getUrl().toUrlString()
                                 + " lists its units but not its own record: " + versionFailure);
    }
    // Readers see the new list together with the state of its devices, never a unit that the
    // list brought and whose state is still to come.
    DeviceMap details;
    RegressiveMap countdowns;
    m_detailShutdowns.clear();
    m_detailEvents.clear();
    for (const auto &entry : listed) {
        if (isStopRequested())
            return;
        if (!entry.first.empty())
            readDetail(entry.first, details, countdowns);
    }
    takeDeviceList(listed, details, countdowns);
    for (const auto &entry : listed) {
        if (isStopRequested())
            return;
        if (!entry.first.empty())
            pollDevice(entry.first);
    }
    if (!isStopRequested())
        readHostSettings();
}

bool TelvoClientTimer::readDeviceList(DeviceMap &listed)
{
    try {
        listed = m_owner->m_rest.getDeviceList(Own);
    } catch (...) {
        lost(failureText());
        return false;
    }
    answered();
    return true;
}

void TelvoClientTimer::takeDeviceList(const DeviceMap &listed, const DeviceMap &details,
                                      const RegressiveMap &countdowns)
{
    TelvoClientComputer &cache = m_owner->m_cache;
    Lock lock(m_owner->m_mutex);
    DeviceMap devices;
    std::set<std::string> current;
    for (const auto &entry : listed) {
        const std::string &id = entry.first;
        if (id.empty())
            continue;
        const auto detail = details.find(id);
        if (detail != details.end()) {
            devices.emplace(id, detail->second);
            cache.regressives[id] = countdowns.at(id);
            current.insert(id);
            continue;
        }
        // A list entry has neither state nor port: a device read before keeps its last record.
        const auto known = cache.devices.find(id);
        devices.emplace(id, known != cache.devices.end() ? known->second : entry.second);
    }
    cache.devices.swap(devices);
    cache.current.swap(current);
    for (auto it = cache.regressives.begin(); it != cache.regressives.end();)
        it = cache.isListed(it->first) ? std::next(it) : cache.regressives.erase(it);
    // With the state they came with, in the same step: a reader never sees a unit's new state
    // (a countdown just started) beside the settings of an earlier poll, which the settings'
    // own step would only replace later in this poll.
    takeCarried(cache.shutdownConfigs, cache.pendingShutdown, m_detailShutdowns);
    takeCarried(cache.eventApps, cache.pendingEventApp, m_detailEvents);
}

template<class Record>
void TelvoClientTimer::takeCarried(std::map<std::string, Record> &records,
                                   const TelvoClientComputer::Pending &pending,
                                   const std::map<std::string, Record> &carried)
{
    // A caller's change waits for its own post.
    for (const auto &[id, record] : carried) {
        if (TelvoClientComputer::isPending(pending, id))
            continue;
        Record &kept = records[id];
        kept.copy(record);
        kept.id = id;
    }
}

void TelvoClientTimer::pollDevice(const std::string &id)
{
    TelvoRestClient &rest = m_owner->m_rest;
    try {
        readModel(id);
        sync<DeviceMailCfg>(id,
                            { "mail settings", &TelvoClientComputer::mailConfigs,
                              &TelvoClientComputer::pendingMail, &TelvoClientComputer::pollMail,
                              [&rest](const std::string &device, const DeviceMailCfg &record) {
                                  rest.postMailConfig(Own, device, record);
                              },
                              [&rest](const std::string &device) {
                                  return rest.getMailConfig(Own, device);
                              } });
        sync<DeviceEventApp>(
            id,
            { "event list", &TelvoClientComputer::eventApps, &TelvoClientComputer::pendingEventApp,
              &TelvoClientComputer::pollEventApp,
              [&rest](const std::string &device, const DeviceEventApp &record) {
                  rest.postEventApp(Own, device, record);
              },
              [this](const std::string &device) {
                  return fromDetail(m_detailEvents, device, &TelvoRestClient::getEventApp);
              } });
        sync<DeviceDialCfg>(id,
                            { "dialer settings", &TelvoClientComputer::dialerConfigs, nullptr,
                              &TelvoClientComputer::pollDialer, nullptr,
                              [&rest](const std::string &device) {
                                  return rest.getDialerConfig(Own, device);
                              } });
        sync<DeviceShutCfg>(
            id,
            { "shutdown settings", &TelvoClientComputer::shutdownConfigs,
              &TelvoClientComputer::pendingShutdown, &TelvoClientComputer::pollShutdown,
              [&rest](const std::string &device, const DeviceShutCfg &record) {
                  rest.postShutdownConfig(Own, device, record);
              },
              [this](const std::string &device) {
                  return fromDetail(m_detailShutdowns, device, &TelvoRestClient::getShutdownConfig);
              } });
        sync<DeviceSchedule>(id,
                             { "schedule", &TelvoClientComputer::schedules, nullptr,
                               &TelvoClientComputer::pollSchedule, nullptr,
                               [&rest](const std::string &device) {
                                   return rest.getDeviceSchedule(Own, device);
                               } });
    } catch (...) {
        // Whatever went wrong with one device, the others are still polled.
        m_owner->m_logger->error("TelvoClient: <onTimeout> Device <" + id + ">: " + failureText());
    }
}

void TelvoClientTimer::readDetail(const std::string &id, DeviceMap &details,
                                  RegressiveMap &countdowns)
{
    bool shutdowns = false;
    bool events = false;
    {
        Lock lock(m_owner->m_mutex);
        shutdowns = m_owner->m_cache.pollShutdown && !m_owner->m_watchesUnits;
        events = m_owner->m_cache.pollEventApp;
    }
    try {
        Device device;
        Regressive countdown;
        std::optional<DeviceShutCfg> shutdown;
        std::optional<DeviceEventApp> recent;
        m_owner->m_rest.getDeviceDetail(Own, id, device, countdown, shutdowns ? &shutdown : nullptr,
                                        events ? &recent : nullptr);
        if (shutdown)
            m_detailShutdowns[id] = *shutdown;
        if (recent)
            m_detailEvents[id] = *recent;
        details[id] = device;
        countdowns[id] = countdown;
    } catch (const qel::Exception &) {
        // The request logged it; the device is not current in this poll.
    } catch (...) {
        m_owner->m_logger->error("TelvoClient: <onTimeout> Device <" + id + ">: " + failureText());
    }
}

// This tick's detail was read after any change this client posted in an earlier tick, and a
// change made since waits for its own post: its copy is as current as a request now.
template<class Record>
Record TelvoClientTimer::fromDetail(const std::map<std::string, Record> &read,
                                    const std::string &id,
                                    Record (TelvoRestClient::*request)(const std::string &,
                                                                       const std::string &))
{
    const auto found = read.find(id);
    if (found != read.end())
        return found->second;
    return (m_owner->m_rest.*request)(Own, id);
}

void TelvoClientTimer::readModel(const std::string &id)
{
    TelvoClientComputer &cache = m_owner->m_cache;
    {
        Lock lock(m_owner->m_mutex);
        const Device &device = cache.devices.at(id);
        const auto known = cache.deviceConfigs.find(id);
        if (known != cache.deviceConfigs.end() && known->second.family == device.family
            && known->second.model == device.model)
            return;
    }
    DeviceConfig config;
    try {
        config = m_owner->m_rest.getDeviceConfig(Own, id);
    } catch (const qel::Exception &) {
        return;
    }
    Lock lock(m_owner->m_mutex);
    cache.deviceConfigs[id] = config;
}

template<class Record> void TelvoClientTimer::sync(const std::string &id, const Settings<Record> &s)
{
    TelvoClientComputer &cache = m_owner->m_cache;
    Record record;
    std::uint64_t change = 0;
    bool toPost = false;
    bool polled = false;
    {
        Lock lock(m_owner->m_mutex);
        polled = cache.*s.poll;
        if (s.pending && TelvoClientComputer::isPending(cache.*s.pending, id)) {
            TelvoClientComputer::PendingPost &mark = (cache.*s.pending)[id];
            if (mark.skip > 0) {
                --mark.skip;
                return;
            }
            record.copy((cache.*s.records)[id]);
            change = mark.change;
            toPost = true;
        }
    }
    // A pending change goes out whether or not anyone has read this kind; it is not fetched
    // in the same tick, so the service's older copy never overwrites it.
    if (toPost && !post(id, s, record, change))
        return;
    if (!polled)
        return;
    Record fetched;
    try {
        fetched = s.fetch(id);
    } catch (const qel::Exception &) {
        return;
    }
    // The device's own, whether or not the service's copy names it: a reader tells a record
    // read from the service from the default one it is answered until then.
    fetched.id = id;
    Lock lock(m_owner->m_mutex);
    // A caller's change made while the request ran waits for its own post.
    if (!s.pending || !TelvoClientComputer::isPending(cache.*s.pending, id))
        (cache.*s.records)[id].copy(fetched);
}

template<class Record>
bool TelvoClientTimer::post(const std::string &id, const Settings<Record> &s, const Record &record,
                            std::uint64_t change)
{
    enum { Posted, Refused, Failed } outcome = Posted;
    int status = 0;
    try {
        s.post(id, record);
    } catch (const RestRefusal &refusal) {
        outcome = refusal.isRefusedRequest() ? Refused : Failed;
        status = refusal.status();
    } catch (const qel::Exception &) {
        outcome = Failed;
    }
    TelvoClientComputer &cache = m_owner->m_cache;
    {
        Lock lock(m_owner->m_mutex);
        TelvoClientComputer::PendingPost &mark = (cache.*s.pending)[id];
        if (outcome == Failed) {
            // The service or the way to it failed: the change waits, longer after each try.
            ++mark.failures;
            mark.skip = backOff(mark.failures);
            return false;
        }
        mark.failures = 0;
        // A newer change made meanwhile stays pending for the next tick.
        if (mark.change == change) {
            mark.pending = false;
            if (outcome == Refused)
                (cache.*s.records).erase(id);
        }
    }
    if (outcome == Posted)
        return false;
    // Sending it again would be refused again: the service's own copy is read back.
    m_owner->m_logger->error(std::string("TelvoClient: <onTimeout> The service refused the ")
                             + s.kind + " of device <" + id + "> (HTTP Error "
                             + std::to_string(status) + "): the change is dropped.");
    return true;
}

void TelvoClientTimer::readHostSettings()
{
    TelvoRestClient &rest = m_owner->m_rest;
    TelvoClientComputer &cache = m_owner->m_cache;
    bool mail = false;
    bool kes = false;
    {
        Lock lock(m_owner->m_mutex);
        mail = cache.pollMail;
        kes = cache.pollKes;
    }
    if (mail) {
        try {
            const NotifyConfig notify = rest.getNotifyConfig(Own);
            Lock lock(m_owner->m_mutex);
            cache.notifySettings.copy(notify);
        } catch (const qel::Exception &) { }
    }
    if (kes) {
        try {
            const KesConfig settings = rest.getKestravonConfig(Own);
            Lock lock(m_owner->m_mutex);
            cache.kesSettings.copy(settings);
        } catch (const qel::Exception &) { }
    }
}

bool TelvoClientTimer::versionDue() const
{
    return !m_versionKnown
        || m_owner->m_rest.getHttpClient().openedConnections() != m_versionConnections
        || std::chrono::steady_clock::now() - m_versionReadAt >= VersionAge;
}

void TelvoClientTimer::lost(const std::string &reason)
{
    m_versionKnown = false;
    {
        Lock lock(m_owner->m_mutex);
        m_owner->m_cache.current.clear();
        m_owner->m_cache.computer.copy(Computer());
    }
    // A request the stop aborted says nothing of the service.
    if (m_lost || !m_owner->m_running)
        return;
    m_lost = true;
    m_owner->m_logger->error("TelvoClient: <onTimeout> The network service at "
                             + m_owner->m_rest.getUrl().toUrlString()
                             + " does not answer: " + reason);
}

void TelvoClientTimer::answered()
{
    if (!m_lost)
        return;
    m_lost = false;
    m_owner->m_logger->info("TelvoClient: <onTimeout> The network service at "
                            + m_owner->m_rest.getUrl().toUrlString() + " answers again.");
}

} // namespace kestravon
