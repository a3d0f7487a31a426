/*
 * Keeps one unit's record and carries it between memory, JSON and a readable dump. Device handles
 * its plain fields itself and passes port, vars, flags and fail on to the matching methods of
 * their own types. Construction and fromJson start from clear(), so values of an earlier unit are
 * gone before new ones arrive. Nothing here is generated from a list: a new field needs its own
 * line in copy, clear, fromJson, toJson and toString.
 */
#include "model/device.h"

#include "model/jsonread.h"
#include "qel/datetime.h"
#include "qel/lookup.h"
#include "qel/string.h"

#include <algorithm>
#include <cctype>

namespace kestravon {

namespace {

// Serves both directions: deviceProtocolName looks up the name and setProtocol the value, so a
// name written by toJson is recognised by fromJson. A value outside the table does not survive
// that trip: 9 is written as "9" and read back as Unknown.
const qel::NamedValue<DeviceProtocol> ProtocolNames[] = {
    { DeviceProtocol::Unknown, "Unknown" }, { DeviceProtocol::Halvor, "Halvor" },
    { DeviceProtocol::Quenta, "Quenta" },   { DeviceProtocol::Ardeno, "Ardeno" },
    { DeviceProtocol::Tobrel, "Tobrel" },
};

std::string orUnknown(const std::string &text)
{
    return text.empty() ? std::string("<unknown>") : text;
}

// Any negative code counts as unknown, not just the -1 that clear() sets; 0 is a real code and
// prints as "0".
std::string codeOrUnknown(std::int32_t code)
{
    return code < 0 ? std::string("<unknown>") : std::to_string(code);
}

} // namespace

std::string deviceProtocolName(DeviceProtocol protocol)
{
    return qel::nameOrNumber(ProtocolNames, protocol);
}

std::ostream &operator<<(std::ostream &stream, DeviceProtocol protocol)
{
    return stream << deviceProtocolName(protocol);
}

std::ostream &operator<<(std::ostream &stream, TwoLevel level)
{
    switch (level) {
    case TwoLevel::Low:
        return stream << "Low";
    case TwoLevel::High:
        return stream << "High";
    }
    // The cast is needed because streaming the level itself would call this same operator again,
    // without end.
    return stream << static_cast<std::int32_t>(level);
}

std::ostream &operator<<(std::ostream &stream, FiveLevel level)
{
    // Switches on the number because 11 and 12 have no enumerator of their own. So 12 prints
    // "Normal", while 10 matches no case and prints as "10".
    switch (static_cast<std::int32_t>(level)) {
    case 0:
        return stream << "Very Low";
    case 1:
    case 11:
        return stream << "Low";
    case 2:
    case 12:
        return stream << "Normal";
    case 3:
        return stream << "High";
    case 4:
        return stream << "Very High";
    }
    return stream << static_cast<std::int32_t>(level);
}

Device::Device()
{
    // A virtual call made in a constructor runs Device's own version, so an override of clear() in
    // a derived class takes no part here.
    clear();
}

Device::Device(const Device &other)
    : qel::Object()
{
    clear();
    copy(other);
}

Device &Device::operator=(const Device &other)
{
    return copy(other);
}

Device::~Device() = default;

Device &Device::copy(const Device &other)
{
    vars.copy(other.vars);
    flags.copy(other.flags);
    fail.copy(other.fail);
    id = other.id;
    family = other.family;
    model = other.model;
    version = other.version;
    idPc = other.idPc;
    last = other.last;
    port.copy(other.port);
    protocol = other.protocol;
    name = other.name;
    userName = other.userName;
    userProd = other.userProd;
    return *this;
}

void Device::clear()
{
    vars.clear();
    flags.clear();
    fail.clear();
    id.clear();
    family = -1;
    model = -1;
    version.clear();
    idPc.clear();
    last = 0;
    port.clear();
    protocol = DeviceProtocol::Unknown;
    name.clear();
    userName.clear();
    userProd.clear();
}

std::string Device::protocolName() const
{
    return deviceProtocolName(protocol);
}

void Device::setProtocol(const char *text)
{
    // The explicit std::string selects the other overload; a plain const char * would lead
    // straight back into this one.
    setProtocol(std::string(qel::String::orEmpty(text)));
}

void Device::setProtocol(const std::string &text)
{
    protocol = qel::valueNamed(ProtocolNames, text, DeviceProtocol::Unknown);
}

bool Device::isId(const std::string &id)
{
    // The length and the characters must both fit: "0A1B2C3D4E" passes, the same text without its
    // last letter does not, and small letters are as good as capitals. The cast to unsigned char
    // is required because isxdigit is undefined for negative values, which bytes above 127 become
    // where char is signed.
    return id.size() == 10 && std::all_of(id.begin(), id.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

Device &Device::fromJson(const qel::JsonObject &object)
{
    clear();
    id = readText(object, "id");
    family = readInt32(object, "family");
    model = readInt32(object, "model");
    version = readText(object, "version");
    idPc = readText(object, "idPc");
    last = readDateTime(object, "last");
    name = readText(object, "name");
    userName = readText(object, "userName");
    userProd = readText(object, "userProd");
    setProtocol(readText(object, "protocol"));
    port.fromJson(readObject(object, "port"));
    vars.fromJson(readObject(object, "vars"));
    flags.fromJson(readObject(object, "status"));
    fail.fromJson(readObject(object, "failures"));
    return *this;
}

qel::JsonObject Device::toJson() const
{
    qel::JsonObject object;
    if (id.empty())
        return object;
    object.insert("id", qel::JsonValue(id));
    // Family, model and idPc are written even when unset, as -1 and an empty text, unlike the
    // optional fields below that are left out. A reader can count on these keys in any object that
    // has an id.
    object.insert("family", qel::JsonValue(family));
    object.insert("model", qel::JsonValue(model));
    object.insert("idPc", qel::JsonValue(idPc));
    if (!version.empty())
        object.insert("version", qel::JsonValue(version));
    // 0 stands for never, so the key is left out; written as a time it would read as the start of
    // 1970.
    if (last != 0) {
        qel::JsonValue when;
        when.setDateTime(last, 0);
        object.insert("last", when);
    }
    if (!name.empty())
        object.insert("name", qel::JsonValue(name));
    if (!userName.empty())
        object.insert("userName", qel::JsonValue(userName));
    if (!userProd.empty())
        object.insert("userProd", qel::JsonValue(userProd));
    if (protocol != DeviceProtocol::Unknown)
        object.insert("protocol", qel::JsonValue(protocolName()));
    if (port.type != PortType::Unknown)
        object.insert("port", qel::JsonValue(port.toJson()));
    // Only the readings depend on the connection; status and failures below are written either
    // way, so a receiver still learns the state of a disconnected unit.
    if (flags.connected)
        object.insert("vars", qel::JsonValue(vars.toJson()));
    object.insert("status", qel::JsonValue(flags.toJson()));
    object.insert("failures", qel::JsonValue(fail.toJson()));
    return object;
}

std::string Device::toString() const
{
    std::string text = "\n";
    const auto line = [&text](const std::string &entry) {
        text += entry + ", \n";
    };
    line("id=" + orUnknown(id));
    if (!name.empty())
        line("name=" + name);
    if (!userName.empty())
        line("userName=" + userName);
    if (!userProd.empty())
        line("userProd=" + userProd);
    line("family=" + codeOrUnknown(family));
    line("model=" + codeOrUnknown(model));
    line("version=" + orUnknown(version));
    line("protocol=" + protocolName());
    line("port: {" + port.toString() + "}");
    line("vars: {" + vars.toString() + "}");
    line("flags: {" + flags.toString() + "}");
    line("fail: {" + fail.toString() + "}");
    // Added without line() because idPc may be the final entry, and line() would leave a comma
    // after it. When a time of last reading follows, that entry brings the separator itself.
    text += "idPc=" + orUnknown(idPc);
    if (last > 0)
        text += ", \nlast=" + qel::DateTime::toString(last);
    text += "\n";
    return text;
}

} // namespace kestravon
