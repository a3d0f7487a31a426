#include "shutservice.h"

#include "qel/application.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/system.h"

#include <algorithm>
#include <climits>
#include <cstdint>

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

} // namespace

ShutService::ShutService(int tickMs)
    : ClientService("dormex",
                    [](const ClientConfig &config) {
                        return Settings { config.dormex.webHost, config.dormex.webPort,
                                          config.logger.dormexFilename, config.logger.dormexLevel };
                    })
    , m_tickMs(tickMs)
    , m_timer(this)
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
    m_timer.start(m_tickMs);
    m_running = true;
}

void ShutService::stop()
{
    if (!m_running)
        return;
    abortClient();
    m_timer.stop();
    stopClient();
    m_devices.clear();
    m_episodes.clear();
    m_logger->trace(StopPrefix + "Client disconnected");
    watchAgain();
    m_held.clear();
    m_running = false;
}

void ShutService::failOnce(const std::string &what, const std::string &text)
{
    if (isStopping())
        return;
    if (m_episodes.fail(what))
        m_logger->fatal(text);
}

void ShutService::watchAgain()
{
    m_state = State::Watching;
    m_deviceId.clear();
    m_trigger = DeviceShutCfg();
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
    case State::Retrying:
        retryTick();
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
    return true;
}

bool ShutService::isAtZero(const TelvoData &unit) const
{
    const DeviceFlags &flags = unit.actualState.flags;
    return unit.actualRegressive.remaining() == 0 && flags.connected && !flags.opStartup;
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
    m_state = State::Waiting;
    m_logger->trace(CommandPrefix + "Countdown of <" + m_deviceId + "> at zero.");
    const std::string &command = m_trigger.cliRun;
    if (command.empty()) {
        // Nothing to wait for: the shutdown step follows at the next tick.
        m_delayMs = 0;
        return;
    }
    m_commandTick = qel::System::tickCount();
    // Beyond the signed range of the tick a delay could never be told from a wrap.
    m_delayMs = std::uint32_t(
        std::min<std::uint64_t>(std::uint64_t(m_trigger.cliShutTimer) * 1000u, INT32_MAX));
    // The command's outcome never stops the shutdown; it is only reported.
    try {
        const int code = qel::System::execAsUserAndWait(command, 1, CommandWaitMs);
        if (code == 0)
            m_logger->fatal(CommandPrefix + "Command done.");
        else if (code < 0)
            m_logger->fatal(CommandPrefix + "Timeout running command.");
        else
            m_logger->fatal(CommandPrefix + "Fail running command. Code: " + std::to_string(code));
    } catch (const qel::Exception &e) {
        m_logger->fatal(CommandPrefix + "Error running command: " + e.getMessage());
    }
}

void ShutService::doShutdown()
{
    m_state = State::ShutDown;
    bool resumed = false;
    if (m_trigger.cliHibernate != 0) {
        bool supported = false;
        try {
            supported = qel::System::canSuspendToDisk();
        } catch (const qel::Exception &) { }
        if (!supported) {
            m_logger->fatal(ShutdownPrefix + "Suspend to disk not supported.");
        } else {
            m_logger->trace(ShutdownPrefix + "Trying suspend to disk...");
            try {
                qel::System::suspendToDisk();
                resumed = true;
                m_logger->fatal(ShutdownPrefix + "Suspend to disk ok.");
            } catch (const qel::Exception &e) {
                m_logger->fatal(ShutdownPrefix + "Suspend to disk failed: " + e.getMessage());
            }
        }
    }
    if (resumed) {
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
    m_logger->fatal(ShutdownPrefix + "System shutdown");
    try {
        qel::System::shutdown();
    } catch (const qel::Exception &e) {
        m_logger->fatal(ShutdownPrefix + "Shutdown failed: " + e.getMessage());
        m_state = State::Retrying;
        m_retryIn = m_retryWait;
        m_retryWait = std::min(m_retryWait * 2, MaxRetryTicks);
    }
}

void ShutService::retryTick()
{
    // The retries end once the unit is seen again outside the trigger: its countdown cancelled
    // or its client shutdown switched off. A unit that cannot be read keeps them going.
    if (readUnits()) {
        const auto unit = m_devices.find(m_deviceId);
        if (unit != m_devices.end() && unit->second.actualState.flags.connected
            && (!isAtZero(unit->second) || unit->second.shutCfg.cliShutEnabled == 0)) {
            m_logger->fatal(ShutdownPrefix + "Shutdown given up: <" + m_deviceId
                            + "> is no longer at zero.");
            watchAgain();
            return;
        }
    }
    if (--m_retryIn > 0)
        return;
    doShutdown();
}

} // namespace kestravon
