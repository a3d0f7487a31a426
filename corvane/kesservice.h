#pragma once

#include "corvane/kestimer.h"
#include "corvane/serviceoperations.h"
#include "corvane/webserver.h"

#include "bindings/libconfig.h"
#include "bindings/libtelvo.h"
#include "model/telvoconfig.h"
#include "service/serviceobject.h"

#include "qel/loggerconfig.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace qel {
class Logger;
}

namespace kestravon {

// The network service: loads the configuration library and the monitoring agent, starts the
// agent and the web server, and every 3000 ms copies the local computer and every unit the
// agent monitors into the web server's host cache: right after each of the agent's ticks, on
// the agent's tick thread, or on a timer of its own when no agent runs. It keeps the
// per-device, general and notification settings the HTTP interface reads, and carries out its
// changes: in the agent only for the local computer ("127.0.0.1", also for a null or empty
// host).
//
// Threads: the shell's thread starts and stops it, the agent's tick thread (or the timer's)
// runs onTimer (one tick at a time, also when another thread asks for one), the web server's
// workers run the service operations (reads side by side, changes one at a time). The caches
// are guarded by the timer thread's lock, which is only ever taken after the web server's cache
// lock, never before it.
class KesService : public ServiceObject, public ServiceOperations
{
public:
    KesService();
    ~KesService() override;

    KesService(const KesService &) = delete;
    KesService &operator=(const KesService &) = delete;

    // Does nothing while running. A failed start throws its qel::Exception after undoing every
    // step that had succeeded: timer and web server stopped, agent stopped and unloaded,
    // configuration library unloaded.
    void start() override;
    // Does nothing unless running: timer, web server, agent, configuration library.
    void stop() override;
    virtual bool isRunning() const;
    virtual qel::Logger *logger() const;

    // The log folder of the installation directory, with a trailing separator.
    virtual std::string logDir() const;
    virtual void createLogDir();
    // Records a computer under its address; only while running.
    virtual void addComputer(const Computer &computer);
    // The tick: publishes the local computer and every unit of the agent.
    virtual void onTimer();

    // The service operations. Only the local computer is acted on in the agent. The device
    // catalogue is read anew each time. A post of settings is stored in the agent first and
    // is kept only once stored; a post for another computer changes nothing here. What the
    // service keeps alone (the test mail request) is kept for any host.
    void command(const ServiceCall &call, const AgentCall &agent,
                 const SettingsChange &settle) override;
    void post(const ServiceCall &call, const AgentCall &store, const SettingsChange &keep) override;
    void keep(const ServiceCall &call, const SettingsChange &change) override;
    void read(const ServiceCall &call, const SettingsRead &read) override;
    LogEntryList log(const ServiceCall &call, LogRead read) override;
    LogEntryList logPage(const ServiceCall &call, LogRead whole, const char *table,
                         const LogPage &page) override;
    DeviceConfig getDeviceConfig(int family, int model) override;
    ComputerMap getComputerList() override;
    std::uint64_t settingsVersion() override;

protected:
    virtual void onStart();
    virtual void onStop();

private:
    // Stops and unloads the agent, then unloads the configuration library.
    void releaseLibraries();
    // The ticks begin: after the agent's, or on the timer when there is no agent to follow.
    void startTicks(bool monitoring);
    // No tick runs any more once it returns.
    void stopTicks();
    static void agentTicked(void *service);
    // One line on the standard output, for the one who started the service.
    static void announce(const std::string &text);
    void announceStart(bool monitoring);
    // The units found once the agent's list has held still (the device library's first
    // detection round is over), said once a start.
    void announceUnits(const DeviceMap &devices);
    // One step of an operation: a qel::Exception is logged at FATAL level as "KesService:
    // <operation> " with the error text and the message, then thrown on.
    void guarded(const char *operation, const char *errorText, const std::function<void()> &step);
    void trace(const char *operation, const std::string &text);
    // The log line of an operation: its text, then the computer and maybe the unit.
    static std::string described(const ServiceCall &call);
    // The agent's units and their countdowns into the host cache; the units listed.
    DeviceMap publishUnits();
    // The unit's model description, as the agent gives it; under the publishing lock.
    void readModel(const std::string &id, const Device &device, DeviceConfig &config);
    // What read gives under the timer's lock while running; a default value otherwise.
    template<class Value, class Read> Value whileRunning(Read read);
    // Start steps that read the agent's settings into the caches.
    template<class Record>
    void startSetting(Record &field, const char *errorText, Record (LibTelvo::*read)());
    template<class Record>
    void deviceSetting(std::map<std::string, Record> &cache, const std::string &id,
                       const char *errorText, Record (LibTelvo::*read)(const char *));

    std::atomic<bool> m_running { false };
    // Counts the changes of the settings caches and of m_running (settingsVersion).
    std::atomic<std::uint64_t> m_settingsVersion { 1 };
    bool m_logDirFailureTold = false;
    KesTimer m_timer;
    bool m_followsAgent = false; // the ticks are the agent's; the shell's thread only
    LibConfig m_libConfig;
    std::mutex m_devicesConfigMutex;
    std::mutex m_ticking; // taken before m_publishing
    std::mutex m_publishing; // taken before the web server's cache lock
    struct KeptModel
    {
        int family;
        int model;
        DeviceConfig config;
    };
    std::map<std::string, KeptModel> m_models; // by unit, under m_publishing
    LibTelvo m_libTelvo;
    TelvoConfig m_telvoConfig;
    qel::Logger *m_logger = nullptr;
    qel::LoggerConfig m_loggerConfig;
    // Carries out its routes through this service's operations.
    WebServer m_webServer;
    ComputerMap m_computers; // by address
    ServiceSettings m_settings;
    // The timer thread's, from the start on: the units line.
    bool m_unitsAnnounced = false;
    int m_unitTicks = 0;
    int m_stillTicks = 0;
    std::string m_lastUnits;
};

} // namespace kestravon
