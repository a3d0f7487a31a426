/*
 * Turns one broker message into a command, or into nothing if any part of it does not fit. The
 * topic is split into a key and a name, the key is traced back to a device id, and the name
 * decides how the payload is read. No state is kept between messages.
 */
#include "cloudcommand.h"

#include "cloudtopics.h"

namespace kestravon {

namespace {

bool startsWith(const std::string &text, const char *prefix)
{
    // A text shorter than the prefix does not match, and whatever follows the prefix is ignored:
    // "of" fails against "off", "off now" passes.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

int byteAt(const std::string &payload, std::size_t index)
{
    // Read as unsigned, so that a colour byte of 200 does not become -56. The index must lie
    // within the payload.
    return static_cast<unsigned char>(payload[index]);
}

} // namespace

std::optional<CloudCommand> CloudCommand::parse(const std::string &topic,
                                                const std::string &payload,
                                                const std::map<std::string, std::string> &keys)
{
    constexpr std::size_t KeyLength = CloudTopics::CommandKeyLength;
    // The key includes the "ups/" part. The length test comes first, so that the separator can be
    // read and at least one character is left for the name.
    if (!startsWith(topic, "ups/") || topic.size() <= KeyLength + 1 || topic[KeyLength] != '/')
        return std::nullopt;
    const std::string key = topic.substr(0, KeyLength);
    CloudCommand command;
    // The map runs from device id to key, so the key is searched for among the values; if two
    // units shared one, the lower id would win.
    for (const auto &entry : keys) {
        if (entry.second == key) {
            command.deviceId = entry.first;
            break;
        }
    }
    if (command.deviceId.empty())
        return std::nullopt;

    const std::string name = topic.substr(KeyLength + 1);
    if (name == "setshutdown") {
        if (!startsWith(payload, "off"))
            return std::nullopt;
        command.kind = Kind::CancelShutdown;
    } else if (name == "discharge") {
        if (startsWith(payload, "on"))
            command.discharge = 1;
        else if (startsWith(payload, "fast"))
            command.discharge = 2;
        else
            return std::nullopt;
        command.kind = Kind::Discharge;
    } else if (name == "setcolor") {
        // The last byte used has index 24, so 25 bytes are needed.
        if (payload.size() < 25)
            return std::nullopt;
        command.kind = Kind::SetColor;
        command.red = byteAt(payload, 0);
        command.green = byteAt(payload, 8);
        command.blue = byteAt(payload, 16);
        command.random = byteAt(payload, 24) != 0;
    } else if (name == "clearevents") {
        // The byte value 1 is meant, not the character "1", which is 49.
        if (payload.empty() || byteAt(payload, 0) != 1)
            return std::nullopt;
        command.kind = Kind::ClearEvents;
    } else {
        return std::nullopt;
    }
    return command;
}

std::string CloudCommand::toString() const
{
    // Without a default branch, a compiler can warn when a new kind is not handled here.
    switch (kind) {
    case Kind::CancelShutdown:
        return "setshutdown(" + deviceId + ", off)";
    case Kind::SetColor:
        return "setcolor(" + deviceId + ", " + std::to_string(red) + ", " + std::to_string(green)
            + ", " + std::to_string(blue) + ", " + (random ? "random" : "fixed") + ")";
    case Kind::ClearEvents:
        return "clearevents(" + deviceId + ")";
    case Kind::Discharge:
        return "discharge(" + deviceId + ", " + std::to_string(discharge) + ")";
    }
    return std::string();
}

} // namespace kestravon
