#include "shutservice.h"

#include "model/installdir.h"
#include "model/telvoflagscomparator.h"
#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/file.h"
#include "qel/logger.h"
#include "qel/net/net.h"
#include "qel/system.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kestravon {

namespace {

const std::string StartPrefix = "ShutService: <start> ";
const std::string StopPrefix = "ShutService: <stop> ";
const std::string TickPrefix = "ShutService: <onTimer> ";
const std::string CommandPrefix = "ShutService: <runCommand> ";
const std::string ShutdownPrefix = "ShutService: <doShutdown> ";

// How long the command step waits for the client command.
constexpr int CommandWaitMs = 1000;

// Keys of the failure episodes.
const std::string DevicesFailure = "devices";
const std::string UnitsFailure = "units";
const std::string ActedFailure = "acted";

// The record of the countdowns acted on.
const char ActedFile[] = "dormex-acted.json";

// Where the record lies: in the state folder systemd made for the unit, whose fence keeps the
// installation read-only (the first of STATE_DIRECTORY's folders); run by hand, in the
// installation.
std::string actedFolder()
{
    const char *state = std::getenv("STATE_DIRECTORY");
    const std::string first = state ? std::string(state).substr(0, std::strcspn(state, ":")) : "";
    return first.empty() ? getInstallDir() : qel::File::addTrailingSeparator(first);
}

// A failure's message for the console, inside a sentence: without the prefix naming the
// system call and the final stop.
std::string reasonText(const std::string &message)
{
    std::string text = message;
    const std::size_t call = text.find("): ");
    if (text.compare(0, 9, "Error in ") == 0 && call != std::string::npos)
        text.erase(0, call + 3);
    else if (text.compare(0, 7, "Error: ") == 0)
        text.erase(0, 7);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

std::string secondsText(std::uint32_t ms)
{
    return ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
}

std::string unitText(const std::string &id)
{
    return "unit " + id;
}

} // namespace

int ShutService::defaultTickMs()
{
    const char *value = std::getenv("KESTRAVON_DORMEX_TICK_MS");
    const int ms = value ? std::atoi(value) : 0;
    return ms > 0 ? ms : 3000;
}

ShutService::ShutService(int tickMs, int resumeWaitMs, int powerOffWaitMs)
    : ClientService("dormex",
                    [](const ClientConfig &config) {
                        return Settings { config.dormex.webHost, config.dormex.webPort,
                                          config.dormex.webToken, config.logger.dormexFilename,
                                          config.logger.dormexLevel };
                    })
    , m_tickMs(tickMs)
    , m_resumeWaitMs(resumeWaitMs)
    , m_powerOffWaitMs(powerOffWaitMs)
    , m_ticker([this] { onTimer(); })
{ }

ShutService::~ShutService()
{
    ShutService::stop();
}

bool ShutService::isRunning() const
{
    return m_running;
}

void ShutService::start()
{
    if (m_running)
        return;
    watchAgain();
    m_held.clear();
    m_episodes.clear();
    startClient(StartPrefix);
    // An earlier release kept the record in the installation: it is taken over from there.
    const std::string folder = actedFolder();
    m_acted = ActedCountdowns(folder + ActedFile,
                              folder == getInstallDir() ? "" : getInstallDir() + ActedFile);
    std::string error;
    if (!m_acted.load(qel::DateTime::now(), &error))
        failOnce(ActedFailure, StartPrefix + "Error reading <" + m_acted.path() + ">: " + error);
    m_ticker.start(m_client, m_tickMs);
    m_running = true;
}

void ShutService::stop()
{
    if (!m_running)
        return;
    abortClient();
    m_ticker.stop(m_client);
    stopClient();
    m_devices.clear();
    m_episodes.clear();
    m_logger->trace(StopPrefix + "Client disconnected");
    watchAgain();
    m_held.clear();
    m_protection.clear();
    m_running = false;
}

void ShutService::failOnce(const std::string &what, const std::string &text)
{
    if (isStopping())
        return;
    if (m_episodes.fail(what))
        tellFailure(std::string(), text);
}

void ShutService::watchAgain()
{
    m_state = State::Watching;
    m_deviceId.clear();
    m_trigger = DeviceShutCfg();
    m_countdown = Regressive();
    m_commandTick = 0;
    m_delayMs = 0;
    m_retryWait = FirstRetryTicks;
    m_retryIn = 0;
}

void ShutService::onTimer()
{
    switch (m_state) {
    case State::ShutDown:
        return;
    case State::Waiting:
        // No unit is read while waiting: the unit has been told to switch off, so a countdown
        // cancelled now does not stop the shutdown.
        if (m_delayMs != 0 && qel::System::tickCount() - m_commandTick <= m_delayMs)
            return;
        doShutdown();
        return;
    case State::Resuming:
        resumeTick();
        return;
    case State::Retrying:
        retryTick();
        return;
    case State::PoweredOff:
        poweredOffTick();
        return;
    case State::Watching:
        break;
    }
    if (!readUnits())
        return;
    const std::string trigger = findTrigger();
    if (trigger.empty())
        return;
    m_deviceId = trigger;
    runCommand();
}

bool ShutService::readUnits()
{
    watchService(TickPrefix);
    DeviceMap list;
    try {
        list = m_client.getDeviceList();
    } catch (const qel::Exception &e) {
        failOnce(DevicesFailure,
                 TickPrefix + "Error calling devices in libCLient: " + e.getMessage());
        return false;
    }
    if (m_episodes.recover(DevicesFailure))
        m_logger->trace(TickPrefix + "Devices read again.");
    announceUnits(list);
    // Only what the cache holds now counts: a unit no longer listed cannot trigger.
    m_devices.clear();
    try {
        for (const auto &[id, device] : list) {
            TelvoData &unit = m_devices[id];
            unit.actualState = device;
            unit.actualRegressive = m_client.getRegressiveCounter(id.c_str());
            unit.shutCfg = m_client.devShutdownConfig(id.c_str());
        }
    } catch (const qel::Exception &e) {
        failOnce(UnitsFailure, TickPrefix + "Error getting device info: " + e.getMessage());
        m_devices.clear();
        return false;
    }
    m_episodes.recover(UnitsFailure);
    announceProtection();
    return true;
}

void ShutService::tell(int level, const std::string &prefix, const std::string &text,
                       const std::string &logText) const
{
    programLine("dormex", text, level >= qel::Logger::Error);
    const std::string line = prefix + logText;
    switch (level) {
    case qel::Logger::Trace:
        m_logger->trace(line);
        break;
    case qel::Logger::Info:
        m_logger->info(line);
        break;
    default:
        m_logger->error(line);
        break;
    }
}

void ShutService::announceProtection()
{
    for (const auto &[id, unit] : m_devices) {
        if (!hasSettings(unit))
            continue; // told once the client has them
        const DeviceShutCfg &settings = unit.shutCfg;
        std::string text;
        if (settings.enabled == 0)
            text = "shutdown off in its settings: no countdown of it ends, this computer is "
                   "not shut down";
        else if (settings.cliShutEnabled == 0)
            text = "shutdown on, but its client shutdown (cliShutEnabled) is off: this computer "
                   "is not shut down";
        else
            text = std::string("shutdown on: when a countdown of it ends, this computer is ")
                + (settings.cliHibernate ? "hibernated (powered off where it cannot hibernate)"
                                         : "powered off")
                // Without a command there is nothing to wait for.
                + (settings.cliRun.empty() ? std::string(" at once")
                                           : " " + std::to_string(settings.cliShutTimer)
                           + " s after the client command");
        std::string &told = m_protection[id];
        if (told == text)
            continue;
        told = text;
        announce(unitText(id) + ": " + text);
    }
}

bool ShutService::isAtZero(const TelvoData &unit) const
{
    return unit.actualRegressive.remaining() == 0 && isLive(unit.actualState.flags);
}

bool ShutService::hasSettings(const TelvoData &unit)
{
    return !unit.shutCfg.id.empty();
}

std::string ShutService::findTrigger()
{
    const bool tracing = m_logger->isEnabled(qel::Logger::Trace);
    for (const auto &[id, unit] : m_devices) {
        if (tracing) {
            m_logger->trace(TickPrefix + "status: {" + unit.actualState.toString() + "}");
            m_logger->trace(TickPrefix + "regressive: {" + unit.actualRegressive.toString() + "}");
        }
        if (!isAtZero(unit)) {
            // Read as not connected tells nothing of the countdown.
            if (unit.actualState.flags.connected)
                m_held.erase(id);
            continue;
        }
        // A unit that leaves the computer alone must not keep the others from triggering, nor
        // may the defaults of settings still to come decide.
        if (unit.shutCfg.cliShutEnabled == 0 || !hasSettings(unit) || m_held.count(id) != 0)
            continue;
        // Acted on already, perhaps before a restart or a reboot.
        if (m_acted.step(id, unit.actualRegressive) == ActedCountdowns::Step::PowerDone)
            continue;
        return id;
    }
    return std::string();
}

void ShutService::runCommand()
{
    if (m_state != State::Watching)
        return;
    const auto unit = m_devices.find(m_deviceId);
    if (unit == m_devices.end())
        return;
    m_trigger = unit->second.shutCfg;
    m_countdown = unit->second.actualRegressive;
    m_state = State::Waiting;
    // Beyond the signed range of the tick a delay could never be told from a wrap.
    const std::uint32_t delayMs = std::uint32_t(
        std::min<std::uint64_t>(std::uint64_t(m_trigger.cliShutTimer) * 1000u, INT32_MAX));
    if (m_acted.step(m_deviceId, m_countdown) == ActedCountdowns::Step::CommandRun) {
        // Left after its command by an earlier run: the rest of the delay, then the power
        // command.
        const long long since = qel::DateTime::now() - m_acted.commandAt(m_deviceId, m_countdown);
        tell(qel::Logger::Info, CommandPrefix,
             "countdown of " + unitText(m_deviceId)
                 + " at zero, its client command run before this start: the shutdown goes on",
             "Countdown of <" + m_deviceId
                 + "> at zero, its command run before: the shutdown goes on.");
        m_commandTick = qel::System::tickCount();
        m_delayMs = since < 0 ? delayMs : since < delayMs ? std::uint32_t(delayMs - since) : 0;
        return;
    }
    const std::string &command = m_trigger.cliRun;
    tell(qel::Logger::Info, CommandPrefix,
         "countdown of " + unitText(m_deviceId) + " at zero: "
             + (command.empty() ? std::string("no client command, the shutdown follows")
                                : "running the client command: " + command),
         "Countdown of <" + m_deviceId + "> at zero.");
    // Before the command: a stop or a crash while it runs must not run it again.
    remember(ActedCountdowns::Step::CommandRun);
    if (command.empty()) {
        // Nothing to wait for: the shutdown step follows at the next tick.
        m_delayMs = 0;
        return;
    }
    // The command of a service elsewhere came over plain HTTP, which anyone on the way could
    // have changed: it runs only when the settings say so.
    const std::string &host = m_config.dormex.webHost;
    if (!qel::Net::isLoopbackHost(host) && !m_config.dormex.remoteCommands) {
        const std::string why = "the network service at \"" + host
            + "\" is on another computer (remote.commands of client.cfg is off)";
        tell(qel::Logger::Error, CommandPrefix, "client command skipped: " + why,
             "Client command of <" + m_deviceId + "> skipped: " + why + ".");
        m_delayMs = 0;
        return;
    }
    m_commandTick = qel::System::tickCount();
    m_delayMs = delayMs;
    const std::string next = m_delayMs ? ", the shutdown follows in " + secondsText(m_delayMs)
                                       : ", the shutdown follows";
    // The command's outcome never stops the shutdown; it is only reported.
    try {
        const int code = qel::System::execAsUserAndWait(command, 1, CommandWaitMs);
        if (code == 0)
            tell(qel::Logger::Info, CommandPrefix, "client command done" + next, "Command done.");
        else if (code < 0)
            tell(qel::Logger::Info, CommandPrefix,
                 "client command still running after " + secondsText(CommandWaitMs) + next,
                 "Timeout running command.");
        else
            tell(qel::Logger::Error, CommandPrefix,
                 "client command failed with exit code " + std::to_string(code) + next,
                 "Fail running command. Code: " + std::to_string(code));
    } catch (const qel::Exception &e) {
        tell(qel::Logger::Error, CommandPrefix,
             "client command not run: " + reasonText(e.getMessage()) + next,
             "Error running command: " + e.getMessage());
    }
}

void ShutService::doShutdown()
{
    m_state = State::ShutDown;
    if (m_trigger.cliHibernate != 0) {
        bool supported = false;
        try {
            supported = qel::System::canSuspendToDisk();
        } catch (const qel::Exception &) { }
        if (!supported) {
            tell(qel::Logger::Trace, ShutdownPrefix,
                 "this computer cannot hibernate: powering it off instead",
                 "Suspend to disk not supported.");
        } else {
            tell(qel::Logger::Trace, ShutdownPrefix, "hibernating this computer",
                 "Trying suspend to disk...");
            m_resume.arm();
            try {
                // The system has only queued the job: the ticks wait for the sleep to show.
                qel::System::suspendToDisk();
                m_state = State::Resuming;
                m_resumeSince = qel::System::tickCount();
                return;
            } catch (const qel::Exception &e) {
                tell(qel::Logger::Error, ShutdownPrefix,
                     "hibernation failed: " + reasonText(e.getMessage())
                         + ": powering this computer off instead",
                     "Suspend to disk failed: " + e.getMessage());
            }
        }
    }
    powerOff();
}

void ShutService::resumeTick()
{
    if (m_resume.hasSlept()) {
        tell(qel::Logger::Trace, ShutdownPrefix,
             "back from hibernation: watching again, " + unitText(m_deviceId)
                 + " triggers again only once its countdown has ended",
             "Suspend to disk ok.");
        remember(ActedCountdowns::Step::PowerDone);
        // The computer is back: the units at zero in the last read must not send it down again
        // for the same countdowns.
        m_held.insert(m_deviceId);
        for (const auto &[id, unit] : m_devices) {
            if (isAtZero(unit))
                m_held.insert(id);
        }
        watchAgain();
        m_devices.clear();
        return;
    }
    if (qel::System::tickCount() - m_resumeSince < std::uint32_t(m_resumeWaitMs))
        return;
    // Left running, the computer would lose its power when the battery ends.
    const std::string waited = m_resumeWaitMs % 1000 ? std::to_string(m_resumeWaitMs) + " ms"
                                                     : std::to_string(m_resumeWaitMs / 1000) + " s";
    tell(qel::Logger::Error, ShutdownPrefix,
         "the hibernation did not happen within " + waited + ": powering this computer off",
         "Suspend to disk did not happen within " + waited + ": powering off.");
    m_trigger.cliHibernate = 0; // and so do the tries after a failed power-off
    m_state = State::ShutDown;
    powerOff();
}

void ShutService::powerOff()
{
    tell(qel::Logger::Trace, ShutdownPrefix, "powering this computer off", "System shutdown");
    try {
        qel::System::shutdown();
        remember(ActedCountdowns::Step::PowerDone);
        announce("power-off under way (the command returned 0)");
        // Nothing more to do if the computer goes down; the ticks see it if it does not.
        m_state = State::PoweredOff;
        m_poweredOffSince = qel::System::tickCount();
    } catch (const qel::Exception &e) {
        const std::uint32_t waitMs = std::uint32_t(m_retryWait) * std::uint32_t(m_tickMs);
        tell(qel::Logger::Error, ShutdownPrefix,
             "power-off failed: " + reasonText(e.getMessage()) + ": trying again in "
                 + secondsText(waitMs),
             "Shutdown failed: " + e.getMessage());
        m_state = State::Retrying;
        m_retryIn = m_retryWait;
        m_retryWait = std::min(m_retryWait * 2, MaxRetryTicks);
    }
}

bool ShutService::triggerEnded() const
{
    const auto unit = m_devices.find(m_deviceId);
    return unit != m_devices.end() && unit->second.actualState.flags.connected
        && (!isAtZero(unit->second) || unit->second.shutCfg.cliShutEnabled == 0);
}

void ShutService::retryTick()
{
    // The retries end once the unit is seen again outside the trigger: its countdown cancelled
    // or its client shutdown switched off. A unit that cannot be read keeps them going.
    if (readUnits() && triggerEnded()) {
        tell(qel::Logger::Info, ShutdownPrefix,
             "shutdown given up: the countdown of " + unitText(m_deviceId) + " has ended",
             "Shutdown given up: <" + m_deviceId + "> is no longer at zero.");
        watchAgain();
        return;
    }
    if (--m_retryIn > 0)
        return;
    doShutdown();
}

void ShutService::poweredOffTick()
{
    if (qel::System::tickCount() - m_poweredOffSince < std::uint32_t(m_powerOffWaitMs))
        return;
    // Still here: the command said yes and nothing happened (an inhibitor, a command that does
    // nothing). While the unit stays at zero the computer is still to go down.
    if (readUnits() && triggerEnded()) {
        tell(qel::Logger::Info, ShutdownPrefix,
             "this computer is still running after its power-off, but the countdown of "
                 + unitText(m_deviceId) + " has ended: watching again",
             "Still running after the shutdown; <" + m_deviceId + "> is no longer at zero.");
        watchAgain();
        return;
    }
    const std::string waited = secondsText(std::uint32_t(m_powerOffWaitMs));
    tell(qel::Logger::Error, ShutdownPrefix,
         "this computer is still running " + waited
             + " after its power-off command returned 0: trying again",
         "Still running " + waited + " after the shutdown: trying again.");
    m_state = State::ShutDown;
    doShutdown();
}

void ShutService::remember(ActedCountdowns::Step step)
{
    std::string error;
    if (m_acted.record(m_deviceId, m_countdown, step, qel::DateTime::now(), &error))
        m_episodes.recover(ActedFailure);
    else
        failOnce(ActedFailure, TickPrefix + "Error writing <" + m_acted.path() + ">: " + error);
}

} // namespace kestravon
