#include "zephruntest.h"

#include "qel/jsonobject.h"

namespace zephruntest {

void Installation::writeSettings(const Settings &settings)
{
    writeClientConfig(zephruntest::clientConfig(settings));
}

std::string clientConfig(const Settings &s)
{
    const std::string zephrun = "[zephrun]\nweb.host=" + s.webHost
        + "\nweb.port=" + std::to_string(s.webPort) + "\nweb.token=\n\n";
    const std::string mqtt = std::string("[zephrun.mqtt]\nmqtt.enable=") + (s.enable ? "1" : "0")
        + "\nmqtt.brokerHost=" + s.brokerHost + "\nmqtt.brokerPort=" + std::to_string(s.brokerPort)
        + "\nmqtt.username=\"" + s.username + "\"\nmqtt.password=\"" + s.password + "\"\n\n";
    const std::string dormex = "[dormex]\nweb.host=" + s.webHost
        + "\nweb.port=" + std::to_string(s.webPort) + "\nweb.token=\n\n";
    return testsupport::ClientInstallation::clientConfig(
        { { "zephrun", zephrun }, { "zephrun.mqtt", mqtt }, { "dormex", dormex } }, s.level);
}

kestravon::Device unit(const std::string &id, const std::string &idPc)
{
    kestravon::Device device;
    device.id = id;
    device.idPc = idPc;
    device.family = 2;
    device.model = 7;
    device.name = "UPS " + id;
    device.userName = "Sala";
    device.userProd = "Servidor";
    device.last = 1700000123456;
    device.flags.connected = true;
    device.vars.vInput = 127.4f;
    device.vars.vOutput = 119.96f;
    device.vars.cBattery = 87.6f;
    device.vars.temperature = 31.25f;
    device.vars.nominalVOutput = 120.0f;
    device.vars.ledRed = 255;
    return device;
}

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
    kestravon::Regressive countdown;
    qel::JsonObject json;
    json.insert("cause", qel::JsonValue(0));
    json.insert("value", qel::JsonValue(-1));
    countdown.fromJson(json);
    return countdown;
}

} // namespace zephruntest
