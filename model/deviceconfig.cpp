/*
 * Keeps one model's description and gives it copying, reset, a JSON form and a multi-line dump.
 * Family, model, name and capabilities pass through JSON, while the ranges and the five maps are
 * handled only by copy(), clear() and toString(). The defaults set by clear() are the base of both
 * copy() and fromJson(), which call it before filling anything in. The list and map dumps share
 * one helper that places the separators.
 */
#include "model/deviceconfig.h"

#include "model/jsonread.h"

namespace kestravon {

namespace {

// "[{entry},{entry}]", the maps' entries in ascending order of their names.
void dumpEntry(std::string &text, const qel::Object &entry)
{
    // The text starts as "[", so a length above 1 means an entry is already there: the first gives
    // "[{a}", the second "[{a},{b}".
    if (text.size() > 1)
        text += ",";
    text += "{" + entry.toString() + "}";
}

std::string dumpList(const std::vector<DeviceRange> &list)
{
    std::string text = "[";
    for (const DeviceRange &entry : list)
        dumpEntry(text, entry);
    return text + "]";
}

template<typename Map> std::string dumpMap(const Map &map)
{
    std::string text = "[";
    for (const auto &entry : map)
        dumpEntry(text, entry.second);
    return text + "]";
}

} // namespace

DeviceConfig::DeviceConfig()
{
    clear();
}

DeviceConfig::DeviceConfig(const DeviceConfig &other)
    : qel::Object()
{
    copy(other);
}

DeviceConfig &DeviceConfig::operator=(const DeviceConfig &other)
{
    return copy(other);
}

DeviceConfig::~DeviceConfig() = default;

DeviceConfig &DeviceConfig::copy(const DeviceConfig &other)
{
    // Without this check, clear() would empty the source too and a self-assignment would lose the
    // record.
    if (this == &other)
        return *this;
    clear();
    family = other.family;
    model = other.model;
    name = other.name;
    caps.copy(other.caps);
    ranges = other.ranges;
    aliases = other.aliases;
    consts = other.consts;
    vars = other.vars;
    flags = other.flags;
    actions = other.actions;
    return *this;
}

void DeviceConfig::clear()
{
    family = -1;
    model = -1;
    name = "AUTO";
    caps.clear();
    ranges.clear();
    aliases.clear();
    consts.clear();
    vars.clear();
    flags.clear();
    actions.clear();
}

DeviceConfig &DeviceConfig::fromJson(const qel::JsonObject &object)
{
    clear();
    // Each key is tested first so that an absent one keeps the value from clear() instead of
    // taking the reader's result.
    if (object.contains("family"))
        family = readInt32(object, "family");
    if (object.contains("model"))
        model = readInt32(object, "model");
    if (object.contains("name"))
        name = readText(object, "name");
    caps.fromJson(readObject(object, "caps"));
    return *this;
}

qel::JsonObject DeviceConfig::toJson() const
{
    qel::JsonObject object;
    // Negative means not set, so family 0 is written and -1 is not.
    if (family >= 0)
        object.insert("family", qel::JsonValue(family));
    if (model >= 0)
        object.insert("model", qel::JsonValue(model));
    if (!name.empty())
        object.insert("name", qel::JsonValue(name));
    // Written even when no flag is set, then as an object without members.
    object.insert("caps", qel::JsonValue(caps.toJson()));
    return object;
}

std::string DeviceConfig::toString() const
{
    std::string text = "\n";
    text += "Family = " + std::to_string(family) + "\n";
    text += "Model  = " + std::to_string(model) + "\n";
    text += "Name   = " + name + "\n";
    text += "Caps   : {" + caps.toString() + "}\n";
    text += "Ranges : " + dumpList(ranges) + "\n";
    text += "Aliases: " + dumpMap(aliases) + "\n";
    text += "Consts : " + dumpMap(consts) + "\n";
    text += "Vars   : " + dumpMap(vars) + "\n";
    text += "Flags  : " + dumpMap(flags) + "\n";
    text += "Actions: " + dumpMap(actions) + "\n";
    return text;
}

} // namespace kestravon
