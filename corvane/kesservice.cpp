#include "corvane/kesservice.h"

#include "corvane/accesstoken.h"

#include "model/installdir.h"
#include "service/serviceinfo.h"

#include "qel/exception.h"
#include "qel/file.h"
#include "qel/logger.h"
#include "qel/net/httpserverconfig.h"
#include "qel/system.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

namespace kestravon {

namespace {

const char Local[] = "127.0.0.1";
const int TickMs = 3000;
// Ticks the agent's list must hold still before the units are told: one with units found, more
// without (a serial port's probing takes a while), and at most this many ticks in all.
const int StillTicksWithUnits = 1;
const int StillTicksWithoutUnits = 3;
const int UnitsAnnounceTicks = 10;

const char *const AgentLoggers[] = { "devicetelvo", "devicemanager", "serialhid" };

std::string hostText(const char *host)
{
    return host && *host ? host : Local;
}

std::string idText(const char *id)
{
    return id ? id : "empty";
}

// "<host=H, deviceId=I>" of the log lines.
std::string target(const char *host, const char *id)
{
    return "<host=" + hostText(host) + ", deviceId=" + idText(id) + ">";
}

std::string hostOnly(const char *host)
{
    return "<host=" + hostText(host) + ">";
}

bool isLocal(const char *host)
{
    return hostText(host) == Local;
}

bool isEveryAddress(const std::string &address)
{
    return address.empty() || address == "0.0.0.0" || address == "::" || address == "[::]";
}

// The host part of the service's own URL for the address it listens on: loopback for one that
// takes every address.
std::string urlHost(const std::string &address)
{
    if (isEveryAddress(address))
        return address.find(':') == std::string::npos ? Local : "[::1]";
    if (address.front() != '[' && address.find(':') != std::string::npos)
        return "[" + address + "]";
    return address;
}

std::string counted(int count, const char *one, const char *many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Holds the timer thread's lock for a scope.
class TimerLock
{
public:
    explicit TimerLock(KesTimer &timer)
        : m_thread(timer.getThread())
    {
        m_thread.lock();
    }
    ~TimerLock() { m_thread.unlock(); }
    TimerLock(const TimerLock &) = delete;
    TimerLock &operator=(const TimerLock &) = delete;

private:
    qel::Thread &m_thread;
};

} // namespace

KesService::KesService()
    : m_timer(this)
    , m_webServer(*this)
{
    createLogDir();
    m_loggerConfig.level = qel::Logger::Fatal;
    m_loggerConfig.output = qel::Logger::OutputFile;
    m_loggerConfig.filename = logDir() + serviceInfo(ServiceProgram::Corvane).logFileName;
    m_logger = qel::Logger::get("corvane");
    m_logger->setConfig(m_loggerConfig);

    qel::HttpServerConfig config;
    config.setDocumentRoot(getInstallDir() + "web");
    config.setEnableDirectoryListing(false);
    m_webServer.setConfig(config);
}

KesService::~KesService()
{
    try {
        stop();
    } catch (const qel::Exception &) {
        // Told by the agent on its log and the standard error.
    }
}

void KesService::start()
{
    if (isRunning())
        return;
    createLogDir();
    try {
        onStart();
    } catch (...) {
        // Nothing of a failed start stays behind: no listener, no agent thread, no library.
        stopTicks();
        m_webServer.stop();
        m_running = false;
        ++m_settingsVersion;
        try {
            releaseLibraries();
        } catch (const qel::Exception &) {
            // The start's failure is the one to tell.
        }
        throw;
    }
}

void KesService::stop()
{
    if (!isRunning())
        return;
    onStop();
    releaseLibraries();
}

bool KesService::isRunning() const
{
    return m_running;
}

qel::Logger *KesService::logger() const
{
    return m_logger;
}

std::string KesService::logDir() const
{
    return qel::File::addTrailingSeparator(getInstallDir()
                                           + serviceInfo(ServiceProgram::Corvane).logDirName);
}

void KesService::createLogDir()
{
    // An existing folder is no error; one that cannot be made is told once, on the standard
    // error: the log it would hold cannot tell it.
    const std::string dir = qel::File::removeTrailingSeparator(logDir());
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST && !m_logDirFailureTold) {
        m_logDirFailureTold = true;
        std::fprintf(stderr, "Cannot make the log folder \"%s\": %s; nothing is logged.\n",
                     dir.c_str(), qel::System::lastErrorText().c_str());
    }
}

void KesService::addComputer(const Computer &computer)
{
    if (!isRunning())
        return;
    TimerLock lock(m_timer);
    m_computers[computer.ip].copy(computer);
}

void KesService::announce(const std::string &text)
{
    std::fputs(("corvane: " + text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void KesService::announceStart(bool monitoring)
{
    const std::string &address = m_telvoConfig.server.listenAddress;
    const std::string port = std::to_string(m_telvoConfig.server.tcpPort);
    const std::string base = "http://" + urlHost(address) + ":" + port;
    announce("listening on " + (isEveryAddress(address) ? "every address" : address) + ", port "
             + port + ": the page at " + base + "/, the JSON interface at " + base + "/mon/1.1");
    announce("installation " + getInstallDir());
    if (monitoring)
        announce("database " + getInstallDir() + "telvo.db");
    else
        announce("monitoring is switched off (telvo.enable): no units");
}

void KesService::announceUnits(const DeviceMap &devices)
{
    if (m_unitsAnnounced || !m_telvoConfig.general.telvoEnable)
        return;
    int connected = 0;
    int absent = 0;
    std::string found;
    for (const auto &entry : devices) {
        const Device &device = entry.second;
        if (!device.flags.connected) {
            ++absent;
            continue;
        }
        ++connected;
        // Whether a countdown can ever shut anything down: the first thing to check.
        const bool shutdownOn = ServiceOperations::setting(
                                    ServiceCall { { "announceUnits" }, Local, entry.first.c_str() },
                                    &ServiceSettings::shutCfgs)
                                    .enabled
            != 0;
        found += (found.empty() ? "" : "; ") + entry.first
            + (device.port.name.empty() ? "" : " on " + device.port.name)
            + (shutdownOn ? ", shutdown on" : ", shutdown off");
    }
    const std::string units = found + "/" + std::to_string(absent);
    m_stillTicks = m_unitTicks > 0 && units == m_lastUnits ? m_stillTicks + 1 : 0;
    m_lastUnits = units;
    ++m_unitTicks;
    if (m_stillTicks < (connected > 0 ? StillTicksWithUnits : StillTicksWithoutUnits)
        && m_unitTicks < UnitsAnnounceTicks)
        return;
    m_unitsAnnounced = true;
    // Where it looked, so that a user can tell what to change.
    const std::string searched = std::string("no unit found on the USB ports, ")
        + (m_telvoConfig.general.rs232Enable ? "the serial ports"
                                             : "no serial port (rs232.enable of telvo.cfg is off)")
        + " or in emu.cfg of the installation";
    std::string text = connected == 0
        ? searched
        : counted(connected, "unit", "units") + " found (" + found + ")";
    if (absent > 0)
        text += ", " + counted(absent, "known unit", "known units") + " not connected";
    announce(text);
}

void KesService::releaseLibraries()
{
    // Stops the agent before it unloads it. An agent that could not store changes it answered
    // fails the stop once both are released: whoever stopped the service learns it from the
    // exit code.
    m_libTelvo.unload();
    m_libConfig.unload();
    const std::string lost = m_libTelvo.takeStopFailure();
    if (!lost.empty())
        throw qel::IOException(lost, qel::ErrorCode::IO);
}

void KesService::guarded(const char *operation, const char *errorText,
                         const std::function<void()> &step)
{
    try {
        step();
    } catch (const qel::Exception &error) {
        m_logger->fatal(std::string("KesService: <") + operation + "> " + errorText
                        + error.getMessage());
        throw;
    }
}

void KesService::trace(const char *operation, const std::string &text)
{
    m_logger->trace(std::string("KesService: <") + operation + "> " + text);
}

template<class Record>
void KesService::startSetting(Record &field, const char *errorText, Record (LibTelvo::*read)())
{
    guarded("start", errorText, [&] { field.copy((m_libTelvo.*read)()); });
}

template<class Record>
void KesService::deviceSetting(std::map<std::string, Record> &cache, const std::string &id,
                               const char *errorText, Record (LibTelvo::*read)(const char *))
{
    Record &entry = cache[id];
    // What a post put there stays: the agent holds the same.
    if (!entry.id.empty())
        return;
    guarded("start", errorText, [&] { entry.copy((m_libTelvo.*read)(id.c_str())); });
}

void KesService::onStart()
{
    guarded("start", "Error: ", [this] {
        if (!m_libConfig.isLoaded())
            m_libConfig.load(getInstallDir() + "libconfig.so");
    });
    guarded("start", "Error: ", [this] {
        m_libConfig.openTelvoConfig();
        try {
            m_libConfig.getTelvoConfig(&m_telvoConfig);
        } catch (...) {
            m_libConfig.closeTelvoConfig();
            throw;
        }
        m_libConfig.closeTelvoConfig();
    });

    // The service's lines and the agent's "devicetelvo" lines share one file and one level.
    const std::string dir = logDir();
    const TelvoLoggerConfig &logs = m_telvoConfig.logger;
    m_logger = qel::Logger::get("corvane");
    m_loggerConfig.filename = dir + logs.devicetelvoFilename;
    m_loggerConfig.level = logs.devicetelvoLevel;
    m_logger->setConfig(m_loggerConfig);

    // The port first, its requests held until the service is ready: a second instance ends
    // here, before it writes anything, and no agent runs beside another on one database.
    const int port = static_cast<int>(m_telvoConfig.server.tcpPort);
    guarded("start", "Error: ", [&] {
        m_webServer.setListenAddress(m_telvoConfig.server.listenAddress);
        m_webServer.setPeerConnectionLimit(static_cast<int>(
            std::min<std::uint32_t>(m_telvoConfig.server.peerConnections, INT32_MAX)));
        m_webServer.setExtraHostNames(m_telvoConfig.server.hostNames);
        std::string wrong;
        if (!m_webServer.setPublicOrigins(m_telvoConfig.server.origins, &wrong))
            throw qel::InvalidArgumentException(
                "[web] web.origins in telvo.cfg: \"" + wrong
                    + "\" is no origin (scheme, name and port, such as "
                      "https://ups.example.lan).",
                qel::ErrorCode::InvalidArgument);
        m_webServer.setHoldRequests(true);
        m_webServer.start(port);
    });

    // The token exists from the first start on: changes not from root or this service's
    // account need it.
    TelvoServerConfig &server = m_telvoConfig.server;
    if (server.accessToken.empty()) {
        server.accessToken = AccessToken::make();
        const std::string file = getInstallDir() + "telvo.cfg";
        try {
            AccessToken::store(file, server.accessToken);
            trace("start", "Access token made and written to <" + file + ">.");
        } catch (const qel::Exception &error) {
            // Root and the service's account still change; nobody else can until it is set.
            m_logger->fatal("KesService: <start> Error: " + error.getMessage());
        }
    }

    m_webServer.setAccessToken(server.accessToken);

    const bool monitoring = m_telvoConfig.general.telvoEnable;
    if (monitoring) {
        guarded("start", "Error: ", [&] {
            if (!m_libTelvo.isLoaded())
                m_libTelvo.load(getInstallDir() + "libtelvo.so");
            if (m_libTelvo.isRunning())
                return;
            const std::pair<const std::string &, int> settings[]
                = { { logs.devicetelvoFilename, logs.devicetelvoLevel },
                    { logs.devicemanagerFilename, logs.devicemanagerLevel },
                    { logs.serialhidFilename, logs.serialhidLevel } };
            const auto configureLoggers = [&] {
                for (size_t i = 0; i < std::size(AgentLoggers); ++i) {
                    if (qel::Logger *agentLogger = m_libTelvo.getLogger(AgentLoggers[i])) {
                        qel::LoggerConfig config(AgentLoggers[i], settings[i].second,
                                                 qel::Logger::OutputFile);
                        config.filename = dir + settings[i].first;
                        agentLogger->setConfig(config);
                    }
                }
            };
            configureLoggers();
            m_libTelvo.start();
            // The device library's loggers are the agent's to hand out only once it runs.
            configureLoggers();
        });
    } else {
        // Switched off on purpose: the interface still serves, with no units.
        m_logger->fatal("KesService: <start> Monitoring is switched off (telvo.enable): the "
                        "service runs without the monitoring agent.");
    }

    if (monitoring) {
        startSetting(m_settings.kesConfig,
                     "Error getting Kestravon configuration: ", &LibTelvo::kestravonConfig);
        startSetting(m_settings.notifyConfig,
                     "Error getting Notify configuration: ", &LibTelvo::notifyConfig);
        DeviceMap devices;
        try {
            devices = m_libTelvo.getDeviceList();
        } catch (const std::exception &) {
            // No list, no per-device settings read now.
        }
        for (const auto &device : devices) {
            const std::string &id = device.first;
            deviceSetting(m_settings.mailCfgs, id,
                          "Error getting email configuration: ", &LibTelvo::devMailConfig);
            deviceSetting(m_settings.eventApps, id,
                          "Error getting event app: ", &LibTelvo::devEventApp);
            deviceSetting(m_settings.dialCfgs, id,
                          "Error getting dialer configuration: ", &LibTelvo::devDialerConfig);
            deviceSetting(m_settings.shutCfgs, id,
                          "Error getting shutdown configuration: ", &LibTelvo::devShutdownConfig);
            deviceSetting(m_settings.schedules, id,
                          "Error getting schedule configuration: ", &LibTelvo::devSchedule);
        }
    }

    m_unitsAnnounced = false;
    m_unitTicks = 0;
    m_stillTicks = 0;
    m_lastUnits.clear();
    m_models.clear();
    guarded("start", "Error: ", [this, monitoring] {
        m_running = true;
        ++m_settingsVersion;
        addComputer(m_webServer.computerInfo());
        startTicks(monitoring);
    });
    m_webServer.serveRequests();
    trace("start", "Server up: <port = " + std::to_string(port) + ">.");
    announceStart(monitoring);
}

void KesService::onStop()
{
    // The logger is set while nothing else runs: the ticks and the server's workers read it.
    stopTicks();
    m_webServer.stop();
    m_logger = qel::Logger::get("corvane");
    m_logger->setConfig(m_loggerConfig);
    trace("stop", "Server is down.");
    m_running = false;
    ++m_settingsVersion;
    announce("stopped");
}

void KesService::startTicks(bool monitoring)
{
    // The agent's tick is what there is to publish: a tick of the service's own would wake a
    // second thread every 3 s, and publish up to 3 s later.
    m_followsAgent = false;
    if (monitoring) {
        try {
            m_libTelvo.setTickListener(&KesService::agentTicked, this);
            m_followsAgent = true;
            return;
        } catch (const qel::Exception &) {
            // An agent that does not tell its ticks: the service keeps time itself.
        }
    }
    m_timer.start(TickMs);
}

void KesService::stopTicks()
{
    m_timer.stop();
    if (!m_followsAgent)
        return;
    m_followsAgent = false;
    try {
        m_libTelvo.setTickListener(nullptr, nullptr);
    } catch (const qel::Exception &) {
        // An agent that no longer takes the call has stopped ticking.
    }
}

void KesService::agentTicked(void *service)
{
    // On the agent's thread, across its library's boundary: nothing may be thrown there.
    try {
        static_cast<KesService *>(service)->onTimer();
    } catch (...) {
        // A tick that fails is the next tick's to make good, as the timer's is.
    }
}

void KesService::onTimer()
{
    // The units line's counters are the tick's own.
    std::lock_guard<std::mutex> lock(m_ticking);
    const Computer local = m_webServer.computerInfo();
    m_webServer.setComputer(Local, local);
    m_webServer.setComputer(m_webServer.getIp(), local);
    announceUnits(publishUnits());
}

DeviceMap KesService::publishUnits()
{
    // One publication at a time: one that read the agent before a change must not land after
    // the change's own.
    std::lock_guard<std::mutex> lock(m_publishing);
    DeviceMap devices;
    try {
        devices = m_libTelvo.getDeviceList();
    } catch (const std::exception &) {
        // No units in this tick.
    }
    const std::string ip = m_webServer.getIp();
    std::map<std::string, TelvoData> published;
    for (const auto &device : devices) {
        const char *id = device.first.c_str();
        TelvoData &data = published[device.first];
        data.actualState.copy(device.second);
        try {
            data.actualRegressive.copy(m_libTelvo.getRegressiveCounter(id));
            readModel(device.first, device.second, data.config);
        } catch (const std::exception &) {
            // What was read is published; the rest keeps its defaults.
        }
    }
    // The models of units no longer listed are not kept.
    for (auto model = m_models.begin(); model != m_models.end();)
        model = devices.count(model->first) ? std::next(model) : m_models.erase(model);
    // A unit the agent no longer lists (deleted) leaves the interface too.
    m_webServer.setHostDevices({ Local, ip }, published);
    return devices;
}

void KesService::readModel(const std::string &id, const Device &device, DeviceConfig &config)
{
    // The agent answers a connected unit's description from its model: it is asked again only
    // when the model is another, not copied whole every tick. A unit not connected is asked
    // every time, as its description is then the device library's to give or not.
    const auto known = m_models.find(id);
    if (known != m_models.end() && device.flags.connected && known->second.family == device.family
        && known->second.model == device.model) {
        config.copy(known->second.config);
        return;
    }
    config.copy(m_libTelvo.getDeviceConfig(id.c_str()));
    if (device.flags.connected)
        m_models[id] = { device.family, device.model, config };
    else
        m_models.erase(id);
}

std::string KesService::described(const ServiceCall &call)
{
    return call.operation.text
        + (call.operation.target == NamesUnit ? target(call.host, call.id) : hostOnly(call.host));
}

void KesService::command(const ServiceCall &call, const AgentCall &agent,
                         const SettingsChange &settle)
{
    trace(call.logName(), described(call));
    guarded(call.logName(), "Error: ", [&] {
        if (!isLocal(call.host))
            return;
        agent(m_libTelvo);
        if (settle) {
            TimerLock lock(m_timer);
            settle(m_settings);
        }
        // What the change did is what the next read of the unit or the list shows, not what
        // the last tick saw.
        if (call.operation.publish == Republished && isRunning())
            publishUnits();
    });
}

template<class Value, class Read> Value KesService::whileRunning(Read read)
{
    if (!isRunning())
        return Value();
    TimerLock lock(m_timer);
    return read();
}

void KesService::read(const ServiceCall &, const SettingsRead &read)
{
    // A unit with nothing kept reads as the defaults, and adds no entry: ids come from
    // requests.
    if (!isRunning()) {
        read(ServiceSettings());
        return;
    }
    TimerLock lock(m_timer);
    read(m_settings);
}

void KesService::post(const ServiceCall &call, const AgentCall &store, const SettingsChange &keep)
{
    trace(call.logName(), call.operation.text + hostOnly(call.host));
    // Another computer's settings are that computer's to keep: nothing here would store them.
    if (!isLocal(call.host))
        return;
    guarded(call.logName(), "Error: ", [&] {
        try {
            store(m_libTelvo);
        } catch (const qel::Exception &error) {
            // Taken by the agent, not yet stored: it uses the change and stores it later, so the
            // cache answers it too.
            const qel::Exception *reason = error.getCause();
            if (reason && reason->getCode() == qel::ErrorCode::IO) {
                TimerLock lock(m_timer);
                keep(m_settings);
                ++m_settingsVersion;
            }
            throw;
        }
        // Only what the agent took is answered from the cache.
        TimerLock lock(m_timer);
        keep(m_settings);
        ++m_settingsVersion;
    });
}

void KesService::keep(const ServiceCall &call, const SettingsChange &change)
{
    trace(call.logName(), described(call));
    TimerLock lock(m_timer);
    change(m_settings);
}

DeviceConfig KesService::getDeviceConfig(int family, int model)
{
    trace("getDeviceConfig",
          "Getting config for <family=" + std::to_string(family)
              + ", model=" + std::to_string(model) + ">");
    DeviceConfig config;
    guarded("getDeviceConfig", "Error: ", [&] {
        // Reads run side by side; the catalogue is opened by one at a time.
        std::lock_guard<std::mutex> guard(m_devicesConfigMutex);
        m_libConfig.openDevicesConfig();
        try {
            m_libConfig.getDeviceConfig(&config, family, model);
        } catch (...) {
            m_libConfig.closeDevicesConfig();
            throw;
        }
        m_libConfig.closeDevicesConfig();
    });
    return config;
}

ComputerMap KesService::getComputerList()
{
    return whileRunning<ComputerMap>([this] { return m_computers; });
}

LogEntryList KesService::log(const ServiceCall &call, LogRead read)
{
    // Without the timer's lock: the agent guards its logs itself, and a long read must not hold
    // up the tick or the reads of the caches.
    return isRunning() ? (m_libTelvo.*read)(call.id) : LogEntryList();
}

LogEntryList KesService::logPage(const ServiceCall &call, LogRead, const char *table,
                                 const LogPage &page)
{
    return whileRunning<LogEntryList>(
        [&] { return m_libTelvo.deviceLogPage(call.id, table, page); });
}

std::uint64_t KesService::settingsVersion()
{
    return m_settingsVersion.load(std::memory_order_acquire);
}

} // namespace kestravon
