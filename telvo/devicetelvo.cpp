// The monitoring engine's life cycle: construction, start, stop, and the steps of the start
// that load the libraries, the database, the devices and their settings.

#include "devicetelvo.h"

#include "model/bodyrule.h"
#include "model/deviceschedule.h"
#include "model/deviceshutcfg.h"
#include "model/installdir.h"
#include "model/kesconfig.h"
#include "qel/application.h"
#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/file.h"
#include "qel/logger.h"
#include "qel/string.h"
#include "qel/system.h"
#include "storage/passwordcipher.h"
#include "storage/sqlexception.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <unistd.h>

namespace kestravon {

namespace {

constexpr const char LoggerName[] = "devicetelvo";
constexpr const char DatabaseName[] = "telvo.db";
// A unit gone for less than this keeps its countdowns: a link that drops now and then must not
// put the shutdown off until the battery is flat.
const std::uint32_t LossBoundMs = 60000;
// A stop waits this many times for a database that another process holds locked.
const int StopAttempts = 5;

// Why the database cannot be written, in the system's words: its folder (which also takes its
// journal files) or the file itself. Empty when both can be. SQLite alone only says that it
// cannot open the file.
std::string unwritable(const std::string &path)
{
    const std::string folder = qel::File::removeTrailingSeparator(qel::File::directory(path));
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "the folder \"" + folder + "\" cannot be written: " + qel::System::lastErrorText();
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), R_OK | W_OK) != 0)
        return "it cannot be written: " + qel::System::lastErrorText();
    return std::string();
}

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

// Written once while it keeps failing: a table that could not be made is tried again.
template<typename Table>
bool createTable(qel::Logger *logger, qel::FailureEpisodes &failing, Table &table,
                 std::string &failure)
{
    const std::string kind = "create " + table.tableName();
    try {
        if (!table.exists())
            table.create();
        failing.recover(kind);
        return true;
    } catch (const qel::Exception &e) {
        failure = "Error creating table <" + table.tableName() + ">: " + e.getMessage();
        if (failing.fail(kind))
            logger->error("DeviceTelvo: " + failure);
        return false;
    }
}

// Stored values the agent did not use, one line each: their members read as the defaults.
bool toldFaults(qel::Logger *logger, const std::string &prefix, const std::string &table,
                const StoredValueFaults &faults)
{
    for (const StoredValueFault &fault : faults)
        logger->fatal(prefix + "Error: <" + table + "> member <" + fault.member + "> holds "
                      + fault.held + ", which the agent cannot use: the default " + fault.normal
                      + " is used and stored.");
    return faults.empty();
}

// The device's row of a settings table, or the defaults when it has none or cannot be read;
// false when a stored value was not used.
template<typename Record, typename Table>
bool readRow(qel::Logger *logger, const std::string &prefix, Table &table, const std::string &id,
             Record &record)
{
    record.clear();
    StoredValueFaults faults;
    try {
        record.copy(table.select(id, &faults));
    } catch (const qel::Exception &e) {
        logger->fatal(prefix + "Error reading table <" + table.tableName() + ">: " + e.getMessage()
                      + "; the defaults are used.");
    }
    return toldFaults(logger, prefix, table.tableName(), faults);
}

// A stored member the agent cannot use (outside its rule's range) is replaced by its default,
// with a line naming the table and member; false when it was.
template<typename Value>
bool keepUsable(qel::Logger *logger, const std::string &head, const char *table, const char *member,
                const BodyRule &rule, Value &value, const Value &normal)
{
    if constexpr (std::is_arithmetic_v<Value>) {
        if (rule.allows(static_cast<double>(value)))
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

DeviceTelvo::LogTable::LogTable(qel::SqlDataBase *db, const char *name,
                                LogRetention::Table retention)
    : dao(db, name)
    , retention(retention)
{ }

DeviceTelvo::DeviceTelvo()
    : m_logger(qel::Logger::get(LoggerName))
    , m_kesCfgTable(&m_database, "KESCFG")
    , m_notifyCfgTable(&m_database, "NOTIFYCFG")
    , m_mailCfgTable(&m_database, "MAILCFG")
    , m_eventAppTable(&m_database, "EVENTAPP")
    , m_dialerCfgTable(&m_database, "DIALCFG")
    , m_shutCfgTable(&m_database, "SHUTCFG")
    , m_scheduleTable(&m_database, "SCHEDULE")
    , m_deviceListTable(&m_database, "DEVICELIST")
    , m_hourLog(&m_database, "HISTLOGHOUR", LogRetention::Hour)
    , m_dayLog(&m_database, "HISTLOGDAY", LogRetention::Day)
    , m_monthLog(&m_database, "HISTLOGMONTH", LogRetention::Month)
    , m_eventLog(&m_database, "EVENTLOG", LogRetention::Event)
    , m_lossBoundMs(static_cast<std::uint32_t>(
          fromEnvironment("KESTRAVON_TELVO_LOSS_MS", static_cast<int>(LossBoundMs))))
    , m_timer(this)
{
    m_timer.setPeriod(fromEnvironment("KESTRAVON_TELVO_TICK_MS", DeviceTelvoTimer::Interval));
}

DeviceTelvo::~DeviceTelvo()
{
    stop();
    m_timer.stop();
}

void DeviceTelvo::start()
{
    if (m_running)
        stop();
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
    m_passwordsLost = false;
    try {
        startGroup(m_logger, "DeviceTelvo: Error setting database: ", [&] { connectDatabase(); });
        loadDeviceList();
        startGroup(m_logger,
                   "DeviceTelvo: Error loading devices config: ", [&] { loadDeviceConfigs(true); });
        // No settings row keeps the agent from starting: what it cannot use reads as the
        // defaults, with a line that says so.
        loadSettings();
        for (LogTable *table : { &m_hourLog, &m_dayLog, &m_monthLog, &m_eventLog })
            table->copies.clear();
        for (const auto &entry : m_devices)
            adoptUnitRows(entry.first, readUnitRows(entry.first));
        openEventLog();
        try {
            m_countdowns.load(qel::System::tickCount());
        } catch (const qel::Exception &e) {
            // The countdowns start again from nothing; the monitoring goes on.
            failed("COUNTDOWN", "DeviceTelvo: Error reading table <COUNTDOWN>: " + e.getMessage());
        }
        // The start rows are durable at once.
        flushNow();
    } catch (...) {
        m_writes.clear();
        closeDatabase();
        throw;
    }
}

void DeviceTelvo::undoStart()
{
    m_timer.stop();
    m_libDevice.unload();
    m_libConfig.unload();
    m_timer.getThread().lock();
    m_devices.clear();
    m_watches.clear();
    m_countdowns.clear();
    m_timer.getThread().unlock();
}

void DeviceTelvo::stop()
{
    if (!m_running)
        return;
    try {
        m_timer.runOnThread([this] { stopOnThread(); });
    } catch (...) {
        // The stop goes on whatever the database says.
    }
    m_timer.stop();
    m_libDevice.stop();
    m_timer.getThread().lock();
    m_devices.clear();
    m_watches.clear();
    m_countdowns.clear();
    m_timer.getThread().unlock();
    m_libConfig.unload();
    m_libDevice.unload();
    m_running = false;
}

void DeviceTelvo::stopOnThread()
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
    for (int attempt = 0; attempt < StopAttempts && m_writes.size() != 0; ++attempt)
        flushNow();
    const std::vector<TelvoRequests::Store> lost = m_requests.stores();
    if (!lost.empty()) {
        const std::string text = "DeviceTelvo: Error: the agent stops with "
            + std::to_string(lost.size()) + " settings changes not stored in <"
            + m_databaseFile.path() + ">"
            + (lastFailure().empty() ? "" : " (" + lastFailure() + ")") + ": they are lost.";
        m_logger->fatal(text);
        // The log may be on the disk that is full: the standard error tells it too.
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }
    m_writes.clear();
    closeDatabase();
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
    std::vector<std::string> due;
    for (const auto &entry : m_devices) {
        const Watch &watch = m_watches[entry.first];
        const Device &device = entry.second.actualState;
        if (device.family != watch.configFamily || device.model != watch.configModel)
            due.push_back(entry.first);
    }
    if (due.empty() && !atStart)
        return;
    m_libConfig.openDevicesConfig();
    for (const std::string &id : due) {
        TelvoData &data = m_devices[id];
        Watch &watch = m_watches[id];
        // Asked for once: a model the catalogue lacks is not looked for again on every tick.
        watch.configFamily = data.actualState.family;
        watch.configModel = data.actualState.model;
        try {
            DeviceConfig config;
            m_libConfig.getDeviceConfig(&config, watch.configFamily, watch.configModel);
            data.config.copy(config);
            m_logger->trace(prefix(id) + "Device config loaded from <devices.xml>:\n"
                            + config.toString());
        } catch (...) {
            // A model the catalogue lacks keeps the description it has.
        }
    }
    m_libConfig.closeDevicesConfig();
}

void DeviceTelvo::connectDatabase()
{
    m_databaseFile.setPath(getInstallDir() + DatabaseName);
    std::string damage; // why the file is no sound database; empty when it is one
    setAsideForeignLog();
    try {
        const std::string reason = unwritable(m_databaseFile.path());
        if (!reason.empty())
            throw qel::DataException("Cannot open the database \"" + m_databaseFile.path()
                                         + "\": " + reason,
                                     qel::ErrorCode::Data);
        openDatabase(false);
        damage = DatabaseFile::consistency(m_database);
        if (damage == "ok")
            damage.clear();
        std::replace(damage.begin(), damage.end(), '\n', ' ');
    } catch (const qel::Exception &e) {
        const auto *sql = dynamic_cast<const qel::SqlException *>(&e);
        if (!sql || !sql->isDamage()) {
            m_logger->fatal("DeviceTelvo: Error connecting <" + m_databaseFile.path()
                            + ">: " + e.getMessage());
            throw;
        }
        damage = e.getMessage();
    }
    // Put aside outside the handlers: its own failures are logged by it and thrown on.
    if (!damage.empty())
        setAsideDamaged(damage);
    try {
        // The pages this run writes into the log carry the file's new stamp.
        DatabaseFile::renewStamp(m_database);
    } catch (const qel::Exception &) {
        // A file that takes no write now (a full disk) is stamped at the next start.
    }
    createTables();
}

void DeviceTelvo::setAsideForeignLog()
{
    std::vector<std::string> tables;
    for (const TableDAO *table : std::initializer_list<const TableDAO *> {
             &m_kesCfgTable, &m_notifyCfgTable, &m_mailCfgTable, &m_eventAppTable,
             &m_dialerCfgTable, &m_shutCfgTable, &m_scheduleTable, &m_deviceListTable })
        tables.push_back(table->tableName());
    const std::string reason = m_databaseFile.foreignLog(tables);
    if (reason.empty())
        return;
    const std::string log = m_databaseFile.path() + "-wal";
    try {
        const std::string aside = m_databaseFile.moveLogAside();
        m_logger->fatal("DeviceTelvo: Error: <" + log + "> does not belong to <"
                        + m_databaseFile.path() + "> (" + reason + "): moved to <" + aside
                        + ">, and the file is opened without it, with the settings it holds.");
    } catch (const qel::Exception &e) {
        m_logger->fatal("DeviceTelvo: Error: <" + log + "> does not belong to <"
                        + m_databaseFile.path() + "> (" + reason
                        + ") and cannot be moved aside: " + e.getMessage());
        throw;
    }
}

void DeviceTelvo::setAsideDamaged(const std::string &reason)
{
    const std::string &path = m_databaseFile.path();
    closeDatabase();
    std::string aside;
    try {
        aside = m_databaseFile.renameAside();
    } catch (const qel::Exception &e) {
        m_logger->fatal("DeviceTelvo: Error: <" + path + "> is damaged (" + reason
                        + ") and cannot be put aside: " + e.getMessage());
        throw;
    }
    m_logger->fatal("DeviceTelvo: Error: <" + path + "> is damaged (" + reason + "): renamed to <"
                    + aside + ">, and a new database is made. The settings, events and "
                    + "histories it held are lost: the units start with the default settings.");
    try {
        openDatabase(false);
    } catch (const qel::Exception &e) {
        m_logger->fatal("DeviceTelvo: Error connecting <" + path + ">: " + e.getMessage());
        throw;
    }
}

void DeviceTelvo::replaceDamaged(const std::string &reason)
{
    const std::string &path = m_databaseFile.path();
    std::string why = reason;
    std::replace(why.begin(), why.end(), '\n', ' ');
    closeDatabase();
    // What was written and not committed waits for the new file.
    m_writes.transactionLost();
    std::string aside;
    try {
        aside = m_databaseFile.renameAside();
    } catch (const qel::Exception &e) {
        failed("damage",
               "DeviceTelvo: Error: <" + path + "> is damaged (" + why
                   + ") and cannot be put aside: " + e.getMessage());
        noteFailure(why);
        try {
            openDatabase();
        } catch (...) {
            closeDatabase();
        }
        return;
    }
    m_logger->fatal("DeviceTelvo: Error: <" + path + "> is damaged (" + why + "): renamed to <"
                    + aside + ">, and a new database is made, into which the settings, units "
                    + "and countdowns the agent holds are written; the events and histories "
                    + "stay in <" + aside + ">.");
    try {
        openDatabase();
        succeeded("open");
    } catch (const qel::Exception &e) {
        closeDatabase();
        noteFailure(e.getMessage());
        failed("open", "DeviceTelvo: Error connecting <" + path + ">: " + e.getMessage());
    }
}

void DeviceTelvo::openDatabase(bool withTables)
{
    qel::SqlDataBaseConfig config;
    config.driver = "QSQLITE";
    config.databaseName = m_databaseFile.path();
    // The engine's thread does not wait long: what it could not write waits for the next tick.
    config.setOption("QSQLITE_BUSY_TIMEOUT", std::to_string(BusyTimeoutMs));
    m_database.configure(config);
    m_database.open();
    m_databaseFile.remember();
    m_databaseOpened = true;
    if (withTables)
        createTables();
}

void DeviceTelvo::closeDatabase()
{
    m_database.close();
    m_databaseOpened = false;
}

void DeviceTelvo::createTables()
{
    bool made = true;
    std::string failure;
    const auto create = [&](auto &table) {
        made = createTable(m_logger, m_failing, table, failure) && made;
    };
    create(m_kesCfgTable);
    create(m_notifyCfgTable);
    create(m_mailCfgTable);
    create(m_eventAppTable);
    create(m_dialerCfgTable);
    create(m_shutCfgTable);
    create(m_scheduleTable);
    create(m_countdownTable);
    create(m_deviceListTable);
    for (LogTable *table : { &m_hourLog, &m_dayLog, &m_monthLog, &m_eventLog })
        create(table->dao);
    m_tablesMissing = !made;
    if (!made)
        noteFailure(failure);
}

void DeviceTelvo::loadDeviceList()
{
    m_devices.clear();
    m_watches.clear();
    std::map<std::string, Device> rows;
    try {
        rows = m_deviceListTable.selectAll();
    } catch (const qel::Exception &e) {
        // The units are stored again as they are seen.
        m_logger->fatal("DeviceTelvo: Error reading table <DEVICELIST>: " + e.getMessage()
                        + "; the units are known again as they are seen.");
    }
    const long long now = qel::DateTime::now();
    for (const auto &row : rows) {
        m_userNames[row.first] = row.second.userName;
        m_userProds[row.first] = row.second.userProd;
        TelvoData &data = m_devices[row.first];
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
    if (!readRow(m_logger, head, m_kesCfgTable, "1", m_kesConfig))
        m_requests.add(TelvoRequests::KesConfig);
    if (!readRow(m_logger, head, m_notifyCfgTable, "1", m_notifyConfig))
        m_requests.add(TelvoRequests::NotifyConfig);
    m_kesConfig.id = 1;
    m_notifyConfig.id = 1;
    // The device library takes 0 (off), 1 (on) and 2 (for a while).
    if (!keepUsable(m_logger, head, "KESCFG", "detect", BodyRule::number(0, 2), m_kesConfig.detect,
                    KesConfig().detect))
        m_requests.add(TelvoRequests::KesConfig);
    const NotifyConfig notifyDefaults;
    bool notifyUsable = true;
#define KES_USABLE_NOTIFY(member, rule)                                                            \
    notifyUsable = keepUsable(m_logger, head, "NOTIFYCFG", #member, rule, m_notifyConfig.member,   \
                              notifyDefaults.member)                                               \
        && notifyUsable;
    KESTRAVON_NOTIFY_RULES(KES_USABLE_NOTIFY)
#undef KES_USABLE_NOTIFY
    if (!notifyUsable)
        m_requests.add(TelvoRequests::NotifyConfig);
    try {
        m_libDevice.discoveryStatus(static_cast<int>(m_kesConfig.detect));
    } catch (const qel::Exception &e) {
        m_logger->fatal("DeviceTelvo: Error setting the discovery of units: " + e.getMessage());
    }
}

DeviceTelvo::UnitRows DeviceTelvo::readUnitRows(const std::string &id)
{
    UnitRows rows;
    const std::string head = prefix(id);
    std::string passwordFailure;
    StoredValueFaults mailFaults;
    try {
        rows.mail.copy(m_mailCfgTable.select(id, &passwordFailure, &mailFaults));
    } catch (const qel::Exception &e) {
        m_logger->fatal(head + "Error reading table <MAILCFG>: " + e.getMessage()
                        + "; the defaults are used.");
    }
    if (!toldFaults(m_logger, head, "MAILCFG", mailFaults))
        rows.defaulted.push_back(TelvoRequests::Mail);
    // Only the password is lost: the rest of the settings read as stored.
    if (!passwordFailure.empty()) {
        m_passwordsLost = true;
        failed("telvo.key",
               head + "Error reading the mail password: " + passwordFailure
                   + "; the password reads as empty until it is given again.");
    }
    if (!readRow(m_logger, head, m_eventAppTable, id, rows.eventApp))
        rows.defaulted.push_back(TelvoRequests::EventApp);
    if (!readRow(m_logger, head, m_dialerCfgTable, id, rows.dialer))
        rows.defaulted.push_back(TelvoRequests::Dialer);
    if (!readRow(m_logger, head, m_shutCfgTable, id, rows.shut))
        rows.defaulted.push_back(TelvoRequests::ShutCfg);
    if (!readRow(m_logger, head, m_scheduleTable, id, rows.schedule))
        rows.defaulted.push_back(TelvoRequests::Schedule);
    try {
        rows.device.copy(m_deviceListTable.select(id));
    } catch (...) {
        // No row yet: the unit is new, its record the default.
    }
    return rows;
}

void DeviceTelvo::adoptUnitRows(const std::string &id, const UnitRows &rows)
{
    m_mailConfigs[id].copy(rows.mail);
    m_eventApps[id].copy(rows.eventApp);
    m_dialerConfigs[id].copy(rows.dialer);
    m_shutConfigs[id].copy(rows.shut);
    m_schedules[id].copy(rows.schedule);
    // What was read as the defaults is stored as such.
    for (TelvoRequests::Kind kind : rows.defaulted)
        m_requests.add(kind, id);
    // Values stored before they were checked, or by hand, that the countdowns and the calendar
    // cannot count with.
    const std::string head = prefix(id);
    DeviceShutCfg &shut = m_shutConfigs[id];
    const DeviceShutCfg shutDefaults;
    bool shutUsable = true;
#define KES_USABLE_SHUT(dump, type, member, normal, rule, text)                                    \
    shutUsable = keepUsable(m_logger, head, "SHUTCFG", #member, BodyRule::rule, shut.member,       \
                            shutDefaults.member)                                                   \
        && shutUsable;
    KES_DEVICE_SHUT_FIELDS(KES_USABLE_SHUT)
#undef KES_USABLE_SHUT
    if (!shutUsable)
        m_requests.add(TelvoRequests::ShutCfg, id);
    DeviceSchedule &schedule = m_schedules[id];
    const DeviceSchedule scheduleDefaults;
    bool scheduleUsable = true;
#define KES_USABLE_SCHEDULE(member, type, key, dump, rule)                                         \
    scheduleUsable = keepUsable(m_logger, head, "SCHEDULE", #member, rule, schedule.member,        \
                                scheduleDefaults.member)                                           \
        && scheduleUsable;
    KES_DEVICE_SCHEDULE_FIELDS(KES_USABLE_SCHEDULE)
#undef KES_USABLE_SCHEDULE
    if (!scheduleUsable)
        m_requests.add(TelvoRequests::Schedule, id);
}

void DeviceTelvo::openEventLog()
{
    for (const auto &entry : m_devices) {
        // A run that ended without its stop row (a crash) is closed at the time of its last row.
        LogEntry last;
        try {
            last = m_eventLog.dao.selectLast(entry.first);
        } catch (...) {
            // No row yet: there is no run to close.
        }
        if (last.id.empty() || last.event == 1)
            continue;
        last.event = 1;
        queueRow(m_eventLog, last, WriteQueue::Row);
    }
    writeLogRows(m_eventLog, 0, false);
}

void DeviceTelvo::writeStopEvent()
{
    writeLogRows(m_eventLog, 1, false);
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
    return "DeviceTelvo: <id=" + id + ">: ";
}

} // namespace kestravon
