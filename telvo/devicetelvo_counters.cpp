// Shutdown countdowns and schedules: started and cancelled from each device's state, acted on
// at zero, and the stored schedule carried out.

#include "devicetelvo.h"
#include "schedulecalendar.h"

#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/system.h"

#include <algorithm>
#include <limits>

namespace kestravon {

namespace {

// A countdown at zero stays visible at least this long, so that the shutdown service, which
// polls every few seconds, sees it whatever the unit does next.
const std::uint32_t ZeroHoldMs = 30000;

bool rises(bool before, bool now)
{
    return !before && now;
}

bool falls(bool before, bool now)
{
    return before && !now;
}

long long lengthMs(std::uint32_t amount, long long unitMs)
{
    return static_cast<long long>(amount) * unitMs;
}

bool anyFailure(const DeviceFailFlags &f)
{
    // The fan neither starts nor holds the failure countdown.
    return f.overtemp || f.internal || f.endBattery || f.overload || f.shortcircuit
        || f.abnormalVOutput || f.abnormalVBattery || f.inverter || f.loVInput || f.hiPOutput
        || f.tiristor;
}

bool failureRises(const DeviceFailFlags &o, const DeviceFailFlags &n)
{
    return rises(o.overtemp, n.overtemp) || rises(o.internal, n.internal)
        || rises(o.endBattery, n.endBattery) || rises(o.overload, n.overload)
        || rises(o.shortcircuit, n.shortcircuit) || rises(o.abnormalVOutput, n.abnormalVOutput)
        || rises(o.abnormalVBattery, n.abnormalVBattery) || rises(o.inverter, n.inverter)
        || rises(o.loVInput, n.loVInput) || rises(o.hiPOutput, n.hiPOutput)
        || rises(o.tiristor, n.tiristor);
}

int zeroEvent(int cause)
{
    switch (cause) {
    case Manual:
        return 37;
    case EndAutonomy:
        return 36;
    case LoBattery:
        return 38;
    case Failure:
        return 39;
    case Scheduled:
        return 40;
    default:
        return 42;
    }
}

// The low-battery cause: the unit says so, or its charge is at the level while it runs on
// battery (on mains a low charge is only a battery being charged).
bool lowBattery(const Device &device, float level)
{
    // An unknown charge (NaN) is at no level.
    return device.flags.loBattery || (device.flags.opBattery && device.vars.cBattery <= level);
}

bool hasBit(std::uint32_t mask, int bit)
{
    return bit >= 0 && bit < 32 && ((mask >> bit) & 1u);
}

} // namespace

void DeviceTelvo::tickCounters()
{
    for (auto &entry : m_devices) {
        if (m_shutConfigs[entry.first].enabled)
            entry.second.regressiveCounter.updateAll();
    }
}

void DeviceTelvo::updateCounters(const std::string &id, const Device &oldState,
                                 const Device &newState)
{
    TelvoData &data = m_devices.at(id);
    RegressiveCounter &counters = data.regressiveCounter;
    const DeviceShutCfg &shut = m_shutConfigs[id];
    Watch &watch = m_watches[id];
    const DeviceFlags &o = oldState.flags;
    const DeviceFlags &n = newState.flags;
    // A countdown at zero has been acted on: only a reset ends it.
    auto cancel = [&](int cause) {
        if (counters.isActive(cause) && !counters.isExpired(cause))
            counters.reset(cause);
    };
    const bool steady = n.connected && !n.opStartup && !n.opStandBy && !n.opCheckup;
    std::int64_t &stamp = data.remoteCtrlTimer;
    const std::uint32_t tick = qel::System::tickCount();

    // Gone, nothing is known of the unit's state: nothing starts or ends. Its countdowns go on
    // for a while, in case it is back soon.
    if (!n.connected) {
        stamp = -1;
        if (o.connected) {
            watch.lost = true;
            watch.lostSince = tick;
        } else if (watch.lost && tick - watch.lostSince >= m_lossBoundMs) {
            watch.lost = false;
            resetCounters(id, false);
        }
        return;
    }

    // Seen again after a start or a short loss: the countdowns go on where their cause holds.
    resumeCountdowns(id, newState);
    if (rises(o.connected, n.connected) && watch.lost) {
        watch.lost = false;
        for (int cause = Manual; cause <= PowerLook; ++cause) {
            if (!causeHolds(id, cause, newState))
                cancel(cause);
        }
    }

    if (failureRises(oldState.fail, newState.fail) && !n.opStandBy)
        counters.start(Failure, lengthMs(shut.counterFailure, 1000));
    if (!anyFailure(newState.fail))
        cancel(Failure);

    if (steady && rises(o.opBattery, n.opBattery))
        counters.start(EndAutonomy, lengthMs(shut.counterOpBattery, 60000));
    if (falls(o.opBattery, n.opBattery))
        cancel(EndAutonomy);

    const float level = static_cast<float>(shut.counterBatLevel);
    if (steady && rises(lowBattery(oldState, level), lowBattery(newState, level)))
        counters.start(LoBattery, lengthMs(shut.counterLoBattery, 1000));
    if (falls(lowBattery(oldState, level), lowBattery(newState, level)))
        cancel(LoBattery);

    if (data.config.caps.hasNightOff) {
        const bool programmed
            = oldState.vars.nightoffTimer == -1 && newState.vars.nightoffTimer != -1;
        // The night-off this engine programmed at a scheduled stop is no new stop.
        if (programmed && steady && !watch.ownNightOff)
            counters.start(Scheduled, lengthMs(shut.counterTimer, 1000));
        if (oldState.vars.nightoffTimer != -1 && newState.vars.nightoffTimer == -1) {
            cancel(Scheduled);
            watch.ownNightOff = false;
        }
    }

    // A remote-control press must be held for remCtrlDelay; tick differences are unsigned, so
    // they hold across the wrap of the 32-bit tick count.
    if (stamp == -1) {
        if (n.connected && n.remoteControlActive && !n.opStartup && !n.opStandBy
            && !o.remoteControlActive)
            stamp = tick;
    } else {
        const std::uint32_t held = tick - static_cast<std::uint32_t>(stamp);
        if (n.remoteControlActive && !n.opStartup && !n.opStandBy) {
            if (held >= shut.remCtrlDelay) {
                stamp = -1;
                writeDeviceEvent(id, newState, 33);
                counters.start(Manual, lengthMs(shut.counterManual, 1000));
            }
        } else if (held < shut.remCtrlDelay) {
            stamp = -1;
        }
    }

    if (rises(o.opStartup, n.opStartup) || rises(o.opStandBy, n.opStandBy)) {
        stamp = -1;
        resetCounters(id, false);
    }
}

bool DeviceTelvo::causeHolds(const std::string &id, int cause, const Device &state)
{
    switch (cause) {
    case EndAutonomy:
        return state.flags.opBattery;
    case LoBattery:
        return lowBattery(state, static_cast<float>(m_shutConfigs[id].counterBatLevel));
    case Failure:
        return anyFailure(state.fail);
    default:
        // Asked for, or the schedule's: nothing of the unit's state ends them.
        return true;
    }
}

void DeviceTelvo::resumeCountdowns(const std::string &id, const Device &newState)
{
    if (!newState.flags.connected || !m_countdowns.isWaiting(id))
        return;
    TelvoData &data = m_devices.at(id);
    Watch &watch = m_watches[id];
    const long long now = qel::DateTime::now();
    const std::uint32_t tick = qel::System::tickCount();
    for (const CountdownDAO::Row &row : m_countdowns.take(id)) {
        if (!causeHolds(id, row.cause, newState) || row.duration <= 0) {
            m_countdowns.remove(row);
            continue;
        }
        // Never more time than was left: the time away counts as elapsed.
        const long long started = row.deadline - row.duration;
        const long long elapsed = std::clamp(now - started, 0LL, row.duration);
        data.regressiveCounter.start(row.cause, row.duration);
        Regressive &counter = data.regressiveCounter.counters.at(row.cause);
        counter.initial = tick - static_cast<std::uint32_t>(elapsed);
        counter.started = started;
        counter.update();
        m_logger->trace(prefix(id) + "Countdown " + counter.causeName() + " resumed with "
                        + std::to_string(counter.value) + " ms left.");
        if (row.zero == 0)
            continue;
        // Acted on before the restart: shown at zero, not acted on again.
        counter.value = 0;
        counter.inShutdown = true;
        data.actualState.flags.inShutdown = true;
        watch.zeroHeld = true;
        watch.zeroAt = row.zero;
        watch.zeroCause = row.cause;
        const long long since = std::clamp(now - row.zero, 0LL, 0x7fffffffLL);
        watch.zeroSince = tick - static_cast<std::uint32_t>(since);
    }
}

void DeviceTelvo::queueCountdownWrites()
{
    const std::uint32_t tick = qel::System::tickCount();
    const long long now = qel::DateTime::now();
    m_countdowns.expire(tick, m_lossBoundMs);
    for (auto &entry : m_devices) {
        const Watch &watch = m_watches[entry.first];
        m_countdowns.sync(entry.first, entry.second.regressiveCounter,
                          watch.zeroHeld ? watch.zeroAt : 0, now, tick);
    }
    for (const CountdownStore::Write &write : m_countdowns.takeWrites()) {
        WriteQueue::Item item;
        item.table = "COUNTDOWN";
        item.key = "COUNTDOWN/" + write.row.id + "/" + std::to_string(write.row.cause);
        const CountdownDAO::Row row = write.row;
        if (write.remove)
            item.write = [this, row] {
                m_countdownTable.remove(row.id, row.cause);
            };
        else
            item.write = [this, row] {
                m_countdownTable.store(row);
            };
        m_writes.add(std::move(item));
    }
}

void DeviceTelvo::resetCounters(const std::string &id, bool cancelled)
{
    Watch &watch = m_watches[id];
    // A zero that was acted on ends by a cancel, or in onCounterZero once it has been seen.
    if (watch.zeroHeld && !cancelled)
        return;
    m_devices.at(id).regressiveCounter.resetAll();
    watch.zeroHeld = false;
}

void DeviceTelvo::onCounterZero(const std::string &id, const Device &newState)
{
    TelvoData &data = m_devices.at(id);
    Watch &watch = m_watches[id];
    const DeviceFlags &n = newState.flags;
    const bool commandable = n.connected && !n.opStandBy && !n.opStartup;
    if (watch.zeroHeld) {
        bool all = false;
        if (zeroEnds(id, newState, watch, &all)) {
            // A cause that ended takes only its own countdown: another one may still be due.
            if (all)
                data.regressiveCounter.resetAll();
            else
                data.regressiveCounter.reset(watch.zeroCause);
            watch.zeroHeld = false;
            watch.shutdownSent = false;
        } else if (watch.shutdownSent && commandable) {
            checkShutdown(id, newState);
        }
        return;
    }
    if (!commandable)
        return;
    const Regressive winner = data.regressiveCounter.current();
    if (!winner.active || winner.value != 0)
        return;

    m_logger->trace(prefix(id) + "RegressiveCounter is zero.");
    watch.zeroHeld = true;
    watch.zeroSince = qel::System::tickCount();
    watch.zeroAt = qel::DateTime::now();
    watch.zeroCause = winner.cause();
    if (!data.config.caps.hasManualShutdown) {
        shownInShutdown(id);
        return;
    }
    if (!sendsShutdown(id, winner.cause())) {
        shownInShutdown(id);
        writeDeviceEvent(id, newState, zeroEvent(winner.cause()));
        return;
    }
    watch.shutdownSent = true;
    if (sendShutdown(id, newState))
        checkShutdown(id, newState);
}

void DeviceTelvo::shownInShutdown(const std::string &id)
{
    m_devices.at(id).regressiveCounter.setInShutdown(true);
    m_devices.at(id).actualState.flags.inShutdown = true;
}

bool DeviceTelvo::sendsShutdown(const std::string &id, int cause)
{
    return m_shutConfigs[id].devShutEnabled && cause != PowerLook;
}

bool DeviceTelvo::sendShutdown(const std::string &id, const Device &newState)
{
    try {
        shutDownDevice(id, newState, m_watches[id].zeroCause);
        return true;
    } catch (const qel::Exception &e) {
        // Sent again at the next tick while the zero holds: said once.
        failed("shutdown/" + id, prefix(id) + "Error shutting down device: " + e.getMessage());
        return false;
    }
}

void DeviceTelvo::checkShutdown(const std::string &id, const Device &newState)
{
    Watch &watch = m_watches[id];
    CommandState state = CommandState::Failed;
    try {
        state = m_libDevice.shutdownState(id.c_str());
    } catch (const qel::Exception &) { }
    switch (state) {
    case CommandState::Waiting:
        return;
    case CommandState::Done:
        // Shown and recorded only once the unit has taken the whole command.
        watch.shutdownSent = false;
        succeeded("shutdown/" + id);
        shownInShutdown(id);
        // The row tells when the countdown reached zero, not when the unit's answer came.
        writeDeviceEvent(id, newState, zeroEvent(watch.zeroCause), watch.zeroAt);
        return;
    default:
        // The device library has said why; the zero still holds, so the unit is asked again.
        sendShutdown(id, newState);
        return;
    }
}

bool DeviceTelvo::zeroEnds(const std::string &id, const Device &newState, const Watch &watch,
                           bool *all)
{
    const DeviceFlags &n = newState.flags;
    const DeviceShutCfg &shut = m_shutConfigs[id];
    const std::uint32_t held = qel::System::tickCount() - watch.zeroSince;
    *all = !n.connected || n.opStandBy || n.opStartup || !shut.enabled;
    if (*all)
        return held >= ZeroHoldMs;
    bool over = true;
    switch (watch.zeroCause) {
    case EndAutonomy:
        over = !n.opBattery;
        break;
    case LoBattery:
        // An unknown charge holds no zero of its own.
        over
            = !(newState.vars.cBattery <= static_cast<float>(shut.counterBatLevel)) && !n.loBattery;
        break;
    case Failure:
        over = !anyFailure(newState.fail);
        break;
    case Scheduled: {
        const DeviceSchedule &schedule = m_schedules[id];
        const std::string now = qel::DateTime::toString(qel::DateTime::now(), "HH:mm");
        over = std::stoul(now.substr(0, 2)) != schedule.hourOff
            || std::stoul(now.substr(3, 2)) != schedule.minOff;
        break;
    }
    default:
        // Asked for: it ends once the unit has had its delay to switch off, and the hold after.
        return held >= static_cast<std::uint64_t>(shut.devShutTimer) * 1000 + ZeroHoldMs;
    }
    return over && held >= ZeroHoldMs;
}

void DeviceTelvo::shutDownDevice(const std::string &id, const Device &newState, int cause)
{
    const DeviceShutCfg &shut = m_shutConfigs[id];
    if (!shut.devShutEnabled || cause == PowerLook)
        return;
    const TelvoData &data = m_devices.at(id);
    const int standby = data.config.caps.hasStandBy ? shut.devStandByKeep : 0;
    const int counter = static_cast<int>(
        std::min<std::uint32_t>(shut.devShutTimer, std::numeric_limits<int>::max()));
    if (cause == Scheduled) {
        const DeviceSchedule &schedule = m_schedules[id];
        if (schedule.utcOn != 0) {
            const long long delay
                = ScheduleCalendar::wakeUpDelay(schedule, qel::DateTime::now() / 1000);
            m_watches[id].ownNightOff = true;
            m_libDevice.progNightOff(id, 5);
            m_libDevice.progWakeUp(id, static_cast<long>(delay), newState.flags.noVInput);
        }
    }
    const bool manual = cause == Manual || cause == Scheduled;
    m_libDevice.shutdown(id, counter, manual, standby);
}

void DeviceTelvo::checkSchedule(const std::string &id, const Device &newState)
{
    DeviceSchedule &schedule = m_schedules[id];
    if (schedule.id != id || schedule.status != 1)
        return;
    const std::string now = qel::DateTime::toString(qel::DateTime::now(), "yyyy/MM/dd HH:mm");
    const unsigned int year = std::stoul(now.substr(0, 4));
    const unsigned int month = std::stoul(now.substr(5, 2));
    const unsigned int day = std::stoul(now.substr(8, 2));
    const unsigned int hour = std::stoul(now.substr(11, 2));
    const unsigned int minute = std::stoul(now.substr(14, 2));
    const bool switchOff = hour == schedule.hourOff && minute == schedule.minOff;
    const bool switchOn = hour == schedule.hourOn && minute == schedule.minOn;
    const DeviceFlags &n = newState.flags;
    const bool wakeable = n.connected && n.opStandBy && !n.opStartup;

    if (schedule.specific) {
        if (year != schedule.year || month != schedule.month || day != schedule.day)
            return;
    } else {
        const int weekday = ScheduleCalendar::weekDayOf(
            static_cast<int>(day), static_cast<int>(month), static_cast<int>(year));
        if (day == schedule.activeDay || !hasBit(schedule.allWeekDay, weekday)
            || !hasBit(schedule.allMonth, static_cast<int>(month) - 1))
            return;
    }
    if (switchOff) {
        m_watches[id].ownNightOff = false;
        m_devices.at(id).regressiveCounter.start(Scheduled,
                                                 lengthMs(m_shutConfigs[id].counterTimer, 1000));
    } else if (switchOn && wakeable) {
        m_libDevice.progWakeUp(id, 5, n.noVInput);
    } else {
        return;
    }
    // Done for this date (or this day): kept in the table too, so that a restart within the
    // same minute does not act again.
    if (schedule.specific)
        schedule.status = 2;
    else
        schedule.activeDay = day;
    m_requests.add(TelvoRequests::Schedule, id);
}

} // namespace kestravon
