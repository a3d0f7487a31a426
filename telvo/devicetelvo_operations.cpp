// The monitoring operations: answers from the engine's state, device commands passed to the
// device library, and requests left for the tick. Each holds the engine lock while it runs.

#include "devicetelvo.h"

#include "qel/datetime.h"
#include "qel/exception.h"

#include <algorithm>

namespace kestravon {

namespace {

// The engine lock, held for the whole of an operation.
class EngineLock
{
public:
    explicit EngineLock(qel::Thread &thread)
        : m_thread(thread)
    {
        m_thread.lock();
    }
    ~EngineLock() { m_thread.unlock(); }
    EngineLock(const EngineLock &) = delete;
    EngineLock &operator=(const EngineLock &) = delete;

private:
    qel::Thread &m_thread;
};

[[noreturn]] void notFound(const std::string &text)
{
    throw qel::NotFoundException(text, qel::ErrorCode::NotFound);
}

// The unit or its settings do not allow the command now: the caller is told why.
[[noreturn]] void refused(const std::string &text)
{
    throw qel::IllegalStateException(text, qel::ErrorCode::IllegalState);
}

// A copy of what the body returns; any failure of it reads as a failed read of the table.
template<typename Body> auto reading(const char *table, Body body)
{
    try {
        return body();
    } catch (...) {
        notFound(std::string("Falha na leitura da tabela ") + table);
    }
}

template<typename Body> void writing(const char *table, Body body)
{
    try {
        body();
    } catch (...) {
        notFound(std::string("Falha ao gravar na tabela ") + table);
    }
}

} // namespace

Unit &DeviceTelvo::knownDevice(const char *id)
{
    if (!id || !*id)
        throw qel::InvalidArgumentException("Device id <null> or <empty> not found.",
                                            qel::ErrorCode::InvalidArgument);
    Unit *unit = findUnit(id);
    if (!unit)
        notFound(std::string("Device id <") + id + "> not found.");
    return *unit;
}

void DeviceTelvo::readyForCommands(const std::string &id, const Device &device)
{
    // A command the unit cannot take now says so instead of reporting success.
    const char *reason = !device.flags.connected ? "is not connected"
        : device.flags.opStandBy                 ? "is in stand-by"
        : device.flags.opStartup                 ? "is starting up"
                                                 : nullptr;
    if (reason)
        refused("Device id <" + id + "> " + reason + ".");
}

IdList DeviceTelvo::getDevicesCount()
{
    EngineLock lock(m_timer.getThread());
    IdList ids;
    for (const auto &entry : m_units)
        ids.push_back(entry.first);
    return ids;
}

DeviceMap DeviceTelvo::getDeviceList()
{
    EngineLock lock(m_timer.getThread());
    DeviceMap devices;
    for (const auto &entry : m_units)
        devices[entry.first].copy(entry.second.data.actualState);
    return devices;
}

Device DeviceTelvo::getDevice(const char *id)
{
    EngineLock lock(m_timer.getThread());
    return knownDevice(id).data.actualState;
}

void DeviceTelvo::deleteDevice(const char *id)
{
    EngineLock lock(m_timer.getThread());
    if (knownDevice(id).data.actualState.flags.connected)
        return;
    // Gone from every answer at once; the tick removes its rows.
    forgetUnit(id);
    awaitStored(request(TelvoRequests::Delete, id));
}

DeviceConfig DeviceTelvo::getDeviceConfig(const char *id)
{
    return m_libDevice.getDeviceConfig(id);
}

DeviceConfig DeviceTelvo::getDeviceConfigByModel(int family, int model)
{
    return m_libDevice.getDeviceConfigByModel(family, model);
}

DetectionConfig DeviceTelvo::getDetectionConfig()
{
    return m_libDevice.getDetectionConfig();
}

RegressiveMap DeviceTelvo::getRegressiveCounters()
{
    EngineLock lock(m_timer.getThread());
    RegressiveMap counters;
    for (const auto &entry : m_units)
        counters[entry.first] = entry.second.data.regressiveCounter.current();
    return counters;
}

Regressive DeviceTelvo::getRegressiveCounter(const char *id)
{
    EngineLock lock(m_timer.getThread());
    return knownDevice(id).data.regressiveCounter.current();
}

void DeviceTelvo::changeUserDevice(const char *id, const char *userName, const char *userProd)
{
    EngineLock lock(m_timer.getThread());
    Unit &unit = knownDevice(id);
    unit.userName = userName ? userName : "";
    unit.userProd = userProd ? userProd : "";
    // Read back as given at once, not from the next poll.
    unit.data.actualState.userName = unit.userName;
    unit.data.actualState.userProd = unit.userProd;
    awaitStored(request(TelvoRequests::User, id));
}

void DeviceTelvo::changeColorDevice(const char *id, int red, int green, int blue, bool random)
{
    EngineLock lock(m_timer.getThread());
    readyForCommands(id, knownDevice(id).data.actualState);
    const auto answer = request(TelvoRequests::Color, id);
    m_libDevice.changeColor(id, red, green, blue, random);
    awaitStored(answer);
}

void DeviceTelvo::clearEventsDevice(const char *id)
{
    EngineLock lock(m_timer.getThread());
    knownDevice(id);
    awaitStored(request(TelvoRequests::ClearEvents, id));
}

LogEntryList DeviceTelvo::deviceLogPage(const char *id, const char *table, const LogPage &page)
{
    LogTable *source = nullptr;
    for (LogTable *known : m_db.logTables()) {
        if (table && known->dao.tableName() == table)
            source = known;
    }
    if (!source)
        throw qel::InvalidArgumentException(std::string("Unknown log table <")
                                                + (table ? table : "<null>") + ">.",
                                            qel::ErrorCode::InvalidArgument);
    return logPage(*source, id, page);
}

LogEntryList DeviceTelvo::logPage(LogTable &table, const char *id, const LogPage &page)
{
    const std::string name = table.dao.tableName();
    LogPage kept(page);
    std::vector<LogEntry> unsaved;
    std::string path;
    {
        EngineLock lock(m_timer.getThread());
        knownDevice(id);
        if (!m_db.isOpened())
            notFound("Falha na leitura da tabela " + name);
        path = m_db.path();
        // Only the rows the purge keeps: after the cutoff's second.
        const long long cutoff = retention().cutoff(table.retention, qel::DateTime::now());
        if (cutoff > 0)
            kept.fromMs = std::max<std::int64_t>(kept.fromMs, (cutoff / 1000 + 1) * 1000);
        // The rows not yet committed, which the reader's own connection cannot see.
        const auto copy = table.copies.find(id);
        if (copy != table.copies.end())
            unsaved = copy->second.rows();
    }
    return reading(name.c_str(), [&] {
        // A connection of this call's own, read-only: the engine's connection belongs to its
        // thread, and the engine lock is not held while the table is read.
        qel::SqlDataBase reader;
        reader.configure(qel::SqlDataBaseConfig::sqliteReader(path));
        reader.open();
        return LogWindow::merged(LogDAO(&reader, name).selectPage(id, kept), unsaved, kept);
    });
}

LogEntryList DeviceTelvo::wholeLog(LogTable &table, const char *id)
{
    LogEntryList rows;
    LogPage page;
    for (;;) {
        const LogEntryList piece = logPage(table, id, page);
        rows.insert(rows.end(), piece.begin(), piece.end());
        if (piece.size() < static_cast<std::size_t>(page.count))
            return rows;
        page.after = true;
        page.afterMs = piece.back().dateTime;
        page.afterEvent = piece.back().event;
    }
}

LogEntryList DeviceTelvo::deviceLog(const char *id)
{
    return wholeLog(m_db.eventLog, id);
}

LogEntryList DeviceTelvo::deviceLogHour(const char *id)
{
    return wholeLog(m_db.hourLog, id);
}

LogEntryList DeviceTelvo::deviceLogDay(const char *id)
{
    return wholeLog(m_db.dayLog, id);
}

LogEntryList DeviceTelvo::deviceLogMonth(const char *id)
{
    return wholeLog(m_db.monthLog, id);
}

namespace {

// A posted record replaces the stored one.
template<class Record> void adopt(Record &stored, Record &posted)
{
    stored.copy(posted);
}

// Clients never see the mail password, so a post without one keeps the stored one, but only
// for the server, port, security and user it was given for: settings pointed elsewhere must
// not take it there. The caller's record is told which password was kept.
// A test mail's outcome is the mail service's to report, and its report changes nothing else:
// the settings it carries may be older than ones posted since. A post of settings is no test,
// and keeps the last outcome. Either way the caller's record ends as the one stored.
void adopt(DeviceMailCfg &stored, DeviceMailCfg &posted)
{
    if (posted.testReport) {
        stored.takeTestResult(posted);
        const std::string id = posted.id;
        const std::uint32_t test = posted.test;
        posted.copy(stored);
        posted.id = id;
        posted.test = test;
        return;
    }
    if (posted.password.empty() && posted.sameLogin(stored))
        posted.password = stored.password;
    posted.takeTestResult(stored);
    stored.copy(posted);
}

} // namespace

// The per-device settings: a copy of the engine's record, or the record replaced and its
// storing left for the tick. A stored record always carries the id of the operation.
#define KES_DEVICE_SETTINGS(Record, get, update, member, kind, table)                              \
    Record DeviceTelvo::get(const char *id)                                                        \
    {                                                                                              \
        EngineLock lock(m_timer.getThread());                                                      \
        const Unit &unit = knownDevice(id);                                                        \
        return reading(table, [&] { return Record(unit.member); });                                \
    }                                                                                              \
    void DeviceTelvo::update(const char *id, Record &record)                                       \
    {                                                                                              \
        EngineLock lock(m_timer.getThread());                                                      \
        Unit &unit = knownDevice(id);                                                              \
        std::shared_ptr<WriteQueue::Answer> answer;                                                \
        writing(table, [&] {                                                                       \
            Record &stored = unit.member;                                                          \
            adopt(stored, record);                                                                 \
            stored.id = id;                                                                        \
            answer = request(TelvoRequests::kind, id);                                             \
        });                                                                                        \
        awaitStored(answer);                                                                       \
    }
KES_DEVICE_SETTINGS(DeviceMailCfg, devMailConfig, updDevMailConfig, mail, Mail, "MAILCFG")
KES_DEVICE_SETTINGS(DeviceEventApp, devEventApp, updDevEventApp, eventApp, EventApp, "EVENTAPP")
KES_DEVICE_SETTINGS(DeviceDialCfg, devDialerConfig, updDevDialerConfig, dialer, Dialer, "DIALCFG")
KES_DEVICE_SETTINGS(DeviceShutCfg, devShutdownConfig, updDevShutdownConfig, shut, ShutCfg,
                    "SHUTCFG")
#undef KES_DEVICE_SETTINGS

void DeviceTelvo::manualDevShutdown(const char *id)
{
    EngineLock lock(m_timer.getThread());
    Unit &unit = knownDevice(id);
    TelvoData &data = unit.data;
    readyForCommands(id, data.actualState);
    if (!unit.shut.enabled)
        refused(std::string("Shutdown of device id <") + id + "> is disabled.");
    // After a cancel still waiting, the countdown that runs now is to end first.
    if (!data.regressiveCounter.isActive(Manual) || m_requests.isPending(TelvoRequests::Cancel, id))
        awaitStored(request(TelvoRequests::Manual, id));
}

void DeviceTelvo::cancelDevShutdown(const char *id)
{
    EngineLock lock(m_timer.getThread());
    Unit &unit = knownDevice(id);
    // Told at once, before anything asked for is dropped: past the switch-off nothing changes.
    const std::string refusal = Countdowns::cancelRefusal(unit);
    if (!refusal.empty())
        refused(refusal);
    const bool running = unit.data.regressiveCounter.isActive();
    // A countdown asked for and not started yet is cancelled before it starts: an answered
    // cancel leaves no countdown behind, whenever the tick comes. Those who asked for it are
    // answered: the cancel came after them.
    m_requests.drop(TelvoRequests::Manual, id);
    m_requests.drop(TelvoRequests::PowerLook, id);
    served(takeAnswers(TelvoRequests::Manual, id));
    served(takeAnswers(TelvoRequests::PowerLook, id));
    if (running)
        awaitStored(request(TelvoRequests::Cancel, id));
}

void DeviceTelvo::manualDevDischarge(const char *id, int discharge)
{
    EngineLock lock(m_timer.getThread());
    Unit &unit = knownDevice(id);
    const Device &device = unit.data.actualState;
    // The device library knows these three only; any other would fail there without a word.
    if (discharge < 1 || discharge > 3)
        throw qel::InvalidArgumentException(
            "Invalid battery test <" + std::to_string(discharge)
                + ">: 1 starts a full test, 2 a short one, 3 cancels the test.",
            qel::ErrorCode::InvalidArgument);
    readyForCommands(id, device);
    unit.dischargeMode = discharge;
    unit.dischargeTicks = 0;
    m_libDevice.dischargeFullBattery(id, discharge);
}

void DeviceTelvo::deviceSetICBattery(const char *id, int icBattery)
{
    EngineLock lock(m_timer.getThread());
    const Device &device = knownDevice(id).data.actualState;
    if (device.flags.connected && !device.flags.opStandBy && !device.flags.opStartup)
        m_libDevice.setICBattery(id, icBattery);
}

void DeviceTelvo::deviceSetLineSense(const char *id, int lineSense)
{
    EngineLock lock(m_timer.getThread());
    const Device &device = knownDevice(id).data.actualState;
    if (device.flags.connected && !device.flags.opStandBy && !device.flags.opStartup)
        m_libDevice.setLineSense(id, lineSense);
}

void DeviceTelvo::deviceProgPowerLook(const char *id, int status, int restart, long counter)
{
    EngineLock lock(m_timer.getThread());
    TelvoData &data = knownDevice(id).data;
    const Device &device = data.actualState;
    if (!device.flags.connected || device.flags.opStandBy || device.flags.opStartup)
        return;
    m_libDevice.progPowerLook(id, status, counter);
    if (status == 1 && restart == 1
        && (!data.regressiveCounter.isActive(PowerLook)
            || m_requests.isPending(TelvoRequests::Cancel, id)))
        awaitStored(request(TelvoRequests::PowerLook, id));
}

DeviceSchedule DeviceTelvo::devSchedule(const char *id)
{
    EngineLock lock(m_timer.getThread());
    const Unit &unit = knownDevice(id);
    return reading("SCHEDULE", [&] { return DeviceSchedule(unit.schedule); });
}

void DeviceTelvo::updDevSchedule(const char *id, DeviceSchedule &record)
{
    EngineLock lock(m_timer.getThread());
    Unit &unit = knownDevice(id);
    const Device &device = unit.data.actualState;
    // Accepted in stand-by: the switch-on of a schedule acts on a unit in stand-by.
    if (!device.flags.connected)
        refused(std::string("Device id <") + id + "> is not connected.");
    if (device.flags.opStartup)
        refused(std::string("Device id <") + id + "> is starting up.");
    DeviceSchedule &schedule = unit.schedule;
    if (record.utcOff != 0) {
        schedule.id = id;
        schedule.specific = record.specific;
        schedule.status = 1;
        schedule.activeDay = 0;
        schedule.hourOn = record.hourOn;
        schedule.minOn = record.minOn;
        schedule.utcOn = record.utcOn;
        schedule.hourOff = record.hourOff;
        schedule.minOff = record.minOff;
        schedule.utcOff = record.utcOff;
        schedule.year = record.specific ? record.year : 0;
        schedule.month = record.specific ? record.month : 0;
        schedule.day = record.specific ? record.day : 0;
        schedule.allWeekDay = record.specific ? 0 : record.allWeekDay;
        schedule.allMonth = record.specific ? 0 : record.allMonth;
    }
    awaitStored(request(TelvoRequests::Schedule, id));
}

KesConfig DeviceTelvo::kestravonConfig()
{
    EngineLock lock(m_timer.getThread());
    return reading("KESCFG", [&] { return KesConfig(m_kesConfig); });
}

void DeviceTelvo::updKestravonConfig(KesConfig &config)
{
    EngineLock lock(m_timer.getThread());
    // A value the device library does not take is never stored: the next start would use it.
    if (config.detect > 2)
        throw qel::InvalidArgumentException("Invalid value for discovery status.",
                                            qel::ErrorCode::InvalidArgument);
    m_libDevice.discoveryStatus(static_cast<int>(config.detect));
    std::shared_ptr<WriteQueue::Answer> answer;
    writing("KESCFG", [&] {
        m_kesConfig.copy(config);
        m_kesConfig.id = 1; // the settings exist once
        answer = request(TelvoRequests::KesConfig);
    });
    awaitStored(answer);
}

NotifyConfig DeviceTelvo::notifyConfig()
{
    EngineLock lock(m_timer.getThread());
    return reading("NOTIFYCFG", [&] { return NotifyConfig(m_notifyConfig); });
}

void DeviceTelvo::updNotifyConfig(NotifyConfig &config)
{
    EngineLock lock(m_timer.getThread());
    std::shared_ptr<WriteQueue::Answer> answer;
    writing("NOTIFYCFG", [&] {
        m_notifyConfig.copy(config);
        m_notifyConfig.id = 1;
        answer = request(TelvoRequests::NotifyConfig);
    });
    awaitStored(answer);
}

} // namespace kestravon
