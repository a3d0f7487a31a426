/*
 * Keeps one detector per port path in step with the ports found on the machine. Each round of
 * run() waits, sets the watches, takes a new port list, starts detectors for unserved paths, marks
 * those whose path has gone and deletes at most one whose state is Remove. Other threads reach the
 * loop through the stop flag and the watch's wake(), while the detector list is what they share
 * with it under the lock. The manager given to start() supplies the detection settings, the serial
 * switch and the logger, so the loop does not run without one.
 */
#include "deviceenumerator.h"

#include "device/devicedetector.h"
#include "device/devicemanager.h"
#include "device/serialhid.h"
#include "qel/logger.h"
#include "qel/serialport.h"
#include "qel/serialportlist.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <pthread.h>
#include <sys/stat.h>

namespace kestravon {

namespace {

// Goes by what a link points to: a link whose target is gone counts as absent, as does a path that
// stat() cannot reach for any other reason.
bool nodeExists(const std::string &path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

// "/dev/ttyS0" gives "/dev", "/dev" gives "/" and "ttyS0" gives ".". Both "/" and "." give
// themselves, which is where watchNearest must stop climbing.
std::string folderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string &path)
{
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    return path.substr(path.find_last_of('/') + 1);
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
    // The thread has to be over before the members are destroyed, as run() works on the list, the
    // emulator and the watch until it returns.
    qel::Thread::stop();
    // A thread that never ran leaves nothing; one that ran emptied the list at its end.
    removeAll();
}

void DeviceEnumerator::start(DeviceManager *manager)
{
    // Set before the thread starts, because run() reads it without a lock. With a null manager the
    // loop is not entered and the thread ends at once.
    m_manager = manager;
    if (manager)
        m_emulator.setLogger(manager->logger());
    qel::Thread::start();
}

void DeviceEnumerator::requestStop()
{
    // The flag goes first: a thread woken before it was set could see no stop and go back to a
    // wait without a timeout.
    qel::Thread::requestStop();
    m_watch.wake();
}

void DeviceEnumerator::lookAgain()
{
    m_watch.wake();
}

bool DeviceEnumerator::followsChanges() const
{
    // False until the first round has set its watches, and again once the loop is over. Atomic, so
    // other threads may ask without the lock.
    return m_following;
}

std::vector<PortInfo> DeviceEnumerator::listHidPorts()
{
    std::vector<PortInfo> ports;
    // One query per vid and pid pair, so an empty table yields no ports. The ids stored in a port
    // are those of the settings entry that found it.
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
    // The order decides when a path turns up twice: addDetectors serves the first entry and skips
    // the second, so a port listed as CDC and again as RS232 stays CDC.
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

bool DeviceEnumerator::watchNearest(std::string folder, const std::set<std::string> &names)
{
    if (m_watch.watch(folder, names))
        return true;
    // With only "/a" present, "/a/b/c" is tried, then "/a/b", then "/a" is watched. The next round
    // starts from the full path again and so moves down as folders appear.
    while (folder != "/" && folder != ".") {
        folder = folderOf(folder);
        if (m_watch.watch(folder))
            return true;
    }
    return false;
}

bool DeviceEnumerator::watchFolders()
{
    // Whole folders, and folders of which only some entries count.
    std::set<std::string> whole;
    // Grouped by folder, so that two files of one folder share one watch with both names.
    std::map<std::string, std::set<std::string>> entries;
    const auto entry = [&](const std::string &path) {
        entries[folderOf(path)].insert(nameOf(path));
    };
    const std::string emulated = m_emulator.getPath();
    entry(emulated);
    char real[PATH_MAX];
    // An emu.cfg that links elsewhere is edited there.
    if (::realpath(emulated.c_str(), real) && emulated != real)
        entry(real);
    const DetectionConfig &detection = m_manager->detection();
    const bool rs232 = m_manager->isRs232Enabled();
    // With no USB entry and the serial ports switched off, nothing listed depends on /dev, and its
    // changes need not wake the thread.
    if (!detection.hid.empty() || !detection.cdc.empty() || rs232)
        whole.insert("/dev");
    if (!detection.cdc.empty() || rs232)
        whole.insert(qel::SerialPortList::sysfsRoot() + "/class/tty");
    if (rs232) {
        for (const std::string &port : qel::SerialPortList::extraPorts())
            entry(port);
    }
    bool complete = true;
    // The call stands before "&& complete" so that each folder is still tried after one has
    // failed; the other way round would skip the rest.
    for (const std::string &folder : whole)
        complete = watchNearest(folder, {}) && complete;
    for (const auto &folder : entries) {
        // A folder watched whole covers its entries: an extra port "/dev/ttyX" needs no watch by
        // name when "/dev" is in the first set.
        if (!whole.count(folder.first))
            complete = watchNearest(folder.first, folder.second) && complete;
    }
    return complete;
}

bool DeviceEnumerator::waitForCycle(int timeoutMs)
{
    // With no watch to wake it, the thread keeps the fixed pace, whatever timeout was asked.
    if (!m_watch.isValid())
        return sleepUnlessStopped(CycleMs);
    // A timeout and a change both lead to a new list, but only a change brings the settling pause
    // and the refresh of the detectors.
    if (m_watch.wait(timeoutMs) == qel::FolderWatch::Changed) {
        if (sleepUnlessStopped(SettleMs))
            return true;
        m_watch.wait(0); // what the change brought meanwhile
        // The values of an emulated unit may have changed too.
        forEachDetector([](DeviceDetector &detector) { detector.refresh(); });
    }
    return isStopRequested();
}

bool DeviceEnumerator::removalPending() const
{
    // Read without the lock, which holds only on the enumerator's own thread.
    return std::any_of(m_detectors.begin(), m_detectors.end(), [](DeviceDetector *detector) {
        return detector->getState() == DetectorState::Remove;
    });
}

void DeviceEnumerator::run(qel::Thread *)
{
    // Linux takes at most 15 characters here.
    pthread_setname_np(pthread_self(), "port list");
    int timeoutMs = CycleMs; // the first list a second after the start
    while (!isStopRequested() && m_manager) {
        if (waitForCycle(timeoutMs))
            break;
        // Watched before the list is taken, so that no change after it goes unseen.
        m_following = m_watch.isValid() && watchFolders();
        const std::vector<PortInfo> ports = listPorts();
        if (isStopRequested())
            break;
        addDetectors(ports);
        if (isStopRequested())
            break;
        markVanished(ports);
        if (isStopRequested())
            break;
        // After a deletion the next cycle starts a fresh detector for a port still there.
        const bool removed = removeOne();
        // Sleeps without limit only when the watches are complete and no deletion was made or is
        // due. Three detectors in state Remove go in three rounds a second apart, and one more
        // round follows the last.
        timeoutMs = m_following && !removed && !removalPending() ? -1 : CycleMs;
    }
    m_following = false;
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
        // Started under the same lock that added it, so no walk meets a detector before its start
        // or one whose start failed.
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
        m_manager->logger()->trace("DeviceEnumerator: <" + port.path + "> listed.");
    }
}

void DeviceEnumerator::markVanished(const std::vector<PortInfo> &ports)
{
    // Marking leaves the detector in the list. If its port returns before removeOne takes it out,
    // addDetectors still finds the path served, and a new detector comes only after the deletion.
    for (DeviceDetector *detector : m_detectors) {
        if (!listed(ports, detector->getPort().path))
            detector->markRemoved();
    }
}

bool DeviceEnumerator::removeOne()
{
    const auto found
        = std::find_if(m_detectors.begin(), m_detectors.end(), [](DeviceDetector *detector) {
              return detector->getState() == DetectorState::Remove;
          });
    if (found == m_detectors.end())
        return false;
    // Copied out first, since erase() invalidates the iterator.
    DeviceDetector *detector = *found;
    lock();
    m_detectors.erase(found);
    unlock();
    // Out of every walk now: its thread may still be waiting for the lock we just released.
    detector->stop();
    m_manager->logger()->trace("DeviceEnumerator: <" + detector->getPort().path + "> removed.");
    delete detector;
    return true;
}

void DeviceEnumerator::removeAll()
{
    lock();
    std::vector<DeviceDetector *> detectors;
    // Walks see an empty list from here on, and a second call finds nothing to do, so the
    // destructor may follow run() with its own.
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
