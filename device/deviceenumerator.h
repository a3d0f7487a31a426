#pragma once

#include "device/deviceemulator.h"
#include "model/portinfo.h"
#include "qel/folderwatch.h"
#include "qel/thread.h"

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kestravon {

class DeviceDetector;
class DeviceManager;

// The thread that keeps one detector per port on which a unit may hang. It lists the ports (the
// emulated units of emu.cfg, the USB HID and USB CDC ports of the detection settings, and the
// built-in serial ports when telvo.cfg allows them), starts a detector for every port that has
// none, marks the detectors of ports that are gone and deletes at most one finished detector.
//
// It lists them a second after its start, and then whenever something changed: a device node
// in /dev, an entry of sysfs's tty class, emu.cfg, a serial port named for tests, or a detector
// that ended by itself; and a second after each deletion. Between those it sleeps. Where the
// system gives no watch it lists them once a second.
//
// The detector list changes only on this thread and only under its lock, which every walk of
// the list takes too. A detector is stopped and joined after it has left the list, without the
// lock, so a detector thread may take the lock (through the manager's commands) at any time.
class DeviceEnumerator : public qel::Thread
{
public:
    static constexpr int CycleMs = 1000;
    // After a change, the time its neighbours (a node and its links, a file and its rename)
    // are given to follow before the list is taken.
    static constexpr int SettleMs = 100;

    DeviceEnumerator();
    // Stops the thread, and with it every detector.
    ~DeviceEnumerator() override;
    DeviceEnumerator(const DeviceEnumerator &) = delete;
    DeviceEnumerator &operator=(const DeviceEnumerator &) = delete;

    void run(qel::Thread *thread) override;
    void requestStop() override;
    virtual void start(DeviceManager *manager);
    // Has the thread list the ports again at once: a detector ended by itself.
    void lookAgain();
    // Whether changes wake the thread (and the emulated units' detectors, see
    // DeviceDetector::refresh); false where the system gave no watch.
    bool followsChanges() const;

    virtual std::vector<PortInfo> listCdcPorts();
    virtual std::vector<PortInfo> listHidPorts();
    // Only the ports whose device node is there: a pseudo-terminal standing in for a port
    // vanishes with its node.
    virtual std::vector<PortInfo> listRs232Ports();
    virtual std::vector<PortInfo> listEmulatedPorts();
    // Emulated, HID, CDC, then the built-in serial ports when allowed.
    virtual std::vector<PortInfo> listPorts();

    // Calls use(detectors) with the detector list, in creation order, under the lock; use
    // must not take the lock itself.
    template<typename Use> void withDetectors(Use use)
    {
        lock();
        try {
            use(static_cast<const std::vector<DeviceDetector *> &>(m_detectors));
        } catch (...) {
            unlock();
            throw;
        }
        unlock();
    }
    template<typename Visit> void forEachDetector(Visit visit)
    {
        withDetectors([&](const std::vector<DeviceDetector *> &detectors) {
            for (DeviceDetector *detector : detectors)
                visit(*detector);
        });
    }

private:
    // Waits for the next cycle; true when a stop was asked.
    bool waitForCycle(int timeoutMs);
    // Watches what a new list depends on; false when some of it could not be watched.
    bool watchFolders();
    // Watches folder (only the names given, when there are any), or else the nearest folder
    // above it that is there, wholly, so that its coming is seen.
    bool watchNearest(std::string folder, const std::set<std::string> &names);
    bool removalPending() const;
    void addDetectors(const std::vector<PortInfo> &ports);
    void markVanished(const std::vector<PortInfo> &ports);
    // True when a detector was deleted.
    bool removeOne();
    void removeAll();

    DeviceManager *m_manager = nullptr;
    std::vector<DeviceDetector *> m_detectors;
    DeviceEmulator m_emulator;
    qel::FolderWatch m_watch;
    std::atomic<bool> m_following { false };
};

} // namespace kestravon
