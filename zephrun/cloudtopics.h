#pragma once

#include "model/device.h"
#include "model/deviceeventapp.h"
#include "model/regressive.h"

#include <string>
#include <vector>

namespace kestravon {

// One message for the broker: a topic and its payload, plain text without a final zero byte.
struct CloudPublication
{
    std::string topic;
    std::string payload;
};

// What the publishing service tells the mobile application about a unit: the unit's topic key
// ("ups/" + device id + idPc), the texts published under it and the command topics it listens
// to.
class CloudTopics
{
public:
    // The length of the keys that commands are recognised for: a ten-character device id and a
    // thirteen-digit idPc.
    static constexpr std::size_t CommandKeyLength = 27;

    static std::string topicKey(const std::string &deviceId, const Device &device);
    // The four command topics: "/discharge", "/setshutdown", "/setcolor", "/clearevents".
    static std::vector<std::string> commandTopics(const std::string &key);
    // In the order of publication: "/userName", "/userProd", "/last", "/flags", "/vars",
    // "/fail", "/events", and "/regressive" only when the unit has a countdown.
    static std::vector<CloudPublication> publications(const std::string &key, const Device &device,
                                                      const DeviceEventApp &events,
                                                      const Regressive *countdown);
};

} // namespace kestravon
