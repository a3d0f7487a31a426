#include "devicecatalog.h"

#include "model/detectionconfig.h"
#include "model/deviceconfig.h"
#include "qel/exception.h"
#include "qel/string.h"
#include "qel/xmlnode.h"

#include <QtGlobal>

#include <climits>
#include <map>
#include <string>
#include <vector>

namespace kestravon {

namespace {

std::string attributeOf(const qel::XmlNode &node, const char *name)
{
    return node.attribute(name).value();
}

int decimal(const qel::XmlNode &node, const char *name, int def)
{
    return qel::String::toInt(attributeOf(node, name), def);
}

int hexadecimal(const qel::XmlNode &node, const char *name)
{
    return qel::String::hexToInt(attributeOf(node, name), 0);
}

// The children called name of the first element called section; none when there is no such
// element.
std::vector<qel::XmlNode> entries(const qel::XmlNode &node, const char *section, const char *name)
{
    const std::vector<qel::XmlNode> sections = node.children(section);
    return sections.empty() ? std::vector<qel::XmlNode>() : sections.front().children(name);
}

// The catalogue's capability names are the flags' names in lower case.
void setCapability(DeviceCapabilities &caps, const std::string &name, bool on)
{
    using Setter = void (*)(DeviceCapabilities &, bool);
    static const std::map<std::string, Setter> setters = {
#define KES_CAPABILITY_SETTER(member, key, slot)                                                   \
    { qel::String::toLower(#member), [](DeviceCapabilities &c, bool value) {                       \
         c.member = value;                                                                         \
     } },
        KES_DEVICE_CAPABILITIES(KES_CAPABILITY_SETTER)
#undef KES_CAPABILITY_SETTER
    };
    const auto found = setters.find(qel::String::toLower(name));
    if (found != setters.end())
        found->second(caps, on);
}

// A model element names its model by number; one without a number describes no model, not
// the family's defaults.
bool modelMatches(const qel::XmlNode &node, int model)
{
    const std::string text = attributeOf(node, "value");
    const int low = qel::String::toInt(text, INT_MIN);
    return low == qel::String::toInt(text, INT_MAX) && low == model;
}

void addPairs(const qel::XmlNode &section, const char *group, const char *name,
              std::map<std::string, DevicePair> &pairs)
{
    for (const qel::XmlNode &entry : entries(section, group, name)) {
        const std::string key = attributeOf(entry, "name");
        if (pairs.count(key))
            continue;
        pairs[key].set(key, attributeOf(entry, "value"));
    }
}

void removePairs(const qel::XmlNode &section, const char *group, const char *name,
                 std::map<std::string, DevicePair> &pairs)
{
    for (const qel::XmlNode &entry : entries(section, group, name))
        pairs.erase(attributeOf(entry, "name"));
}

// The address of an alias: requests carry 16 bits, so a larger number, which would reach
// another address (the identifier block, say), is refused with the model and the alias named.
// A text that is no number reads as 0.
std::uint32_t aliasAddress(const qel::XmlNode &entry, const DeviceConfig &config)
{
    std::string text = attributeOf(entry, "addr");
    const std::uint32_t address = qel::String::hexToUInt(text, 0u);
    if (!text.empty() && (text.back() == 'h' || text.back() == 'H'))
        text.pop_back();
    const bool digits
        = !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    // A number beyond 32 bits does not convert at all: it is no smaller for that.
    const bool beyond = digits && qel::String::hexToULongLong(text, ~0ull) > 0xFFFF;
    if (address <= 0xFFFF && !beyond)
        return address;
    const std::string refusal = "devices.xml: the alias \"" + attributeOf(entry, "name")
        + "\" of \"" + config.name + "\" (family " + std::to_string(config.family) + ", model "
        + std::to_string(config.model) + ") has the address " + attributeOf(entry, "addr")
        + ", outside 0-FFFFh: the model is refused.";
    // The configuration library has no log of its own: the caller only learns the failure.
    qWarning("%s", refusal.c_str());
    throw qel::DataFormatException(refusal, qel::ErrorCode::DataFormat);
}

// Adds the entries of a "default" or "model" section; a name already present keeps its entry.
void addSection(const qel::XmlNode &section, DeviceConfig &config)
{
    for (const qel::XmlNode &entry : entries(section, "map", "alias")) {
        const std::string key = attributeOf(entry, "name");
        if (config.aliases.count(key))
            continue;
        config.aliases[key].set(key, aliasAddress(entry, config), decimal(entry, "bit", -1));
    }
    addPairs(section, "consts", "const", config.consts);
    addPairs(section, "vars", "var", config.vars);
    addPairs(section, "flags", "flag", config.flags);
    addPairs(section, "actions", "action", config.actions);
}

} // namespace

void DeviceCatalog::readDetection(const qel::XmlNode &root, DetectionConfig &config)
{
    const std::vector<qel::XmlNode> ports = root.children("ports");
    if (ports.empty())
        return;
    for (const qel::XmlNode &usb : ports.front().children("usb")) {
        DetectionConfigUsb entry;
        entry.set(hexadecimal(usb, "vid"), hexadecimal(usb, "pid"));
        const std::string kind = qel::String::toLower(attributeOf(usb, "class"));
        if (kind == "hid")
            config.hid.push_back(entry);
        else if (kind == "cdc")
            config.cdc.push_back(entry);
    }
    for (const qel::XmlNode &serial : ports.front().children("serial")) {
        DetectionConfigSer entry;
        entry.set(decimal(serial, "baudrate", 0), decimal(serial, "databits", 0),
                  decimal(serial, "stopbits", 0), decimal(serial, "parity", 0),
                  decimal(serial, "timeout", 0));
        config.serial.push_back(entry);
    }
}

void DeviceCatalog::readDevice(const qel::XmlNode &root, int family, int model,
                               DeviceConfig &config)
{
    config.clear();
    const std::vector<qel::XmlNode> devices = root.children("devices");
    if (devices.empty())
        return;
    for (const qel::XmlNode &device : devices.front().children("device")) {
        if (decimal(device, "family", -1) != family)
            continue;
        config.name = attributeOf(device, "name");
        config.model = -1;
        config.family = family;
        for (const qel::XmlNode &range : entries(device, "ranges", "range")) {
            DeviceRange entry;
            entry.set(std::uint32_t(hexadecimal(range, "start")),
                      std::uint32_t(decimal(range, "size", 0)));
            config.ranges.push_back(entry);
        }
        for (const qel::XmlNode &cap : entries(device, "capabilities", "cap"))
            setCapability(config.caps, attributeOf(cap, "name"), decimal(cap, "value", 0) != 0);
        const std::vector<qel::XmlNode> defaults = device.children("default");
        if (!defaults.empty())
            addSection(defaults.front(), config);
        for (const qel::XmlNode &section : device.children("model")) {
            if (!modelMatches(section, model))
                continue;
            config.name = attributeOf(section, "name");
            config.model = model;
            removePairs(section, "consts", "const", config.consts);
            removePairs(section, "vars", "var", config.vars);
            addSection(section, config);
        }
    }
}

} // namespace kestravon
