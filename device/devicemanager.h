#pragma once

#include "device/deviceaction.h"
#include "device/deviceenumerator.h"

#include "bindings/devicemanagerbase.h"
#include "bindings/libconfig.h"
#include "model/detectionconfig.h"
#include "model/telvoconfig.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace qel {
class Logger;
}

namespace kestravon {

// The device library's one object: it binds the configuration library, reads the detection
// settings and the monitoring settings at start, runs the port enumerator (and through it one
// detector per port), answers questions about the detected units from copies of their records,
// and queues commands on the detector that serves a unit.
//
// Locks, in the only order in which they nest: the host's own, the enumerator's (the detector
// list), one detector's. The catalogue binding has a lock of its own, taken alone.
class DeviceManager : public DeviceManagerBase
{
public:
    // How many detection rounds discovery status 2 lasts.
    static constexpr int DiscoveryRounds = 30;

    DeviceManager();
    // Stops the manager when it is started.
    ~DeviceManager() override;
    DeviceManager(const DeviceManager &) = delete;
    DeviceManager &operator=(const DeviceManager &) = delete;

    using DeviceManagerBase::changeAutonomy;
    using DeviceManagerBase::changeColor;
    using DeviceManagerBase::dischargeFullBattery;
    using DeviceManagerBase::getDevice;
    using DeviceManagerBase::getDeviceConfig;
    using DeviceManagerBase::getLogger;
    using DeviceManagerBase::progNightOff;
    using DeviceManagerBase::progPowerLook;
    using DeviceManagerBase::progWakeUp;
    using DeviceManagerBase::shutdown;

    // Loads libconfig.so of the installation directory, reads the detection settings of
    // "devices.xml" and the settings of "telvo.cfg", and starts the enumerator. A failure is
    // logged at FATAL and thrown; the manager stays stopped and may be started again.
    void start() override;
    // Stops the enumerator and every detector, then releases the configuration library.
    void stop() override;
    bool isRunning() override;
    qel::Logger *getLogger(const char *name) override;
    IdList getDevicesCount() override;
    DeviceMap getDeviceList() override;
    // A copy of the running unit with that id: InvalidArgumentException (-202) for a null or
    // empty id, NotFoundException (-302) "Device id <id> not found." otherwise.
    Device getDevice(const char *id) override;
    // The model description held by the detector of the unit, whatever the detector's state;
    // the same refusals, "not found" logged at TRACE only.
    DeviceConfig getDeviceConfig(const char *id) override;
    DeviceConfig getDeviceConfigByModel(int family, int model) override;
    DetectionConfig getDetectionConfig() override;

    // Commands: each refuses a null or empty id (-202) and a manager that is not started
    // (-302), builds its action and queues it on the detector that serves the unit (the one
    // whose unit runs when several report the id), or throws NotFoundException "Device id
    // <id> not found." (-302). Refusals are logged at FATAL.
    void shutdown(const char *id, int counter, bool manual, int standby) override;
    void changeColor(const char *id, int red, int green, int blue, bool random) override;
    void progNightOff(const char *id, long counter) override;
    void progWakeUp(const char *id, long counter, bool novin) override;
    // Modes 1-3 only; any other is refused with InvalidArgumentException "Invalid arguments.".
    void dischargeFullBattery(const char *id, int mode) override;
    void changeAutonomy(const char *id, bool expand) override;
    void progPowerLook(const char *id, int on, long counter) override;
    // The outcome of the last shutdown queued on the unit's detector; None for an id no
    // detector serves (a unit lost takes its queue with it), but Done for a unit lost after it
    // took its last shutdown whole, until another shutdown is queued for it: the unit switches
    // off all the same. A null or empty id is refused.
    CommandState shutdownState(const char *id) override;

    // The running units by id, copies of their records.
    virtual DeviceMap deviceMap();
    virtual void kestravonOnOff(const std::string &id, bool on);
    virtual void setICBattery(const std::string &id, int value);
    virtual void setLineSense(const std::string &id, int value);
    virtual void setICBattery(const char *id, int value);
    virtual void setLineSense(const char *id, int value);
    // 0 off, 1 on, 2 on for DiscoveryRounds detection rounds (the count restarts); a status
    // above 2 is refused with InvalidArgumentException. Returns the status.
    virtual int discoveryStatus(int status);

    // For the enumerator and the detectors.
    qel::Logger *logger() const { return m_logger; }
    // Written at start only, before any detector runs.
    const DetectionConfig &detection() const { return m_detectionConfig; }
    bool isRs232Enabled() const { return m_telvoConfig.general.rs232Enable; }
    int discovery() const { return m_discovery; }
    // Whether the enumerator follows changes, so that a running emulated unit may wait for one.
    bool followsChanges() const { return m_enumerator.followsChanges(); }
    // A detector ended by itself.
    void detectorEnded() { m_enumerator.lookAgain(); }
    // A detector ended whose unit had taken its last shutdown whole.
    void shutdownTakenByLostUnit(const std::string &id);
    // One detection round while discovery is 2: the round that completes the count ends it.
    void countDiscoveryRound();
    // The model description of the catalogue, or its family's defaults for model -1.
    void readDeviceConfig(DeviceConfig &config, int family, int model);

private:
    void checkId(const char *id) const;
    void checkStarted() const;
    // Logs at FATAL and throws the exception.
    template<typename E> [[noreturn]] void refuse(const std::string &text, int code) const;
    // Runs use on the detector that serves the unit; false when none does.
    bool withUnit(const std::string &id, const std::function<void(DeviceDetector &)> &use);
    void queue(const std::string &id, const DeviceAction &action);
    void stopRunning();

    LibConfig m_config;
    std::mutex m_configMutex; // the catalogue binding: detectors, host threads, start and stop
    DeviceEnumerator m_enumerator;
    std::atomic<bool> m_started { false };
    DetectionConfig m_detectionConfig;
    TelvoConfig m_telvoConfig;
    qel::Logger *m_logger;
    std::atomic<int> m_discovery { 1 };
    std::atomic<int> m_discoveryRounds { 0 };

    std::mutex m_takenMutex;
    // Ids of units lost after they took their last shutdown whole: one entry per unit at most.
    std::set<std::string> m_takenByLost;
    std::mutex m_repeatMutex;
    std::set<std::string> m_repeatedIds; // ids of several running units, already logged
};

} // namespace kestravon
