#pragma once

#include "actedcountdowns.h"
#include "resumewatch.h"

#include "model/deviceshutcfg.h"
#include "model/telvodata.h"
#include "qel/failureepisodes.h"
#include "service/clientservice.h"
#include "service/pollticker.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace kestravon {

// The shutdown service: every tick it reads each unit's state, shutdown countdown and shutdown
// settings from the client library's cache. When a connected unit that is not starting up and
// whose client shutdown is on has its countdown at zero, it runs the unit's client command in
// the user's graphical session, waits the unit's delay and then hibernates the computer or
// powers it off. One trigger per countdown: a failed power command is tried again, with a
// growing pause, without running the client command again, and a unit still at zero when the
// computer comes back from hibernation waits until its countdown has ended. A unit whose
// settings the client has not fetched yet never triggers on their defaults. The countdowns acted
// on are remembered across restarts: none is acted on twice, and one left after its command goes
// on with the power command. A hibernation that does not happen is followed by a power-off.
//
// Threads: the service shell's (start, stop) and the ticks' (the client library's poll thread as
// each poll ends, or the ticker's own; every call of the client library). The state is touched
// by start and stop only while no tick runs.
class ShutService : public ClientService
{
public:
    // How long a hibernation may take to happen after the system took the request.
    static constexpr int DefaultResumeWaitMs = 120000;
    // How long this computer may go on running after its power-off command returned 0: an
    // inhibitor or a command that does nothing would leave it unprotected.
    static constexpr int DefaultPowerOffWaitMs = 180000;

    // The tick interval and the waits for a hibernation and a power-off are parameters for the
    // tests only; the program's tick comes from KESTRAVON_DORMEX_TICK_MS when that is set (tests
    // of the program), else 3000 ms.
    explicit ShutService(int tickMs = defaultTickMs(), int resumeWaitMs = DefaultResumeWaitMs,
                         int powerOffWaitMs = DefaultPowerOffWaitMs);
    static int defaultTickMs();
    ~ShutService() override;

    // Reads "client.cfg" through the configuration library, loads the client library, connects
    // it to the network service and takes over its loggers. Throws qel::Exception when a
    // library or the connection fails, after logging it.
    void start() override;
    // Waits for a running tick and unloads the client library; a shutdown that was only waiting
    // for its delay does not follow.
    void stop() override;
    virtual bool isRunning() const;
    // One tick: on the client library's poll thread as each poll ends, or on the ticker's own.
    virtual void onTimer();
    // The command step of the unit in deviceId, then the wait for its delay.
    virtual void runCommand();
    // Hibernates or powers off the computer; a failure is tried again by the ticks.
    virtual void doShutdown();

    // Ticks between a failed shutdown step and the next try: doubled after each failure, up to
    // MaxRetryTicks (five minutes at the normal interval).
    static constexpr int FirstRetryTicks = 1;
    static constexpr int MaxRetryTicks = 100;

private:
    enum class State {
        Watching, // every tick looks for a unit at zero
        Waiting, // the command step is over; the ticks wait for the delay
        Resuming, // the system took the hibernation; the ticks wait for it to show
        Retrying, // the shutdown step failed; the ticks try it again
        PoweredOff, // the power-off command returned 0: the computer should go down now
        ShutDown, // the shutdown step is under way: the ticks do nothing
    };

    // Replaces the units with this tick's; false when they could not all be read.
    bool readUnits();
    // The unit that triggers in this tick, empty for none.
    std::string findTrigger();
    // Whether the unit is read in this tick with its countdown at zero.
    bool isAtZero(const TelvoData &unit) const;
    // Whether the client has fetched the unit's shutdown settings: until then it answers their
    // defaults, which carry no unit id.
    static bool hasSettings(const TelvoData &unit);
    void retryTick();
    void resumeTick();
    void poweredOffTick();
    void powerOff();
    // Whether the triggering unit was read, connected, with its countdown no longer at zero or
    // its client shutdown switched off: what was begun for it then ends.
    bool triggerEnded() const;
    // Once for each unit and whenever its settings change: whether it protects this computer.
    void announceProtection();
    // A line on the standard output (the standard error for a failure) and the same at level
    // in the log after prefix.
    void tell(int level, const std::string &prefix, const std::string &text,
              const std::string &logText) const;
    // Remembers the step the triggering countdown reached.
    void remember(ActedCountdowns::Step step);
    void watchAgain();
    // Logs at FATAL the first failure of an episode of what.
    void failOnce(const std::string &what, const std::string &text);

    const int m_tickMs;
    const int m_resumeWaitMs;
    const int m_powerOffWaitMs;
    std::uint32_t m_poweredOffSince = 0; // qel::System::tickCount when the power-off returned
    std::map<std::string, std::string> m_protection; // by unit: what was told of it
    bool m_running = false;
    State m_state = State::Watching;
    // Units at zero when the computer came back from a suspend to disk: each triggers again
    // only once it has been read connected outside the trigger condition.
    std::set<std::string> m_held;
    std::uint32_t m_commandTick = 0; // qel::System::tickCount when the command started
    std::uint32_t m_delayMs = 0; // between the command and the shutdown step
    std::string m_deviceId; // the unit that triggered
    DeviceShutCfg m_trigger; // its shutdown settings when it triggered
    Regressive m_countdown; // its countdown then
    ActedCountdowns m_acted;
    ResumeWatch m_resume;
    std::uint32_t m_resumeSince = 0; // qel::System::tickCount when the hibernation was taken
    int m_retryWait = FirstRetryTicks; // ticks before the next try after a failure
    int m_retryIn = 0; // ticks left until then
    PollTicker m_ticker;
    std::map<std::string, TelvoData> m_devices; // this tick's units, in id order
    qel::FailureEpisodes m_episodes;
};

} // namespace kestravon
