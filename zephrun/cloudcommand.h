#pragma once

#include <map>
#include <optional>
#include <string>

namespace kestravon {

// A command of the mobile application for one unit, read from one message on a command topic
// (a unit's topic key, "/" and the command name).
struct CloudCommand
{
    enum class Kind { CancelShutdown, SetColor, ClearEvents, Discharge };

    // The action a message asks for, read from that message alone; none for a topic that is not
    // a command topic of a registered key (keys by device id), an unknown name, or a payload
    // that asks for nothing ("setshutdown" "on", "discharge" "off", "clearevents" without the
    // byte 1), is not recognised or is too short. Names and payloads, byte by byte:
    //   "setshutdown"  "off..." cancels the shutdown countdown; "on..." does nothing
    //   "discharge"    "on..." a normal battery test (1), "fast..." a fast one (2)
    //   "setcolor"     red, green, blue and random at bytes 0, 8, 16 and 24
    //   "clearevents"  first byte 1
    static std::optional<CloudCommand> parse(const std::string &topic, const std::string &payload,
                                             const std::map<std::string, std::string> &keys);

    // "discharge(0011223344, 2)", as the service logs it.
    std::string toString() const;

    Kind kind = Kind::CancelShutdown;
    std::string deviceId;
    int red = 0;
    int green = 0;
    int blue = 0;
    bool random = false;
    int discharge = 0;
};

} // namespace kestravon
