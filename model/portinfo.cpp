/*
 * Describes a port by its type, path, name, USB ids and serial settings, and converts that to and
 * from JSON and text. The constructors clear the record and then call set(), which overwrites only
 * what it is given and derives a name from the path through portName(). fromJson() bypasses set()
 * and stores the members as they arrive.
 */
#include "model/portinfo.h"

#include "model/jsonread.h"
#include "qel/lookup.h"
#include "qel/string.h"

namespace kestravon {

namespace {

// Used in both directions, by portTypeName() and by setType(), so a type written by toJson() is
// read back as the same type. A new port type needs a row here.
const qel::NamedValue<PortType> PortTypeNames[] = {
    { PortType::Unknown, "Unknown" },
    { PortType::RS232, "RS232" },
    { PortType::HID, "HID" },
    { PortType::CDC, "CDC" },
};

} // namespace

std::string portTypeName(PortType type)
{
    return qel::nameOrNumber(PortTypeNames, type);
}

std::ostream &operator<<(std::ostream &stream, PortType type)
{
    return stream << portTypeName(type);
}

PortInfo::PortInfo()
{
    clear();
}

PortInfo::PortInfo(const PortInfo &other)
    : qel::Object()
{
    copy(other);
}

PortInfo::PortInfo(const PortType &type, const char *path, const char *name, int vid, int pid)
{
    // Needed before set(), which leaves a member untouched when its argument is empty or 0.
    clear();
    set(type, path, name, vid, pid);
}

PortInfo::PortInfo(const PortType &type, const std::string &path, const std::string &name, int vid,
                   int pid)
    : PortInfo(type, path.c_str(), name.c_str(), vid, pid)
{ }

PortInfo::PortInfo(const PortType &type, const char *path, const char *name, int vid, int pid,
                   const qel::SerialConfig &config)
{
    clear();
    set(type, path, name, vid, pid, config);
}

PortInfo::PortInfo(const PortType &type, const std::string &path, const std::string &name, int vid,
                   int pid, const qel::SerialConfig &config)
    : PortInfo(type, path.c_str(), name.c_str(), vid, pid, config)
{ }

PortInfo &PortInfo::operator=(const PortInfo &other)
{
    return copy(other);
}

PortInfo::~PortInfo() = default;

// Gives the last path component, so "/dev/ttyUSB0" becomes "ttyUSB0". A HID path becomes "HID"
// plus the part of its identity from the second "#" up to the next "&":
// "\\?\hid#vid_1234&pid_5678#7&abc" gives "HID#7". A HID path without that second "#", such as
// "/dev/hidraw0", gives plain "HID".
std::string PortInfo::portName(const char *path, const PortType &type) const
{
    const std::string full = qel::String::orEmpty(path);
    if (full.empty())
        return "";
    // Only "/" and "\" separate components here: Linux device paths may hold ":" (by-path
    // names), and the identity after a HID path's "#" may hold separators of its own.
    std::string::size_type limit = full.size();
    if (type == PortType::HID) {
        const std::string::size_type hash = full.find('#');
        if (hash != std::string::npos)
            limit = hash;
    }
    const std::string::size_type separator = full.substr(0, limit).find_last_of("/\\");
    const std::string component
        = separator == std::string::npos ? full : full.substr(separator + 1);
    if (type != PortType::HID)
        return component;
    // Starting at 4 steps over the "#" that ends a leading "hid#", at index 3; from 0 the search
    // would stop there and return the vendor part. A component shorter than that simply finds
    // nothing.
    const std::string::size_type hash = component.find('#', 4);
    if (hash == std::string::npos)
        return "HID";
    const std::string::size_type amp = component.find('&', hash + 1);
    // Without an "&", amp is npos and the rest of the component is taken.
    return "HID" + component.substr(hash, amp == std::string::npos ? amp : amp - hash);
}

PortInfo &PortInfo::copy(const PortInfo &other)
{
    type = other.type;
    path = other.path;
    name = other.name;
    vid = other.vid;
    pid = other.pid;
    config.copy(other.config);
    isSoftUsb = other.isSoftUsb;
    return *this;
}

// A null or empty text and a zero id mean "keep what is there", so on a record already in use the
// old values survive unless clear() is called first. The type is replaced in any case, and
// isSoftUsb goes back to false, so a caller wanting it true must set it afterwards.
void PortInfo::set(const PortType &type, const char *path, const char *name, int vid, int pid)
{
    this->type = type;
    if (*qel::String::orEmpty(path) != '\0') {
        this->path = path;
        // The derived name comes first so that a name given by the caller, below, replaces it.
        this->name = portName(path, type);
    }
    if (*qel::String::orEmpty(name) != '\0')
        this->name = name;
    if (vid != 0)
        this->vid = vid;
    if (pid != 0)
        this->pid = pid;
    isSoftUsb = false;
}

void PortInfo::set(const PortType &type, const char *path, const char *name, int vid, int pid,
                   const qel::SerialConfig &config)
{
    set(type, path, name, vid, pid);
    // Unlike the texts and ids, the serial settings are replaced without any test for empty
    // values.
    this->config.copy(config);
    isSoftUsb = false;
}

void PortInfo::set(const PortType &type, const std::string &path, const std::string &name, int vid,
                   int pid)
{
    set(type, path.c_str(), name.c_str(), vid, pid);
}

void PortInfo::set(const PortType &type, const std::string &path, const std::string &name, int vid,
                   int pid, const qel::SerialConfig &config)
{
    set(type, path.c_str(), name.c_str(), vid, pid, config);
}

void PortInfo::clear()
{
    type = PortType::Unknown;
    path.clear();
    name.clear();
    vid = 0;
    pid = 0;
    config.clear();
    isSoftUsb = false;
}

std::string PortInfo::typeName() const
{
    return portTypeName(type);
}

void PortInfo::setType(const char *text)
{
    setType(std::string(qel::String::orEmpty(text)));
}

// PortType::Unknown is handed over as the value for a text that the table does not hold.
void PortInfo::setType(const std::string &text)
{
    type = qel::valueNamed(PortTypeNames, text, PortType::Unknown);
}

PortInfo &PortInfo::fromJson(const qel::JsonObject &object)
{
    clear();
    // Stored directly, so an empty name stays empty here even when there is a path to derive one
    // from.
    name = readText(object, "name");
    vid = readInt32(object, "vid");
    pid = readInt32(object, "pid");
    isSoftUsb = readBool(object, "isSoftUsb");
    path = readText(object, "path");
    setType(readText(object, "type"));
    // Without a "config" member this is an empty object, and the five settings below read as 0
    // rather than keeping what config.clear() left.
    const qel::JsonObject settings = readObject(object, "config");
    config.baudrate = readInt32(settings, "baudrate");
    config.databits = readInt32(settings, "databits");
    config.stopbits = readInt32(settings, "stopbits");
    config.parity = readInt32(settings, "parity");
    config.timeout = readInt32(settings, "timeout");
    return *this;
}

qel::JsonObject PortInfo::toJson() const
{
    qel::JsonObject settings;
    settings.insert("baudrate", qel::JsonValue(config.baudrate));
    settings.insert("databits", qel::JsonValue(config.databits));
    settings.insert("stopbits", qel::JsonValue(config.stopbits));
    settings.insert("parity", qel::JsonValue(config.parity));
    settings.insert("timeout", qel::JsonValue(config.timeout));

    qel::JsonObject object;
    object.insert("name", qel::JsonValue(name));
    object.insert("vid", qel::JsonValue(vid));
    object.insert("pid", qel::JsonValue(pid));
    object.insert("isSoftUsb", qel::JsonValue(isSoftUsb));
    object.insert("path", qel::JsonValue(path));
    // The type travels by name, not by its number, which is the form setType() reads in
    // fromJson().
    object.insert("type", qel::JsonValue(typeName()));
    object.insert("config", qel::JsonValue(settings));
    return object;
}

std::string PortInfo::toString() const
{
    std::string text = "port=" + typeName();
    if (type == PortType::HID && isSoftUsb)
        text += "(S)";
    text += ", path=" + (path.empty() ? std::string("<empty>") : path);
    text += ", name=" + (name.empty() ? std::string("<empty>") : name);
    // The ids are shown only when both are above 0, and not for RS232 even if they were set.
    if (vid > 0 && pid > 0 && type != PortType::RS232) {
        text += ", vid=" + qel::String::toHex(vid, 4, '0', true);
        text += ", pid=" + qel::String::toHex(pid, 4, '0', true);
    }
    // Serial settings are left out for HID ports only; a port of Unknown type still shows them.
    if (type != PortType::HID)
        text += ", config: {" + config.toString() + "}";
    return text;
}

} // namespace kestravon
