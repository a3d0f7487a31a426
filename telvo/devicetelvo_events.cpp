// The rows of the event and history tables: each unit's events of this tick, and what its
// countdowns do outside its record.

#include "devicetelvo.h"
#include "eventdetector.h"

#include "qel/datetime.h"
#include "qel/exception.h"

namespace kestravon {

namespace {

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
    for (auto &entry : m_units) {
        Unit &unit = entry.second;
        TelvoData &data = unit.data;
        const Device oldState(data.oldState);
        const Device newState(data.actualState);
        try {
            for (int event :
                 EventDetector::detect(oldState, newState, data.actualState.connOkCount))
                writeDeviceEvent(unit.id, newState, event);
            m_countdowns.update(unit, oldState, newState);
        } catch (...) {
            // Only this device's pass ends; its state still advances, or the same edges would
            // be written again on every tick.
        }
        data.actualState.flags.inShutdown = data.regressiveCounter.isInShutdown();
        data.oldState.copy(data.actualState);
    }
}

void DeviceTelvo::event(const Unit &unit, const Device &state, int event, long long at)
{
    writeDeviceEvent(unit.id, state, event, at);
}

void DeviceTelvo::shutdown(const Unit &unit, int counter, bool manual, int standby)
{
    m_libDevice.shutdown(unit.id, counter, manual, standby);
}

void DeviceTelvo::progNightOff(const Unit &unit, int minutes)
{
    m_libDevice.progNightOff(unit.id, minutes);
}

void DeviceTelvo::progWakeUp(const Unit &unit, long delay, bool noVInput)
{
    m_libDevice.progWakeUp(unit.id, delay, noVInput);
}

CommandState DeviceTelvo::shutdownState(const Unit &unit)
{
    return m_libDevice.shutdownState(unit.id.c_str());
}

void DeviceTelvo::scheduleChanged(const Unit &unit)
{
    m_requests.add(TelvoRequests::Schedule, unit.id);
}

void DeviceTelvo::writeLogRows(LogTable &table, int event, bool connectedOnly)
{
    const long long now = qel::DateTime::now();
    const WriteQueue::Kind kind = event == -1 ? WriteQueue::History : WriteQueue::Row;
    for (const auto &entry : m_units) {
        const Device &state = entry.second.data.actualState;
        if (!connectedOnly || state.flags.connected)
            queueRow(table, rowOf(entry.first, state, event, now), kind);
    }
}

void DeviceTelvo::writeDeviceEvent(const std::string &id, const Device &device, int event,
                                   long long at)
{
    queueRow(m_db.eventLog, rowOf(id, device, event, at != 0 ? at : qel::DateTime::now()),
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
    m_db.writes().add(std::move(item));
}

} // namespace kestravon
