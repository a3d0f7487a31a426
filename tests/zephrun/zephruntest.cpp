/*
 * Turns test settings into the client configuration text and builds the units and command payloads
 * that the zephrun tests use, mostly on top of the shared test support.
 */
#include "zephruntest.h"

namespace zephruntest {

void Installation::writeSettings(const Settings &settings)
{
    writeClientConfig(zephruntest::clientConfig(settings));
}

std::string clientConfig(const Settings &s)
{
    // The token is left empty here and in the dormex section; both sections get the same web host
    // and port.
    const std::string zephrun = "[zephrun]\nweb.host=" + s.webHost
        + "\nweb.port=" + std::to_string(s.webPort) + "\nweb.token=\n\n";
    const std::string mqtt = std::string("[zephrun.mqtt]\nmqtt.enable=") + (s.enable ? "1" : "0")
        + "\nmqtt.brokerHost=" + s.brokerHost + "\nmqtt.brokerPort=" + std::to_string(s.brokerPort)
        + "\nmqtt.username=\"" + s.username + "\"\nmqtt.password=\"" + s.password
        + "\"\ncommands.enable=" + (s.commands ? "1" : "0")
        + "\nmqtt.brokerAccount=" + s.brokerAccount + "\n\n";
    const std::string dormex = "[dormex]\nweb.host=" + s.webHost
        + "\nweb.port=" + std::to_string(s.webPort)
        + "\nweb.token=\nremote.commands=" + (s.remoteCommands ? "1" : "0") + "\n\n";
    return testsupport::ClientInstallation::clientConfig(
        { { "zephrun", zephrun }, { "zephrun.mqtt", mqtt }, { "dormex", dormex } }, s.level);
}

kestravon::Device unit(const std::string &id, const std::string &idPc)
{
    return testsupport::connectedUnit(id, idPc);
}

// Each value fills the first byte of an eight-byte slot, the rest staying zero: colour(0, 0, 200,
// 0) sets only byte 16. A smaller size drops the later values; 16 keeps just red and green.
std::string colour(int red, int green, int blue, int random, std::size_t size)
{
    std::string payload(size, '\0');
    const int bytes[] = { red, green, blue, random };
    for (std::size_t i = 0; i < 4 && i * 8 < size; ++i)
        payload[i * 8] = static_cast<char>(bytes[i]);
    return payload;
}

kestravon::Regressive inactiveCountdown()
{
    return testsupport::countdown(0, -1);
}

} // namespace zephruntest
