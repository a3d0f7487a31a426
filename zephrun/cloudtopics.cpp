/*
 * Builds a unit's MQTT topics and payload texts without touching the broker: the key from topicKey
 * is the prefix that commandTopics and publications both extend, so state and commands share it.
 */
#include "cloudtopics.h"

namespace kestravon {

std::string CloudTopics::topicKey(const std::string &deviceId, const Device &device)
{
    // No separator between the two ids: 4 + 10 + 13 characters give the 27 of CommandKeyLength.
    return "ups/" + deviceId + device.idPc;
}

std::vector<std::string> CloudTopics::commandTopics(const std::string &key)
{
    return { key + "/discharge", key + "/setshutdown", key + "/setcolor", key + "/clearevents" };
}

std::vector<CloudPublication> CloudTopics::publications(const std::string &key,
                                                        const Device &device,
                                                        const DeviceEventApp &events,
                                                        const Regressive *countdown)
{
    // Entries own their strings, so the list outlives later changes to the device.
    std::vector<CloudPublication> out {
        { key + "/userName", device.userName },         { key + "/userProd", device.userProd },
        { key + "/last", std::to_string(device.last) }, { key + "/flags", device.flags.toString() },
        { key + "/vars", device.vars.toString() },      { key + "/fail", device.fail.toString() },
        { key + "/events", events.toString() },
    };
    // Null adds no message, not an empty one: seven entries, eight with a countdown.
    if (countdown)
        out.push_back({ key + "/regressive", countdown->toString() });
    return out;
}

} // namespace kestravon
