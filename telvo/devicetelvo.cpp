// The monitoring engine's life cycle: construction, start, stop, and the steps of the start
// that load the libraries, the database, the devices and their settings.

#include "devicetelvo.h"

#include "model/installdir.h"
#include "qel/application.h"
#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/file.h"
#include "qel/logger.h"
#include "qel/system.h"

#include <cstdlib>
#include <unistd.h>

namespace kestravon {

namespace {

constexpr const char LoggerName[] = "devicetelvo";
constexpr const char DatabaseFile[] = "telvo.db";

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

template<typename Table> void createTable(qel::Logger *logger, Table &table)
{
    try {
        if (!table.exists())
            table.create();
    } catch (const qel::Exception &e) {
        logger->error("DeviceTelvo: Error creating table <" + table.tableName()
                      + ">: " + e.getMessage());
    }
}

// The device's row of a settings table, or the defaults when it has none or cannot be read.
template<typename Record, typename Table>
void loadRow(qel::Logger *logger, const std::string &prefix, Table &table, const std::string &id,
             Record &record)
{
    record.clear();
    try {
        record.copy(table.select(id));
    } catch (const qel::Exception &e) {
        // One unreadable row (a password the key file does not open) costs only that row.
        logger->fatal(prefix + "Error reading table <" + table.tableName()
                      + ">: " + e.getMessage());
    }
}

} // namespace

DeviceTelvo::LogTable::LogTable(qel::SqlDataBase *db, const char *name)
    : dao(db, name)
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
    , m_hourLog(&m_database, "HISTLOGHOUR")
    , m_dayLog(&m_database, "HISTLOGDAY")
    , m_monthLog(&m_database, "HISTLOGMONTH")
    , m_eventLog(&m_database, "EVENTLOG")
    , m_timer(this)
{
    // Tests shorten the tick; a missing or unusable value keeps the normal one.
    if (const char *interval = std::getenv("KESTRAVON_TELVO_TICK_MS")) {
        const int ms = std::atoi(interval);
        if (ms > 0)
            m_timer.setPeriod(ms);
    }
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
    try {
        startGroup(m_logger, "DeviceTelvo: Error setting database: ", [&] {
            connectDatabase();
            beginTransaction();
            createConfigTables();
            createDeviceListTable();
            createLogTables();
            loadDeviceList();
        });
        startGroup(m_logger,
                   "DeviceTelvo: Error loading devices config: ", [&] { loadDeviceConfigs(true); });
        startGroup(m_logger, "DeviceTelvo: Error reading database: ", [&] {
            m_kesConfig.clear();
            m_kesConfig.copy(m_kesCfgTable.select("1"));
            m_notifyConfig.clear();
            m_notifyConfig.copy(m_notifyCfgTable.select("1"));
            m_libDevice.discoveryStatus(static_cast<int>(m_kesConfig.detect));
            for (const auto &entry : m_devices)
                loadDeviceSettings(entry.first);
        });
        openEventLog();
        for (LogTable *table : { &m_hourLog, &m_dayLog, &m_monthLog, &m_eventLog })
            table->copies.clear();
        try {
            m_countdowns.load(qel::System::tickCount());
        } catch (const qel::Exception &e) {
            // The countdowns start again from nothing; the monitoring goes on.
            failed("COUNTDOWN", "DeviceTelvo: Error reading table <COUNTDOWN>: " + e.getMessage());
        }
        // The start rows are durable at once.
        commitTransaction();
        beginTransaction();
    } catch (...) {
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
    writeStopEvent();
    commitTransaction();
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
        } catch (...) { }
    }
    m_libConfig.closeDevicesConfig();
}

void DeviceTelvo::connectDatabase()
{
    const std::string path = getInstallDir() + DatabaseFile;
    qel::SqlDataBaseConfig config;
    config.driver = "QSQLITE";
    config.databaseName = path;
    try {
        const std::string reason = unwritable(path);
        if (!reason.empty())
            throw qel::DataException("Cannot open the database \"" + path + "\": " + reason,
                                     qel::ErrorCode::Data);
        m_database.configure(config);
        m_database.open();
    } catch (const qel::Exception &e) {
        m_logger->fatal("DeviceTelvo: Error connecting <" + path + ">: " + e.getMessage());
        throw;
    }
    m_databaseOpened = true;
}

void DeviceTelvo::closeDatabase()
{
    m_database.close();
    m_databaseOpened = false;
}

void DeviceTelvo::beginTransaction()
{
    try {
        m_database.transaction();
    } catch (...) { }
}

void DeviceTelvo::commitTransaction()
{
    m_eventUncommitted = false;
    // Readers see the committed rows on their own connections from now on. The rows of a
    // failed commit are dropped too, so the copies stay as small as one commit's rows.
    for (LogTable *table : { &m_hourLog, &m_dayLog, &m_monthLog, &m_eventLog })
        table->copies.clear();
    try {
        m_database.commit();
        succeeded("commit");
    } catch (const qel::Exception &e) {
        failed("commit",
               "DeviceTelvo: Error committing <" + std::string(DatabaseFile)
                   + ">: " + e.getMessage());
    }
}

void DeviceTelvo::createConfigTables()
{
    createTable(m_logger, m_kesCfgTable);
    createTable(m_logger, m_notifyCfgTable);
    createTable(m_logger, m_mailCfgTable);
    createTable(m_logger, m_eventAppTable);
    createTable(m_logger, m_dialerCfgTable);
    createTable(m_logger, m_shutCfgTable);
    createTable(m_logger, m_scheduleTable);
    createTable(m_logger, m_countdownTable);
}

void DeviceTelvo::createDeviceListTable()
{
    createTable(m_logger, m_deviceListTable);
}

void DeviceTelvo::createLogTables()
{
    for (LogTable *table : { &m_hourLog, &m_dayLog, &m_monthLog, &m_eventLog })
        createTable(m_logger, table->dao);
}

void DeviceTelvo::loadDeviceList()
{
    m_devices.clear();
    m_watches.clear();
    for (const auto &row : m_deviceListTable.selectAll()) {
        m_userNames[row.first] = row.second.userName;
        m_userProds[row.first] = row.second.userProd;
        TelvoData &data = m_devices[row.first];
        data.actualState.copy(row.second);
        data.oldState.copy(row.second);
    }
}

void DeviceTelvo::loadDeviceSettings(const std::string &id)
{
    const std::string head = prefix(id);
    loadRow(m_logger, head, m_mailCfgTable, id, m_mailConfigs[id]);
    loadRow(m_logger, head, m_eventAppTable, id, m_eventApps[id]);
    loadRow(m_logger, head, m_dialerCfgTable, id, m_dialerConfigs[id]);
    loadRow(m_logger, head, m_shutCfgTable, id, m_shutConfigs[id]);
    loadRow(m_logger, head, m_scheduleTable, id, m_schedules[id]);
}

void DeviceTelvo::openEventLog()
{
    for (const auto &entry : m_devices) {
        LogEntry last;
        try {
            last = m_eventLog.dao.selectLast(entry.first.c_str());
        } catch (...) { }
        // A run that ended without its stop row (a crash) is closed at the time of its last row.
        if (last.event == -1 || last.event == 1)
            continue;
        LogEntry closing(last);
        closing.event = 1;
        insertRow(m_eventLog, closing);
    }
    writeLogRows(m_eventLog, 0);
}

void DeviceTelvo::writeStopEvent()
{
    writeLogRows(m_eventLog, 1);
}

void DeviceTelvo::failed(const std::string &kind, const std::string &text)
{
    if (m_failing.insert(kind).second)
        m_logger->fatal(text);
}

void DeviceTelvo::succeeded(const std::string &kind)
{
    m_failing.erase(kind);
}

std::string DeviceTelvo::prefix(const std::string &id) const
{
    return "DeviceTelvo: <id=" + id + ">: ";
}

} // namespace kestravon
