/*
 * Turns the backend's device calls, which report failure as a negative count, into a port that
 * throws. open() gets a device from the current backend. Reads, writes and feature calls then pass
 * through beginTransfer(), which checks state and arguments, and through checked(), which raises
 * the device's error text. The device pointer is itself the open state, and closing an open port
 * also puts its settings back to the defaults.
 */
#include "hidport.h"

#include "exception.h"
#include "string.h"
#include "system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace qel {

namespace {

std::atomic<HIDBackend *> testBackend { nullptr };

HIDBackend &backend()
{
    // Loaded once, so a setBackend() from another thread cannot turn the pointer null between the
    // test and the use.
    HIDBackend *b = testBackend.load();
    return b ? *b : HIDBackend::system();
}

// The kernel queues at most 64 input reports per reader: a flush never needs more reads.
const int MaxQueuedReports = 64;
const int MaxReportSize = 4096;

int hexAfter(const std::string &path, const char *key)
{
    const size_t at = path.find(key);
    if (at == std::string::npos)
        return 0;
    // For "vid_1a2b" this parses "1a2b". A path that ends right after the key gives an empty
    // substring, not an exception.
    return String::hexToInt(path.substr(at + std::strlen(key), 4), 0);
}

} // namespace

HIDPort::HIDPort() = default;

// The base is built fresh instead of copied, so the other port's path does not end up in a port
// without a device.
HIDPort::HIDPort(const HIDPort &other)
    : Port()
    , config(other.config)
{ }

HIDPort &HIDPort::operator=(const HIDPort &other)
{
    return copy(other);
}

HIDPort::~HIDPort()
{
    close();
}

void HIDPort::checkOpen() const
{
    if (!device)
        throw FileNotOpenException("HID port closed", ErrorCode::FileNotOpen);
}

void HIDPort::fail(const char *prefix, const std::string &reason) const
{
    throw IOException(prefix + String::inDoubleQuotes(path) + ": " + reason, ErrorCode::IO);
}

void HIDPort::open(const char *name)
{
    // Must come before the backend is asked: the lock held by the old device would make reopening
    // the same node fail.
    close();
    if (name == nullptr || *name == '\0')
        throw InvalidArgumentException("Null or empty argument 'path'", ErrorCode::InvalidArgument);
    std::string error;
    device = backend().open(name, error);
    // path is still empty here, so the message takes the name from the argument instead of going
    // through fail().
    if (!device)
        throw OpenFileException("Error opening \"" + std::string(name) + "\": " + error,
                                ErrorCode::OpenFile);
    path = name;
    // Changes nothing in this class, but the call is virtual, so a derived class can act on the
    // settings once the device is there.
    setConfig(config);
}

void HIDPort::open(const char *name, const HIDConfig &config)
{
    // Has to precede the assignment, since closing an open port clears config. The second close()
    // inside open(name) then finds no device and leaves the new settings alone.
    close();
    this->config = config;
    open(name);
}

void HIDPort::open(const std::string &name, const HIDConfig &config)
{
    open(name.c_str(), config);
}

void HIDPort::close()
{
    // Settings made on a port that is already closed survive, so they can be prepared before
    // open().
    if (device) {
        device.reset();
        config.clear();
    }
    path.clear();
}

bool HIDPort::isOpen() const
{
    return device != nullptr;
}

bool HIDPort::beginTransfer(const void *buf, int size) const
{
    checkOpen();
    if (buf == nullptr || size < 0)
        throw InvalidArgumentException("Null 'buf' argument or 'size' < 0",
                                       ErrorCode::InvalidArgument);
    // Size 0 skips the device, but only after the checks above: a null buffer throws even then.
    return size > 0;
}

int HIDPort::checked(int count, const char *prefix) const
{
    if (count < 0)
        fail(prefix, device->errorText());
    return count;
}

int HIDPort::read(void *buf, int size)
{
    if (!beginTransfer(buf, size))
        return 0;

    unsigned char *out = static_cast<unsigned char *>(buf);
    const int timeout = config.effectiveTimeout();
    int n = 0;
    if (device->numberedReports()) {
        n = device->read(out, size, timeout);
    } else {
        // The kernel hands unnumbered reports over without an id: put id 0 in front.
        unsigned char report[MaxReportSize];
        // One byte is kept for the id: a 9-byte buffer asks for 8 and returns 9. With size 1 a
        // byte is still requested, because a count of 0 would mean a time-out; nothing is copied
        // then and the result is 1, the id alone.
        const int room = size > 1 ? std::min(size - 1, MaxReportSize) : 1;
        n = device->read(report, room, timeout);
        if (n > 0) {
            out[0] = 0;
            n = std::min(n, size - 1);
            std::memcpy(out + 1, report, size_t(n));
            n += 1;
        }
    }
    // The unnumbered branch has already added the id to its count, so 0 can only mean that no
    // report came. A negative count falls through to checked().
    if (n == 0)
        fail("Error reading HID port ", System::errorText(ETIMEDOUT));
    return checked(n, "Error reading HID port ");
}

int HIDPort::write(const void *buf, int size)
{
    if (!beginTransfer(buf, size))
        return 0;
    return checked(device->write(static_cast<const unsigned char *>(buf), size),
                   "Error writing HID port ");
}

void HIDPort::flush()
{
    checkOpen();
    unsigned char report[MaxReportSize];
    // Each read returns at once, and the first empty one ends the flush. The limit also stops the
    // loop when a device sends reports as fast as they are dropped.
    for (int i = 0; i < MaxQueuedReports; ++i) {
        if (checked(device->read(report, MaxReportSize, 0), "Error flushing HID port ") == 0)
            return;
    }
}

void HIDPort::purge()
{
    if (!device)
        throw FileNotOpenException("Serial port closed", ErrorCode::FileNotOpen);
}

HIDPort &HIDPort::copy(const HIDPort &other)
{
    // Without this test, copying a port to itself would close it and lose its settings.
    if (this != &other) {
        close();
        config = other.config;
    }
    return *this;
}

void HIDPort::setConfig(const HIDConfig &newConfig)
{
    config = newConfig;
}

HIDConfig &HIDPort::getConfig()
{
    // A change made through this reference counts from the next read(), which works out its
    // time-out anew on each call.
    return config;
}

int HIDPort::getFeature(void *buf, int size)
{
    if (!beginTransfer(buf, size))
        return 0;
    return checked(device->getFeature(static_cast<unsigned char *>(buf), size),
                   "Error getting feature report from HID port ");
}

int HIDPort::setFeature(const void *buf, int size)
{
    if (!beginTransfer(buf, size))
        return 0;
    return checked(device->setFeature(static_cast<const unsigned char *>(buf), size),
                   "Error setting feature report to HID port ");
}

std::string HIDPort::toString() const
{
    return Port::toString() + ", " + config.toString();
}

std::vector<std::string> HIDPort::listPorts()
{
    return listPorts(0, 0);
}

std::vector<std::string> HIDPort::listPorts(int vid, int pid)
{
    std::vector<std::string> paths;
    for (const HIDBackend::Info &info : backend().enumerate()) {
        // pid counts only together with a vid: (0, 5) keeps every interface.
        const bool keep = vid <= 0 || (info.vid == vid && (pid <= 0 || info.pid == pid));
        // hidapi lists an interface once per top-level collection, all under one path.
        if (keep && std::find(paths.begin(), paths.end(), info.path) == paths.end())
            paths.push_back(info.path);
    }
    return paths;
}

void HIDPort::parseVidPid(const std::string &path, int &vid, int &pid)
{
    vid = hexAfter(path, "vid_");
    pid = hexAfter(path, "pid_");
}

void HIDPort::setBackend(HIDBackend *backend)
{
    // The pointer is not owned, so the backend must stay alive while it is set.
    testBackend.store(backend);
}

} // namespace qel
