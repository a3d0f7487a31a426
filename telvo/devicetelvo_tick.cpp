// The engine's tick: the database file, the device poll, the history samples, the battery
// tests, the requests the operations left for it, and the writes of all of it.

#include "devicetelvo.h"

#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/string.h"
#include "qel/system.h"
#include "storage/passwordcipher.h"
#include "storage/sqlexception.h"

#include <chrono>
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

const std::uint32_t CommitTicks = 8; // 24 s: daily sample, settings re-read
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
    {
        std::lock_guard<qel::Thread> lock(engineLock);
        // Also while there is no database, so that rows given up leave their copies.
        for (const std::function<void()> &dropped : m_writes.takeGivenUp())
            dropped();
        update(haveList ? &listed : nullptr, fresh);
    }
    writeOut();
}

void DeviceTelvo::noteFailure(const std::string &failure)
{
    std::lock_guard<std::mutex> guard(m_failureMutex);
    m_lastFailure = failure;
}

std::string DeviceTelvo::lastFailure() const
{
    std::lock_guard<std::mutex> guard(m_failureMutex);
    return m_lastFailure;
}

void DeviceTelvo::tellWaiting()
{
    std::lock_guard<qel::Thread> lock(m_timer.getThread());
    const std::string reason = lastFailure().empty() ? "no database" : lastFailure();
    for (const std::function<void()> &told : m_writes.tellAll(reason))
        told();
    m_answered.notify_all();
}

void DeviceTelvo::writePass()
{
    {
        std::lock_guard<qel::Thread> lock(m_timer.getThread());
        for (const std::function<void()> &dropped : m_writes.takeGivenUp())
            dropped();
        serveAll();
        runStep("queueCountdownWrites", [this] { queueCountdownWrites(); });
        runStep("queueStores", [this] { queueStores(); });
    }
    writeOut();
}

void DeviceTelvo::serveAll()
{
    runStep("serveCommands", [this] { serveCommands(); });
    runStep("serveRequests", [this] { serveRequests(); });
    if (m_restoreDue) {
        m_restoreDue = false;
        runStep("queueRestore", [this] { queueRestore(); });
    }
}

void DeviceTelvo::writeOut()
{
    qel::Thread &engineLock = m_timer.getThread();
    // Twice at most: once more after a missing table was made again or a damaged file replaced.
    for (int pass = 0; pass < 2; ++pass) {
        if (m_databaseOpened && m_tablesMissing)
            createTables();
        if (!m_databaseOpened || m_tablesMissing) {
            // What waits is written once there is a database with its tables again; who waits
            // is told now.
            tellWaiting();
            return;
        }
        WriteQueue::Result result = m_writes.flush(m_database);
        {
            std::lock_guard<qel::Thread> lock(engineLock);
            finish(result);
        }
        if (result.damaged) {
            replaceDamaged(result.damage);
        } else if (result.missingTable) {
            createTables();
            if (m_tablesMissing) {
                tellWaiting();
                return;
            }
            m_logger->fatal("DeviceTelvo: Error: a table of <" + m_databaseFile.path()
                            + "> was gone while in use: it is made again, and the settings, "
                              "units and countdowns the agent holds are written into it.");
        } else {
            return;
        }
        // What the agent holds goes into the new file or the tables made again.
        m_restoreDue = true;
        std::lock_guard<qel::Thread> lock(engineLock);
        serveAll();
        runStep("queueCountdownWrites", [this] { queueCountdownWrites(); });
        runStep("queueStores", [this] { queueStores(); });
    }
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
        // A log the lost file left at the path is not the new file's.
        try {
            setAsideForeignLog();
        } catch (const qel::Exception &) {
            // Told by it; the file is opened as it is.
        }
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
        noteFailure(e.getMessage());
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
    serveAll();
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
    for (const std::function<void()> &answered : result.answered)
        answered();
    m_answered.notify_all();
    for (const std::function<void()> &done : result.done)
        done();
    for (const std::function<void()> &dropped : result.dropped)
        dropped();
    for (const std::string &table : result.written)
        succeeded(table);
    if (result.committed)
        succeeded("commit");
    if (result.committed && result.failures.empty())
        noteFailure(std::string());
    for (const WriteQueue::Failure &failure : result.failures) {
        noteFailure(failure.message);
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
    WriteQueue::Result result = m_writes.flush(m_database);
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
    refuseAnswers(id, "Device id <" + id + "> was deleted.");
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
    // The writes of the request carry its callers' answers.
    const WriteQueue::Answers answers = takeAnswers(kind, id);
    m_writes.attach(answers);
    std::string refusal;
    // A request that cannot be carried out is dropped: it must not block the ones behind it.
    try {
        serve(kind, id);
        if (TelvoRequests::isCommand(kind))
            queueCountdownWrites();
    } catch (const qel::Exception &e) {
        refusal = e.getMessage();
    } catch (const std::exception &e) {
        refusal = e.what();
    }
    m_writes.attach({});
    if (!refusal.empty()) {
        m_logger->fatal((id.empty() ? std::string("DeviceTelvo: ") : prefix(id))
                        + "Error serving the request <" + requestName(kind) + ">: " + refusal);
        for (const auto &answer : answers)
            answer->refusal = refusal;
    }
    served(answers);
    return refusal.empty();
}

std::shared_ptr<WriteQueue::Answer> DeviceTelvo::request(TelvoRequests::Kind kind,
                                                         const std::string &id)
{
    m_requests.add(kind, id);
    auto answer = std::make_shared<WriteQueue::Answer>();
    m_answers[{ kind, id }].push_back(answer);
    return answer;
}

WriteQueue::Answers DeviceTelvo::takeAnswers(TelvoRequests::Kind kind, const std::string &id)
{
    WriteQueue::Answers answers;
    const auto found = m_answers.find({ kind, id });
    if (found != m_answers.end()) {
        answers.swap(found->second);
        m_answers.erase(found);
    }
    return answers;
}

void DeviceTelvo::served(const WriteQueue::Answers &answers)
{
    for (const auto &answer : answers)
        answer->served = true;
    if (!answers.empty())
        m_answered.notify_all();
}

void DeviceTelvo::refuseAnswers(const std::string &id, const std::string &refusal)
{
    for (auto it = m_answers.begin(); it != m_answers.end();) {
        if (it->first.second != id) {
            ++it;
            continue;
        }
        for (const auto &answer : it->second)
            answer->refusal = refusal;
        served(it->second);
        it = m_answers.erase(it);
    }
}

void DeviceTelvo::awaitStored(const std::shared_ptr<WriteQueue::Answer> &answer)
{
    // Without the tick there is nothing to wait for: the change is stored when the agent runs.
    if (!m_running)
        return;
    qel::Thread &engineLock = m_timer.getThread();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StoreWaitMs);
    const auto done = [&] {
        return answer->settled() || !answer->refusal.empty();
    };
    for (;;) {
        answer->failure.clear();
        m_timer.requestPass();
        // Woken by every pass and tick that touched an answer; the lock is free meanwhile.
        m_answered.wait_until(engineLock, deadline,
                              [&] { return done() || !answer->failure.empty(); });
        if (!answer->refusal.empty())
            throw qel::IllegalStateException(answer->refusal, qel::ErrorCode::IllegalState);
        if (answer->settled())
            return;
        // A lock held elsewhere may go, a table is made again: tried again within the bound. A
        // lock is waited for by the write itself; anything else after a pause.
        if (!answer->failure.empty() && answer->transient
            && std::chrono::steady_clock::now() < deadline) {
            if (!answer->busy)
                m_answered.wait_until(
                    engineLock,
                    std::min(deadline,
                             std::chrono::steady_clock::now() + std::chrono::milliseconds(100)),
                    done);
            if (!done())
                continue;
        }
        if (!answer->refusal.empty())
            throw qel::IllegalStateException(answer->refusal, qel::ErrorCode::IllegalState);
        if (answer->settled())
            return;
        const std::string reason = !answer->failure.empty() ? answer->failure
            : !lastFailure().empty()                        ? lastFailure()
                                     : "not written within " + std::to_string(StoreWaitMs) + " ms";
        throw qel::IOException("Change not stored in <" + m_databaseFile.path() + ">: " + reason
                                   + "; it is kept and stored once the database takes it.",
                               qel::ErrorCode::IO);
    }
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
    case TelvoRequests::ClearEvents: {
        // A record posted before and not yet stored is cleared with the rest.
        WriteQueue::Answers posted = takeAnswers(TelvoRequests::EventApp, id);
        served(posted);
        m_writes.attach(posted);
        m_eventApps[id].clear();
        m_requests.drop(TelvoRequests::EventApp, id);
        m_writes.add(item(WriteQueue::Store, "EVENTAPP", "EVENTAPP/" + id,
                          [this, id] { m_eventAppTable.remove(id); }));
        break;
    }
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
                refuseAnswers(id, "Device id <" + id + "> not found.");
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
        const WriteQueue::Answers answers = takeAnswers(store.kind, id);
        m_writes.attach(answers);
        m_writes.add(item(WriteQueue::Store, table, table + "/" + id, std::move(write),
                          [this, store] { m_requests.stored(store); }));
        m_writes.attach({});
        served(answers);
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
