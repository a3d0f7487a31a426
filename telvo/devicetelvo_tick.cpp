// The engine's tick: the database cadence, the device poll, the history samples, the battery
// tests and the requests the operations left for it.

#include "devicetelvo.h"

#include "qel/application.h"
#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/logger.h"

namespace kestravon {

namespace {

const std::uint32_t CommitTicks = 8; // 24 s: commit, daily sample, settings re-read
const std::uint32_t MonthTicks = 240; // 12 min: monthly sample
const std::uint32_t TickWrap = 720000; // 25 days, a multiple of both

// A step that fails must not keep the tick from its other steps and its bookkeeping.
template<typename Step> void runStep(Step step)
{
    try {
        step();
    } catch (...) { }
}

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

} // namespace

void DeviceTelvo::tick()
{
    const std::uint32_t count = m_timer.tickCount;
    const bool commitTick = count % CommitTicks == 0;
    const bool monthTick = count % MonthTicks == 0;
    if (commitTick) {
        commitTransaction();
        beginTransaction();
    }
    // First, so that a cancel answered before this tick stops a countdown it would find at zero.
    runStep([this] { serveCommands(); });
    if (!monthTick)
        runStep([this] { purgeLogs(); });
    runStep([this] { tickCounters(); });
    runStep([this] { pollDevices(); });
    runStep([this] { processDevices(); });
    runStep([this] { writeHistory(m_hourLog); });
    if (commitTick) {
        runStep([this] { writeHistory(m_dayLog); });
        runStep([this] { loadTelvoConfig(); });
    }
    if (monthTick)
        runStep([this] { writeHistory(m_monthLog); });
    runStep([this] { batteryTests(); });
    runStep([this] { serveRequest(); });
    runStep([this] { storeCountdowns(); });
    // Events are durable within their tick, as clients see them: the history samples of the
    // ticks between two commits may go with a killed process, an event must not.
    if (m_eventUncommitted) {
        commitTransaction();
        beginTransaction();
    }
    m_timer.tickCount = count + 1 >= TickWrap ? 0 : count + 1;
}

std::array<std::pair<DeviceTelvo::LogTable *, long long>, 4> DeviceTelvo::cutoffs(long long now)
{
    const TelvoLogConfig &keep = m_telvoConfig.log;
    return { {
        { &m_hourLog, qel::DateTime::addHours(now, -static_cast<long long>(keep.histHours)) },
        { &m_dayLog, qel::DateTime::addDays(now, -static_cast<long long>(keep.histDays)) },
        { &m_monthLog, qel::DateTime::addMonths(now, -static_cast<int>(keep.histMonths)) },
        { &m_eventLog, qel::DateTime::addMonths(now, -static_cast<int>(keep.eventMonths)) },
    } };
}

void DeviceTelvo::purgeLogs()
{
    const long long now = qel::DateTime::now();
    const auto tables = cutoffs(now);
    for (const auto &entry : m_devices) {
        for (const auto &table : tables) {
            try {
                table.first->dao.removeRange(entry.first, 0, table.second);
            } catch (...) { }
            table.first->copies[entry.first].dropUpTo(table.second);
        }
    }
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
    try {
        m_deviceListTable.store(device);
        succeeded("DEVICELIST");
    } catch (const qel::Exception &e) {
        failed("DEVICELIST", "DeviceTelvo: Error updating database: " + e.getMessage());
    }
}

void DeviceTelvo::pollDevices()
{
    const DeviceMap listed = m_libDevice.getDeviceList();
    const long long now = qel::DateTime::now();
    m_edges.beginPoll();
    for (const auto &entry : listed) {
        const std::string &id = entry.first;
        if (id.empty())
            continue;
        Device device(entry.second);
        if (device.id.empty())
            device.id = id;
        // Events, countdowns and commands see only what two readings agree on.
        static const Device unseen;
        const auto known = m_devices.find(id);
        const auto shut = m_shutConfigs.find(id);
        const std::uint32_t level = shut != m_shutConfigs.end() ? shut->second.counterBatLevel
                                                                : DeviceShutCfg().counterBatLevel;
        m_edges.confirm(id, known != m_devices.end() ? known->second.actualState : unseen, device,
                        static_cast<float>(level));
        device.last = now;
        if (!findDevice(id, nullptr)) {
            storeDevice(device);
            try {
                if (device.idPc.empty())
                    device.idPc = m_deviceListTable.select(id).idPc;
            } catch (...) { }
            // A unit seen again after its device-list row was deleted keeps its settings and
            // its history (which stays in its tables).
            loadDeviceSettings(id);
        } else if (device.idPc.empty()) {
            device.idPc = m_devices[id].actualState.idPc;
        }
        try {
            TelvoData &data = m_devices[id];
            data.actualState.copy(device); // the connection watch stays
            data.actualState.flags.connected = true;
            data.actualState.flags.inShutdown = data.regressiveCounter.isInShutdown();
            data.actualState.userName = m_userNames[id];
            data.actualState.userProd = m_userProds[id];
        } catch (...) { }
    }
    for (auto &entry : m_devices) {
        Device &state = entry.second.actualState;
        if (entry.first.empty() || listed.count(entry.first) || !state.flags.connected)
            continue;
        // Gone: its row keeps the time it was last seen.
        state.last = now;
        storeDevice(state);
        state.flags.clear();
        state.fail.clear();
        state.vars.clear();
        state.port.clear();
        state.protocol = DeviceProtocol::Unknown;
        state.flags.inShutdown = entry.second.regressiveCounter.isInShutdown();
    }
    runStep([this] { loadDeviceConfigs(false); });
}

void DeviceTelvo::writeHistory(LogTable &table)
{
    writeLogRows(table, -1);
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
    bool served = false;
    while (m_requests.takeCommand(&kind, &id))
        served = serveOne(kind, id) || served;
    // Countdowns asked for are durable at once.
    if (served) {
        commitTransaction();
        beginTransaction();
    }
}

void DeviceTelvo::serveRequest()
{
    TelvoRequests::Kind kind;
    std::string id;
    // Settings asked for are durable at once.
    if (m_requests.take(&kind, &id) && serveOne(kind, id)) {
        commitTransaction();
        beginTransaction();
    }
}

bool DeviceTelvo::serveOne(TelvoRequests::Kind kind, const std::string &id)
{
    // A request that fails is dropped: it must not block the ones behind it.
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
    switch (kind) {
    case TelvoRequests::Mail:
        m_mailCfgTable.store(m_mailConfigs[id]);
        return;
    case TelvoRequests::EventApp:
        m_eventAppTable.store(m_eventApps[id]);
        return;
    case TelvoRequests::Dialer:
        m_dialerCfgTable.store(m_dialerConfigs[id]);
        return;
    case TelvoRequests::ShutCfg:
        m_shutCfgTable.store(m_shutConfigs[id]);
        return;
    case TelvoRequests::Schedule:
        m_scheduleTable.store(m_schedules[id]);
        return;
    case TelvoRequests::KesConfig:
        m_kesCfgTable.store(m_kesConfig);
        m_kesConfig.copy(m_kesCfgTable.select("1"));
        return;
    case TelvoRequests::NotifyConfig:
        m_notifyCfgTable.store(m_notifyConfig);
        m_notifyConfig.copy(m_notifyCfgTable.select("1"));
        return;
    case TelvoRequests::KindCount:
        return;
    default:
        break;
    }
    // The others act on the device itself.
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
    case TelvoRequests::User:
        data.actualState.userName = m_userNames[id];
        data.actualState.userProd = m_userProds[id];
        m_deviceListTable.store(data.actualState);
        break;
    case TelvoRequests::Color:
        writeDeviceEvent(id, data.actualState, 41);
        break;
    case TelvoRequests::ClearEvents:
        m_eventAppTable.remove(id);
        m_eventApps[id].clear();
        break;
    case TelvoRequests::Delete:
        m_deviceListTable.remove(id);
        break;
    default:
        break;
    }
}

} // namespace kestravon
