#include "devicedetector.h"

#include "device/deviceactionexecutor.h"
#include "device/devicecommands.h"
#include "device/devicemanager.h"
#include "device/randomsource.h"
#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/string.h"
#include "qel/system.h"

#include <algorithm>
#include <functional>
#include <pthread.h>
#include <sstream>
#include <vector>

namespace kestravon {

namespace {

// The kind of failure a full queue is, beside the commands' names.
const std::string QueueFull = "queue full";
const int DefaultNoConnectionDelayMs = 5000;
// The most bytes one request reads: its length is one byte.
const int MaxReadPiece = 255;
// Colour changes of a unit with random colour: every this many running cycles.
const int ColorCycles = 6;

// Failures of the reading that show the unit is not answering as it should: the line failed,
// a frame was corrupt, or the unit is no longer identified. A key missing from emu.cfg is
// none of these.
bool isReadFailure(const qel::Exception &e)
{
    return dynamic_cast<const qel::IOException *>(&e)
        || dynamic_cast<const qel::DataException *>(&e)
        || dynamic_cast<const qel::IllegalStateException *>(&e);
}

template<typename Map> void writeEntries(std::ostringstream &out, const Map &map)
{
    bool first = true;
    for (const auto &entry : map) {
        out << (first ? "" : ", ") << entry.first << "=" << entry.second;
        first = false;
    }
}

} // namespace

DeviceDetector::DeviceDetector(const PortInfo &port)
    : m_port(port)
    , m_unit(port)
{
    m_emulator.setDevice(&m_unit);
    m_record.copy(m_unit);
}

DeviceDetector::~DeviceDetector()
{
    DeviceDetector::stop();
}

void DeviceDetector::start(DeviceManager *manager)
{
    m_manager = manager;
    if (manager)
        m_emulator.setLogger(manager->logger());
    lock();
    m_actions.clear();
    m_shutdownState = CommandState::None;
    unlock();
    qel::Thread::start();
}

void DeviceDetector::stop()
{
    qel::Thread::stop();
    m_unit.close();
}

qel::Logger *DeviceDetector::logger() const
{
    return m_manager ? m_manager->logger() : qel::Logger::get("devicemanager");
}

void DeviceDetector::logLocked(int level, const std::string &text)
{
    // Under the lock, so that the lines of the thread and of the command side do not mix.
    lock();
    switch (level) {
    case qel::Logger::Trace:
        logger()->trace(text);
        break;
    case qel::Logger::Error:
        logger()->error(text);
        break;
    default:
        logger()->fatal(text);
        break;
    }
    unlock();
}

bool DeviceDetector::isEmulated() const
{
    return m_emulator.isEmulated();
}

DetectorState DeviceDetector::getState() const
{
    return m_state;
}

void DeviceDetector::markRemoved()
{
    const DetectorState was = m_state.exchange(DetectorState::Remove);
    // A unit whose port went away while it talked is lost as surely as one that stopped
    // answering, and often before its reads have failed often enough to say so.
    if ((was == DetectorState::Detected || was == DetectorState::Running) && !isEmulated())
        logLocked(qel::Logger::Fatal, m_prefix + "Aborting...");
}

void DeviceDetector::refresh()
{
    wake();
}

TavrellDevice *DeviceDetector::getTavrellDevice()
{
    return &m_unit;
}

Device DeviceDetector::getDevice()
{
    lock();
    Device copy(m_record);
    // A unit that waits for its file to change is as read now: each look is a new reading.
    if (m_waiting)
        copy.last = qel::DateTime::now();
    unlock();
    return copy;
}

std::string DeviceDetector::getDeviceId()
{
    lock();
    std::string id = m_record.id;
    unlock();
    return id;
}

DeviceConfig DeviceDetector::getConfig()
{
    lock();
    DeviceConfig copy(m_config);
    unlock();
    return copy;
}

void DeviceDetector::publish(bool reading)
{
    Device shown(m_unit);
    if (reading)
        m_unconfirmed = m_edges.confirm(shown);
    else
        m_edges.apply(shown);
    // Only bits two readings agree on blank readings: one reading that says the unit starts up
    // changes nothing shown.
    ModelEvaluator::adjustReadings(shown);
    lock();
    m_record.copy(shown);
    unlock();
}

bool DeviceDetector::detect()
{
    if (isEmulated())
        return m_emulator.detect();
    if (!m_manager)
        return false;
    m_silent = true;
    bool linesTested = false;
    for (const DetectionConfigSer &serial : m_manager->detection().serial) {
        if (isStopRequested())
            return false;
        try {
            qel::SerialConfig settings;
            settings.set(serial.baudrate, serial.databits, serial.stopbits, serial.parity,
                         serial.timeout);
            const bool found = m_unit.detect(settings, !linesTested);
            linesTested = linesTested || m_unit.linesTested();
            m_silent = m_silent && !m_unit.heard();
            if (found)
                return true;
        } catch (const qel::Exception &) {
            // Nothing answers with these settings, or the port cannot be opened: the next.
        }
    }
    return false;
}

void DeviceDetector::run(qel::Thread *)
{
    // "unit ttyS0": the port's name as far as /proc's 15 bytes take it.
    const std::string &label = m_port.name.empty() ? m_port.path : m_port.name;
    pthread_setname_np(pthread_self(),
                       ("unit " + label.substr(label.find_last_of('/') + 1)).substr(0, 15).c_str());
    m_lastGood = qel::System::tickCount();
    m_prefix = "DeviceDetector: <" + m_port.name + "> ";
    m_errors = 0;
    m_evaluator.setLogPrefix(m_prefix);
    m_unit.setStopCheck([this] { return isStopRequested(); });
    try {
        while (!isStopRequested()) {
            discover();
            if (waitForCycle())
                break;
            const DetectorState state = m_state;
            if ((state == DetectorState::Detected || state == DetectorState::Running) && !poll())
                break;
        }
    } catch (...) {
        // A failure no step handles ends the detector like any other end.
    }
    end();
}

bool DeviceDetector::waitForCycle()
{
    // A port on which nobody answered is probed less and less often, up to a bound: most ports
    // never see a unit, and each probe opens the port and waits out the time-outs of its
    // requests. One that gave no byte at all is probed again only after the longest wait: a
    // unit that is there, at whichever of the speeds, answers or streams something. A change
    // the enumerator sees, or counted rounds beginning, end the wait.
    const bool searching = m_state == DetectorState::Search && !isEmulated() && m_manager
        && m_manager->discovery() == 1 && !m_unit.isDetected();
    if (searching) {
        int wait = ProbeWaitMaxMs;
        if (!m_silent) {
            wait = m_probeWaitMs;
            m_probeWaitMs = std::min(2 * wait, ProbeWaitMaxMs);
        }
        return waitForStop(wait);
    }
    m_probeWaitMs = CycleMs;
    // A failed reading is followed up at the usual pace, so that a changed family or model
    // ends the unit after its three readings; rounds of a limited discovery count cycles;
    // queued commands are taken one a cycle; a reading that is not confirmed yet is confirmed
    // or not by the next one, which a file written in steps may also have completed.
    bool idle = isEmulated() && m_state == DetectorState::Running && m_errors == 0 && !m_unconfirmed
        && m_manager && m_manager->followsChanges() && m_manager->discovery() != 2;
    if (!idle)
        return sleepUnlessStopped(CycleMs);
    lock();
    m_waiting = m_actions.empty();
    idle = m_waiting;
    unlock();
    if (!idle)
        return sleepUnlessStopped(CycleMs);
    const bool stop = waitForStop(IdleWaitMs);
    lock();
    m_waiting = false;
    unlock();
    return stop;
}

void DeviceDetector::end()
{
    if (!isEmulated()) {
        try {
            m_unit.close();
        } catch (...) {
            // The port is given up in any case; its detector ends.
        }
    }
    lock();
    m_state = DetectorState::Remove;
    const bool taken = m_shutdownState == CommandState::Done && !m_shutdownId.empty();
    unlock();
    // The unit switches off all the same: its host must still learn that it took the command.
    if (m_manager && taken)
        m_manager->shutdownTakenByLostUnit(m_shutdownId);
    // Ended by itself: the enumerator deletes it, and starts another if the port is still there.
    if (m_manager && !isStopRequested())
        m_manager->detectorEnded();
}

void DeviceDetector::discover()
{
    if (!m_manager)
        return;
    const int status = m_manager->discovery();
    if (status != 1 && status != 2)
        return;
    if (!m_unit.isDetected())
        detect();
    if (status == 2)
        m_manager->countDiscoveryRound();
    if (!m_unit.isDetected() || m_state != DetectorState::Search)
        return;
    try {
        if (!isEmulated())
            m_unit.open();
    } catch (const qel::Exception &) {
        return; // tried again next cycle
    }
    m_memory.clear();
    m_edges.reset();
    m_unconfirmed = false;
    m_randomRead = false;
    m_lastGood = qel::System::tickCount();
    m_lastReading = m_lastGood;
    lock();
    DetectorState expected = DetectorState::Search;
    m_state.compare_exchange_strong(expected, DetectorState::Detected);
    m_config.clear();
    m_record.copy(m_unit);
    unlock();
}

bool DeviceDetector::loadConfig(int family, int model)
{
    DeviceConfig config;
    try {
        m_manager->readDeviceConfig(config, family, model);
    } catch (...) {
        const std::string what = model < 0
            ? "<family=" + std::to_string(family) + ">"
            : "<family=" + std::to_string(family) + ",model=" + std::to_string(model) + ">";
        logLocked(qel::Logger::Fatal, m_prefix + "Error: " + what + " not found into devices.xml");
        return false;
    }
    checkRanges(config);
    lock();
    m_config = config;
    unlock();
    return true;
}

void DeviceDetector::checkRanges(DeviceConfig &config)
{
    const bool stream = m_unit.protocol == DeviceProtocol::Quenta;
    std::vector<DeviceRange> kept;
    for (const DeviceRange &range : config.ranges) {
        // Requests carry 16-bit addresses.
        const bool readable = range.size > 0 && std::uint64_t(range.start) + range.size <= 0x10000
            && (!stream || range.size <= std::uint32_t(MaxStreamData));
        if (readable) {
            kept.push_back(range);
            continue;
        }
        // Logged when the description is read, which happens once per model.
        logLocked(qel::Logger::Fatal,
                  m_prefix + "Error: range <start=" + qel::String::toHex(range.start, 4, '0', true)
                      + "h,size=" + std::to_string(range.size) + "> of <family="
                      + std::to_string(config.family) + ",model=" + std::to_string(config.model)
                      + "> in devices.xml cannot be read from this unit"
                      + (stream ? " (a stream frame carries at most "
                                 + std::to_string(MaxStreamData) + " bytes)"
                                : "")
                      + "; it is left out.");
    }
    config.ranges = kept;
}

void DeviceDetector::readRanges()
{
    for (const DeviceRange &range : m_config.ranges) {
        for (std::uint32_t offset = 0; offset < range.size; offset += MaxReadPiece) {
            const int piece = int(std::min<std::uint32_t>(MaxReadPiece, range.size - offset));
            std::vector<std::uint8_t> buffer(size_t(piece), 0);
            const int address = int(range.start + offset);
            readPiece(address, buffer.data(), piece);
            for (int i = 0; i < piece; ++i)
                m_memory[std::uint32_t(address + i)] = buffer[size_t(i)];
        }
    }
}

void DeviceDetector::readPiece(int address, std::uint8_t *buffer, int piece)
{
    // A missing answer is asked for once more before it counts against the unit: a unit that
    // is gone fails the second try too, and is told lost as soon as before. A spoilt answer
    // shows that the unit is there on a noisy line: it is asked for again until NoisyReadMs
    // have passed since the last good reading, so that a burst of noise of a few seconds
    // fails no reading, while a unit that answers nothing but noise is lost soon after.
    int tries = 0;
    const auto again = [&] {
        if (isStopRequested())
            return false;
        const bool noisy = m_unit.heard()
            && qel::System::tickCount() - m_lastReading < std::uint32_t(NoisyReadMs);
        if (!noisy)
            return ++tries < ReadTries;
        // The rest of a spoilt answer arrives before the next request's purge.
        return !sleepUnlessStopped(TavrellDevice::RetryPauseMs);
    };
    for (;;) {
        try {
            if (m_unit.readMemory(address, buffer, std::uint8_t(piece)) >= piece)
                return;
            if (!again())
                throw qel::IOException("Error reading device memory range", qel::ErrorCode::IO);
        } catch (const qel::Exception &e) {
            if (!isReadFailure(e) || !again())
                throw;
        }
    }
}

void DeviceDetector::watchConnection()
{
    if (m_unit.protocol != DeviceProtocol::Halvor)
        return;
    const auto constant = m_evaluator.consts.find("C_NOCONNDELAY");
    int delay = constant == m_evaluator.consts.end() ? 0 : int(constant->second);
    if (delay <= 0)
        delay = DefaultNoConnectionDelayMs;
    const auto flag = m_evaluator.flags.find("disconnected");
    const std::uint32_t now = qel::System::tickCount();
    if (flag == m_evaluator.flags.end() || !flag->second)
        m_lastGood = now;
    else if (now - m_lastGood > std::uint32_t(delay))
        throw qel::IOException("Device disconnected", qel::ErrorCode::IO);
}

void DeviceDetector::sendStartCommands()
{
    const std::string id = m_unit.id;
    const struct
    {
        const char *name;
        std::function<void()> send;
    } commands[] = {
        { "kestravonOn",
          [&] {
              m_manager->kestravonOnOff(id, true);
          } },
        { "setICBattery",
          [&] {
              m_manager->setICBattery(id, 0);
          } },
        { "setLineSens",
          [&] {
              m_manager->setLineSense(id, 2);
          } },
    };
    for (const auto &command : commands) {
        try {
            command.send();
        } catch (const qel::Exception &e) {
            logLocked(qel::Logger::Trace,
                      m_prefix + "Error executing action <" + command.name
                          + ">: " + e.getMessage());
        }
    }
}

void DeviceDetector::afterReading()
{
    if (m_state == DetectorState::Running) {
        // The colour cycle writes the unit: one reading that shows the random option is not
        // enough to start it.
        const bool random = m_unit.vars.random && m_randomRead;
        m_randomRead = m_unit.vars.random;
        if (m_config.caps.hasRGBLed && random && m_colorCycle++ == ColorCycles - 1) {
            m_colorCycle = 0;
            try {
                queueAction(DeviceAction(DeviceAction::ChangeColor,
                                         { { "red", qel::Variant(int(RandomSource::below(254))) },
                                           { "green", qel::Variant(int(RandomSource::below(254))) },
                                           { "blue", qel::Variant(int(RandomSource::below(254))) },
                                           { "random", qel::Variant(true) } }));
            } catch (const qel::Exception &) {
                // A full queue: the next change comes in six cycles.
            }
        }
        m_errors = 0;
    } else if (m_state == DetectorState::Detected) {
        sendStartCommands();
        m_errors = 0;
        DetectorState expected = DetectorState::Detected;
        m_state.compare_exchange_strong(expected, DetectorState::Running);
    }
}

bool DeviceDetector::poll()
{
    if (m_config.family != m_unit.family && !loadConfig(m_unit.family, -1))
        return false;

    try {
        if (isEmulated()) {
            m_emulator.update();
        } else {
            readRanges();
            m_lastReading = qel::System::tickCount();
            m_evaluator.evaluate(m_config, m_memory);
            m_evaluator.fillDevice(m_config, m_unit);
        }
        m_evaluator.adjustFlags(m_config, m_unit);
        m_unit.last = qel::DateTime::now();
        publish(true);
        watchConnection();
        afterReading();
    } catch (const qel::Exception &e) {
        // What was read up to the failure stays, as an emulated unit's missing key leaves it;
        // only a reading that came from the unit is stamped as a new one.
        const bool reading = !isReadFailure(e);
        if (reading)
            m_unit.last = qel::DateTime::now();
        publish(reading);
        if (isReadFailure(e)) {
            logLocked(qel::Logger::Error,
                      m_prefix + "Error reading data from device: " + e.getMessage());
            if (++m_errors >= MaxReadFailures) {
                // The unit is lost: a user must know, once (a port gone has said so already).
                if (m_state != DetectorState::Remove)
                    logLocked(qel::Logger::Fatal, m_prefix + "Aborting...");
                return false;
            }
        }
    }

    if (m_unit.model >= 0 && m_unit.model != m_config.model
        && !loadConfig(m_unit.family, m_unit.model))
        return false;
    runNextAction(this);
    return true;
}

std::string DeviceDetector::valuesToString() const
{
    std::ostringstream out;
    out << "id=" << m_unit.id << ", consts: {";
    writeEntries(out, m_evaluator.consts);
    out << "}, vars: {";
    writeEntries(out, m_evaluator.vars);
    out << "}, flags: {";
    bool first = true;
    for (const auto &flag : m_evaluator.flags) {
        out << (first ? "" : ", ") << flag.first << "=" << (flag.second ? 1 : 0);
        first = false;
    }
    out << "}";
    return out.str();
}

void DeviceDetector::queueAction(const DeviceAction &action)
{
    lock();
    if (m_actions.size() >= MaxQueuedActions) {
        if (m_episodes.fail(QueueFull))
            logger()->fatal(m_prefix + "id=" + m_record.id
                            + ", Error: too many commands queued; further ones are refused.");
        unlock();
        throw qel::IllegalStateException("Too many commands queued for device id <" + m_record.id
                                             + ">.",
                                         qel::ErrorCode::IllegalState);
    }
    m_actions.push_back(action);
    if (isShutdown(action.command)) {
        m_shutdownState = CommandState::Waiting;
        m_shutdownId = m_record.id;
    }
    unlock();
    wake();
}

bool DeviceDetector::isShutdown(DeviceAction::Command command)
{
    return command == DeviceAction::Shutdown || command == DeviceAction::Standby;
}

CommandState DeviceDetector::shutdownState()
{
    lock();
    const CommandState state = m_shutdownState;
    unlock();
    return state;
}

void DeviceDetector::commandDone(const DeviceAction &action, bool done, const std::string &text)
{
    lock();
    // A later shutdown already waits: its outcome is the one asked for.
    const bool later = std::any_of(m_actions.begin(), m_actions.end(),
                                   [](const DeviceAction &a) { return isShutdown(a.command); });
    if (isShutdown(action.command) && !later)
        m_shutdownState = done ? CommandState::Done : CommandState::Failed;
    // Once per command until it goes through again: a line that stays bad, or a caller that
    // sends the command again, does not repeat the line.
    const std::string kind = DeviceAction::commandName(action.command);
    const bool first = done ? (m_episodes.recover(kind), false) : m_episodes.fail(kind);
    if (!text.empty()) {
        if (first)
            logger()->error(text);
        else
            logger()->debug(text);
    }
    unlock();
}

void DeviceDetector::runNextAction(qel::Thread *thread)
{
    lock();
    if (m_actions.empty()) {
        m_episodes.recover(QueueFull);
        unlock();
        return;
    }
    const DeviceAction action = m_actions.front();
    m_actions.pop_front();
    unlock();

    const std::string prefix = "DeviceDetector: <" + m_port.name + "> id=" + m_unit.id + ", ";
    const char *name = DeviceCommands::actionName(action.command);
    if (!name) {
        commandDone(action, false, "");
        return;
    }
    if (!DeviceCommands::isSupported(action.command, m_config.caps)) {
        logLocked(qel::Logger::Trace, prefix + DeviceCommands::unsupportedText(action.command));
        commandDone(action, false, "");
        return;
    }
    if (isEmulated()) {
        // Nothing is sent; the line shows that the command reached the unit.
        logLocked(qel::Logger::Trace, prefix + "Emulated unit takes " + action.toString());
        commandDone(action, true, "");
        return;
    }
    try {
        runAction(name, thread, action);
        commandDone(action, true, "");
    } catch (const qel::Exception &e) {
        // The caller was only told that the command was queued: the log and the shutdown state
        // are its reports. What the script wrote before the failure stays written; the command
        // did not go through whole.
        commandDone(action, false,
                    prefix + "Error executing action <" + name
                        + ">, not done whole: " + e.getMessage());
    }
}

void DeviceDetector::runAction(const std::string &name, qel::Thread *thread,
                               const DeviceAction &action)
{
    if (isEmulated())
        return;
    DeviceActionExecutor executor(m_unit, m_config, thread);
    executor.run(name, action);
}

} // namespace kestravon
