#pragma once

#include "countdownstore.h"
#include "engineclock.h"
#include "unit.h"

#include "bindings/devicemanagerbase.h"

#include <cstdint>
#include <map>
#include <string>

namespace qel {
class Logger;
}

namespace kestravon {

// The shutdown countdowns of the units: started and ended by the causes in each unit's state,
// acted on at zero, the zero held visible, and the stored schedule carried out. It counts with
// the clock it is given, and acts through its owner.
class Countdowns
{
public:
    // What the countdowns do outside the unit's record: its event rows, the commands to the unit
    // (whose failures are thrown), the failures told once per episode, and the schedule done
    // for the day, to be stored.
    class Owner
    {
    public:
        virtual ~Owner();
        // The row at that time (ms), or now for 0.
        virtual void event(const Unit &unit, const Device &state, int event, long long at = 0) = 0;
        virtual void shutdown(const Unit &unit, int counter, bool manual, int standby) = 0;
        virtual void progNightOff(const Unit &unit, int minutes) = 0;
        virtual void progWakeUp(const Unit &unit, long delay, bool noVInput) = 0;
        virtual CommandState shutdownState(const Unit &unit) = 0;
        virtual void failed(const std::string &kind, const std::string &text) = 0;
        virtual void succeeded(const std::string &kind) = 0;
        virtual void scheduleChanged(const Unit &unit) = 0;
    };

    // A countdown at zero stays visible at least this long, so that the shutdown service, which
    // polls every few seconds, sees it whatever the unit does next.
    static constexpr std::uint32_t ZeroHoldMs = 30000;

    // lossBoundMs: a unit gone for less keeps its countdowns.
    Countdowns(Owner &owner, const EngineClock &clock, CountdownStore &store,
               std::uint32_t lossBoundMs, qel::Logger *logger);

    // The countdowns of the units whose shutdown is on, counted to now.
    void count(std::map<std::string, Unit> &units);
    // A unit's tick: its countdowns begun and ended by the change from the old state to the new
    // one, a zero acted on or ended, its schedule carried out.
    void update(Unit &unit, const Device &oldState, const Device &newState);
    // A countdown asked for (a manual shutdown, a power look), of that length.
    void start(Unit &unit, int cause, long long ms);
    // Every countdown of the unit ends, a zero acted on too when cancelled; a zero that was
    // acted on otherwise ends only once it has been seen.
    void reset(Unit &unit, bool cancelled);
    // A user's cancel: every countdown ends, and the causes of the unit's state that it ended
    // start no new one while they hold. Refused (false) once the unit has been handed its
    // switch-off: the zero is then held, so that the computer still shuts down in time.
    bool cancel(Unit &unit);
    // Why a cancel is refused now; empty when it is not.
    static std::string cancelRefusal(const Unit &unit);
    // What changed in the units' countdowns, for the table; rows of units not seen within the
    // bound since the start are given up.
    void sync(std::map<std::string, Unit> &units);
    // Hands the units the switch-offs that came due this tick, once sync's rows are written.
    void sendDue(std::map<std::string, Unit> &units);

private:
    void countdownsOf(Unit &unit, const Device &oldState, const Device &newState);
    void onZero(Unit &unit, const Device &newState);
    // Whether the zero that was acted on ends now; all: with every countdown of the unit.
    bool zeroEnds(const Unit &unit, const Device &newState, bool *all) const;
    bool causeHolds(const Unit &unit, int cause, const Device &state) const;
    // The stored countdowns taken up once the unit is seen; before that only when it was handed
    // its switch-off, and which of their causes still hold is judged when it is back.
    void resume(Unit &unit, const Device &newState);
    // The held zero's switch-off to go out once the tick's rows say so, with a mark of its own
    // when none is out.
    void markSwitchOff(Unit &unit);
    // Whether the unit's readings tell that it has no switch-off under way: only a unit that
    // shows its shutdown timer can, and only while one told at the zero would still count.
    bool showsNoSwitchOff(const Unit &unit, const Device &state) const;
    // A switch-off marked before a restart with no answer recorded: sent where the unit shows
    // none under way, otherwise taken as the unit's.
    void readBack(Unit &unit, const Device &newState);
    // The unit has its switch-off: the zero shown and recorded.
    void taken(Unit &unit, const Device &newState);
    void shutDown(Unit &unit, const Device &newState, int cause);
    // The zero acted on, shown: the countdown in shutdown, the unit's bit set.
    void shownInShutdown(Unit &unit);
    // Whether a zero of that cause sends the unit a shutdown.
    bool sendsShutdown(const Unit &unit, int cause) const;
    // The held zero's shutdown sent; a failure to send it is said once (false).
    bool sendShutdown(Unit &unit, const Device &newState);
    // What became of it: done, shown and recorded; failed, sent again; waiting, nothing yet.
    // Asks the device library what became of the switch-off; sends it again where it failed
    // only when resend is set (never to a unit that is lost).
    void checkShutdown(Unit &unit, const Device &newState, bool resend);
    void checkSchedule(Unit &unit, const Device &newState);

    Owner &m_owner;
    const EngineClock &m_clock;
    CountdownStore &m_store;
    const std::uint32_t m_lossBoundMs;
    qel::Logger *m_logger;
};

} // namespace kestravon
