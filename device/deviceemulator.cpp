#include "deviceemulator.h"

#include "qel/application.h"

#include "device/tavrelldevice.h"
#include "model/installdir.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/settings.h"
#include "qel/string.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace kestravon {

namespace {

// The readings a group holds, in the file's order, with the conversion of each: lineSense has
// no key.
#define KES_EMULATED_VARS(X)                                                                       \
    X(vInput, toFloat)                                                                             \
    X(vOutput, toFloat)                                                                            \
    X(iOutput, toFloat)                                                                            \
    X(pOutput, toFloat)                                                                            \
    X(fOutput, toFloat)                                                                            \
    X(vBattery, toFloat)                                                                           \
    X(cBattery, toFloat)                                                                           \
    X(temperature, toFloat)                                                                        \
    X(icBattery, toOneOrZero)                                                                      \
    X(shutdownTimer, toInt)                                                                        \
    X(wakeupTimer, toInt)                                                                          \
    X(nightoffTimer, toInt)                                                                        \
    X(nominalVInput, toFloat)                                                                      \
    X(nominalVOutput, toFloat)                                                                     \
    X(nominalPOutput, toFloat)                                                                     \
    X(nominalFOutput, toFloat)                                                                     \
    X(nominalVBattery, toFloat)                                                                    \
    X(ledRed, toInt)                                                                               \
    X(ledGreen, toInt)                                                                             \
    X(ledBlue, toInt)                                                                              \
    X(random, toSwitch)                                                                            \
    X(tPowerLo, toTruncated)                                                                       \
    X(pPowerLo, toTruncated)

float toFloat(const qel::Variant &value)
{
    return value.toFloat();
}

int toInt(const qel::Variant &value)
{
    return value.toInt();
}

int toOneOrZero(const qel::Variant &value)
{
    return value.toInt() == 1 ? 1 : 0;
}

bool toSwitch(const qel::Variant &value)
{
    return qel::String::toSwitch(value.toStdString());
}

// A number with a fraction, cut towards zero; one no int can hold gives 0.
int toTruncated(const qel::Variant &value)
{
    const double number = std::trunc(value.toDouble());
    return std::isfinite(number) && number >= -2147483648.0 && number <= 2147483647.0 ? int(number)
                                                                                      : 0;
}

// The status bits that the file does not set: the library's own.
bool isOwnFlag(const char *name)
{
    return std::strcmp(name, "connected") == 0 || std::strcmp(name, "inShutdown") == 0;
}

void readValues(const qel::Settings &settings, TavrellDevice &device)
{
    device.version = qel::String::toString(settings.value("version").toFloat(), 1, false);
#define KES_EMULATED_VAR(member, conversion)                                                       \
    device.vars.member = conversion(settings.value("var." #member));
    KES_EMULATED_VARS(KES_EMULATED_VAR)
#undef KES_EMULATED_VAR
#define KES_EMULATED_FLAG(member)                                                                  \
    if (!isOwnFlag(#member))                                                                       \
        device.flags.member = toSwitch(settings.value("flag." #member));
    KES_DEVICE_FLAGS(KES_EMULATED_FLAG)
#undef KES_EMULATED_FLAG
#define KES_EMULATED_FAIL(member) device.fail.member = toSwitch(settings.value("fail." #member));
    KES_DEVICE_FAIL_FLAGS(KES_EMULATED_FAIL)
#undef KES_EMULATED_FAIL
}

std::string idText(std::uint32_t unitId)
{
    return qel::String::toHex(unitId, 8, '0', true) + "00";
}

// Closing a store that was only read cannot fail, but a close never throws out of a handler.
void closeQuietly(qel::Settings &settings)
{
    try {
        settings.close();
    } catch (...) { }
}

} // namespace

DeviceEmulator::DeviceEmulator()
    : m_path(getInstallDir() + "emu.cfg")
{ }

DeviceEmulator::DeviceEmulator(TavrellDevice *device, qel::Logger *logger)
    : m_device(device)
    , m_logger(logger)
    , m_path(getInstallDir() + "emu.cfg")
{ }

DeviceEmulator::DeviceEmulator(const DeviceEmulator &other)
    : qel::Object()
    , m_path(getInstallDir() + "emu.cfg")
{
    copy(other);
}

DeviceEmulator &DeviceEmulator::operator=(const DeviceEmulator &other)
{
    return copy(other);
}

DeviceEmulator::~DeviceEmulator() = default;

DeviceEmulator &DeviceEmulator::copy(const DeviceEmulator &other)
{
    m_device = other.m_device;
    m_logger = other.m_logger;
    m_path = getInstallDir() + "emu.cfg";
    m_stamp = Stamp();
    m_listStamp = Stamp();
    return *this;
}

void DeviceEmulator::setDevice(TavrellDevice *device)
{
    m_device = device;
    m_stamp = Stamp();
}

void DeviceEmulator::setLogger(qel::Logger *logger)
{
    m_logger = logger;
}

bool DeviceEmulator::isEmulated() const
{
    return m_device && qel::String::toLower(m_device->port.path).rfind("/emu", 0) == 0;
}

bool DeviceEmulator::isUnitGroup(const std::string &groupName)
{
    return groupName.size() > 3 && qel::String::toLower(groupName.substr(0, 3)) == "emu";
}

std::uint32_t DeviceEmulator::unitIdOf(const std::string &groupName)
{
    return std::uint32_t(
               qel::String::toInt(groupName.substr(std::min<size_t>(3, groupName.size())), 0))
        + 1;
}

DeviceProtocol DeviceEmulator::protocolOf(int family)
{
    switch (family) {
    case 0:
        return DeviceProtocol::Halvor;
    case 3:
    case 14:
        return DeviceProtocol::Quenta;
    case 10:
    case 13:
        return DeviceProtocol::Tobrel;
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 15:
        return DeviceProtocol::Ardeno;
    default:
        return DeviceProtocol::Unknown;
    }
}

void DeviceEmulator::open(qel::Settings &settings) const
{
    settings.openFile(m_path.c_str(), "UTF-8");
}

void DeviceEmulator::report(const std::string &message) const
{
    if (m_logger)
        m_logger->trace("DeviceEmulator: Error opening <" + m_path + ">: " + message);
}

std::vector<PortInfo> DeviceEmulator::listPorts()
{
    const Stamp stamp = stampOf(m_path);
    if (stamp == m_listStamp)
        return m_ports;
    m_listStamp = Stamp();
    std::vector<PortInfo> ports;
    std::vector<std::string> refused;
    qel::Settings settings;
    try {
        open(settings);
        std::map<std::uint32_t, std::string> owners; // unit id to the group that gives it
        for (const std::string &group : settings.childGroups()) {
            if (!isUnitGroup(group))
                continue;
            const auto owner = owners.emplace(unitIdOf(group), group);
            if (!owner.second) {
                refused.push_back(group);
                if (m_logger
                    && std::find(m_refused.begin(), m_refused.end(), group) == m_refused.end())
                    m_logger->fatal("DeviceEmulator: Error: group <" + group + "> of <" + m_path
                                    + "> gives the device id " + idText(unitIdOf(group))
                                    + " of group <" + owner.first->second + ">; it is left out.");
                continue;
            }
            ports.emplace_back(PortType::Unknown, "/" + group, group, 0, 0);
        }
        m_listStamp = stamp;
    } catch (const qel::Exception &e) {
        report(e.getMessage());
    }
    closeQuietly(settings);
    // A repetition that ends and comes back is logged again.
    m_refused = refused;
    m_ports = ports;
    return ports;
}

bool DeviceEmulator::detect()
{
    if (!m_device)
        return false;
    m_stamp = Stamp();
    qel::Settings settings;
    try {
        open(settings);
        settings.beginGroup(m_device->port.name);
        m_device->port.vid = 0;
        m_device->port.pid = 0;
        m_device->unitId = unitIdOf(m_device->port.name);
        m_device->id = idText(m_device->unitId);
        m_device->family = settings.value("family").toInt();
        m_device->model = settings.value("model").toInt();
        m_device->flags.connected = true;
        m_device->protocol = protocolOf(m_device->family);
    } catch (const qel::Exception &e) {
        report(e.getMessage());
    }
    closeQuietly(settings);
    return true;
}

bool DeviceEmulator::Stamp::operator==(const Stamp &other) const
{
    return valid && other.valid && device == other.device && inode == other.inode
        && size == other.size && seconds == other.seconds && nanoseconds == other.nanoseconds;
}

DeviceEmulator::Stamp DeviceEmulator::stampOf(const std::string &path)
{
    Stamp stamp;
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return stamp;
    stamp.valid = true;
    stamp.device = std::uint64_t(status.st_dev);
    stamp.inode = std::uint64_t(status.st_ino);
    stamp.size = std::uint64_t(status.st_size);
    stamp.seconds = status.st_mtim.tv_sec;
    stamp.nanoseconds = status.st_mtim.tv_nsec;
    return stamp;
}

void DeviceEmulator::remember(const Stamp &stamp)
{
    m_stamp = stamp;
    m_values.family = m_device->family;
    m_values.model = m_device->model;
    m_values.version = m_device->version;
    m_values.vars = m_device->vars;
    m_values.flags = m_device->flags;
    m_values.fail = m_device->fail;
}

void DeviceEmulator::unlink()
{
    m_device->unitId = 0;
    m_device->id.clear();
    m_device->family = -1;
    m_device->model = -1;
}

void DeviceEmulator::update()
{
    qel::Settings settings;
    try {
        if (!m_device)
            throw qel::IOException("Device disconnected", qel::ErrorCode::IO);
        // The file unchanged since the last complete refresh: its values, without parsing.
        const Stamp stamp = stampOf(m_path);
        if (stamp == m_stamp) {
            if (m_values.family != m_device->family || m_values.model != m_device->model) {
                unlink();
                throw qel::IOException("Device disconnected", qel::ErrorCode::IO);
            }
            m_device->version = m_values.version;
            m_device->vars = m_values.vars;
            const bool connected = m_device->flags.connected;
            const bool inShutdown = m_device->flags.inShutdown;
            m_device->flags = m_values.flags;
            m_device->flags.connected = connected;
            m_device->flags.inShutdown = inShutdown;
            m_device->fail = m_values.fail;
            return;
        }
        m_stamp = Stamp();
        open(settings);
        settings.beginGroup(m_device->port.name);
        const int family = settings.value("family").toInt();
        const int model = settings.value("model").toInt();
        if (family != m_device->family || model != m_device->model) {
            closeQuietly(settings);
            unlink();
            throw qel::IOException("Device disconnected", qel::ErrorCode::IO);
        }
        readValues(settings, *m_device);
        remember(stamp);
    } catch (const qel::Exception &e) {
        closeQuietly(settings);
        report(e.getMessage());
        throw;
    }
    closeQuietly(settings);
}

} // namespace kestravon
