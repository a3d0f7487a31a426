// The engine's tick: the database file, the device poll, the history samples, the battery
// tests, the requests the operations left for it, and the writes of all of it.

#include "devicetelvo.h"

#include "qel/application.h"
#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/string.h"
#include "qel/system.h"
#include "storage/passwordcipher.h"
#include "storage/sqlexception.h"

#include <mutex>

namespace kestravon {

namespace {

// The write of a settings record as it is now: a copy with its key set, stored by its table.
template<typename Table, typename Record, typename Key>
std::function<void()> storing(Table &table, const Record &source, const Key &key)
{
    Record record(source);
    record.id = key;
    return [&table, record] {
        table.store(record);
    };
}

const std::uint32_t CommitTicks = 8; // 24 s: commit, daily sample, settings re-read
const std::uint32_t MonthTicks = 240; // 12 min: monthly sample
const std::uint32_t TickWrap = 720000; // 25 days, a multiple of both

const char *requestName(TelvoRequests::Kind kind)
{
    static const char *const Names[] = { "mail settings",
                                         "recent events",
                                         "dialer settings",
                                         "shutdown settings",
                                         "schedule",
                                         "general settings",
                                         "notification settings",
                                         "manual shutdown",
                                         "power look",
                                         "cancel",
                                         "user names",
                                         "colour",
                                         "clear events",
                                         "delete" };
    return Names[kind];
}

WriteQueue::Item item(WriteQueue::Kind kind, const std::string &table, const std::string &key,
                      std::function<void()> write, std::function<void()> done = nullptr)
{
    WriteQueue::Item item;
    item.kind = kind;
    item.table = table;
    item.key = key;
    item.write = std::move(write);
    item.done = std::move(done);
    return item;
}

} // namespace

void DeviceTelvo::tick()
{
    qel::Thread &engineLock = m_timer.getThread();
    watchDatabase();
    // The device library takes its own locks; the engine's is not needed to ask it.
    DeviceMap listed;
    bool haveList = true;
    try {
        listed = m_libDevice.getDeviceList();
    } catch (...) {
        haveList = false;
    }
    std::map<std::string, UnitRows> fresh;
    if (haveList)
        fresh = readNewUnits(listed);
    const bool commitDue = m_timer.tickCount % CommitTicks == 0;
    {
        std::lock_guard<qel::Thread> lock(engineLock);
        // Also while there is no database, so that rows given up leave their copies.
        for (const std::function<void()> &dropped : m_writes.takeGivenUp())
            dropped();
        update(haveList ? &listed : nullptr, fresh);
    }
    if (!m_databaseOpened)
        return; // what waits is written once there is a database again
    WriteQueue::Result result = m_writes.flush(m_database, commitDue);
    std::lock_guard<qel::Thread> lock(engineLock);
    finish(result);
}

void DeviceTelvo::watchDatabase()
{
    if (m_databaseOpened) {
        const DatabaseFile::State state = m_databaseFile.check();
        if (state == DatabaseFile::Same && !m_tablesMissing)
            return;
        if (state == DatabaseFile::Same) {
            // Made anew, so that the file gets the journal a full disk kept it from.
            m_writes.transactionLost();
            closeDatabase();
            try {
                openDatabase();
            } catch (const qel::Exception &e) {
                closeDatabase();
                failed("open",
                       "DeviceTelvo: Error connecting <" + m_databaseFile.path()
                           + ">: " + e.getMessage());
            }
            return;
        }
        const std::string &path = m_databaseFile.path();
        m_logger->fatal(
            "DeviceTelvo: Error: <" + path + "> was "
            + (state == DatabaseFile::Missing ? "deleted" : "replaced by another file")
            + " while in use: it is opened again, and the settings, units, countdowns, events "
              "and histories the agent holds are written into it.");
        // What the lost file held uncommitted is written again into the new one.
        m_writes.transactionLost();
        // The events and histories are kept only in the file, which the connection still reads:
        // a copy of it gives them to the new one.
        m_recovered = m_databaseFile.copyOpened(m_database);
        closeDatabase();
        if (state == DatabaseFile::Missing)
            m_databaseFile.removeOrphanJournals();
    }
    try {
        openDatabase();
        succeeded("open");
        m_restoreDue = true;
        if (!m_recovered.empty()) {
            std::vector<std::string> tables;
            for (LogTable *table : { &m_hourLog, &m_dayLog, &m_monthLog, &m_eventLog })
                tables.push_back(table->dao.tableName());
            try {
                DatabaseFile::adoptRows(m_database, m_recovered, tables);
            } catch (const qel::Exception &e) {
                m_logger->fatal("DeviceTelvo: Error copying the events and histories of the "
                                "lost file: "
                                + e.getMessage());
            }
            m_recovered.clear();
        }
    } catch (const qel::Exception &e) {
        closeDatabase();
        failed("open",
               "DeviceTelvo: Error connecting <" + m_databaseFile.path() + ">: " + e.getMessage());
    }
}

std::map<std::string, DeviceTelvo::UnitRows> DeviceTelvo::readNewUnits(const DeviceMap &listed)
{
    std::vector<std::string> ids;
    {
        std::lock_guard<qel::Thread> lock(m_timer.getThread());
        for (const auto &entry : listed) {
            if (!entry.first.empty() && !m_devices.count(entry.first))
                ids.push_back(entry.first);
        }
    }
    std::map<std::string, UnitRows> rows;
    for (const std::string &id : ids) {
        // A unit whose rows are still to be removed starts from nothing.
        if (!m_databaseOpened || m_writes.has("purge/" + id))
            rows[id];
        else
            rows[id] = readUnitRows(id);
    }
    return rows;
}

// A step that fails must not keep the tick from its other steps and its bookkeeping; what it
// drops is told once, until the step works again.
void DeviceTelvo::runStep(const char *name, const std::function<void()> &step)
{
    const std::string kind = std::string("tick step ") + name;
    try {
        step();
    } catch (...) {
        failed(kind,
               "DeviceTelvo: <tick> Error: " + std::string(name)
                   + " failed: " + qel::currentExceptionText());
        return;
    }
    succeeded(kind);
}

void DeviceTelvo::update(const DeviceMap *listed, std::map<std::string, UnitRows> &fresh)
{
    const std::uint32_t count = m_timer.tickCount;
    const bool commitTick = count % CommitTicks == 0;
    const bool monthTick = count % MonthTicks == 0;
    // First, so that a cancel answered before this tick stops a countdown it would find at zero,
    // and a deleted unit is gone before the poll may see it again.
    runStep("serveCommands", [this] { serveCommands(); });
    runStep("serveRequests", [this] { serveRequests(); });
    if (m_restoreDue) {
        m_restoreDue = false;
        runStep("queueRestore", [this] { queueRestore(); });
    }
    if (!monthTick)
        runStep("purgeLogs", [this] { purgeLogs(); });
    runStep("expireUnits", [&] { expireUnits(listed); });
    runStep("tickCounters", [this] { tickCounters(); });
    if (listed)
        runStep("pollDevices", [&] { pollDevices(*listed, fresh); });
    runStep("processDevices", [this] { processDevices(); });
    runStep("writeHistory(hour)", [this] { writeHistory(m_hourLog); });
    if (commitTick) {
        runStep("writeHistory(day)", [this] { writeHistory(m_dayLog); });
        runStep("loadTelvoConfig", [this] { loadTelvoConfig(); });
    }
    if (monthTick)
        runStep("writeHistory(month)", [this] { writeHistory(m_monthLog); });
    runStep("batteryTests", [this] { batteryTests(); });
    runStep("queueCountdownWrites", [this] { queueCountdownWrites(); });
    runStep("queueStores", [this] { queueStores(); });
    m_timer.tickCount = count + 1 >= TickWrap ? 0 : count + 1;
}

void DeviceTelvo::finish(WriteQueue::Result &result)
{
    for (const std::function<void()> &done : result.done)
        done();
    for (const std::function<void()> &dropped : result.dropped)
        dropped();
    for (const std::string &table : result.written)
        succeeded(table);
    if (result.committed)
        succeeded("commit");
    for (const WriteQueue::Failure &failure : result.failures) {
        const std::string then = failure.kept ? "; written once the database takes it." : ".";
        if (failure.table.empty())
            failed("commit",
                   "DeviceTelvo: Error committing <" + m_databaseFile.path()
                       + ">: " + failure.message + then);
        else
            failed(failure.table,
                   "DeviceTelvo: Error updating table <" + failure.table + ">: " + failure.message
                       + then);
    }
    const std::size_t dropped = m_writes.takeDropped();
    if (dropped != 0)
        failed("dropped",
               "DeviceTelvo: Error: too many rows wait for <" + m_databaseFile.path()
                   + ">: the oldest history samples and events are given up.");
    else if (m_writes.size() == 0)
        succeeded("dropped");
}

void DeviceTelvo::flushNow()
{
    if (!m_databaseOpened)
        return;
    WriteQueue::Result result = m_writes.flush(m_database, true);
    finish(result);
}

LogRetention DeviceTelvo::retention() const
{
    return LogRetention(m_telvoConfig.log);
}

void DeviceTelvo::purgeLogs()
{
    const LogRetention keep = retention();
    const long long now = qel::DateTime::now();
    for (LogTable *table : { &m_hourLog, &m_dayLog, &m_monthLog, &m_eventLog }) {
        const long long cutoff = keep.cutoff(table->retention, now);
        if (cutoff == 0)
            continue;
        for (auto &copy : table->copies)
            copy.second.dropUpTo(cutoff);
        std::vector<std::string> ids;
        for (const auto &entry : m_devices)
            ids.push_back(entry.first);
        // By device: the table's key begins with the id, so each delete reads only its rows.
        LogDAO *dao = &table->dao;
        m_writes.add(item(WriteQueue::History, dao->tableName(), "purge/" + dao->tableName(),
                          [dao, ids, cutoff] {
                              for (const std::string &id : ids)
                                  dao->removeRange(id, 0, cutoff);
                          }));
    }
}

void DeviceTelvo::expireUnits(const DeviceMap *listed)
{
    const long long now = qel::DateTime::now();
    const long long cutoff = retention().unitCutoff(now);
    if (cutoff == 0)
        return;
    std::vector<std::string> expired;
    for (const auto &entry : m_devices) {
        const Device &state = entry.second.actualState;
        if (state.flags.connected || (listed && listed->count(entry.first)))
            continue;
        if (state.last > cutoff || now - state.last < static_cast<long long>(m_lossBoundMs))
            continue;
        expired.push_back(entry.first);
    }
    for (const std::string &id : expired) {
        m_logger->warning(
            prefix(id) + "Not seen since "
            + qel::DateTime::toString(m_devices.at(id).actualState.last, "yyyy-MM-dd HH:mm:ss")
            + ", longer than its events and histories are kept: dropped, with its "
              "settings and rows.");
        forgetUnit(id);
        purgeUnit(id);
    }
}

void DeviceTelvo::forgetUnit(const std::string &id)
{
    m_devices.erase(id);
    m_watches.erase(id);
    m_mailConfigs.erase(id);
    m_eventApps.erase(id);
    m_dialerConfigs.erase(id);
    m_shutConfigs.erase(id);
    m_schedules.erase(id);
    m_userNames.erase(id);
    m_userProds.erase(id);
    m_dischargeModes.erase(id);
    m_dischargeTicks.erase(id);
    for (LogTable *table : { &m_hourLog, &m_dayLog, &m_monthLog, &m_eventLog })
        table->copies.erase(id);
    m_requests.forget(id);
}

void DeviceTelvo::purgeUnit(const std::string &id)
{
    m_countdowns.forget(id);
    m_writes.add(item(WriteQueue::Store, "DEVICELIST", "purge/" + id, [this, id] {
        m_deviceListTable.remove(id);
        m_mailCfgTable.remove(id);
        m_eventAppTable.remove(id);
        m_dialerCfgTable.remove(id);
        m_shutCfgTable.remove(id);
        m_scheduleTable.remove(id);
        m_countdownTable.remove(id);
        for (LogTable *table : { &m_hourLog, &m_dayLog, &m_monthLog, &m_eventLog })
            table->dao.removeRange(id, 0, 0);
    }));
}

bool DeviceTelvo::findDevice(const std::string &id, Device *device)
{
    const auto found = m_devices.find(id);
    if (found == m_devices.end())
        return false;
    if (device)
        device->copy(found->second.actualState);
    return true;
}

void DeviceTelvo::storeDevice(const Device &device)
{
    m_writes.add(item(WriteQueue::Store, "DEVICELIST", "DEVICELIST/" + device.id,
                      [this, device] { writeDevice(device); }));
}

void DeviceTelvo::writeDevice(const Device &device)
{
    if (!m_deviceListTable.select(device.id).id.empty()) {
        m_deviceListTable.update(device);
        return;
    }
    // The row keeps the time of the unit's first sight as its idPc, written later or not.
    Device first(device);
    first.last = qel::String::toLongLong(device.idPc, device.last);
    m_deviceListTable.insert(first);
    if (first.last != device.last)
        m_deviceListTable.update(device);
}

void DeviceTelvo::pollDevices(const DeviceMap &listed, std::map<std::string, UnitRows> &fresh)
{
    const long long now = qel::DateTime::now();
    for (const auto &entry : listed) {
        const std::string &id = entry.first;
        if (id.empty())
            continue;
        Device device(entry.second);
        if (device.id.empty())
            device.id = id;
        device.last = now;
        if (!findDevice(id, nullptr)) {
            // First seen, or again after it was dropped: what the database holds of it, read
            // before the lock was taken (nothing when it was deleted since).
            const UnitRows &stored = fresh[id];
            if (!stored.device.id.empty()) {
                m_userNames[id] = stored.device.userName;
                m_userProds[id] = stored.device.userProd;
            }
            if (device.idPc.empty())
                device.idPc
                    = stored.device.idPc.empty() ? std::to_string(device.last) : stored.device.idPc;
            adoptUnitRows(id, stored);
            storeDevice(device);
        } else if (device.idPc.empty()) {
            device.idPc = m_devices[id].actualState.idPc;
        }
        foundAgain(id, device);
        try {
            TelvoData &data = m_devices[id];
            data.actualState.copy(device); // the connection watch stays
            data.actualState.flags.connected = true;
            data.actualState.flags.inShutdown = data.regressiveCounter.isInShutdown();
            data.actualState.userName = m_userNames[id];
            data.actualState.userProd = m_userProds[id];
        } catch (...) {
            // Copies of plain records: the unit keeps its last state if one fails.
        }
    }
    for (auto &entry : m_devices) {
        Device &state = entry.second.actualState;
        if (entry.first.empty() || listed.count(entry.first) || !state.flags.connected)
            continue;
        // Gone: its row keeps the time it was last seen.
        state.last = now;
        storeDevice(state);
        Watch &watch = m_watches[entry.first];
        watch.beforeLoss = std::make_shared<Device>(state);
        watch.goneSince = qel::System::tickCount();
        state.flags.clear();
        state.fail.clear();
        state.vars.clear();
        state.port.clear();
        state.protocol = DeviceProtocol::Unknown;
        state.flags.inShutdown = entry.second.regressiveCounter.isInShutdown();
    }
    runStep("loadDeviceConfigs", [this] { loadDeviceConfigs(false); });
}

void DeviceTelvo::foundAgain(const std::string &id, const Device &device)
{
    const auto found = m_devices.find(id);
    const auto watch = m_watches.find(id);
    if (found == m_devices.end() || found->second.actualState.flags.connected
        || watch == m_watches.end() || !watch->second.beforeLoss)
        return;
    const std::shared_ptr<Device> before = std::move(watch->second.beforeLoss);
    // Back soon on the same port: the same unit, whose state goes on from where it was lost.
    // Only what changed meanwhile is an event; its return is told as any return is.
    if (qel::System::tickCount() - watch->second.goneSince >= m_lossBoundMs
        || before->port.path != device.port.path)
        return;
    TelvoData &data = found->second;
    data.oldState.copy(*before);
    data.oldState.flags.connected = false;
}

void DeviceTelvo::writeHistory(LogTable &table)
{
    // A unit that is not connected has nothing to sample.
    writeLogRows(table, -1, true);
}

void DeviceTelvo::batteryTests()
{
    for (auto &entry : m_dischargeModes) {
        if (entry.second != 2)
            continue;
        int &ticks = m_dischargeTicks[entry.first];
        if (ticks <= 2) {
            ++ticks;
            continue;
        }
        entry.second = 0;
        ticks = 0;
        try {
            m_libDevice.dischargeFullBattery(entry.first, 3);
        } catch (const qel::Exception &e) {
            m_logger->fatal(prefix(entry.first)
                            + "Error cancelling battery test: " + e.getMessage());
        }
    }
}

void DeviceTelvo::serveCommands()
{
    TelvoRequests::Kind kind;
    std::string id;
    while (m_requests.takeCommand(&kind, &id))
        serveOne(kind, id);
}

void DeviceTelvo::serveRequests()
{
    TelvoRequests::Kind kind;
    std::string id;
    while (m_requests.take(&kind, &id))
        serveOne(kind, id);
}

bool DeviceTelvo::serveOne(TelvoRequests::Kind kind, const std::string &id)
{
    // A request that cannot be carried out is dropped: it must not block the ones behind it.
    try {
        serve(kind, id);
        return true;
    } catch (const qel::Exception &e) {
        m_logger->fatal((id.empty() ? std::string("DeviceTelvo: ") : prefix(id))
                        + "Error serving the request <" + requestName(kind)
                        + ">: " + e.getMessage());
    } catch (const std::exception &e) {
        m_logger->fatal(prefix(id) + "Error serving the request <" + requestName(kind)
                        + ">: " + e.what());
    }
    return false;
}

void DeviceTelvo::serve(TelvoRequests::Kind kind, const std::string &id)
{
    if (kind == TelvoRequests::Delete) {
        purgeUnit(id);
        return;
    }
    TelvoData &data = knownDevice(id.c_str());
    const DeviceShutCfg &shut = m_shutConfigs[id];
    switch (kind) {
    case TelvoRequests::Manual:
        // The unit may have changed since the request.
        readyForCommands(id, data.actualState);
        data.regressiveCounter.start(Manual, static_cast<long long>(shut.counterManual) * 1000);
        writeDeviceEvent(id, data.actualState, 37);
        break;
    case TelvoRequests::PowerLook:
        data.regressiveCounter.start(PowerLook, static_cast<long long>(shut.counterPowerLo) * 1000);
        writeDeviceEvent(id, data.actualState, 42);
        break;
    case TelvoRequests::Cancel:
        resetCounters(id, true);
        data.actualState.flags.inShutdown = false;
        writeDeviceEvent(id, data.actualState, 50);
        break;
    case TelvoRequests::Color:
        writeDeviceEvent(id, data.actualState, 41);
        break;
    case TelvoRequests::ClearEvents:
        m_eventApps[id].clear();
        m_requests.drop(TelvoRequests::EventApp, id);
        m_writes.add(item(WriteQueue::Store, "EVENTAPP", "EVENTAPP/" + id,
                          [this, id] { m_eventAppTable.remove(id); }));
        break;
    default:
        break;
    }
}

void DeviceTelvo::queueStores()
{
    for (const TelvoRequests::Store &store : m_requests.stores()) {
        const std::string &id = store.id;
        std::string table;
        std::function<void()> write;
        switch (store.kind) {
        case TelvoRequests::Mail: {
            DeviceMailCfg record(m_mailConfigs[id]);
            record.id = id;
            table = "MAILCFG";
            write = [this, record] {
                const bool hadKey = PasswordCipher::keyExists();
                m_mailCfgTable.store(record);
                if (!hadKey && !record.password.empty() && m_passwordsLost)
                    m_logger->fatal("DeviceTelvo: A new password key file <"
                                    + PasswordCipher::keyFile()
                                    + "> was made: the mail passwords stored with the one that "
                                      "was lost cannot be read, and must be given again.");
            };
            break;
        }
        case TelvoRequests::EventApp:
            table = "EVENTAPP";
            write = storing(m_eventAppTable, m_eventApps[id], id);
            break;
        case TelvoRequests::Dialer:
            table = "DIALCFG";
            write = storing(m_dialerCfgTable, m_dialerConfigs[id], id);
            break;
        case TelvoRequests::ShutCfg:
            table = "SHUTCFG";
            write = storing(m_shutCfgTable, m_shutConfigs[id], id);
            break;
        case TelvoRequests::Schedule:
            table = "SCHEDULE";
            write = storing(m_scheduleTable, m_schedules[id], id);
            break;
        case TelvoRequests::KesConfig:
            table = "KESCFG";
            write = storing(m_kesCfgTable, m_kesConfig, 1);
            break;
        case TelvoRequests::NotifyConfig:
            table = "NOTIFYCFG";
            write = storing(m_notifyCfgTable, m_notifyConfig, 1);
            break;
        case TelvoRequests::User: {
            const auto found = m_devices.find(id);
            if (found == m_devices.end()) {
                m_requests.drop(store.kind, id);
                continue;
            }
            Device device(found->second.actualState);
            device.id = id;
            device.userName = m_userNames[id];
            device.userProd = m_userProds[id];
            table = "DEVICELIST";
            write = [this, device] {
                writeDevice(device);
            };
            break;
        }
        default:
            continue;
        }
        m_writes.add(item(WriteQueue::Store, table, table + "/" + id, std::move(write),
                          [this, store] { m_requests.stored(store); }));
    }
}

void DeviceTelvo::queueRestore()
{
    m_requests.add(TelvoRequests::KesConfig);
    m_requests.add(TelvoRequests::NotifyConfig);
    for (const auto &entry : m_devices) {
        for (TelvoRequests::Kind kind :
             { TelvoRequests::Mail, TelvoRequests::EventApp, TelvoRequests::Dialer,
               TelvoRequests::ShutCfg, TelvoRequests::Schedule, TelvoRequests::User })
            m_requests.add(kind, entry.first);
    }
    m_countdowns.rewrite();
    // The rows not yet committed wait in the queue, which writes them into the new file.
}

} // namespace kestravon
