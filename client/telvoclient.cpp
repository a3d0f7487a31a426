/*
 * Answers reads from a cache that the timer's poll refreshes, and handles changes in two ways.
 * send and command run a request at once on the caller's thread; keepForPoll writes the new
 * settings into the cache and marks them for a later poll to post. Reads of one device go through
 * readListed, which also records which kinds of settings the poll should fetch. connect starts the
 * HTTP client and then the timer, and stop ends them in the same order.
 */
#include "telvoclient.h"

#include "qel/exception.h"
#include "qel/logger.h"

#include <cstring>

#include <errno.h> // program_invocation_short_name

namespace kestravon {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Comes before a lookup or request, so a null id never reaches a std::string. A missing id is an
// invalid argument, an unknown one is not found.
void checkId(const char *id)
{
    if (!id || !*id)
        throw qel::InvalidArgumentException("Device id <null> or <empty> not found.",
                                            qel::ErrorCode::InvalidArgument);
}

[[noreturn]] void notFound(const std::string &text)
{
    throw qel::NotFoundException(text, qel::ErrorCode::NotFound);
}

std::string deviceNotFound(const char *id)
{
    return std::string("Device id <") + id + "> not found.";
}

// The computer as requests take it: null is the service's own.
std::string computerName(const char *computer)
{
    return computer ? computer : std::string();
}

// The computer between the angle brackets of a failure text.
std::string computerText(const char *computer)
{
    return computer ? computer : "empty";
}

} // namespace

// The logger is looked up once and getLogger hands out that pointer. The unit watch follows the
// program's short name, which has no directory part: /usr/sbin/dormex starts with it on, and
// setWatchesUnits can change it later.
TelvoClient::TelvoClient(int pollIntervalMs)
    : m_logger(qel::Logger::get("telvoclient"))
    , m_interval(pollIntervalMs)
    , m_watchesUnits(std::strcmp(program_invocation_short_name, "dormex") == 0)
{ }

TelvoClient::~TelvoClient()
{
    TelvoClient::stop();
}

void TelvoClient::stop()
{
    // The exchange lets one caller through, so a repeated stop, such as the destructor's after an
    // explicit one, does nothing.
    if (!m_running.exchange(false))
        return;
    // The request in flight ends at once and no other starts, so the tick ends soon after.
    m_rest.stop();
    m_timer.stop();
}

bool TelvoClient::isRunning()
{
    return m_running;
}

qel::Logger *TelvoClient::getLogger(const char *name)
{
    const std::string text = name ? name : "";
    return text == "telvoclient" ? m_logger : qel::Logger::get(text);
}

void TelvoClient::connect(const Url &url)
{
    connect(url, std::string());
}

void TelvoClient::connect(const char *url)
{
    connect(Url(url));
}

void TelvoClient::connect(const Url &url, const std::string &token)
{
    // Makes this a reconnect as well: the old poll has to end before the token and address change
    // under it.
    stop();
    m_rest.setAccessToken(token);
    m_rest.start(url);
    // Set before the timer starts, because pollEnded skips the listener while it is false.
    m_running = true;
    try {
        m_timer.start(m_interval);
    } catch (...) {
        // Without a timer nothing would poll, so the client goes back to its stopped state before
        // the failure reaches the caller.
        m_running = false;
        m_rest.stop();
        throw;
    }
}

Url TelvoClient::getUrl()
{
    return m_rest.getUrl();
}

void TelvoClient::setWatchesUnits(bool on)
{
    m_watchesUnits = on;
}

void TelvoClient::setPollListener(void (*listener)(void *context), void *context)
{
    // pollEnded holds this mutex during the listener's call, which is what makes a change wait for
    // that call. From inside the listener the thread would be locking a mutex it already holds.
    std::lock_guard<std::mutex> guard(m_listenerMutex);
    m_listener = listener;
    m_listenerContext = context;
}

void TelvoClient::pollEnded()
{
    std::lock_guard<std::mutex> guard(m_listenerMutex);
    // Checks the running flag and the timer's stop request, so a poll that was cut short does not
    // report its end.
    if (m_listener && m_running && !m_timer.isStopRequested())
        m_listener(m_listenerContext);
}

ComputerMap TelvoClient::getComputerList()
{
    Lock lock(m_mutex);
    return { { "localhost", m_cache.computer } };
}

Computer TelvoClient::getVersion(const char *)
{
    Lock lock(m_mutex);
    return m_cache.computer;
}

// Answers the ids of the listed devices; their number is the size of the list.
IdList TelvoClient::getDevicesCount(const char *)
{
    Lock lock(m_mutex);
    IdList ids;
    for (const auto &entry : m_cache.devices)
        ids.push_back(entry.first);
    return ids;
}

// view is a member function of the cache, called with each id; getDeviceList passes deviceView.
// One lock spans the whole loop, so the entries all come from the same state of the cache.
template<class Map, class View> Map TelvoClient::listed(View view)
{
    Lock lock(m_mutex);
    Map answer;
    for (const auto &entry : m_cache.devices)
        answer.emplace(entry.first, (m_cache.*view)(entry.first));
    return answer;
}

// The steps run in a fixed order: check the id, lock, set the poll flag, check that the device is
// listed, then call read. The answer is returned by value, so nothing refers to the cache once the
// lock is gone. read must not lock m_mutex itself, as it is already held.
template<class Read>
auto TelvoClient::readListed(const char *id, const char *failure, Read read, bool Records::*poll)
{
    checkId(id);
    Lock lock(m_mutex);
    // The interest counts even before the device is listed: the poll fetches from then on.
    if (poll)
        m_cache.*poll = true;
    // notFound throws, so read runs for listed devices only, and the lock is released on the way
    // out.
    if (!m_cache.isListed(id))
        notFound(failure ? failure : deviceNotFound(id));
    return read();
}

DeviceMap TelvoClient::getDeviceList(const char *)
{
    return listed<DeviceMap>(&Records::deviceView);
}

Device TelvoClient::getDevice(const char *, const char *id)
{
    return readListed(id, nullptr, [&] { return m_cache.deviceView(id); });
}

DeviceConfig TelvoClient::getDeviceConfig(const char *, const char *id)
{
    return readListed(id, nullptr, [&] {
        // A listed device may have no configuration yet. find, unlike operator[], does not add an
        // empty entry for it.
        const auto found = m_cache.deviceConfigs.find(id);
        return found == m_cache.deviceConfigs.end() ? DeviceConfig() : found->second;
    });
}

DeviceConfig TelvoClient::getDeviceConfigByModel(const char *computer, int family, int model)
{
    DeviceConfig config;
    // send takes a function without a result, so the answer comes back through the captured
    // config. If the request fails, send throws and the default record is not returned. A null
    // computer reads as <empty> in the text but goes into the request as an empty string.
    send("Error: devices config for <" + computerText(computer) + "> not found.",
         [&] { config = m_rest.getDeviceConfig(computerName(computer), family, model); });
    return config;
}

RegressiveMap TelvoClient::getRegressiveCounters(const char *)
{
    return listed<RegressiveMap>(&Records::regressiveView);
}

Regressive TelvoClient::getRegressiveCounter(const char *, const char *id)
{
    return readListed(id, nullptr, [&] { return m_cache.regressiveView(id); });
}

// Replaces a qel::Exception from the request with one kind of failure and the caller's text; other
// exceptions pass through. It takes no lock, so readers of the cache are not held up while the
// request waits.
void TelvoClient::send(const std::string &failure, const std::function<void()> &request)
{
    try {
        request();
    } catch (const qel::Exception &) {
        // The request has logged its own reason.
        notFound(failure);
    }
}

// Does not look in the cached device list, unlike readListed, so an id the last poll did not name
// is still sent. For id 5 a failed request reads "Device id <5> not found." whatever the cause
// was.
void TelvoClient::command(const char *id, const std::function<void(const std::string &)> &request)
{
    checkId(id);
    send(deviceNotFound(id), [&] { request(id); });
}

void TelvoClient::deleteDevice(const char *computer, const char *id)
{
    command(id,
            [&](const std::string &device) { m_rest.delDevice(computerName(computer), device); });
}

void TelvoClient::changeUserDevice(const char *computer, const char *id, const char *userName,
                                   const char *userProd)
{
    command(id, [&](const std::string &device) {
        // Null names become empty strings here, since a std::string cannot be made from null.
        m_rest.putDeviceUser(computerName(computer), device, userName ? userName : "",
                             userProd ? userProd : "");
    });
}

void TelvoClient::changeColorDevice(const char *computer, const char *id, int red, int green,
                                    int blue, bool random)
{
    command(id, [&](const std::string &device) {
        m_rest.putChangeColor(computerName(computer), device, red, green, blue, random);
    });
}

void TelvoClient::clearEventsDevice(const char *computer, const char *id)
{
    command(id, [&](const std::string &device) {
        m_rest.putClearEvents(computerName(computer), device);
    });
}

// The four log reads differ only in the member function passed as request. Entries are filled
// through the capture, and a failure throws from command before they are returned.
LogEntryList TelvoClient::log(const char *computer, const char *id,
                              LogEntryList (TelvoRestClient::*request)(const std::string &,
                                                                       const std::string &))
{
    LogEntryList entries;
    command(id, [&](const std::string &device) {
        entries = (m_rest.*request)(computerName(computer), device);
    });
    return entries;
}

LogEntryList TelvoClient::deviceLog(const char *computer, const char *id)
{
    return log(computer, id, &TelvoRestClient::getDeviceLog);
}

LogEntryList TelvoClient::deviceLogHour(const char *computer, const char *id)
{
    return log(computer, id, &TelvoRestClient::getDeviceLogHour);
}

LogEntryList TelvoClient::deviceLogDay(const char *computer, const char *id)
{
    return log(computer, id, &TelvoRestClient::getDeviceLogDay);
}

LogEntryList TelvoClient::deviceLogMonth(const char *computer, const char *id)
{
    return log(computer, id, &TelvoRestClient::getDeviceLogMonth);
}

// records and poll name two cache members that belong together: devMailConfig passes mailConfigs
// and pollMail. A wrong pairing would compile, but would ask the poll for another kind of
// settings. A device without a record yet gets a default one.
template<class Record>
Record TelvoClient::readSettings(const char *id, std::map<std::string, Record> Records::*records,
                                 bool Records::*poll, const char *failure)
{
    return readListed(
        id, failure,
        [&] {
            const auto found = (m_cache.*records).find(id);
            return found == (m_cache.*records).end() ? Record() : found->second;
        },
        poll);
}

// Record and mark change under one lock, so the poll cannot see a new record without its mark. No
// poll flag is passed on: a change alone does not ask the poll to fetch this kind of settings.
template<class Record>
void TelvoClient::keepForPoll(const char *id, const Record &record,
                              std::map<std::string, Record> Records::*records,
                              Records::Pending Records::*pending, const char *failure)
{
    // Only listed devices are polled: a change for another would never be posted.
    readListed(id, failure, [&] {
        (m_cache.*records)[id].copy(record);
        // A second edit before the poll overwrites the first, so only the latest record is left to
        // post; pending stays true and change goes up by one more. Clearing failures and skip
        // keeps the counts of earlier attempts from applying to the new edit.
        Records::PendingPost &mark = (m_cache.*pending)[id];
        mark.pending = true;
        ++mark.change;
        mark.failures = 0;
        mark.skip = 0;
    });
}

DeviceMailCfg TelvoClient::devMailConfig(const char *, const char *id)
{
    return readSettings(id, &Records::mailConfigs, &Records::pollMail,
                        "Error: Getting mail configuration");
}

// Returning means the settings are stored in the cache, not that the service took them. The
// failure text is used when the device is not listed, before anything is posted.
void TelvoClient::updDevMailConfig(const char *, const char *id, DeviceMailCfg &config)
{
    keepForPoll(id, config, &Records::mailConfigs, &Records::pendingMail,
                "Error: post <config/email> not found.");
}

void TelvoClient::manualDevMailTest(const char *computer, const char *id)
{
    // command would report the device as not found; this pair uses send directly to give its own
    // text, so it has to check the id itself.
    checkId(id);
    send("Error: put <config/email/test> not found.",
         [&] { m_rest.putMailTest(computerName(computer), id); });
}

void TelvoClient::cancelDevMailTest(const char *computer, const char *id)
{
    checkId(id);
    // This DELETE succeeds with 200 in the request table, where delDevice and delDeviceShutdown
    // need 204.
    send("Error: delete <config/email/cancel> not found.",
         [&] { m_rest.delMailTest(computerName(computer), id); });
}

DeviceEventApp TelvoClient::devEventApp(const char *, const char *id)
{
    return readSettings(id, &Records::eventApps, &Records::pollEventApp, "Error: Getting EventApp");
}

void TelvoClient::updDevEventApp(const char *, const char *id, DeviceEventApp &events)
{
    keepForPoll(id, events, &Records::eventApps, &Records::pendingEventApp,
                "Error: post <EventApp> not found.");
}

DeviceDialCfg TelvoClient::devDialerConfig(const char *, const char *id)
{
    return readSettings(id, &Records::dialerConfigs, &Records::pollDialer, nullptr);
}

// Goes out at once and leaves the cache alone, so devDialerConfig can answer the earlier record
// until a poll has fetched the new one.
void TelvoClient::updDevDialerConfig(const char *computer, const char *id, DeviceDialCfg &config)
{
    command(id, [&](const std::string &device) {
        m_rest.postDialerConfig(computerName(computer), device, config);
    });
}

DeviceShutCfg TelvoClient::devShutdownConfig(const char *, const char *id)
{
    return readSettings(id, &Records::shutdownConfigs, &Records::pollShutdown, nullptr);
}

void TelvoClient::updDevShutdownConfig(const char *, const char *id, DeviceShutCfg &config)
{
    // With no text given, an unlisted device fails with the "Device id" message.
    keepForPoll(id, config, &Records::shutdownConfigs, &Records::pendingShutdown, nullptr);
}

void TelvoClient::manualDevShutdown(const char *computer, const char *id)
{
    command(id, [&](const std::string &device) {
        m_rest.putDeviceShutdown(computerName(computer), device);
    });
}

void TelvoClient::cancelDevShutdown(const char *computer, const char *id)
{
    command(id, [&](const std::string &device) {
        m_rest.delDeviceShutdown(computerName(computer), device);
    });
}

void TelvoClient::manualDevDischarge(const char *computer, const char *id, int discharge)
{
    command(id, [&](const std::string &device) {
        m_rest.putDeviceDischarge(computerName(computer), device, discharge);
    });
}

void TelvoClient::deviceSetICBattery(const char *computer, const char *id, int icBattery)
{
    command(id, [&](const std::string &device) {
        m_rest.putDeviceSetICBattery(computerName(computer), device, icBattery);
    });
}

void TelvoClient::deviceSetLineSense(const char *computer, const char *id, int lineSense)
{
    command(id, [&](const std::string &device) {
        m_rest.putDeviceSetLineSense(computerName(computer), device, lineSense);
    });
}

void TelvoClient::deviceProgPowerLook(const char *computer, const char *id, int status, int restart,
                                      long counter)
{
    command(id, [&](const std::string &device) {
        m_rest.putDeviceProgPowerLook(computerName(computer), device, status, restart, counter);
    });
}

DeviceSchedule TelvoClient::devSchedule(const char *, const char *id)
{
    return readSettings(id, &Records::schedules, &Records::pollSchedule, nullptr);
}

// Sent at once like the dialer settings, so devSchedule does not show the change until a poll has
// read it back.
void TelvoClient::updDevSchedule(const char *computer, const char *id, DeviceSchedule &schedule)
{
    command(id, [&](const std::string &device) {
        m_rest.putDeviceSetSchedule(computerName(computer), device, schedule);
    });
}

// Belongs to no device, so there is no id to check and nothing to be not found. The flag is set
// under the same lock as the read.
KesConfig TelvoClient::kestravonConfig(const char *)
{
    Lock lock(m_mutex);
    m_cache.pollKes = true;
    return m_cache.kesSettings;
}

NotifyConfig TelvoClient::notifyConfig(const char *)
{
    Lock lock(m_mutex);
    // The flag is shared with devMailConfig: reading either one marks both as wanted.
    m_cache.pollMail = true;
    return m_cache.notifySettings;
}

// No device id is involved, so this calls send directly rather than command. The cached record is
// not changed here.
void TelvoClient::updKestravonConfig(const char *computer, KesConfig &config)
{
    send("Error: post <kescfg> not found.",
         [&] { m_rest.postKestravonConfig(computerName(computer), config); });
}

void TelvoClient::updNotifyConfig(const char *computer, NotifyConfig &config)
{
    send("Error: post <notifycfg> not found.",
         [&] { m_rest.postNotifyConfig(computerName(computer), config); });
}

} // namespace kestravon
