#pragma once

#include "device/deviceemulator.h"
#include "model/portinfo.h"
#include "qel/thread.h"

#include <vector>

namespace kestravon {

class DeviceDetector;
class DeviceManager;

// The thread that keeps one detector per port on which a unit may hang. Once a second it lists
// the ports (the emulated units of emu.cfg, the USB HID and USB CDC ports of the detection
// settings, and the built-in serial ports when telvo.cfg allows them), starts a detector for
// every port that has none, marks the detectors of ports that are gone and deletes at most one
// finished detector.
//
// The detector list changes only on this thread and only under its lock, which every walk of
// the list takes too. A detector is stopped and joined after it has left the list, without the
// lock, so a detector thread may take the lock (through the manager's commands) at any time.
class DeviceEnumerator : public qel::Thread
{
public:
    static constexpr int CycleMs = 1000;

    DeviceEnumerator();
    // Stops the thread, and with it every detector.
    ~DeviceEnumerator() override;
    DeviceEnumerator(const DeviceEnumerator &) = delete;
    DeviceEnumerator &operator=(const DeviceEnumerator &) = delete;

    void run(qel::Thread *thread) override;
    virtual void start(DeviceManager *manager);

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
    void addDetectors(const std::vector<PortInfo> &ports);
    void markVanished(const std::vector<PortInfo> &ports);
    void removeOne();
    void removeAll();

    DeviceManager *m_manager = nullptr;
    std::vector<DeviceDetector *> m_detectors;
    DeviceEmulator m_emulator;
};

} // namespace kestravon
