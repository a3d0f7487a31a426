// The engine's tick: the database file, the device poll, the history samples, the battery
// tests, the requests the operations left for it, and the writes of all of it.

#include "devicetelvo.h"

#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/string.h"
#include "qel/system.h"
#include "storage/passwordcipher.h"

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
const std::uint32_t HistoryTicks = 20; // 60 s: the history samples of a batch, written at once
const std::uint32_t MonthTicks = 240; // 12 min: monthly sample
const std::uint32_t TickWrap = 720000; // 25 days, a multiple of all three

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
    if (m_db.watch())
        m_restoreDue = true;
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
        for (const std::function<void()> &dropped : m_db.writes().takeGivenUp())
            dropped();
        update(haveList ? &listed : nullptr, fresh);
    }
    // The tick count has moved on by one: the batch goes on the last tick of each period.
    writeOut(m_timer.tickCount % HistoryTicks == 0);
    // After the rows that say so, written or not: a full disk must not keep a unit on.
    std::lock_guard<qel::Thread> lock(engineLock);
    runStep("sendSwitchOffs", [this] { m_countdowns.sendDue(m_units); });
}

void DeviceTelvo::tellWaiting()
{
    std::lock_guard<qel::Thread> lock(m_timer.getThread());
    const std::string reason = m_db.lastFailure().empty() ? "no database" : m_db.lastFailure();
    for (const std::function<void()> &told : m_db.writes().tellAll(reason))
        told();
    m_answered.notify_all();
}

void DeviceTelvo::writePass()
{
    {
        std::lock_guard<qel::Thread> lock(m_timer.getThread());
        for (const std::function<void()> &dropped : m_db.writes().takeGivenUp())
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

void DeviceTelvo::writeOut(bool historyDue)
{
    qel::Thread &engineLock = m_timer.getThread();
    // Twice at most: once more after a missing table was made again or a damaged file replaced.
    for (int pass = 0; pass < 2; ++pass) {
        if (m_db.isOpened() && m_db.tablesMissing())
            m_db.createTables();
        if (!m_db.isOpened() || m_db.tablesMissing()) {
            // What waits is written once there is a database with its tables again; who waits
            // is told now.
            tellWaiting();
            return;
        }
        WriteQueue::Result result = m_db.flush(historyDue);
        {
            std::lock_guard<qel::Thread> lock(engineLock);
            finish(result);
        }
        if (result.damaged) {
            m_db.replaceDamaged(result.damage);
        } else if (result.missingTable) {
            m_db.createTables();
            if (m_db.tablesMissing()) {
                tellWaiting();
                return;
            }
            m_logger->fatal("DeviceTelvo: Error: a table of <" + m_db.path()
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

std::map<std::string, DeviceTelvo::UnitRows> DeviceTelvo::readNewUnits(const DeviceMap &listed)
{
    std::vector<std::string> ids;
    {
        std::lock_guard<qel::Thread> lock(m_timer.getThread());
        for (const auto &entry : listed) {
            if (!entry.first.empty() && !m_units.count(entry.first))
                ids.push_back(entry.first);
        }
    }
    std::map<std::string, UnitRows> rows;
    for (const std::string &id : ids) {
        // A unit whose rows are still to be removed starts from nothing.
        if (!m_db.isOpened() || m_db.writes().has("purge/" + id))
            rows[id];
        else
            rows[id] = m_db.readUnitRows(id);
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
    runStep("tickCounters", [this] { m_countdowns.count(m_units); });
    if (listed)
        runStep("pollDevices", [&] { pollDevices(*listed, fresh); });
    runStep("processDevices", [this] { processDevices(); });
    runStep("writeHistory(hour)", [this] { writeHistory(m_db.hourLog); });
    if (commitTick) {
        runStep("writeHistory(day)", [this] { writeHistory(m_db.dayLog); });
        runStep("loadTelvoConfig", [this] { loadTelvoConfig(); });
    }
    if (monthTick)
        runStep("writeHistory(month)", [this] { writeHistory(m_db.monthLog); });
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
        m_db.noteFailure(std::string());
    for (const WriteQueue::Failure &failure : result.failures) {
        m_db.noteFailure(failure.message);
        const std::string then = failure.kept ? "; written once the database takes it." : ".";
        if (failure.table.empty())
            failed("commit",
                   "DeviceTelvo: Error committing <" + m_db.path() + ">: " + failure.message
                       + then);
        else
            failed(failure.table,
                   "DeviceTelvo: Error updating table <" + failure.table + ">: " + failure.message
                       + then);
    }
    const std::size_t dropped = m_db.writes().takeDropped();
    if (dropped != 0)
        failed("dropped",
               "DeviceTelvo: Error: too many rows wait for <" + m_db.path()
                   + ">: the oldest history samples and events are given up.");
    else if (m_db.writes().size() == 0)
        succeeded("dropped");
}

void DeviceTelvo::flushNow()
{
    if (!m_db.isOpened())
        return;
    WriteQueue::Result result = m_db.flush();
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
    for (LogTable *table : m_db.logTables()) {
        const long long cutoff = keep.cutoff(table->retention, now);
        if (cutoff == 0)
            continue;
        for (auto &copy : table->copies)
            copy.second.dropUpTo(cutoff);
        // Expired rows stay in the file for a while, unread: a batch of them deleted at once
        // rewrites the table's first pages once.
        if (table->ticksSincePurge < UINT32_MAX)
            ++table->ticksSincePurge;
        const long long waited = table->ticksSincePurge * 1LL * DeviceTelvoTimer::Interval;
        if (waited < keep.purgeDelayMs(table->retention, now))
            continue;
        table->ticksSincePurge = 0;
        std::vector<std::string> ids;
        for (const auto &entry : m_units)
            ids.push_back(entry.first);
        // By device: the table's key begins with the id, so each delete reads only its rows.
        LogDAO *dao = &table->dao;
        m_db.writes().add(item(WriteQueue::History, dao->tableName(), "purge/" + dao->tableName(),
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
    for (const auto &entry : m_units) {
        const Device &state = entry.second.data.actualState;
        if (state.flags.connected || (listed && listed->count(entry.first)))
            continue;
        if (state.last > cutoff || now - state.last < static_cast<long long>(m_lossBoundMs))
            continue;
        expired.push_back(entry.first);
    }
    for (const std::string &id : expired) {
        m_logger->warning(
            prefix(id) + "Not seen since "
            + qel::DateTime::toString(m_units.at(id).data.actualState.last, "yyyy-MM-dd HH:mm:ss")
            + ", longer than its events and histories are kept: dropped, with its "
              "settings and rows.");
        forgetUnit(id);
        purgeUnit(id);
    }
}

void DeviceTelvo::forgetUnit(const std::string &id)
{
    m_units.erase(id);
    for (LogTable *table : m_db.logTables())
        table->copies.erase(id);
    m_requests.forget(id);
    refuseAnswers(id, "Device id <" + id + "> was deleted.");
}

void DeviceTelvo::purgeUnit(const std::string &id)
{
    m_countdownRows.forget(id);
    m_db.queuePurge(id);
}

Unit *DeviceTelvo::findUnit(const std::string &id)
{
    const auto found = m_units.find(id);
    return found == m_units.end() ? nullptr : &found->second;
}

void DeviceTelvo::storeDevice(const Device &device)
{
    m_db.writes().add(item(WriteQueue::Store, "DEVICELIST", "DEVICELIST/" + device.id,
                           [this, device] { m_db.writeDevice(device); }));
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
        Unit *unit = findUnit(id);
        if (!unit) {
            // First seen, or again after it was dropped: what the database holds of it, read
            // before the lock was taken (nothing when it was deleted since).
            const auto read = fresh.find(id);
            const UnitRows none;
            const UnitRows &stored = read != fresh.end() ? read->second : none;
            unit = &m_units.emplace(id, Unit(id)).first->second;
            if (!stored.device.id.empty()) {
                unit->userName = stored.device.userName;
                unit->userProd = stored.device.userProd;
            }
            if (device.idPc.empty())
                device.idPc
                    = stored.device.idPc.empty() ? std::to_string(device.last) : stored.device.idPc;
            adoptUnitRows(*unit, stored);
            storeDevice(device);
        } else if (device.idPc.empty()) {
            device.idPc = unit->data.actualState.idPc;
        }
        foundAgain(*unit, device);
        try {
            TelvoData &data = unit->data;
            data.actualState.copy(device); // the connection watch stays
            data.actualState.flags.connected = true;
            data.actualState.flags.inShutdown = data.regressiveCounter.isInShutdown();
            data.actualState.userName = unit->userName;
            data.actualState.userProd = unit->userProd;
        } catch (...) {
            // Copies of plain records: the unit keeps its last state if one fails.
        }
    }
    for (auto &entry : m_units) {
        Unit &unit = entry.second;
        Device &state = unit.data.actualState;
        if (entry.first.empty() || listed.count(entry.first) || !state.flags.connected)
            continue;
        // Gone: its row keeps the time it was last seen.
        state.last = now;
        storeDevice(state);
        unit.beforeLoss = std::make_shared<Device>(state);
        unit.goneSince = m_clock.tick();
        state.flags.clear();
        state.fail.clear();
        state.vars.clear();
        state.port.clear();
        state.protocol = DeviceProtocol::Unknown;
        state.flags.inShutdown = unit.data.regressiveCounter.isInShutdown();
    }
    runStep("loadDeviceConfigs", [this] { loadDeviceConfigs(false); });
}

void DeviceTelvo::foundAgain(Unit &unit, const Device &device)
{
    if (unit.data.actualState.flags.connected || !unit.beforeLoss)
        return;
    const std::shared_ptr<Device> before = std::move(unit.beforeLoss);
    // Back soon on the same port: the same unit, whose state goes on from where it was lost.
    // Only what changed meanwhile is an event; its return is told as any return is.
    if (m_clock.tick() - unit.goneSince >= m_lossBoundMs || before->port.path != device.port.path)
        return;
    TelvoData &data = unit.data;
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
    for (auto &entry : m_units) {
        Unit &unit = entry.second;
        if (unit.dischargeMode != 2)
            continue;
        if (unit.dischargeTicks <= 2) {
            ++unit.dischargeTicks;
            continue;
        }
        unit.dischargeMode = 0;
        unit.dischargeTicks = 0;
        try {
            m_libDevice.dischargeFullBattery(unit.id, 3);
        } catch (const qel::Exception &e) {
            m_logger->fatal(unit.prefix() + "Error cancelling battery test: " + e.getMessage());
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
    m_db.writes().attach(answers);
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
    m_db.writes().attach({});
    if (!refusal.empty()) {
        m_logger->fatal((id.empty() ? std::string("DeviceTelvo: ") : prefix(id))
                        + "Error serving the request <" + TelvoRequests::name(kind)
                        + ">: " + refusal);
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
            : !m_db.lastFailure().empty()
            ? m_db.lastFailure()
            : "not written within " + std::to_string(StoreWaitMs) + " ms";
        throw qel::IOException("Change not stored in <" + m_db.path() + ">: " + reason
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
    Unit &unit = knownDevice(id.c_str());
    TelvoData &data = unit.data;
    const DeviceShutCfg &shut = unit.shut;
    switch (kind) {
    case TelvoRequests::Manual:
        // The unit may have changed since the request.
        readyForCommands(id, data.actualState);
        m_countdowns.start(unit, Manual, static_cast<long long>(shut.counterManual) * 1000);
        writeDeviceEvent(id, data.actualState, 37);
        break;
    case TelvoRequests::PowerLook:
        m_countdowns.start(unit, PowerLook, static_cast<long long>(shut.counterPowerLo) * 1000);
        writeDeviceEvent(id, data.actualState, 42);
        break;
    case TelvoRequests::Cancel: {
        if (!m_countdowns.cancel(unit))
            throw qel::IllegalStateException(Countdowns::cancelRefusal(unit),
                                             qel::ErrorCode::IllegalState);
        data.actualState.flags.inShutdown = false;
        writeDeviceEvent(id, data.actualState, 50);
        break;
    }
    case TelvoRequests::Color:
        writeDeviceEvent(id, data.actualState, 41);
        break;
    case TelvoRequests::ClearEvents: {
        // A record posted before and not yet stored is cleared with the rest.
        WriteQueue::Answers posted = takeAnswers(TelvoRequests::EventApp, id);
        served(posted);
        m_db.writes().attach(posted);
        unit.eventApp.clear();
        m_requests.drop(TelvoRequests::EventApp, id);
        m_db.writes().add(item(WriteQueue::Store, "EVENTAPP", "EVENTAPP/" + id,
                               [this, id] { m_db.eventApp.remove(id); }));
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
        const bool global
            = store.kind == TelvoRequests::KesConfig || store.kind == TelvoRequests::NotifyConfig;
        Unit *unit = global ? nullptr : findUnit(id);
        if (!global && !unit) {
            m_requests.drop(store.kind, id);
            refuseAnswers(id, "Device id <" + id + "> not found.");
            continue;
        }
        std::string table;
        std::function<void()> write;
        switch (store.kind) {
        case TelvoRequests::Mail: {
            DeviceMailCfg record(unit->mail);
            record.id = id;
            table = "MAILCFG";
            write = [this, record] {
                const bool hadKey = PasswordCipher::keyExists();
                m_db.mailCfg.store(record);
                if (!hadKey && !record.password.empty() && m_db.passwordsLost())
                    m_logger->fatal("DeviceTelvo: A new password key file <"
                                    + PasswordCipher::keyFile()
                                    + "> was made: the mail passwords stored with the one that "
                                      "was lost cannot be read, and must be given again.");
            };
            break;
        }
        case TelvoRequests::EventApp:
            table = "EVENTAPP";
            write = storing(m_db.eventApp, unit->eventApp, id);
            break;
        case TelvoRequests::Dialer:
            table = "DIALCFG";
            write = storing(m_db.dialerCfg, unit->dialer, id);
            break;
        case TelvoRequests::ShutCfg:
            table = "SHUTCFG";
            write = storing(m_db.shutCfg, unit->shut, id);
            break;
        case TelvoRequests::Schedule:
            table = "SCHEDULE";
            write = storing(m_db.schedule, unit->schedule, id);
            break;
        case TelvoRequests::KesConfig:
            table = "KESCFG";
            write = storing(m_db.kesCfg, m_kesConfig, 1);
            break;
        case TelvoRequests::NotifyConfig:
            table = "NOTIFYCFG";
            write = storing(m_db.notifyCfg, m_notifyConfig, 1);
            break;
        case TelvoRequests::User: {
            Device device(unit->data.actualState);
            device.id = id;
            device.userName = unit->userName;
            device.userProd = unit->userProd;
            table = "DEVICELIST";
            write = [this, device] {
                m_db.writeDevice(device);
            };
            break;
        }
        default:
            continue;
        }
        const WriteQueue::Answers answers = takeAnswers(store.kind, id);
        m_db.writes().attach(answers);
        m_db.writes().add(item(WriteQueue::Store, table, table + "/" + id, std::move(write),
                               [this, store] { m_requests.stored(store); }));
        m_db.writes().attach({});
        served(answers);
    }
}

void DeviceTelvo::queueCountdownWrites()
{
    m_countdowns.sync(m_units);
    for (const CountdownStore::Write &write : m_countdownRows.takeWrites()) {
        WriteQueue::Item item;
        item.table = "COUNTDOWN";
        item.key = "COUNTDOWN/" + write.row.id + "/" + std::to_string(write.row.cause);
        const CountdownDAO::Row row = write.row;
        if (write.remove)
            item.write = [this, row] {
                m_db.countdown.remove(row.id, row.cause);
            };
        else
            item.write = [this, row] {
                m_db.countdown.store(row);
            };
        m_db.writes().add(std::move(item));
    }
    // Before the switch-off goes out: a unit handed it switches off whatever becomes of the
    // table's rows, and no restart may take its zero back or send it again.
    const std::string kept = m_countdownRows.switchOffText();
    if (kept == m_switchOffText)
        return;
    // Too many for the room: the first ones are kept all the same.
    const bool whole = kept.size() <= static_cast<std::size_t>(m_switchOffNote.room());
    const bool written = m_switchOffNote.leave(kept);
    if (written)
        m_switchOffText = kept;
    if (written && whole)
        succeeded("switchoff");
    else
        failed("switchoff",
               "DeviceTelvo: Error writing <" + m_switchOffNote.path()
                   + ">: a switch-off handed to a unit may be sent again after a restart.");
}

void DeviceTelvo::queueRestore()
{
    m_requests.add(TelvoRequests::KesConfig);
    m_requests.add(TelvoRequests::NotifyConfig);
    for (const auto &entry : m_units) {
        for (TelvoRequests::Kind kind :
             { TelvoRequests::Mail, TelvoRequests::EventApp, TelvoRequests::Dialer,
               TelvoRequests::ShutCfg, TelvoRequests::Schedule, TelvoRequests::User })
            m_requests.add(kind, entry.first);
    }
    m_countdownRows.rewrite();
    // The rows not yet committed wait in the queue, which writes them into the new file.
}

} // namespace kestravon
