// Event detection: each device's state of this tick against that of the previous one, and the
// rows of the event and history tables.

#include "devicetelvo.h"

#include "model/telvoflagscomparator.h"

#include "qel/application.h"
#include "qel/datetime.h"
#include "qel/exception.h"

namespace kestravon {

namespace {

bool rises(bool before, bool now)
{
    return !before && now;
}

bool falls(bool before, bool now)
{
    return before && !now;
}

#define KES_FAIL(bit, code)                                                                        \
    {                                                                                              \
        [](const DeviceFailFlags &f) -> bool { return f.bit; }, code                               \
    }
#define KES_FLAG(bit, code)                                                                        \
    {                                                                                              \
        [](const DeviceFlags &f) -> bool { return f.bit; }, code                                   \
    }

// The failures that write an event when they appear, in the order their rows are written.
const struct
{
    bool (*set)(const DeviceFailFlags &);
    int event;
} FailureEvents[] = {
    KES_FAIL(overtemp, 2),         KES_FAIL(internal, 3),     KES_FAIL(endBattery, 4),
    KES_FAIL(overload, 5),         KES_FAIL(shortcircuit, 6), KES_FAIL(abnormalVOutput, 7),
    KES_FAIL(abnormalVBattery, 8), KES_FAIL(inverter, 9),     KES_FAIL(loVInput, 51),
    KES_FAIL(hiPOutput, 52),       KES_FAIL(tiristor, 53),
};

// The status bits that write an event when they rise.
const struct
{
    bool (*set)(const DeviceFlags &);
    int event;
} RisingEvents[] = {
    KES_FLAG(opStartup, 15),  KES_FLAG(loFInput, 16),
    KES_FLAG(hiFInput, 17),   KES_FLAG(noSyncInput, 19),
    KES_FLAG(loVInput, 21),   KES_FLAG(hiVInput, 22),
    KES_FLAG(noVInput, 24),   KES_FLAG(loBattery, 26),
    KES_FLAG(noiseInput, 28), KES_FLAG(shutdownTimerActive, 30),
    KES_FLAG(opCheckup, 48),
};

// The input faults whose end writes "input back to normal".
bool (*const InputFaults[])(const DeviceFlags &) = {
    [](const DeviceFlags &f) -> bool { return f.loFInput; },
    [](const DeviceFlags &f) -> bool { return f.hiFInput; },
    [](const DeviceFlags &f) -> bool { return f.noSyncInput; },
    [](const DeviceFlags &f) -> bool { return f.loVInput; },
    [](const DeviceFlags &f) -> bool { return f.hiVInput; },
    [](const DeviceFlags &f) -> bool { return f.noVInput; },
    [](const DeviceFlags &f) -> bool { return f.noiseInput; },
};

#undef KES_FAIL
#undef KES_FLAG

LogEntry rowOf(const std::string &id, const Device &device, int event, long long now)
{
    LogEntry row;
    row.id = id;
    row.event = event;
    row.dateTime = now;
    row.vars.copy(device.vars);
    row.flags.copy(device.flags);
    row.fail.copy(device.fail);
    return row;
}

} // namespace

void DeviceTelvo::processDevices()
{
    for (auto &entry : m_devices) {
        const std::string &id = entry.first;
        TelvoData &data = entry.second;
        const Device oldState(data.oldState);
        const Device newState(data.actualState);
        try {
            failureEvents(id, oldState, newState);
            statusEvents(id, oldState, newState);
            if (m_shutConfigs[id].enabled)
                updateCounters(id, oldState, newState);
            else
                resetCounters(id, false);
            onCounterZero(id, newState);
            checkSchedule(id, newState);
        } catch (...) {
            // Only this device's pass ends; its state still advances, or the same edges would
            // be written again on every tick.
        }
        data.actualState.flags.inShutdown = data.regressiveCounter.isInShutdown();
        data.oldState.copy(data.actualState);
    }
}

void DeviceTelvo::failureEvents(const std::string &id, const Device &oldState,
                                const Device &newState)
{
    if (!isLive(newState.flags))
        return;
    for (const auto &failure : FailureEvents) {
        if (rises(failure.set(oldState.fail), failure.set(newState.fail)))
            writeDeviceEvent(id, newState, failure.event);
    }
}

void DeviceTelvo::statusEvents(const std::string &id, const Device &oldState,
                               const Device &newState)
{
    const DeviceFlags &o = oldState.flags;
    const DeviceFlags &n = newState.flags;
    Device &stored = m_devices.at(id).actualState;

    if (rises(o.connected, n.connected))
        stored.connOkCount = 0;
    if (rises(o.opBattery, n.opBattery)) {
        if (!n.opStandBy)
            writeDeviceEvent(id, newState, 10);
        else if (!o.opStandBy)
            writeDeviceEvent(id, newState, 12);
    } else if (rises(o.opStandBy, n.opStandBy)) {
        writeDeviceEvent(id, newState, 12);
    }
    for (const auto &status : RisingEvents) {
        if (rises(status.set(o), status.set(n)))
            writeDeviceEvent(id, newState, status.event);
    }
    if (o.connected && n.connected && stored.connOkCount <= 2) {
        if (++stored.connOkCount == 3)
            writeDeviceEvent(id, newState, 31);
    }

    // Back on mains: one row however many of battery mode and stand-by end on this tick.
    const bool standByFalls = falls(o.opStandBy, n.opStandBy);
    bool backOnMains = false;
    if (falls(o.opBattery, n.opBattery)) {
        const bool settled = n.connected && !n.opStartup && !n.opCheckup && !n.opWarning;
        backOnMains = !n.opStandBy && (settled || standByFalls);
    } else {
        backOnMains = standByFalls;
    }
    if (backOnMains)
        writeDeviceEvent(id, newState, 11);

    bool faultEnded = false;
    bool faultLeft = false;
    for (const auto fault : InputFaults) {
        faultEnded = faultEnded || falls(fault(o), fault(n));
        faultLeft = faultLeft || fault(n);
    }
    if (faultEnded && !faultLeft && !n.opStandBy && n.connected)
        writeDeviceEvent(id, newState, 18);
}

void DeviceTelvo::writeLogRows(LogTable &table, int event, bool connectedOnly)
{
    const long long now = qel::DateTime::now();
    const WriteQueue::Kind kind = event == -1 ? WriteQueue::History : WriteQueue::Row;
    for (const auto &entry : m_devices) {
        if (!connectedOnly || entry.second.actualState.flags.connected)
            queueRow(table, rowOf(entry.first, entry.second.actualState, event, now), kind);
    }
}

void DeviceTelvo::writeDeviceEvent(const std::string &id, const Device &device, int event,
                                   long long at)
{
    queueRow(m_eventLog, rowOf(id, device, event, at != 0 ? at : qel::DateTime::now()),
             WriteQueue::Row);
}

void DeviceTelvo::queueRow(LogTable &table, const LogEntry &row, WriteQueue::Kind kind)
{
    WriteQueue::Item item;
    item.kind = kind;
    item.table = table.dao.tableName();
    LogDAO *dao = &table.dao;
    item.write = [dao, row] {
        dao->insert(row);
    };
    // Readers see the row in its copy until they can read it from the table; a unit dropped
    // meanwhile has no copy left.
    table.copies[row.id].add(row);
    item.done = [&table, row] {
        const auto copy = table.copies.find(row.id);
        if (copy != table.copies.end() && copy->second.remove(row) && copy->second.size() == 0)
            table.copies.erase(copy);
    };
    // A row given up is never written: it leaves its copy too.
    item.dropped = item.done;
    m_writes.add(std::move(item));
}

} // namespace kestravon
