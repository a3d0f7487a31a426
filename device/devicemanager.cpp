/*
 * Ties the configuration library, the port enumerator and the callers of the device library
 * together. Starting loads the library, copies the detection and monitoring settings out of it and
 * then runs the enumerator; stopping ends the enumerator first and releases the library last.
 * Questions about units walk the enumerator's detectors and answer with copies, so callers hold no
 * detector. A command has its id checked, then the running state, and becomes a DeviceAction
 * queued on the detector found for that id. Small sets behind mutexes of their own remember
 * repeated ids and shutdowns taken by units since lost.
 */
#include "devicemanager.h"

#include "device/devicecommands.h"
#include "device/devicedetector.h"
#include "model/installdir.h"
#include "qel/exception.h"
#include "qel/logger.h"

namespace kestravon {

namespace {

const char ConfigLibraryFile[] = "libconfig.so";
const char NotStarted[] = "Configuration library not loaded (DeviceManager not started yet).";

std::string notFound(const std::string &id)
{
    return "Device id <" + id + "> not found.";
}

} // namespace

DeviceManager::DeviceManager()
    : m_logger(qel::Logger::get("devicemanager"))
{ }

// Calls stopRunning directly instead of the virtual stop, since a virtual call in a destructor
// would not reach an override anyway.
DeviceManager::~DeviceManager()
{
    if (m_started)
        stopRunning();
}

// E is the exception class thrown; the same text goes to the log and into the exception. It never
// returns, so code after a failed check may rely on what was checked.
template<typename E> void DeviceManager::refuse(const std::string &text, int code) const
{
    m_logger->fatal(text);
    throw E(text, code);
}

void DeviceManager::start()
{
    if (m_started) {
        m_logger->debug("DeviceManager already started.");
        return;
    }
    const std::string file = getInstallDir() + ConfigLibraryFile;
    m_logger->trace("Loading <" + file + ">...");
    // Held until start returns, the enumerator's start included: another thread that calls
    // readDeviceConfig meanwhile waits here rather than using a library that is half set up.
    std::lock_guard<std::mutex> guard(m_configMutex);
    try {
        m_config.load(file);
    } catch (const qel::Exception &e) {
        m_logger->fatal(std::string("Error loading ") + ConfigLibraryFile + ": " + e.getMessage());
        throw;
    }
    m_logger->trace("Loading devices configuration files...");
    try {
        // A manager can be started again after a stop, so both settings are emptied first and
        // nothing of an earlier run stays in them.
        m_detectionConfig.clear();
        m_telvoConfig.clear();
        m_config.openDevicesConfig();
        m_config.getDetectionConfig(&m_detectionConfig);
        m_config.openTelvoConfig();
        m_config.getTelvoConfig(&m_telvoConfig);
        m_config.closeTelvoConfig();
    } catch (const qel::Exception &e) {
        // Pairs with the load above, which had succeeded by now; a later start loads the library
        // afresh.
        m_config.unload();
        m_logger->fatal(e.getMessage());
        throw;
    }
    m_logger->trace("Starting enumerator...");
    // Set before the enumerator runs, because commands and discoveryStatus go through checkStarted
    // and would be refused if a detector called them while start is still busy. The handler below
    // takes it back when the enumerator fails.
    m_started = true;
    try {
        m_enumerator.start(this);
    } catch (const qel::Exception &e) {
        m_started = false;
        m_config.unload();
        m_logger->fatal(e.getMessage());
        throw;
    }
}

void DeviceManager::stop()
{
    if (m_started)
        stopRunning();
}

void DeviceManager::stopRunning()
{
    m_logger->trace("Stopping enumerator...");
    // Comes before the lock and the unload: a detector may still be inside readDeviceConfig, which
    // needs both that mutex and the loaded library. Taking the mutex first could leave the two
    // waiting for each other.
    m_enumerator.stop();
    m_started = false;
    m_logger->trace("Unloading devices configuration files...");
    std::lock_guard<std::mutex> guard(m_configMutex);
    m_config.closeDevicesConfig();
    m_config.unload();
    m_logger->trace("DeviceManager stopped.");
}

bool DeviceManager::isRunning()
{
    return m_started;
}

qel::Logger *DeviceManager::getLogger(const char *name)
{
    return qel::Logger::get(name);
}

// Has to run before the pointer is turned into a std::string, which must not be built from null.
void DeviceManager::checkId(const char *id) const
{
    if (!id || !*id)
        refuse<qel::InvalidArgumentException>("Device id <null> or <empty> not found.",
                                              qel::ErrorCode::InvalidArgument);
}

void DeviceManager::checkStarted() const
{
    if (!m_started)
        refuse<qel::NotFoundException>(NotStarted, qel::ErrorCode::NotFound);
}

// Only detectors in the Running state whose record has an id are listed. The records are copied
// inside the enumerator's walk, while the logging waits until the walk is over.
DeviceMap DeviceManager::deviceMap()
{
    DeviceMap devices;
    std::set<std::string> repeated;
    m_enumerator.forEachDetector([&](DeviceDetector &detector) {
        if (detector.getState() != DetectorState::Running)
            return;
        Device device = detector.getDevice();
        if (device.id.empty())
            return;
        // emplace leaves an existing entry alone, so of two units with one id the first in
        // detector order stays and the id is noted as repeated.
        if (!devices.emplace(device.id, device).second)
            repeated.insert(device.id);
    });
    // Two units that give one id cannot be told apart: logged once while it lasts.
    std::lock_guard<std::mutex> guard(m_repeatMutex);
    for (const std::string &id : repeated) {
        if (!m_repeatedIds.count(id))
            m_logger->fatal("DeviceManager: Error: several units give the device id <" + id
                            + ">; only the first is listed and receives commands.");
    }
    // Replaced, not added to: an id that stops repeating drops out here and is logged again if it
    // repeats later.
    m_repeatedIds = repeated;
    return devices;
}

// Gives the ids themselves, not a number; the count is the size of the list. Units that share an
// id count once.
IdList DeviceManager::getDevicesCount()
{
    IdList ids;
    for (const auto &entry : deviceMap())
        ids.push_back(entry.first);
    return ids;
}

DeviceMap DeviceManager::getDeviceList()
{
    return deviceMap();
}

Device DeviceManager::getDevice(const char *id)
{
    checkId(id);
    Device device;
    bool found = false;
    try {
        const DeviceMap devices = deviceMap();
        const auto entry = devices.find(id);
        if (entry != devices.end()) {
            device = entry->second;
            found = true;
        }
    } catch (...) {
        // A list that cannot be read has no such unit: told below.
    }
    // Outside the try block on purpose: thrown inside it, this exception would be swallowed by the
    // catch-all above.
    if (!found)
        refuse<qel::NotFoundException>(notFound(id), qel::ErrorCode::NotFound);
    return device;
}

DeviceConfig DeviceManager::getDeviceConfig(const char *id)
{
    checkId(id);
    DeviceConfig config;
    bool found = false;
    // Asks the detectors rather than deviceMap, so a unit that is not running is found too. The
    // walk does not stop early; the found flag keeps the first match from being overwritten.
    m_enumerator.forEachDetector([&](DeviceDetector &detector) {
        if (!found && detector.getDeviceId() == id) {
            config = detector.getConfig();
            found = true;
        }
    });
    if (!found) {
        m_logger->trace(notFound(id));
        throw qel::NotFoundException(notFound(id), qel::ErrorCode::NotFound);
    }
    return config;
}

void DeviceManager::readDeviceConfig(DeviceConfig &config, int family, int model)
{
    std::lock_guard<std::mutex> guard(m_configMutex);
    m_config.getDeviceConfig(&config, family, model);
}

// Whatever goes wrong in the library is told to the caller as "not found"; the original exception
// is dropped.
DeviceConfig DeviceManager::getDeviceConfigByModel(int family, int model)
{
    checkStarted();
    DeviceConfig config;
    try {
        readDeviceConfig(config, family, model);
    } catch (...) {
        refuse<qel::NotFoundException>("Device <family=" + std::to_string(family)
                                           + ",model=" + std::to_string(model) + "> not found.",
                                       qel::ErrorCode::NotFound);
    }
    return config;
}

DetectionConfig DeviceManager::getDetectionConfig()
{
    checkStarted();
    return m_detectionConfig;
}

// The value is checked before the running state, so a status of 3 on a stopped manager is an
// invalid argument, not "not started".
int DeviceManager::discoveryStatus(int status)
{
    if (status > 2)
        refuse<qel::InvalidArgumentException>("Invalid value for discovery status.",
                                              qel::ErrorCode::InvalidArgument);
    checkStarted();
    // The count is cleared before the status becomes 2. The other way round, a round counted in
    // between could complete an old count, say 29 to 30, and end the new discovery at once.
    if (status == 2)
        m_discoveryRounds = 0;
    m_discovery = status;
    // Detectors that wait for a change count the rounds again.
    if (status == 2)
        m_enumerator.forEachDetector([](DeviceDetector &detector) { detector.refresh(); });
    return status;
}

void DeviceManager::countDiscoveryRound()
{
    // fetch_add gives the count before the addition, so the call that finds 29 is the 30th and the
    // only one to act; later rounds count on without effect until discoveryStatus clears the
    // counter.
    if (m_discoveryRounds.fetch_add(1) + 1 == DiscoveryRounds) {
        // Only the limited discovery ends: a status set meanwhile stays.
        int limited = 2;
        m_discovery.compare_exchange_strong(limited, 0);
    }
}

// The callback runs within the enumerator's walk, because the detector pointers are used only
// there. Among detectors with the same id a running one replaces one that is not, and the first
// running one is kept.
bool DeviceManager::withUnit(const std::string &id,
                             const std::function<void(DeviceDetector &)> &use)
{
    bool found = false;
    m_enumerator.withDetectors([&](const std::vector<DeviceDetector *> &detectors) {
        DeviceDetector *target = nullptr;
        for (DeviceDetector *detector : detectors) {
            if (detector->getDeviceId() != id)
                continue;
            // With one id on several ports, the running unit is the one meant.
            if (!target
                || (detector->getState() == DetectorState::Running
                    && target->getState() != DetectorState::Running))
                target = detector;
        }
        if (target) {
            use(*target);
            found = true;
        }
    });
    return found;
}

void DeviceManager::queue(const std::string &id, const DeviceAction &action)
{
    if (!withUnit(id, [&](DeviceDetector &detector) { detector.queueAction(action); }))
        refuse<qel::NotFoundException>(notFound(id), qel::ErrorCode::NotFound);
    // A newly queued shutdown or standby makes the remembered outcome of a lost unit out of date.
    // This comes after queueing, so a command refused because the unit is gone leaves that outcome
    // readable.
    if (action.command == DeviceAction::Shutdown || action.command == DeviceAction::Standby) {
        std::lock_guard<std::mutex> guard(m_takenMutex);
        m_takenByLost.erase(id);
    }
}

void DeviceManager::shutdownTakenByLostUnit(const std::string &id)
{
    std::lock_guard<std::mutex> guard(m_takenMutex);
    m_takenByLost.insert(id);
}

CommandState DeviceManager::shutdownState(const char *id)
{
    checkId(id);
    // A unit that is gone has lost what was queued for it; what it took before stays taken.
    CommandState state = CommandState::None;
    // The result is not needed: when no detector has the id, state stays None and the remembered
    // set is asked. That set is also asked for a unit that is present but reports None, so one
    // that comes back reads Done until another shutdown is queued.
    withUnit(id, [&](DeviceDetector &detector) { state = detector.shutdownState(); });
    if (state == CommandState::None) {
        std::lock_guard<std::mutex> guard(m_takenMutex);
        if (m_takenByLost.count(id))
            state = CommandState::Done;
    }
    return state;
}

// Defines one command for callers that pass a C string. The parameter list is a single macro
// argument thanks to its parentheses; what follows it is handed to the DeviceCommands function of
// the same name, in that order.
#define KES_DEVICE_COMMAND(name, parameters, ...)                                                  \
    void DeviceManager::name parameters                                                            \
    {                                                                                              \
        checkId(id);                                                                               \
        checkStarted();                                                                            \
        queue(id, DeviceCommands::name(__VA_ARGS__));                                              \
    }
KES_DEVICE_COMMAND(shutdown, (const char *id, int counter, bool manual, int standby), counter,
                   manual, standby)
KES_DEVICE_COMMAND(changeColor, (const char *id, int red, int green, int blue, bool random), red,
                   green, blue, random)
KES_DEVICE_COMMAND(progNightOff, (const char *id, long counter), counter)
KES_DEVICE_COMMAND(progWakeUp, (const char *id, long counter, bool novin), counter, novin)
KES_DEVICE_COMMAND(changeAutonomy, (const char *id, bool expand), expand)
KES_DEVICE_COMMAND(progPowerLook, (const char *id, int on, long counter), on, counter)
KES_DEVICE_COMMAND(setICBattery, (const char *id, int value), value)
KES_DEVICE_COMMAND(setLineSense, (const char *id, int value), value)
#undef KES_DEVICE_COMMAND

void DeviceManager::dischargeFullBattery(const char *id, int mode)
{
    // Written out rather than made by the macro because building the action can throw: that
    // exception is logged and passed on as an invalid argument, with its text and code kept.
    // Nothing is queued then.
    checkId(id);
    checkStarted();
    DeviceAction action;
    try {
        action = DeviceCommands::dischargeFullBattery(mode);
    } catch (const qel::Exception &e) {
        refuse<qel::InvalidArgumentException>(e.getMessage(), e.getCode());
    }
    queue(id, action);
}

// The text forms, called by the detectors: an empty id reads "<empty>".
#define KES_DEVICE_TEXT_COMMAND(name, parameters, ...)                                             \
    void DeviceManager::name parameters                                                            \
    {                                                                                              \
        if (id.empty())                                                                            \
            refuse<qel::InvalidArgumentException>("Device id <empty> not found.",                  \
                                                  qel::ErrorCode::InvalidArgument);                \
        checkStarted();                                                                            \
        queue(id, DeviceCommands::name(__VA_ARGS__));                                              \
    }
// A reference cannot be null, so only emptiness is checked. setICBattery and setLineSense build
// the same actions as their C string overloads above.
KES_DEVICE_TEXT_COMMAND(kestravonOnOff, (const std::string &id, bool on), on)
KES_DEVICE_TEXT_COMMAND(setICBattery, (const std::string &id, int value), value)
KES_DEVICE_TEXT_COMMAND(setLineSense, (const std::string &id, int value), value)
#undef KES_DEVICE_TEXT_COMMAND

} // namespace kestravon
