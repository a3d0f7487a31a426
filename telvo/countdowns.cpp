// Shutdown countdowns and schedules: started and cancelled from each unit's state, acted on at
// zero, and the stored schedule carried out.

#include "countdowns.h"
#include "edges.h"
#include "schedulecalendar.h"

#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/logger.h"

#include <algorithm>
#include <limits>

namespace kestravon {

namespace {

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

// The causes the unit's own state starts and ends, whose cancel holds while the cause does.
constexpr int StateCauses[] = { EndAutonomy, LoBattery, Failure };

// How long ago something was on a clock that a step of the wall clock never moves: the boot's,
// when it was stored on this boot; across a reboot only the wall clock can say.
long long agoMs(const EngineClock &clock, const CountdownDAO::Row &row, long long wall,
                long long onBoot)
{
    if (!row.boot.empty() && row.boot == clock.bootId())
        return clock.sinceBoot() - onBoot;
    return clock.now() - wall;
}

} // namespace

Countdowns::Owner::~Owner() = default;

Countdowns::Countdowns(Owner &owner, const EngineClock &clock, CountdownStore &store,
                       std::uint32_t lossBoundMs, qel::Logger *logger)
    : m_owner(owner)
    , m_clock(clock)
    , m_store(store)
    , m_lossBoundMs(lossBoundMs)
    , m_logger(logger)
{ }

void Countdowns::count(std::map<std::string, Unit> &units)
{
    const std::uint32_t tick = m_clock.tick();
    for (auto &entry : units) {
        if (entry.second.shut.enabled)
            entry.second.data.regressiveCounter.updateAllAt(tick);
    }
}

void Countdowns::update(Unit &unit, const Device &oldState, const Device &newState)
{
    if (unit.shut.enabled)
        countdownsOf(unit, oldState, newState);
    else
        reset(unit, false);
    onZero(unit, newState);
    checkSchedule(unit, newState);
}

void Countdowns::start(Unit &unit, int cause, long long ms)
{
    unit.data.regressiveCounter.startAt(cause, ms, m_clock.tick());
}

void Countdowns::countdownsOf(Unit &unit, const Device &oldState, const Device &newState)
{
    TelvoData &data = unit.data;
    RegressiveCounter &counters = data.regressiveCounter;
    const DeviceShutCfg &shut = unit.shut;
    const DeviceFlags &o = oldState.flags;
    const DeviceFlags &n = newState.flags;
    const std::uint32_t tick = m_clock.tick();
    // A countdown at zero has been acted on: only a reset ends it.
    auto cancel = [&](int cause) {
        if (counters.isActive(cause) && !counters.isExpired(cause))
            counters.reset(cause);
    };
    auto begin = [&](int cause, long long ms) {
        // Cancelled while its cause holds: it starts again only once the cause has come back.
        if (!hasBit(unit.cancelled, cause))
            counters.startAt(cause, ms, tick);
    };
    const bool steady = n.connected && !n.opStartup && !n.opStandBy && !n.opCheckup;
    std::int64_t &stamp = data.remoteCtrlTimer;

    // Gone, nothing is known of the unit's state: nothing starts or ends. Its countdowns go on
    // for a while, in case it is back soon.
    if (!n.connected) {
        stamp = -1;
        // A unit handed its switch-off before a restart switches off, seen or not: its zero is
        // shown from the start, so that this computer's shutdown goes on, and its countdowns go
        // on as those of a unit lost for a moment.
        if (m_store.hasSwitchOff(unit.id)) {
            resume(unit, newState);
            unit.lost = true;
            unit.lostSince = tick;
            return;
        }
        if (o.connected) {
            unit.lost = true;
            unit.lostSince = tick;
        } else if (unit.lost && tick - unit.lostSince >= m_lossBoundMs) {
            unit.lost = false;
            reset(unit, false);
        }
        return;
    }

    // Seen again after a start or a short loss: the countdowns go on where their cause holds.
    resume(unit, newState);
    for (int cause : StateCauses) {
        if (!causeHolds(unit, cause, newState))
            unit.cancelled &= ~(1u << cause);
    }
    if (rises(o.connected, n.connected) && unit.lost) {
        unit.lost = false;
        for (int cause = Manual; cause <= PowerLook; ++cause) {
            if (!causeHolds(unit, cause, newState))
                cancel(cause);
        }
    }

    if (failureRises(oldState.fail, newState.fail) && !n.opStandBy)
        begin(Failure, lengthMs(shut.counterFailure, 1000));
    if (!anyFailure(newState.fail))
        cancel(Failure);

    if (steady && rises(o.opBattery, n.opBattery))
        begin(EndAutonomy, lengthMs(shut.counterOpBattery, 60000));
    if (falls(o.opBattery, n.opBattery))
        cancel(EndAutonomy);

    const float level = static_cast<float>(shut.counterBatLevel);
    if (steady && rises(lowBattery(oldState, level), lowBattery(newState, level)))
        begin(LoBattery, lengthMs(shut.counterLoBattery, 1000));
    if (falls(lowBattery(oldState, level), lowBattery(newState, level)))
        cancel(LoBattery);

    if (data.config.caps.hasNightOff) {
        const bool programmed
            = oldState.vars.nightoffTimer == -1 && newState.vars.nightoffTimer != -1;
        // The night-off this engine programmed at a scheduled stop is no new stop.
        if (programmed && steady && !unit.ownNightOff)
            begin(Scheduled, lengthMs(shut.counterTimer, 1000));
        if (oldState.vars.nightoffTimer != -1 && newState.vars.nightoffTimer == -1) {
            cancel(Scheduled);
            unit.ownNightOff = false;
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
                m_owner.event(unit, newState, 33);
                begin(Manual, lengthMs(shut.counterManual, 1000));
            }
        } else if (held < shut.remCtrlDelay) {
            stamp = -1;
        }
    }

    if (rises(o.opStartup, n.opStartup) || rises(o.opStandBy, n.opStandBy)) {
        stamp = -1;
        reset(unit, false);
    }
}

bool Countdowns::causeHolds(const Unit &unit, int cause, const Device &state) const
{
    switch (cause) {
    case EndAutonomy:
        return state.flags.opBattery;
    case LoBattery:
        return lowBattery(state, static_cast<float>(unit.shut.counterBatLevel));
    case Failure:
        return anyFailure(state.fail);
    default:
        // Asked for, or the schedule's: nothing of the unit's state ends them.
        return true;
    }
}

void Countdowns::resume(Unit &unit, const Device &newState)
{
    const bool seen = newState.flags.connected;
    if (!m_store.isWaiting(unit.id) || (!seen && !m_store.hasSwitchOff(unit.id)))
        return;
    TelvoData &data = unit.data;
    const std::uint32_t tick = m_clock.tick();
    for (const CountdownDAO::Row &row : m_store.take(unit.id)) {
        if (row.cause < Manual || row.cause > PowerLook) {
            m_store.remove(row);
            continue;
        }
        // A zero whose switch-off the unit was handed stays for its hold, whatever its cause
        // did meanwhile: the unit switches off all the same.
        if (seen && !causeHolds(unit, row.cause, newState) && row.switchOff == 0) {
            m_store.remove(row);
            continue;
        }
        if (row.cancelled) {
            unit.cancelled |= 1u << row.cause;
            continue;
        }
        // A countdown of no length counts nothing: only its zero goes on.
        if (row.duration < 0 || (row.duration == 0 && row.zero == 0)) {
            m_store.remove(row);
            continue;
        }
        // Never more time than was left: the time away counts as elapsed.
        const long long started = row.deadline - row.duration;
        const long long elapsed
            = std::clamp(agoMs(m_clock, row, started, row.bootStart), 0LL, row.duration);
        data.regressiveCounter.startAt(row.cause, row.duration, tick);
        Regressive &counter = data.regressiveCounter.counters.at(row.cause);
        counter.initial = tick - static_cast<std::uint32_t>(elapsed);
        counter.started = started;
        counter.updateAt(tick);
        if (m_logger)
            m_logger->trace(unit.prefix() + "Countdown " + counter.causeName() + " resumed with "
                            + std::to_string(counter.value) + " ms left.");
        if (row.zero == 0)
            continue;
        // Acted on before the restart: held at zero.
        counter.value = 0;
        unit.zeroHeld = true;
        unit.zeroCause = row.cause;
        const long long since
            = std::clamp(agoMs(m_clock, row, row.zero, row.bootZero), 0LL, 0x7fffffffLL);
        unit.zeroSince = tick - static_cast<std::uint32_t>(since);
        // Dated by this run's clock: the run that stored it may have had a stepped one.
        unit.zeroAt = m_clock.now() - since;
        unit.switchOffAt
            = row.switchOff == 0 ? 0 : unit.zeroAt + std::max(0LL, row.switchOff - row.zero);
        // Marked for the unit, its answer never recorded: the run may have ended before the
        // send or after it, so the unit is read back before it is sent anything (onZero).
        unit.switchOffUnknown = row.switchOff != 0 && !row.shown;
        if (!unit.switchOffUnknown)
            shownInShutdown(unit);
    }
}

void Countdowns::sync(std::map<std::string, Unit> &units)
{
    m_store.expire(m_clock.tick(), m_lossBoundMs);
    for (auto &entry : units) {
        Unit &unit = entry.second;
        CountdownStore::Marks marks;
        if (unit.zeroHeld) {
            marks.zeroCause = unit.zeroCause;
            marks.zero = unit.zeroAt;
            marks.zeroTick = unit.zeroSince;
            marks.switchOff = unit.switchOffAt;
        }
        marks.cancelled = unit.cancelled;
        m_store.sync(unit.id, unit.data.regressiveCounter, marks, m_clock);
    }
}

std::string Countdowns::cancelRefusal(const Unit &unit)
{
    // The unit's protocol has no command that takes a switch-off back.
    if (!unit.zeroHeld || unit.switchOffAt == 0)
        return std::string();
    return "the unit has been told to switch off at "
        + qel::DateTime::toString(unit.switchOffAt, "yyyy-MM-dd HH:mm:ss")
        + "; this computer's shutdown goes on";
}

bool Countdowns::cancel(Unit &unit)
{
    if (!cancelRefusal(unit).empty())
        return false;
    // A zero held after its cause ended cancels no cause: one that comes back counts again.
    for (int cause : StateCauses) {
        if (unit.data.regressiveCounter.isActive(cause)
            && causeHolds(unit, cause, unit.data.actualState))
            unit.cancelled |= 1u << cause;
    }
    reset(unit, true);
    return true;
}

void Countdowns::reset(Unit &unit, bool cancelled)
{
    // A zero that was acted on ends by a cancel, or in onZero once it has been seen.
    if (unit.zeroHeld && !cancelled)
        return;
    unit.data.regressiveCounter.resetAll();
    unit.zeroHeld = false;
    unit.shutdownSent = false;
    unit.switchOffDue = false;
    unit.switchOffUnknown = false;
    unit.switchOffAt = 0;
}

void Countdowns::onZero(Unit &unit, const Device &newState)
{
    TelvoData &data = unit.data;
    const DeviceFlags &n = newState.flags;
    const bool commandable = n.connected && !n.opStandBy && !n.opStartup;
    if (unit.zeroHeld) {
        // A unit lost right after it took the whole switch-off still has it: the device library
        // keeps that answer, so the zero is shown and recorded before the lost unit ends it.
        if (unit.shutdownSent && !commandable)
            checkShutdown(unit, newState, false);
        bool all = false;
        if (zeroEnds(unit, newState, &all)) {
            // Not read back since the restart: its zero came all the same.
            if (unit.switchOffUnknown)
                m_owner.event(unit, newState, zeroEvent(unit.zeroCause), unit.zeroAt);
            unit.switchOffUnknown = false;
            // A cause that ended takes only its own countdown: another one may still be due.
            if (all)
                data.regressiveCounter.resetAll();
            else
                data.regressiveCounter.reset(unit.zeroCause);
            unit.zeroHeld = false;
            unit.shutdownSent = false;
            unit.switchOffAt = 0;
        } else if (unit.switchOffUnknown && commandable) {
            readBack(unit, newState);
        } else if (unit.shutdownSent && commandable) {
            checkShutdown(unit, newState, true);
        }
        return;
    }
    if (!commandable)
        return;
    const Regressive winner = data.regressiveCounter.current();
    if (!winner.active || winner.value != 0)
        return;

    if (m_logger)
        m_logger->trace(unit.prefix() + "RegressiveCounter is zero.");
    unit.zeroHeld = true;
    unit.zeroSince = m_clock.tick();
    unit.zeroAt = m_clock.now();
    unit.zeroCause = winner.cause();
    if (!data.config.caps.hasManualShutdown) {
        shownInShutdown(unit);
        return;
    }
    if (!sendsShutdown(unit, winner.cause())) {
        shownInShutdown(unit);
        m_owner.event(unit, newState, zeroEvent(winner.cause()));
        return;
    }
    unit.switchOffAt = 0;
    markSwitchOff(unit);
}

void Countdowns::markSwitchOff(Unit &unit)
{
    unit.shutdownSent = true;
    unit.switchOffAhead = unit.switchOffAt == 0;
    if (unit.switchOffAhead)
        unit.switchOffAt = m_clock.now();
    unit.switchOffDue = true;
}

bool Countdowns::showsNoSwitchOff(const Unit &unit, const Device &state) const
{
    // A reading is up to a poll old, and the unit's timer counts whole seconds.
    constexpr std::uint32_t MarginMs = 5000;
    const std::uint64_t delayMs = static_cast<std::uint64_t>(unit.shut.devShutTimer) * 1000;
    const std::uint32_t held = m_clock.tick() - unit.zeroSince;
    return unit.data.config.caps.hasShutdownTimer && held + MarginMs < delayMs
        && !state.flags.shutdownTimerActive && state.vars.shutdownTimer < 0;
}

void Countdowns::readBack(Unit &unit, const Device &newState)
{
    unit.switchOffUnknown = false;
    if (!showsNoSwitchOff(unit, newState)) {
        // Taken, or nothing tells otherwise: a second send would put the switch-off off.
        taken(unit, newState);
        return;
    }
    if (m_logger)
        m_logger->warning(unit.prefix()
                          + "The switch-off marked before the restart never reached the unit, "
                            "which shows none under way: it is sent now.");
    unit.switchOffAt = 0;
    markSwitchOff(unit);
}

void Countdowns::taken(Unit &unit, const Device &newState)
{
    // Shown and recorded only once the unit has taken the whole command.
    unit.shutdownSent = false;
    m_owner.succeeded("shutdown/" + unit.id);
    shownInShutdown(unit);
    // The row tells when the countdown reached zero, not when the unit's answer came.
    m_owner.event(unit, newState, zeroEvent(unit.zeroCause), unit.zeroAt);
}

void Countdowns::sendDue(std::map<std::string, Unit> &units)
{
    for (auto &entry : units) {
        Unit &unit = entry.second;
        if (!unit.switchOffDue)
            continue;
        unit.switchOffDue = false;
        if (!unit.zeroHeld || !unit.shutdownSent)
            continue;
        if (sendShutdown(unit, unit.data.actualState)) {
            unit.switchOffAhead = false;
            checkShutdown(unit, unit.data.actualState, true);
        } else if (unit.switchOffAhead) {
            unit.switchOffAt = 0; // the library refused it: the unit has nothing, a cancel wins
        }
    }
}

void Countdowns::shownInShutdown(Unit &unit)
{
    RegressiveCounter &counters = unit.data.regressiveCounter;
    // The zero's own countdown, whose row tells a restart that the unit has it, and the one
    // shown, which may be another one at zero.
    const auto own = counters.counters.find(unit.zeroCause);
    if (own != counters.counters.end())
        own->second.inShutdown = true;
    counters.setInShutdown(true);
    unit.data.actualState.flags.inShutdown = true;
}

bool Countdowns::sendsShutdown(const Unit &unit, int cause) const
{
    return unit.shut.devShutEnabled && cause != PowerLook;
}

bool Countdowns::sendShutdown(Unit &unit, const Device &newState)
{
    try {
        shutDown(unit, newState, unit.zeroCause);
        return true;
    } catch (const qel::Exception &e) {
        // Sent again at the next tick while the zero holds: said once.
        m_owner.failed("shutdown/" + unit.id,
                       unit.prefix() + "Error shutting down device: " + e.getMessage());
        return false;
    }
}

void Countdowns::checkShutdown(Unit &unit, const Device &newState, bool resend)
{
    CommandState state = CommandState::Failed;
    try {
        state = m_owner.shutdownState(unit);
    } catch (const qel::Exception &) { }
    switch (state) {
    case CommandState::Waiting:
        return;
    case CommandState::Done:
        taken(unit, newState);
        return;
    case CommandState::None:
        // The command went with the lost unit's queue: nobody knows whether the unit took it.
        // Sent again if the unit comes back while the zero holds.
        if (!resend) {
            m_owner.failed("shutdown/" + unit.id,
                           unit.prefix() + "The unit was lost before it answered its shutdown: "
                                           "whether it will switch off is not known.");
            return;
        }
        [[fallthrough]];
    default:
        if (!resend)
            return;
        // The device library has said why; the zero still holds, so the unit is asked again, as
        // the first time once the tick's rows say so.
        markSwitchOff(unit);
        return;
    }
}

bool Countdowns::zeroEnds(const Unit &unit, const Device &newState, bool *all) const
{
    const DeviceFlags &n = newState.flags;
    const DeviceShutCfg &shut = unit.shut;
    const std::uint32_t held = m_clock.tick() - unit.zeroSince;
    *all = !n.connected || n.opStandBy || n.opStartup || !shut.enabled;
    if (*all)
        return held >= ZeroHoldMs;
    bool over = true;
    switch (unit.zeroCause) {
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
        const DeviceSchedule &schedule = unit.schedule;
        const std::string now = qel::DateTime::toString(m_clock.now(), "HH:mm");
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

void Countdowns::shutDown(Unit &unit, const Device &newState, int cause)
{
    const DeviceShutCfg &shut = unit.shut;
    if (!shut.devShutEnabled || cause == PowerLook)
        return;
    const int standby = unit.data.config.caps.hasStandBy ? shut.devStandByKeep : 0;
    const int counter = static_cast<int>(
        std::min<std::uint32_t>(shut.devShutTimer, std::numeric_limits<int>::max()));
    if (cause == Scheduled) {
        const DeviceSchedule &schedule = unit.schedule;
        if (schedule.utcOn != 0) {
            const long long delay = ScheduleCalendar::wakeUpDelay(schedule, m_clock.now() / 1000);
            unit.ownNightOff = true;
            m_owner.progNightOff(unit, 5);
            m_owner.progWakeUp(unit, static_cast<long>(delay), newState.flags.noVInput);
        }
    }
    const bool manual = cause == Manual || cause == Scheduled;
    m_owner.shutdown(unit, counter, manual, standby);
    // Handed to the device library: the unit may have it from now on, whatever comes back.
    if (unit.switchOffAt == 0)
        unit.switchOffAt = m_clock.now();
}

void Countdowns::checkSchedule(Unit &unit, const Device &newState)
{
    DeviceSchedule &schedule = unit.schedule;
    if (schedule.id != unit.id || schedule.status != 1)
        return;
    const std::string now = qel::DateTime::toString(m_clock.now(), "yyyy/MM/dd HH:mm");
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
        unit.ownNightOff = false;
        start(unit, Scheduled, lengthMs(unit.shut.counterTimer, 1000));
    } else if (switchOn && wakeable) {
        m_owner.progWakeUp(unit, 5, n.noVInput);
    } else {
        return;
    }
    // Done for this date (or this day): kept in the table too, so that a restart within the
    // same minute does not act again.
    if (schedule.specific)
        schedule.status = 2;
    else
        schedule.activeDay = day;
    m_owner.scheduleChanged(unit);
}

} // namespace kestravon
