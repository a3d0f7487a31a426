/*
 * Plays a unit from the text file emu.cfg, where each group named "emu" plus a suffix describes
 * one unit. listPorts() turns those groups into ports, detect() gives the device of such a port
 * its identity, and update() then copies the group's readings into that same TavrellDevice, which
 * is pointed to and not owned. update() compares the file's family and model with those detect()
 * stored, so detect() has to come first. Listing and updating each keep a stamp of the file and
 * skip the parse while it is unchanged; resetting a stamp forces the next read. Failed reads are
 * logged, and update() also rethrows them.
 */
#include "deviceemulator.h"

#include "device/readingquantity.h"
#include "device/tavrelldevice.h"
#include "model/installdir.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/settings.h"
#include "qel/string.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <sys/stat.h>

#include <QString>

namespace kestravon {

namespace {

using Quantity = ReadingQuantity;
using namespace readingquantity;

// The value of the text as the quantity takes it, or nothing: a text that is no such number
// (a unit, a hexadecimal, an empty text), one no reading can hold, or a word that is no switch.
std::optional<double> valueOf(const std::string &text, const Quantity &quantity)
{
    // The whole text has to parse, in base 10: for a whole number " 12 " gives 12, while "1.5" and
    // "0x10" leave ok false and give nothing.
    const QString trimmed = QString::fromStdString(text).trimmed();
    bool ok = false;
    double value = 0;
    switch (quantity.kind) {
    case Quantity::Switch: {
        const std::optional<bool> on = DeviceEmulator::switchOf(text);
        return on ? std::optional<double>(*on ? 1 : 0) : std::nullopt;
    }
    case Quantity::Whole:
        value = double(trimmed.toLongLong(&ok));
        break;
    case Quantity::Number:
    case Quantity::Truncated:
        value = trimmed.toDouble(&ok);
        // A reading is a float: what overflows it is no reading either.
        ok = ok && std::isfinite(value) && std::isfinite(float(value));
        // Cut before the range check below, so the quantity judges the value that will be stored:
        // "12.9" is checked and kept as 12.
        if (quantity.kind == Quantity::Truncated)
            value = std::trunc(value);
        break;
    }
    if (!ok || !quantity.holds(value))
        return std::nullopt;
    return value;
}

// The overloads of assign() and forget() let the quantity macros treat float, integer and switch
// members alike; the member's type picks the conversion.
void assign(float &member, double value)
{
    member = float(value);
}

void assign(std::int32_t &member, double value)
{
    // Relies on holds() having passed the value: converting a double beyond the range of int32 is
    // undefined.
    member = std::int32_t(value);
}

void assign(bool &member, double value)
{
    member = value != 0;
}

// A reading the file has not given yet is unknown, as one whose formula never gave a value:
// never a number the monitoring would act on. Whole numbers and switches keep their defaults
// (a timer's -1 is "none").
void forget(float &member)
{
    member = std::numeric_limits<float>::quiet_NaN();
}

void forget(std::int32_t &) { }

void forget(bool &) { }

// The status bits that the file does not set: the library's own.
bool isOwnFlag(const char *name)
{
    // detect() sets connected itself, and update() carries both bits over when it restores
    // remembered flags.
    return std::strcmp(name, "connected") == 0 || std::strcmp(name, "inShutdown") == 0;
}

// Unit id 2 gives "0000000200": eight hexadecimal digits, then a fixed "00".
std::string idText(std::uint32_t unitId)
{
    return qel::String::toHex(unitId, 8, '0', true) + "00";
}

// Closing a store that was only read cannot fail, but a close never throws out of a handler.
void closeQuietly(qel::Settings &settings)
{
    try {
        settings.close();
    } catch (...) {
        // Nothing was written: there is nothing to lose.
    }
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

// Both emulators then point to the same device. The remembered values, the port list and the bad
// texts are not copied, so both stamps are reset: a valid stamp would vouch for values that do not
// belong to it.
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
    // The remembered values came from the previous device's group. The list stamp stays, since the
    // port list does not depend on the device.
    m_stamp = Stamp();
}

void DeviceEmulator::setLogger(qel::Logger *logger)
{
    m_logger = logger;
}

bool DeviceEmulator::isEmulated() const
{
    // A prefix test, true for the "/" + group paths that listPorts() makes, in upper or lower
    // case; false without a device.
    return m_device && qel::String::toLower(m_device->port.path).rfind("/emu", 0) == 0;
}

// Something must follow the prefix: "Emu1" is a unit, "emu" alone is not. The suffix is not
// checked for digits here.
bool DeviceEmulator::isUnitGroup(const std::string &groupName)
{
    return groupName.size() > 3 && qel::String::toLower(groupName.substr(0, 3)) == "emu";
}

// The number after the prefix plus one, so "emu0" is unit 1 and stays apart from the 0 that
// unlink() stores for no unit. The min() keeps substr() from throwing on a name shorter than three
// characters.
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
    // Taken before the parse: if the file is written meanwhile, the kept stamp is the older one
    // and the next call reads again.
    const Stamp stamp = stampOf(m_path);
    if (stamp == m_listStamp)
        return m_ports;
    // Invalid until the parse is complete, so that a failed one is repeated at the next call
    // instead of its partial list being served as current.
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
            // emplace() keeps the first owner: with "emu1" and then "EMU01", both id 2, the second
            // is refused. It is logged only if the previous listing had not refused it already.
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
            // The bare group name goes along as the port's name, because detect() and update()
            // open the group by it.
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
    // Makes the next update() parse the file: the readings forgotten below must come from there.
    m_stamp = Stamp();
    // A unit found anew has no reading yet.
#define KES_EMULATED_UNKNOWN(member, quantity) forget(m_device->vars.member);
    KES_READING_QUANTITIES(KES_EMULATED_UNKNOWN)
#undef KES_EMULATED_UNKNOWN
    qel::Settings settings;
    try {
        open(settings);
        settings.beginGroup(m_device->port.name);
        m_device->port.vid = 0;
        m_device->port.pid = 0;
        // The id comes from the group's name alone, so editing the group's contents never changes
        // it.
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

// Three outcomes: " ON " is true, "0" is false, and any other word, such as "2", is nothing, which
// lets the caller keep the old value.
std::optional<bool> DeviceEmulator::switchOf(const std::string &text)
{
    const std::string word = qel::String::toLower(qel::String::trim(text));
    if (word == "1" || word == "true" || word == "yes" || word == "on")
        return true;
    if (word == "0" || word == "false" || word == "no" || word == "off")
        return false;
    return std::nullopt;
}

template<typename Member>
void DeviceEmulator::readValue(const qel::Settings &settings, const std::string &key,
                               const ReadingQuantity &quantity, Member &member)
{
    const std::string text = settings.value(key).toStdString();
    const std::optional<double> value = valueOf(text, quantity);
    if (value) {
        assign(member, *value);
        // A good value ends the episode: the same bad text coming back later is logged again, as
        // is a different bad text at once.
        m_badValues.erase(key);
        return;
    }
    // Once per bad text: the line stays as it is while the file is edited elsewhere.
    const auto logged = m_badValues.find(key);
    if (logged != m_badValues.end() && logged->second == text)
        return;
    m_badValues[key] = text;
    if (m_logger)
        m_logger->fatal("DeviceEmulator: Error: <" + m_device->port.name + "> " + key + "="
                        + qel::String::inDoubleQuotes(text) + " in <" + m_path + "> is not "
                        + quantity.what + "; the value before it stays.");
}

// Keys are built from the member names ("var." plus the name, likewise "flag." and "fail."), so
// renaming a member changes the file's format. The bits need a temporary because a reference
// cannot bind to a bit field; it starts with the current bit, which therefore survives a bad text.
void DeviceEmulator::readValues(const qel::Settings &settings)
{
    TavrellDevice &device = *m_device;
    device.version = qel::String::toString(settings.value("version").toFloat(), 1, false);
#define KES_EMULATED_VAR(member, quantity)                                                         \
    readValue(settings, "var." #member, quantity, device.vars.member);
    KES_READING_QUANTITIES(KES_EMULATED_VAR)
#undef KES_EMULATED_VAR
    // Bit fields: read through a bool each.
#define KES_EMULATED_BIT(record, prefix, member)                                                   \
    {                                                                                              \
        bool bit = device.record.member;                                                           \
        readValue(settings, prefix #member, OnOff, bit);                                           \
        device.record.member = bit;                                                                \
    }
#define KES_EMULATED_FLAG(member)                                                                  \
    if (!isOwnFlag(#member))                                                                       \
    KES_EMULATED_BIT(flags, "flag.", member)
    KES_DEVICE_FLAGS(KES_EMULATED_FLAG)
#undef KES_EMULATED_FLAG
#define KES_EMULATED_FAIL(member) KES_EMULATED_BIT(fail, "fail.", member)
    KES_DEVICE_FAIL_FLAGS(KES_EMULATED_FAIL)
#undef KES_EMULATED_FAIL
#undef KES_EMULATED_BIT
}

// An invalid stamp equals nothing, not even another invalid one, so a file that cannot be examined
// never passes for unchanged.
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
    // Device and inode reveal a file replaced by another of the same size and time; the
    // nanoseconds below tell apart edits within one second.
    stamp.inode = std::uint64_t(status.st_ino);
    stamp.size = std::uint64_t(status.st_size);
    stamp.seconds = status.st_mtim.tv_sec;
    stamp.nanoseconds = status.st_mtim.tv_nsec;
    return stamp;
}

// Called after a complete parse only, so that a valid stamp always stands for a full set of
// values.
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

// With family and model at -1, later updates keep failing against a file that gives other numbers,
// until detect() identifies the unit again.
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
            // The shortcut needs this check too: after unlink() the stamp may still match while
            // the device no longer does.
            if (m_values.family != m_device->family || m_values.model != m_device->model) {
                unlink();
                throw qel::IOException("Device disconnected", qel::ErrorCode::IO);
            }
            m_device->version = m_values.version;
            m_device->vars = m_values.vars;
            // These two bits are live state that the file does not give; without saving them, the
            // copy below would put back their values from the time of the last parse.
            const bool connected = m_device->flags.connected;
            const bool inShutdown = m_device->flags.inShutdown;
            m_device->flags = m_values.flags;
            m_device->flags.connected = connected;
            m_device->flags.inShutdown = inShutdown;
            m_device->fail = m_values.fail;
            return;
        }
        // If anything below throws, the stamp stays invalid and the next call parses again rather
        // than trusting half-read values.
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
        readValues(settings);
        remember(stamp);
    } catch (const qel::Exception &e) {
        closeQuietly(settings);
        report(e.getMessage());
        // Rethrows the same exception object, so the caller learns that the reading failed and
        // still sees its exact type.
        throw;
    }
    closeQuietly(settings);
}

} // namespace kestravon
