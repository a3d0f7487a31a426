#pragma once

#include "qel/jsonobject.h"
#include "qel/serialconfig.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace kestravon {

// The kind of port a unit hangs on. Other values print as their number.
enum class PortType : std::int32_t {
    Unknown = 0,
    RS232 = 1, // a serial port
    HID = 2, // a USB HID device
    CDC = 3, // a USB CDC serial device
};

// "Unknown", "RS232", "HID", "CDC", or the decimal number.
std::string portTypeName(PortType type);
std::ostream &operator<<(std::ostream &stream, PortType type);

// Where a unit is attached: the port's kind, path and display name, its USB identity and the
// serial line settings it is opened with.
class PortInfo : public qel::Object
{
public:
    PortInfo();
    PortInfo(const PortInfo &other);
    PortInfo(const PortType &type, const char *path, const char *name, int vid, int pid);
    PortInfo(const PortType &type, const std::string &path, const std::string &name, int vid,
             int pid);
    PortInfo(const PortType &type, const char *path, const char *name, int vid, int pid,
             const qel::SerialConfig &config);
    PortInfo(const PortType &type, const std::string &path, const std::string &name, int vid,
             int pid, const qel::SerialConfig &config);
    PortInfo &operator=(const PortInfo &other);
    ~PortInfo() override;

    // "port=HID(S), path=..., name=..., vid=0425, pid=0301", the serial settings for non-HID.
    std::string toString() const override;

    // The display name of a path: its last component; for a HID port "HID" followed by the
    // identity that comes after the component's "#" (index 4 or later) up to the next "&".
    virtual std::string portName(const char *path, const PortType &type) const;
    virtual PortInfo &copy(const PortInfo &other);
    // An empty path or name and a vid or pid of 0 keep what the field held; a path also sets
    // the name it gives, unless a name is given too.
    virtual void set(const PortType &type, const char *path, const char *name, int vid, int pid);
    // The same, then a copy of the serial settings.
    virtual void set(const PortType &type, const char *path, const char *name, int vid, int pid,
                     const qel::SerialConfig &config);
    virtual void clear();
    virtual std::string typeName() const;
    // Case-insensitive "rs232", "hid" or "cdc"; anything else (a null text too) is Unknown.
    virtual void setType(const char *text);
    virtual void setType(const std::string &text);
    virtual PortInfo &fromJson(const qel::JsonObject &object);
    virtual qel::JsonObject toJson() const;

    void set(const PortType &type, const std::string &path, const std::string &name, int vid,
             int pid);
    void set(const PortType &type, const std::string &path, const std::string &name, int vid,
             int pid, const qel::SerialConfig &config);

    PortType type = PortType::Unknown;
    std::string path;
    std::string name;
    std::int32_t vid = 0;
    std::int32_t pid = 0;
    qel::SerialConfig config;
    bool isSoftUsb = false; // dumped as "(S)" after "HID"
};

} // namespace kestravon
