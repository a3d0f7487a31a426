#pragma once

#include "model/devicefailflags.h"
#include "model/deviceflags.h"
#include "model/devicevars.h"
#include "model/portinfo.h"
#include "qel/jsonobject.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace kestravon {

// The product line of a unit. Other values print as their number.
enum class DeviceProtocol : std::int32_t {
    Unknown = 0,
    Halvor = 1,
    Quenta = 2,
    Ardeno = 3,
    Tobrel = 4,
};

// Levels that carry stream names only.
enum class TwoLevel : std::int32_t {
    Low = 0,
    High = 1,
};

// 11 and 12 print as "Low" and "Normal" too.
enum class FiveLevel : std::int32_t {
    VeryLow = 0,
    Low = 1,
    Normal = 2,
    High = 3,
    VeryHigh = 4,
};

// "Unknown", "Halvor", "Quenta", "Ardeno", "Tobrel", or the decimal number.
std::string deviceProtocolName(DeviceProtocol protocol);
std::ostream &operator<<(std::ostream &stream, DeviceProtocol protocol);
std::ostream &operator<<(std::ostream &stream, TwoLevel level);
std::ostream &operator<<(std::ostream &stream, FiveLevel level);

// One UPS as every deliverable sees it: its identity, its port and its readings and bits.
class Device : public qel::Object
{
public:
    Device();
    // connOkCount starts at 0 in a copy too: it belongs to the record that watches the unit.
    Device(const Device &other);
    // The same as copy: connOkCount stays.
    Device &operator=(const Device &other);
    ~Device() override;

    // Line by line: id, names, family, model, version, protocol, port, vars, flags, fail, idPc
    // and, once read, the time of the last reading.
    std::string toString() const override;

    // Every field but connOkCount.
    virtual Device &copy(const Device &other);
    // Every field but connOkCount to its default.
    virtual void clear();
    virtual std::string protocolName() const;
    // Case-insensitive product-line name; anything else (a null text too) is Unknown.
    virtual void setProtocol(const char *text);
    virtual void setProtocol(const std::string &text);
    virtual Device &fromJson(const qel::JsonObject &object);
    // An empty id gives an empty object; "vars" only while the unit is connected.
    virtual qel::JsonObject toJson() const;

    // Ten hexadecimal characters: only such ids from outside reach a database, a file name or
    // a fixed-size field.
    static bool isId(const std::string &id);

    DeviceVars vars;
    DeviceFlags flags; // JSON "status"
    DeviceFailFlags fail; // JSON "failures"
    std::string id; // ten hexadecimal characters; empty while the record names no unit
    std::int32_t family = -1;
    std::int32_t model = -1;
    std::string version;
    std::string idPc;
    std::int64_t last = 0; // ms since the epoch of the last reading; 0 for never
    PortInfo port;
    DeviceProtocol protocol = DeviceProtocol::Unknown;
    std::string name;
    std::string userName;
    std::string userProd;
    // Connection watch of the device library; copy, clear, JSON and the dump leave it alone.
    int connOkCount = 0;
};

} // namespace kestravon
