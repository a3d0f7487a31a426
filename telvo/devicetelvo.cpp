// The monitoring engine's life cycle: construction, start, stop, and the steps of the start
// that load the libraries, the database, the devices and their settings.

#include "devicetelvo.h"

#include "model/bodyrule.h"
#include "model/deviceschedule.h"
#include "model/deviceshutcfg.h"
#include "model/installdir.h"
#include "model/kesconfig.h"
#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/string.h"
#include "qel/system.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>

namespace kestravon {

namespace {

constexpr const char LoggerName[] = "devicetelvo";
// A unit gone for less than this keeps its countdowns: a link that drops now and then must not
// put the shutdown off until the battery is flat.
const std::uint32_t LossBoundMs = 60000;
// A stop waits this many times for a database that another process holds locked.
const int StopAttempts = 5;

// One group of the start: a failure is written with the group's prefix and thrown on.
template<typename Body> void startGroup(qel::Logger *logger, const char *prefix, Body body)
{
    try {
        body();
    } catch (const qel::Exception &e) {
        if (logger)
            logger->fatal(prefix + e.getMessage());
        throw;
    }
}

// A stored member the agent cannot use (outside its rule's range) is replaced by its default,
// with a line naming the table and member; false when it was.
template<typename Value>
bool keepUsable(qel::Logger *logger, const std::string &head, const char *table, const char *member,
                const BodyRule &rule, Value &value, const Value &normal)
{
    if constexpr (std::is_arithmetic_v<Value>) {
        // A posted flag is 0 or 1; a stored one that is neither was not written by the agent.
        const bool usable
            = rule.isFlag() ? value == 0 || value == 1 : rule.allows(static_cast<double>(value));
        if (usable)
            return true;
        logger->fatal(head + "Error: <" + table + "> member <" + member + "> holds "
                      + std::to_string(value) + ", which the agent cannot use: the default "
                      + std::to_string(normal) + " is used and stored.");
        value = normal;
        return false;
    } else {
        return true;
    }
}

// A call (table, record) that sets each member of the record that the agent cannot count with
// to its default, by the rows of ROWS that X reads as KES_USABLE_MEMBER's (member, rule); false
// when it set one.
#define KES_KEEP_USABLE(ROWS, X)                                                                   \
    [&](const char *table, auto &record) {                                                         \
        const std::decay_t<decltype(record)> defaults;                                             \
        bool usable = true;                                                                        \
        ROWS(X)                                                                                    \
        return usable;                                                                             \
    }
#define KES_USABLE_MEMBER(member, rule)                                                            \
    usable = keepUsable(m_logger, head, table, #member, rule, record.member, defaults.member)      \
        && usable;
// A row of a record table (model/recordfields.h), by its body rule.
#define KES_USABLE_FIELD(dump, type, member, normal, rule, key, text)                              \
    KES_USABLE_MEMBER(member, BodyRule::rule)

// What the notification service can use of the stored settings: a report by charge steps or by
// time, a step of 1 to 100 %, a time of at least a minute (held in milliseconds).
#define KESTRAVON_NOTIFY_RULES(X)                                                                  \
    X(option, BodyRule::number(1, 2))                                                              \
    X(valPercent, BodyRule::number(1, 100))                                                        \
    X(valSecond, BodyRule::number(60000, std::numeric_limits<std::uint32_t>::max()))

// Tests shorten the tick and the time a lost unit is waited for; a missing or unusable value
// keeps the normal one.
int fromEnvironment(const char *name, int normal)
{
    const char *text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : normal;
}

} // namespace

DeviceTelvo::DeviceTelvo()
    : m_logger(qel::Logger::get(LoggerName))
    , m_db(*this, m_logger)
    , m_lossBoundMs(static_cast<std::uint32_t>(
          fromEnvironment("KESTRAVON_TELVO_LOSS_MS", static_cast<int>(LossBoundMs))))
    , m_countdowns(*this, m_clock, m_countdownRows, m_lossBoundMs, m_logger)
    , m_timer(this)
{
    m_timer.setPeriod(fromEnvironment("KESTRAVON_TELVO_TICK_MS", DeviceTelvoTimer::Interval));
}

DeviceTelvo::~DeviceTelvo()
{
    try {
        stop();
    } catch (const qel::Exception &) {
        // What it could not store was said on the log and the standard error.
    }
    m_timer.stop();
}

void DeviceTelvo::start()
{
    if (m_running) {
        try {
            stop();
        } catch (const qel::Exception &) {
            // Said by the stop; the next start says it again.
        }
    }
    const std::string dir = getInstallDir();
    try {
        startGroup(m_logger, "DeviceTelvo: Error loading telvo config: ", [&] {
            m_libConfig.load(dir + "libconfig.so");
            loadTelvoConfig();
        });
        startGroup(m_logger, "DeviceTelvo: Error starting device manager: ", [&] {
            m_libDevice.load(dir + "libdevice.so");
            m_libDevice.start();
        });
        m_timer.runOnThread([this] { startOnThread(); });
    } catch (...) {
        undoStart();
        throw;
    }
    m_running = true;
}

void DeviceTelvo::startOnThread()
{
    // Each run says once what fails in it.
    m_failing.clear();
    try {
        startGroup(m_logger, "DeviceTelvo: Error setting database: ", [&] { m_db.connect(); });
        tellLastStop();
        loadDeviceList();
        startGroup(m_logger,
                   "DeviceTelvo: Error loading devices config: ", [&] { loadDeviceConfigs(true); });
        // No settings row keeps the agent from starting: what it cannot use reads as the
        // defaults, with a line that says so.
        loadSettings();
        for (LogTable *table : m_db.logTables()) {
            table->copies.clear();
            table->ticksSincePurge = UINT32_MAX;
        }
        for (auto &entry : m_units)
            adoptUnitRows(entry.second, m_db.readUnitRows(entry.first));
        openEventLog();
        // The switch-offs handed out that the table may lack: the disk was full.
        m_switchOffNote.setPath(m_db.path() + ".switchoff");
        m_switchOffText = m_switchOffNote.read();
        try {
            m_countdownRows.load(m_clock.tick(), CountdownStore::readSwitchOffs(m_switchOffText));
        } catch (const qel::Exception &e) {
            // The countdowns start again from nothing; the monitoring goes on.
            failed("COUNTDOWN", "DeviceTelvo: Error reading table <COUNTDOWN>: " + e.getMessage());
        }
        // The start rows are durable at once.
        flushNow();
    } catch (...) {
        m_db.writes().clear();
        m_db.close();
        throw;
    }
}

void DeviceTelvo::undoStart()
{
    m_timer.stop();
    m_libDevice.unload();
    m_libConfig.unload();
    m_timer.getThread().lock();
    m_units.clear();
    m_countdownRows.clear();
    m_timer.getThread().unlock();
}

void DeviceTelvo::stop()
{
    if (!m_running)
        return;
    std::string lost;
    try {
        m_timer.runOnThread([this, &lost] { lost = stopOnThread(); });
    } catch (...) {
        // The stop goes on whatever the database says.
    }
    m_timer.stop();
    m_libDevice.stop();
    m_timer.getThread().lock();
    m_units.clear();
    m_countdownRows.clear();
    m_timer.getThread().unlock();
    m_libConfig.unload();
    m_libDevice.unload();
    m_running = false;
    // A change answered as kept that the stop could not store fails the stop: its caller tells
    // whoever stopped it.
    if (!lost.empty())
        throw qel::IOException(lost, qel::ErrorCode::IO);
}

void DeviceTelvo::tellLastStop()
{
    m_stopNote.setPath(m_db.path() + ".unstored");
    const std::string last = m_stopNote.take();
    if (last.empty())
        return;
    const std::string text = "DeviceTelvo: Error: the last stop could not store what follows, "
                             "which is lost: "
        + last;
    m_logger->fatal(text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

std::string DeviceTelvo::stopOnThread()
{
    // The loop ends after this job: no tick follows it.
    m_timer.getThread().requestStop();
    // The commands already answered are carried out, so that their effect (a countdown begun,
    // one cancelled) is stored with the rest.
    serveCommands();
    writeStopEvent();
    // Every change that was answered is stored before the agent goes, unless the database keeps
    // refusing it.
    queueCountdownWrites();
    queueStores();
    for (int attempt = 0; attempt < StopAttempts && m_db.writes().size() != 0; ++attempt)
        flushNow();
    const std::vector<TelvoRequests::Store> lost = m_requests.stores();
    std::string text;
    if (!lost.empty()) {
        std::string changes;
        for (const TelvoRequests::Store &store : lost)
            changes += std::string(changes.empty() ? "" : ", ") + TelvoRequests::name(store.kind)
                + (store.id.empty() ? std::string() : " of " + store.id);
        text = "DeviceTelvo: Error: the agent stops with " + std::to_string(lost.size())
            + " settings changes not stored in <" + m_db.path() + ">"
            + (m_db.lastFailure().empty() ? "" : " (" + m_db.lastFailure() + ")") + ": " + changes
            + "; they are lost.";
        m_logger->fatal(text);
        // The log may be on the disk that is full: the standard error tells it too, and the
        // next start, from the room its note has kept.
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        m_stopNote.leave(qel::DateTime::toString(qel::DateTime::now(), "yyyy-MM-dd HH:mm:ss") + ": "
                         + changes + ".");
    }
    m_db.writes().clear();
    m_db.close();
    return text;
}

bool DeviceTelvo::isRunning()
{
    return m_running;
}

qel::Logger *DeviceTelvo::getLogger(const char *name)
{
    const std::string logger = name ? name : "";
    if (m_running && logger != LoggerName) {
        if (qel::Logger *library = m_libDevice.getLogger(logger.c_str()))
            return library;
    }
    return qel::Logger::get(logger);
}

void DeviceTelvo::setTickListener(TickListener listener, void *context)
{
    m_timer.setTickListener(listener, context);
}

void DeviceTelvo::setTickInterval(int ms)
{
    m_timer.setPeriod(ms);
}

std::uint64_t DeviceTelvo::lastTickUs() const
{
    return m_timer.lastTickUs();
}

void DeviceTelvo::loadTelvoConfig()
{
    m_libConfig.openTelvoConfig();
    try {
        TelvoConfig config;
        m_libConfig.getTelvoConfig(&config);
        m_telvoConfig.copy(config);
    } catch (...) {
        m_libConfig.closeTelvoConfig();
        throw;
    }
    m_libConfig.closeTelvoConfig();
}

void DeviceTelvo::loadDeviceConfigs(bool atStart)
{
    // The catalogue is read only for a device whose family or model changed.
    std::vector<Unit *> due;
    for (auto &entry : m_units) {
        const Unit &unit = entry.second;
        const Device &device = unit.data.actualState;
        if (device.family != unit.configFamily || device.model != unit.configModel)
            due.push_back(&entry.second);
    }
    if (due.empty() && !atStart)
        return;
    m_libConfig.openDevicesConfig();
    for (Unit *unit : due) {
        TelvoData &data = unit->data;
        // Asked for once: a model the catalogue lacks is not looked for again on every tick.
        unit->configFamily = data.actualState.family;
        unit->configModel = data.actualState.model;
        try {
            DeviceConfig config;
            m_libConfig.getDeviceConfig(&config, unit->configFamily, unit->configModel);
            data.config.copy(config);
            m_logger->trace(unit->prefix() + "Device config loaded from <devices.xml>:\n"
                            + config.toString());
        } catch (...) {
            // A model the catalogue lacks keeps the description it has.
        }
    }
    m_libConfig.closeDevicesConfig();
}

void DeviceTelvo::loadDeviceList()
{
    m_units.clear();
    std::map<std::string, Device> rows;
    try {
        rows = m_db.deviceList.selectAll();
    } catch (const qel::Exception &e) {
        // The units are stored again as they are seen.
        m_logger->fatal("DeviceTelvo: Error reading table <DEVICELIST>: " + e.getMessage()
                        + "; the units are known again as they are seen.");
    }
    const long long now = qel::DateTime::now();
    for (const auto &row : rows) {
        Unit &unit = m_units.emplace(row.first, Unit(row.first)).first->second;
        unit.userName = row.second.userName;
        unit.userProd = row.second.userProd;
        TelvoData &data = unit.data;
        data.actualState.copy(row.second);
        // A unit without a time it was seen counts from now for its retention.
        if (data.actualState.last <= 0)
            data.actualState.last = now;
        data.oldState.copy(data.actualState);
    }
}

void DeviceTelvo::loadSettings()
{
    const char *const head = "DeviceTelvo: ";
    if (!m_db.readGeneral(m_kesConfig))
        m_requests.add(TelvoRequests::KesConfig);
    if (!m_db.readNotify(m_notifyConfig))
        m_requests.add(TelvoRequests::NotifyConfig);
    m_kesConfig.id = 1;
    m_notifyConfig.id = 1;
    // The device library takes 0 (off), 1 (on) and 2 (for a while).
    if (!keepUsable(m_logger, head, "KESCFG", "detect", BodyRule::number(0, 2), m_kesConfig.detect,
                    KesConfig().detect))
        m_requests.add(TelvoRequests::KesConfig);
    if (!KES_KEEP_USABLE(KESTRAVON_NOTIFY_RULES, KES_USABLE_MEMBER)("NOTIFYCFG", m_notifyConfig))
        m_requests.add(TelvoRequests::NotifyConfig);
    try {
        m_libDevice.discoveryStatus(static_cast<int>(m_kesConfig.detect));
    } catch (const qel::Exception &e) {
        m_logger->fatal("DeviceTelvo: Error setting the discovery of units: " + e.getMessage());
    }
}

void DeviceTelvo::adoptUnitRows(Unit &unit, const UnitRows &rows)
{
    const std::string &id = unit.id;
    unit.mail.copy(rows.mail);
    unit.eventApp.copy(rows.eventApp);
    unit.dialer.copy(rows.dialer);
    unit.shut.copy(rows.shut);
    unit.schedule.copy(rows.schedule);
    // What was read as the defaults is stored as such.
    for (TelvoRequests::Kind kind : rows.defaulted)
        m_requests.add(kind, id);
    // Values stored before they were checked, or by hand, that the countdowns and the calendar
    // cannot count with.
    const std::string head = unit.prefix();
    if (!KES_KEEP_USABLE(KES_DEVICE_SHUT_FIELDS, KES_USABLE_FIELD)("SHUTCFG", unit.shut))
        m_requests.add(TelvoRequests::ShutCfg, id);
    if (!KES_KEEP_USABLE(KES_DEVICE_SCHEDULE_FIELDS, KES_USABLE_FIELD)("SCHEDULE", unit.schedule))
        m_requests.add(TelvoRequests::Schedule, id);
}

void DeviceTelvo::openEventLog()
{
    for (const auto &entry : m_units) {
        // A run that ended without its stop row (a crash) is closed at the time of its last row.
        LogEntry last;
        try {
            last = m_db.eventLog.dao.selectLast(entry.first);
        } catch (...) {
            // No row yet: there is no run to close.
        }
        if (last.id.empty() || last.event == 1)
            continue;
        last.event = 1;
        queueRow(m_db.eventLog, last, WriteQueue::Row);
    }
    writeLogRows(m_db.eventLog, 0, false);
}

void DeviceTelvo::writeStopEvent()
{
    writeLogRows(m_db.eventLog, 1, false);
}

void DeviceTelvo::failed(const std::string &kind, const std::string &text)
{
    if (m_failing.fail(kind))
        m_logger->fatal(text);
}

void DeviceTelvo::succeeded(const std::string &kind)
{
    m_failing.recover(kind);
}

std::string DeviceTelvo::prefix(const std::string &id) const
{
    return Unit::prefixOf(id);
}

} // namespace kestravon
