// "telvo.cfg" and "client.cfg" read through the built configuration library.

#include "configtest.h"
#include "settingsfiletext.h"

#include "model/clientconfig.h"
#include "model/telvoconfig.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using configtest::clientFile;
using configtest::Entry;
using configtest::iniText;
using configtest::telvoFile;

class SettingsFiles : public configtest::InstallDirTest
{
protected:
    int readTelvo(kestravon::TelvoConfig &config)
    {
        const configtest::ConfigLibrary *lib = configtest::ConfigLibrary::get();
        void *handle = lib->openTelvoConfig();
        EXPECT_NE(handle, nullptr);
        const int result = lib->getTelvoConfig(handle, &config);
        // The handle is left outside every group: a second read gives the same.
        kestravon::TelvoConfig again;
        EXPECT_EQ(lib->getTelvoConfig(handle, &again), result);
        EXPECT_EQ(again.toString(), config.toString());
        lib->closeTelvoConfig(handle);
        return result;
    }

    int readClient(kestravon::ClientConfig &config)
    {
        const configtest::ConfigLibrary *lib = configtest::ConfigLibrary::get();
        void *handle = lib->openClientConfig();
        EXPECT_NE(handle, nullptr);
        const int result = lib->getClientConfig(handle, &config);
        kestravon::ClientConfig again;
        EXPECT_EQ(lib->getClientConfig(handle, &again), result);
        EXPECT_EQ(again.toString() + again.zephrun.mqtt.toString(),
                  config.toString() + config.zephrun.mqtt.toString());
        lib->closeClientConfig(handle);
        return result;
    }
};

TEST_F(SettingsFiles, CompleteFilesFillEveryField)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    writeFile("telvo.cfg", iniText(telvoFile));
    writeFile("client.cfg", iniText(clientFile));

    kestravon::TelvoConfig telvo;
    ASSERT_EQ(readTelvo(telvo), 1);
    EXPECT_FALSE(telvo.general.telvoEnable);
    EXPECT_FALSE(telvo.general.rs232Enable);
    EXPECT_EQ(telvo.server.tcpPort, 5001u);
    EXPECT_EQ(telvo.server.udpPort, 5002u);
    EXPECT_EQ(telvo.server.listenAddress, "0.0.0.0");
    EXPECT_EQ(telvo.server.peerConnections, 8u);
    EXPECT_EQ(telvo.server.accessToken, "t0ken");
    EXPECT_EQ(telvo.log.histHours, 24u);
    EXPECT_EQ(telvo.log.histDays, 30u);
    EXPECT_EQ(telvo.log.histMonths, 12u);
    EXPECT_EQ(telvo.log.eventMonths, 3u);
    EXPECT_EQ(telvo.logger.devicetelvoFilename, "a.log");
    EXPECT_EQ(telvo.logger.devicemanagerFilename, "b.log");
    EXPECT_EQ(telvo.logger.serialhidFilename, "c.log");
    EXPECT_EQ(telvo.logger.devicetelvoLevel, 0);
    EXPECT_EQ(telvo.logger.devicemanagerLevel, 1);
    EXPECT_EQ(telvo.logger.serialhidLevel, 2);

    kestravon::ClientConfig client;
    ASSERT_EQ(readClient(client), 1);
    EXPECT_EQ(client.pellium.webHost, "p.host");
    EXPECT_EQ(client.pellium.webPort, 6001u);
    EXPECT_EQ(client.pellium.messageInterval, 1001u);
    EXPECT_EQ(client.pellium.webToken, "pt");
    EXPECT_EQ(client.trevique.webHost, "t.host");
    EXPECT_EQ(client.trevique.webPort, 6002u);
    EXPECT_EQ(client.trevique.messageInterval, 1002u);
    EXPECT_EQ(client.trevique.webToken, "tt");
    EXPECT_EQ(client.dormex.webHost, "d.host");
    EXPECT_EQ(client.dormex.webPort, 6003u);
    EXPECT_EQ(client.dormex.webToken, "dt");
    EXPECT_EQ(client.zephrun.webHost, "z.host");
    EXPECT_EQ(client.zephrun.webPort, 6004u);
    EXPECT_EQ(client.zephrun.webToken, "zt");
    // No key sets the publishing service's interval.
    EXPECT_EQ(client.zephrun.messageInterval, 3000u);
    EXPECT_FALSE(client.zephrun.mqtt.enable);
    EXPECT_EQ(client.zephrun.mqtt.brokerHost, "broker");
    EXPECT_EQ(client.zephrun.mqtt.brokerPort, 1884u);
    EXPECT_EQ(client.zephrun.mqtt.username, "user");
    EXPECT_EQ(client.zephrun.mqtt.password, "secret");
    EXPECT_EQ(client.logger.telvoclientFilename, "1.log");
    EXPECT_EQ(client.logger.pelliumFilename, "2.log");
    EXPECT_EQ(client.logger.treviqueFilename, "3.log");
    EXPECT_EQ(client.logger.dormexFilename, "4.log");
    EXPECT_EQ(client.logger.zephrunFilename, "5.log");
    EXPECT_EQ(client.logger.telvoclientLevel, 0);
    EXPECT_EQ(client.logger.pelliumLevel, 1);
    EXPECT_EQ(client.logger.treviqueLevel, 2);
    EXPECT_EQ(client.logger.dormexLevel, 3);
    EXPECT_EQ(client.logger.zephrunLevel, 4);
}

// One key's text and what its field holds after reading; the rest of the file is complete.
struct Conversion
{
    const char *key; // group/key
    const char *value;
    const char *expected;
};

const Conversion telvoConversions[] = {
    { "telvo/telvo.enable", "1", "1" },
    { "telvo/telvo.enable", "0", "0" },
    { "telvo/telvo.enable", "2", "1" },
    { "telvo/telvo.enable", "true", "1" },
    { "telvo/telvo.enable", "TRUE", "1" },
    { "telvo/telvo.enable", "Yes", "1" },
    { "telvo/telvo.enable", "false", "0" },
    { "telvo/telvo.enable", "no", "0" },
    { "telvo/telvo.enable", "Off", "0" },
    { "telvo/telvo.enable", "on", "1" },
    // Not a switch: the default (on) stays.
    { "telvo/telvo.enable", "maybe", "1" },
    { "telvo/telvo.enable", "", "1" },
    { "telvo/telvo.enable", "0x", "1" },
    { "telvo/rs232.enable", "OFF ", "0" },
    { "telvo/rs232.enable", "yes", "1" },
    { "telvo/rs232.enable", " 1 ", "1" },
    { "web/tcp.port", "8080", "8080" },
    { "web/tcp.port", "letters", "4470" },
    { "web/tcp.port", "", "4470" },
    { "web/tcp.port", "-1", "4470" },
    { "web/tcp.port", "0", "0" },
    { "web/udp.port", "12x", "4470" },
    { "web/listen.address", "::1", "::1" },
    { "web/peer.connections", "0", "0" },
    { "web/peer.connections", "many", "32" },
    // Unquoted, ";" would start a comment and "," would make a list.
    { "web/access.token", "\"a;b,c\"", "a;b,c" },
    { "log/hist.hours", "48", "48" },
    { "log/hist.days", "x", "1" },
    { "log/event.months", "many", "6" },
    { "debug/devicetelvo.filename", "with blanks.log", "with blanks.log" },
    { "debug/devicetelvo.level", "debug", "1" },
    { "debug/devicetelvo.level", "Warning", "3" },
    { "debug/devicetelvo.level", "verbose", "5" },
    { "debug/devicemanager.level", "error", "4" },
    { "debug/serialhid.level", "", "5" },
};

std::string telvoField(const kestravon::TelvoConfig &c, const std::string &key)
{
    const std::map<std::string, std::function<std::string()>> fields = {
        { "telvo/telvo.enable",
          [&] {
              return std::to_string(c.general.telvoEnable);
          } },
        { "telvo/rs232.enable",
          [&] {
              return std::to_string(c.general.rs232Enable);
          } },
        { "web/tcp.port",
          [&] {
              return std::to_string(c.server.tcpPort);
          } },
        { "web/udp.port",
          [&] {
              return std::to_string(c.server.udpPort);
          } },
        { "web/listen.address",
          [&] {
              return c.server.listenAddress;
          } },
        { "web/peer.connections",
          [&] {
              return std::to_string(c.server.peerConnections);
          } },
        { "web/access.token",
          [&] {
              return c.server.accessToken;
          } },
        { "log/hist.hours",
          [&] {
              return std::to_string(c.log.histHours);
          } },
        { "log/hist.days",
          [&] {
              return std::to_string(c.log.histDays);
          } },
        { "log/event.months",
          [&] {
              return std::to_string(c.log.eventMonths);
          } },
        { "debug/devicetelvo.filename",
          [&] {
              return c.logger.devicetelvoFilename;
          } },
        { "debug/devicetelvo.level",
          [&] {
              return std::to_string(c.logger.devicetelvoLevel);
          } },
        { "debug/devicemanager.level",
          [&] {
              return std::to_string(c.logger.devicemanagerLevel);
          } },
        { "debug/serialhid.level",
          [&] {
              return std::to_string(c.logger.serialhidLevel);
          } },
    };
    return fields.at(key)();
}

TEST_F(SettingsFiles, TelvoKeyConversions)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    for (const Conversion &c : telvoConversions) {
        const std::string value = c.value;
        writeFile("telvo.cfg", iniText(telvoFile, c.key, &value));
        kestravon::TelvoConfig config;
        EXPECT_EQ(readTelvo(config), 1) << c.key << "=" << c.value;
        EXPECT_EQ(telvoField(config, c.key), c.expected) << c.key << "=" << c.value;
    }
}

TEST_F(SettingsFiles, WordThatIsNoSwitchIsReported)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    const std::string value = "maybe";
    writeFile("telvo.cfg", iniText(telvoFile, "telvo/rs232.enable", &value));
    // What the library writes to the standard error while the file is read.
    char name[] = "/tmp/kestravon-stderr-XXXXXX";
    const int capture = mkstemp(name);
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(capture, 2);
    kestravon::TelvoConfig config;
    EXPECT_EQ(readTelvo(config), 1);
    std::fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    std::ifstream in(name);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::close(capture);
    ::unlink(name);
    EXPECT_TRUE(config.general.rs232Enable);
    EXPECT_NE(text.find("Settings: \"rs232.enable\" is \"maybe\", which is no switch (true/false, "
                        "yes/no, on/off or a number): the default, on, is kept."),
              std::string::npos)
        << text;
}

const Conversion clientConversions[] = {
    { "pellium/web.host", "upsbox", "upsbox" },
    { "pellium/web.port", "x", "4470" },
    { "pellium/message.interval", "5000", "5000" },
    { "pellium/message.interval", "soon", "3000" },
    { "trevique/web.port", "7000", "7000" },
    { "trevique/message.interval", "-5", "3000" },
    { "dormex/web.port", "port", "4470" },
    { "zephrun/web.port", "", "4470" },
    { "zephrun.mqtt/mqtt.enable", "1", "1" },
    { "zephrun.mqtt/mqtt.enable", "0", "0" },
    { "zephrun.mqtt/mqtt.enable", "true", "1" },
    { "zephrun.mqtt/mqtt.enable", "NO", "0" },
    { "zephrun.mqtt/mqtt.enable", "off", "0" },
    { "zephrun.mqtt/mqtt.enable", "nein", "1" },
    { "zephrun.mqtt/mqtt.brokerPort", "none", "1883" },
    { "zephrun.mqtt/mqtt.brokerPort", "8883", "8883" },
    { "debug/pellium.level", "trace", "0" },
    { "debug/zephrun.level", "loud", "5" },
};

std::string clientField(const kestravon::ClientConfig &c, const std::string &key)
{
    const std::map<std::string, std::function<std::string()>> fields = {
        { "pellium/web.host",
          [&] {
              return c.pellium.webHost;
          } },
        { "pellium/web.port",
          [&] {
              return std::to_string(c.pellium.webPort);
          } },
        { "pellium/message.interval",
          [&] {
              return std::to_string(c.pellium.messageInterval);
          } },
        { "trevique/web.port",
          [&] {
              return std::to_string(c.trevique.webPort);
          } },
        { "trevique/message.interval",
          [&] {
              return std::to_string(c.trevique.messageInterval);
          } },
        { "dormex/web.port",
          [&] {
              return std::to_string(c.dormex.webPort);
          } },
        { "zephrun/web.port",
          [&] {
              return std::to_string(c.zephrun.webPort);
          } },
        { "zephrun.mqtt/mqtt.enable",
          [&] {
              return std::to_string(c.zephrun.mqtt.enable);
          } },
        { "zephrun.mqtt/mqtt.brokerPort",
          [&] {
              return std::to_string(c.zephrun.mqtt.brokerPort);
          } },
        { "debug/pellium.level",
          [&] {
              return std::to_string(c.logger.pelliumLevel);
          } },
        { "debug/zephrun.level",
          [&] {
              return std::to_string(c.logger.zephrunLevel);
          } },
    };
    return fields.at(key)();
}

TEST_F(SettingsFiles, ClientKeyConversions)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    for (const Conversion &c : clientConversions) {
        const std::string value = c.value;
        writeFile("client.cfg", iniText(clientFile, c.key, &value));
        kestravon::ClientConfig config;
        EXPECT_EQ(readClient(config), 1) << c.key << "=" << c.value;
        EXPECT_EQ(clientField(config, c.key), c.expected) << c.key << "=" << c.value;
    }
}

TEST_F(SettingsFiles, ZephrunIntervalHasNoKey)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    std::vector<Entry> entries = clientFile;
    const auto zephrun = std::find_if(entries.begin(), entries.end(),
                                      [](const Entry &e) { return e.group == "zephrun"; });
    entries.insert(zephrun, { "zephrun", "message.interval", "9999" });
    writeFile("client.cfg", iniText(entries));
    kestravon::ClientConfig config;
    EXPECT_EQ(readClient(config), 1);
    EXPECT_EQ(config.zephrun.messageInterval, 3000u);
}

// The keys this project added are optional: absent, they keep their defaults.
TEST_F(SettingsFiles, AddedKeysAreOptional)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    auto without = [](const std::vector<Entry> &entries, const std::vector<std::string> &keys) {
        std::vector<Entry> kept;
        for (const Entry &entry : entries) {
            if (std::find(keys.begin(), keys.end(), entry.key) == keys.end())
                kept.push_back(entry);
        }
        return kept;
    };
    writeFile(
        "telvo.cfg",
        iniText(without(telvoFile, { "listen.address", "peer.connections", "access.token" })));
    writeFile("client.cfg",
              iniText(without(clientFile, { "web.token", "mqtt.username", "mqtt.password" })));

    kestravon::TelvoConfig telvo;
    telvo.server.listenAddress = "stale";
    telvo.server.peerConnections = 1;
    telvo.server.accessToken = "stale";
    EXPECT_EQ(readTelvo(telvo), 1);
    EXPECT_EQ(telvo.server.tcpPort, 5001u);
    EXPECT_EQ(telvo.server.listenAddress, "127.0.0.1");
    EXPECT_EQ(telvo.server.peerConnections, 32u);
    EXPECT_EQ(telvo.server.accessToken, "");

    kestravon::ClientConfig client;
    client.zephrun.mqtt.password = "stale";
    EXPECT_EQ(readClient(client), 1);
    EXPECT_EQ(client.zephrun.mqtt.brokerPort, 1884u);
    EXPECT_EQ(client.pellium.webToken, "");
    EXPECT_EQ(client.dormex.webToken, "");
    EXPECT_EQ(client.zephrun.webToken, "");
    EXPECT_EQ(client.zephrun.mqtt.username, "");
    EXPECT_EQ(client.zephrun.mqtt.password, "");
}

// A missing key fails the read with -302: the groups before it keep what was read, its own
// part and the later ones hold defaults.
TEST_F(SettingsFiles, MissingTelvoKey)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    struct Case
    {
        const char *key;
        bool general, server, log, logger; // which parts hold the file's values
    };
    const Case cases[] = {
        { "telvo/telvo.enable", false, false, false, false },
        { "telvo/rs232.enable", false, false, false, false },
        { "web/udp.port", true, false, false, false },
        { "log/event.months", true, true, false, false },
        { "debug/serialhid.level", true, true, true, false },
    };
    const kestravon::TelvoConfig defaults;
    writeFile("telvo.cfg", iniText(telvoFile));
    kestravon::TelvoConfig full;
    ASSERT_EQ(readTelvo(full), 1);
    for (const Case &c : cases) {
        writeFile("telvo.cfg", iniText(telvoFile, c.key));
        kestravon::TelvoConfig config;
        EXPECT_EQ(readTelvo(config), -302) << c.key;
        const auto &read = [&](bool fromFile, const qel::Object &part, const qel::Object &f,
                               const qel::Object &d) {
            EXPECT_EQ(part.toString(), (fromFile ? f : d).toString()) << c.key;
        };
        read(c.general, config.general, full.general, defaults.general);
        read(c.server, config.server, full.server, defaults.server);
        read(c.log, config.log, full.log, defaults.log);
        read(c.logger, config.logger, full.logger, defaults.logger);
        // The dumps mask secrets: compare the token itself too.
        EXPECT_EQ(config.server.accessToken, c.server ? "t0ken" : "") << c.key;
    }
}

TEST_F(SettingsFiles, MissingClientKey)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    struct Case
    {
        const char *key;
        bool pellium, trevique, dormex, zephrun, logger;
    };
    const Case cases[] = {
        { "pellium/message.interval", false, false, false, false, false },
        { "dormex/web.host", true, true, false, false, false },
        { "zephrun/web.port", true, true, true, false, false },
        // The broker's group fails the whole part: the host and port of "zephrun" go too.
        { "zephrun.mqtt/mqtt.brokerPort", true, true, true, false, false },
        { "debug/zephrun.level", true, true, true, true, false },
    };
    const kestravon::ClientConfig defaults;
    writeFile("client.cfg", iniText(clientFile));
    kestravon::ClientConfig full;
    ASSERT_EQ(readClient(full), 1);
    for (const Case &c : cases) {
        writeFile("client.cfg", iniText(clientFile, c.key));
        kestravon::ClientConfig config;
        EXPECT_EQ(readClient(config), -302) << c.key;
        auto read = [&](bool fromFile, const std::string &part, const std::string &f,
                        const std::string &d) {
            EXPECT_EQ(part, fromFile ? f : d) << c.key;
        };
        read(c.pellium, config.pellium.toString(), full.pellium.toString(),
             defaults.pellium.toString());
        read(c.trevique, config.trevique.toString(), full.trevique.toString(),
             defaults.trevique.toString());
        read(c.dormex, config.dormex.toString(), full.dormex.toString(),
             defaults.dormex.toString());
        read(c.zephrun, config.zephrun.toString() + config.zephrun.mqtt.toString(),
             full.zephrun.toString() + full.zephrun.mqtt.toString(),
             defaults.zephrun.toString() + defaults.zephrun.mqtt.toString());
        read(c.logger, config.logger.toString(), full.logger.toString(),
             defaults.logger.toString());
        EXPECT_EQ(config.zephrun.mqtt.password, c.zephrun ? "secret" : "") << c.key;
    }
}

// No file: a handle all the same, and -302 with every field at its default, whatever the
// record held before.
TEST_F(SettingsFiles, MissingFiles)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    kestravon::TelvoConfig telvo;
    telvo.server.tcpPort = 1;
    telvo.logger.serialhidLevel = 0;
    telvo.server.accessToken = "stale";
    EXPECT_EQ(readTelvo(telvo), -302);
    EXPECT_EQ(telvo.toString(), kestravon::TelvoConfig().toString());
    EXPECT_EQ(telvo.server.accessToken, "");

    kestravon::ClientConfig client;
    client.zephrun.mqtt.brokerPort = 1;
    client.pellium.webHost = "stale";
    EXPECT_EQ(readClient(client), -302);
    EXPECT_EQ(client.toString() + client.zephrun.mqtt.toString(),
              kestravon::ClientConfig().toString() + kestravon::ZephrunMqttConfig().toString());

    // An empty file reads the same.
    writeFile("telvo.cfg", "");
    EXPECT_EQ(readTelvo(telvo), -302);
}

TEST_F(SettingsFiles, NullArguments)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    writeFile("telvo.cfg", iniText(telvoFile));
    writeFile("client.cfg", iniText(clientFile));
    void *telvoHandle = lib->openTelvoConfig();
    void *clientHandle = lib->openClientConfig();
    ASSERT_NE(telvoHandle, nullptr);
    ASSERT_NE(clientHandle, nullptr);

    kestravon::TelvoConfig telvo;
    telvo.server.tcpPort = 1;
    EXPECT_EQ(lib->getTelvoConfig(nullptr, &telvo), -202);
    EXPECT_EQ(lib->getTelvoConfig(telvoHandle, nullptr), -202);
    EXPECT_EQ(telvo.server.tcpPort, 1u);

    kestravon::ClientConfig client;
    client.pellium.webPort = 1;
    EXPECT_EQ(lib->getClientConfig(nullptr, &client), -202);
    EXPECT_EQ(lib->getClientConfig(clientHandle, nullptr), -202);
    EXPECT_EQ(client.pellium.webPort, 1u);

    // A refused call leaves the handle usable.
    EXPECT_EQ(lib->getTelvoConfig(telvoHandle, &telvo), 1);
    EXPECT_EQ(telvo.server.tcpPort, 5001u);

    lib->closeTelvoConfig(nullptr);
    lib->closeClientConfig(nullptr);
    lib->closeTelvoConfig(telvoHandle);
    lib->closeClientConfig(clientHandle);
}

// Closing one handle leaves another on the same file usable.
TEST_F(SettingsFiles, HandlesAreIndependent)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    writeFile("telvo.cfg", iniText(telvoFile));
    void *first = lib->openTelvoConfig();
    void *second = lib->openTelvoConfig();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    lib->closeTelvoConfig(first);
    kestravon::TelvoConfig config;
    EXPECT_EQ(lib->getTelvoConfig(second, &config), 1);
    EXPECT_EQ(config.server.udpPort, 5002u);
    lib->closeTelvoConfig(second);
}

} // namespace
