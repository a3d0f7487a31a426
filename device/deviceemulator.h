#pragma once

#include "model/device.h"
#include "model/portinfo.h"
#include "qel/object.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qel {
class Logger;
class Settings;
} // namespace qel

namespace kestravon {

class TavrellDevice;
struct ReadingQuantity;

// Units that exist only in the settings file "emu.cfg" of the installation directory. Each group
// whose name is longer than three characters and starts with "emu" (any case) is one unit; the
// group name is its port name and its port path is "/" + that name. The keys of a group are the
// unit's identity ("family", "model", "version") and its readings and bits ("var.vInput",
// "flag.opBattery", "fail.overload", ...), read anew at every call, so an edit of the file shows
// at the next refresh. A reading must be a number within its quantity's range (a charge from
// 0 to 100, voltages and frequencies from 0 to 1000, currents not negative, temperatures from
// -55 to 125 degrees, timers -1 or more, colours 0 to 255) and a switch one of 1/0, true/false,
// yes/no, on/off (any case): any other text keeps the value before it and is logged at FATAL once,
// until the key holds a good value again. A reading with no value before it (none since the
// unit was found: a bad text or a missing key from the start) is unknown, NaN, as a catalogue
// formula that never gave one; whole numbers and switches keep their defaults.
//
// Every failure is written at TRACE as "DeviceEmulator: Error opening <path>: " + its message
// to the logger given (none without one). Used by one thread at a time.
class DeviceEmulator : public qel::Object
{
public:
    DeviceEmulator();
    // Neither is owned.
    DeviceEmulator(TavrellDevice *device, qel::Logger *logger);
    DeviceEmulator(const DeviceEmulator &other);
    DeviceEmulator &operator=(const DeviceEmulator &other);
    ~DeviceEmulator() override;

    // Takes the other's device and logger.
    virtual DeviceEmulator &copy(const DeviceEmulator &other);
    virtual void setDevice(TavrellDevice *device);
    virtual void setLogger(qel::Logger *logger);
    // Whether the linked unit's port path starts with "/emu" (any case).
    virtual bool isEmulated() const;
    // One port per unit group, in the file's order. A group whose unit id an earlier group
    // already gives ("emu1" after "emu01") is left out and logged once at FATAL, since the
    // monitoring could not tell the two apart.
    virtual std::vector<PortInfo> listPorts();
    // Identifies the linked unit from its group: id, family, model, product line, connected.
    // True even when a key is missing; whether the unit counts as identified is the device's
    // verdict (TavrellDevice::isDetected).
    virtual bool detect();
    // Refreshes the linked unit's readings and bits from its group. A family or model that no
    // longer matches the record unlinks the unit (id 0, family and model -1) and throws
    // IOException "Device disconnected" (-320), as does a missing device; a missing key stops
    // the refresh there and throws the settings' NotFoundException.
    virtual void update();

    // The unit id of a group name: the decimal number after the first three characters, plus
    // one (0 + 1 when there is none).
    static std::uint32_t unitIdOf(const std::string &groupName);
    // Whether a group describes a unit.
    static bool isUnitGroup(const std::string &groupName);
    static DeviceProtocol protocolOf(int family);
    // 1, true, yes, on and 0, false, no, off, in any case and with blanks around; nothing for
    // any other text.
    static std::optional<bool> switchOf(const std::string &text);

    std::string getPath() const { return m_path; }

private:
    // What identifies one version of the file: an edit changes it.
    struct Stamp
    {
        bool valid = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t seconds = 0, nanoseconds = 0;
        bool operator==(const Stamp &other) const;
    };
    static Stamp stampOf(const std::string &path);
    void open(qel::Settings &settings) const;
    void report(const std::string &message) const;
    void remember(const Stamp &stamp);
    void unlink();
    void readValues(const qel::Settings &settings);
    template<typename Member>
    void readValue(const qel::Settings &settings, const std::string &key,
                   const ReadingQuantity &quantity, Member &member);

    TavrellDevice *m_device = nullptr;
    qel::Logger *m_logger = nullptr;
    std::string m_path;
    std::vector<std::string> m_refused; // repeated groups already logged
    std::map<std::string, std::string> m_badValues; // keys holding a refused text, and the text
    // The values of the last complete refresh and the file they came from: while the file
    // stays the same, a refresh applies them without parsing it again.
    Stamp m_stamp;
    Device m_values;
    // The same for the list of ports.
    Stamp m_listStamp;
    std::vector<PortInfo> m_ports;
};

} // namespace kestravon
