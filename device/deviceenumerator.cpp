#include "deviceenumerator.h"

#include "qel/application.h"

#include "device/devicedetector.h"
#include "device/devicemanager.h"
#include "device/serialhid.h"
#include "qel/serialport.h"

#include <algorithm>
#include <sys/stat.h>

namespace kestravon {

namespace {

bool nodeExists(const std::string &path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

bool listed(const std::vector<PortInfo> &ports, const std::string &path)
{
    return std::any_of(ports.begin(), ports.end(),
                       [&](const PortInfo &port) { return port.path == path; });
}

} // namespace

DeviceEnumerator::DeviceEnumerator() = default;

DeviceEnumerator::~DeviceEnumerator()
{
    qel::Thread::stop();
    // A thread that never ran leaves nothing; one that ran emptied the list at its end.
    removeAll();
}

void DeviceEnumerator::start(DeviceManager *manager)
{
    m_manager = manager;
    if (manager)
        m_emulator.setLogger(manager->logger());
    qel::Thread::start();
}

std::vector<PortInfo> DeviceEnumerator::listHidPorts()
{
    std::vector<PortInfo> ports;
    for (const DetectionConfigUsb &usb : m_manager->detection().hid) {
        for (const std::string &path : SerialHID::listPorts(usb.vid, usb.pid))
            ports.emplace_back(PortType::HID, path, "", usb.vid, usb.pid);
    }
    return ports;
}

std::vector<PortInfo> DeviceEnumerator::listCdcPorts()
{
    std::vector<PortInfo> ports;
    for (const DetectionConfigUsb &usb : m_manager->detection().cdc) {
        for (const std::string &path : qel::SerialPort::listPorts(usb.vid, usb.pid))
            ports.emplace_back(PortType::CDC, path, "", usb.vid, usb.pid);
    }
    return ports;
}

std::vector<PortInfo> DeviceEnumerator::listRs232Ports()
{
    std::vector<PortInfo> ports;
    for (const std::string &path : qel::SerialPort::listPorts()) {
        if (nodeExists(path))
            ports.emplace_back(PortType::RS232, path, "", 0, 0);
    }
    return ports;
}

std::vector<PortInfo> DeviceEnumerator::listEmulatedPorts()
{
    return m_emulator.listPorts();
}

std::vector<PortInfo> DeviceEnumerator::listPorts()
{
    std::vector<PortInfo> ports = listEmulatedPorts();
    for (const auto &list : { listHidPorts(), listCdcPorts() })
        ports.insert(ports.end(), list.begin(), list.end());
    // Probing sends frames and switches lines on whatever is plugged into a serial port.
    if (m_manager->isRs232Enabled()) {
        const std::vector<PortInfo> serial = listRs232Ports();
        ports.insert(ports.end(), serial.begin(), serial.end());
    }
    return ports;
}

void DeviceEnumerator::run(qel::Thread *)
{
    while (!isStopRequested() && m_manager) {
        if (sleepUnlessStopped(CycleMs))
            break;
        const std::vector<PortInfo> ports = listPorts();
        if (isStopRequested())
            break;
        addDetectors(ports);
        if (isStopRequested())
            break;
        markVanished(ports);
        if (isStopRequested())
            break;
        removeOne();
    }
    removeAll();
}

void DeviceEnumerator::addDetectors(const std::vector<PortInfo> &ports)
{
    for (const PortInfo &port : ports) {
        // Only this thread changes the list: it reads it without the lock.
        const bool served
            = std::any_of(m_detectors.begin(), m_detectors.end(), [&](DeviceDetector *detector) {
                  return detector->getPort().path == port.path;
              });
        if (served)
            continue;
        auto *detector = new DeviceDetector(port);
        lock();
        m_detectors.push_back(detector);
        try {
            detector->start(m_manager);
        } catch (...) {
            // No thread to be had now: the next cycle tries again.
            m_detectors.pop_back();
            unlock();
            delete detector;
            continue;
        }
        unlock();
    }
}

void DeviceEnumerator::markVanished(const std::vector<PortInfo> &ports)
{
    for (DeviceDetector *detector : m_detectors) {
        if (!listed(ports, detector->getPort().path))
            detector->markRemoved();
    }
}

void DeviceEnumerator::removeOne()
{
    const auto found
        = std::find_if(m_detectors.begin(), m_detectors.end(), [](DeviceDetector *detector) {
              return detector->getState() == DetectorState::Remove;
          });
    if (found == m_detectors.end())
        return;
    DeviceDetector *detector = *found;
    lock();
    m_detectors.erase(found);
    unlock();
    // Out of every walk now: its thread may still be waiting for the lock we just released.
    detector->stop();
    delete detector;
}

void DeviceEnumerator::removeAll()
{
    lock();
    std::vector<DeviceDetector *> detectors;
    detectors.swap(m_detectors);
    unlock();
    // All asked first, so their ends overlap.
    for (DeviceDetector *detector : detectors)
        detector->requestStop();
    for (DeviceDetector *detector : detectors) {
        detector->stop();
        delete detector;
    }
}

} // namespace kestravon
