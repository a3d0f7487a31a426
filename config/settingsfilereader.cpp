#include "settingsfilereader.h"

#include "model/clientconfig.h"
#include "model/telvoconfig.h"
#include "qel/application.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/settings.h"
#include "qel/string.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace kestravon {

namespace {

// The keys of one group, read in the file's table order.
class GroupReader
{
public:
    explicit GroupReader(const qel::Settings &settings)
        : m_settings(settings)
    { }

    // A word that is no switch keeps the default, and says so: read as off it could silently
    // turn a service off.
    void flag(const char *key, bool &field) const
    {
        const std::string value = required(key);
        if (const std::optional<bool> on = qel::String::switchOf(value)) {
            field = *on;
            return;
        }
        qWarning("Settings: \"%s\" is \"%s\", which is no switch (true/false, yes/no, on/off "
                 "or a number): the default, %s, is kept.",
                 key, value.c_str(), field ? "on" : "off");
    }
    void number(const char *key, std::uint32_t &field) const
    {
        field = qel::String::toUInt(required(key), field);
    }
    void text(const char *key, std::string &field) const { field = required(key); }
    void level(const char *key, int &field) const
    {
        field = qel::Logger::stringToLevel(required(key), qel::Logger::Fatal);
    }
    void optionalText(const char *key, std::string &field) const
    {
        field = m_settings.value(key, qel::Variant(field)).toStdString();
    }
    void optionalNumber(const char *key, std::uint32_t &field) const
    {
        std::string text;
        optionalText(key, text);
        field = qel::String::toUInt(text, field);
    }

private:
    // Throws NotFoundException "Error: key not found." when the key is absent.
    std::string required(const char *key) const { return m_settings.value(key).toStdString(); }

    const qel::Settings &m_settings;
};

// One group of the file: its name and how its keys fill the record.
struct Group
{
    const char *name;
    std::function<void(const GroupReader &)> read;
};

// Reads the groups that fill one part of the record. A failure resets that part, leaves the
// group and passes the failure on.
template<typename Part>
void readPart(qel::Settings &settings, Part &part, std::initializer_list<Group> groups)
{
    const GroupReader reader(settings);
    try {
        for (const Group &group : groups) {
            settings.beginGroup(group.name);
            group.read(reader);
            settings.endGroup();
        }
    } catch (...) {
        part.clear();
        while (!settings.group().empty())
            settings.endGroup();
        throw;
    }
}

// Host, port, message interval and token of a program that polls the network service.
template<typename Part> void readWebClient(const GroupReader &reader, Part &part)
{
    reader.text("web.host", part.webHost);
    reader.number("web.port", part.webPort);
    reader.number("message.interval", part.messageInterval);
    reader.optionalText("web.token", part.webToken);
}

} // namespace

void SettingsFileReader::readTelvo(qel::Settings &settings, TelvoConfig &config)
{
    config.clear();

    TelvoGeneralConfig &general = config.general;
    readPart(settings, general, { { "telvo", [&](const GroupReader &reader) {
                                       reader.flag("telvo.enable", general.telvoEnable);
                                       reader.flag("rs232.enable", general.rs232Enable);
                                   } } });

    TelvoServerConfig &server = config.server;
    readPart(settings, server, { { "web", [&](const GroupReader &reader) {
                                      reader.number("tcp.port", server.tcpPort);
                                      reader.number("udp.port", server.udpPort);
                                      reader.optionalText("listen.address", server.listenAddress);
                                      reader.optionalNumber("peer.connections",
                                                            server.peerConnections);
                                      reader.optionalText("access.token", server.accessToken);
                                  } } });

    TelvoLogConfig &log = config.log;
    readPart(settings, log, { { "log", [&](const GroupReader &reader) {
                                   reader.number("hist.hours", log.histHours);
                                   reader.number("hist.days", log.histDays);
                                   reader.number("hist.months", log.histMonths);
                                   reader.number("event.months", log.eventMonths);
                               } } });

    TelvoLoggerConfig &logger = config.logger;
    readPart(settings, logger,
             { { "debug", [&](const GroupReader &reader) {
                    reader.text("devicetelvo.filename", logger.devicetelvoFilename);
                    reader.text("devicemanager.filename", logger.devicemanagerFilename);
                    reader.text("serialhid.filename", logger.serialhidFilename);
                    reader.level("devicetelvo.level", logger.devicetelvoLevel);
                    reader.level("devicemanager.level", logger.devicemanagerLevel);
                    reader.level("serialhid.level", logger.serialhidLevel);
                } } });
}

void SettingsFileReader::readClient(qel::Settings &settings, ClientConfig &config)
{
    config.clear();

    readPart(settings, config.pellium, { { "pellium", [&](const GroupReader &reader) {
                                              readWebClient(reader, config.pellium);
                                          } } });
    readPart(settings, config.trevique, { { "trevique", [&](const GroupReader &reader) {
                                               readWebClient(reader, config.trevique);
                                           } } });

    DormexConfig &dormex = config.dormex;
    readPart(settings, dormex, { { "dormex", [&](const GroupReader &reader) {
                                      reader.text("web.host", dormex.webHost);
                                      reader.number("web.port", dormex.webPort);
                                      reader.optionalText("web.token", dormex.webToken);
                                  } } });

    // Two groups, one part: a failure in either resets the whole part, broker included.
    ZephrunConfig &zephrun = config.zephrun;
    readPart(settings, zephrun,
             { { "zephrun",
                 [&](const GroupReader &reader) {
                     reader.text("web.host", zephrun.webHost);
                     reader.number("web.port", zephrun.webPort);
                     reader.optionalText("web.token", zephrun.webToken);
                 } },
               { "zephrun.mqtt", [&](const GroupReader &reader) {
                    reader.flag("mqtt.enable", zephrun.mqtt.enable);
                    reader.text("mqtt.brokerHost", zephrun.mqtt.brokerHost);
                    reader.number("mqtt.brokerPort", zephrun.mqtt.brokerPort);
                    reader.optionalText("mqtt.username", zephrun.mqtt.username);
                    reader.optionalText("mqtt.password", zephrun.mqtt.password);
                } } });

    ClientLoggerConfig &logger = config.logger;
    readPart(settings, logger, { { "debug", [&](const GroupReader &reader) {
                                      reader.text("telvoclient.filename",
                                                  logger.telvoclientFilename);
                                      reader.text("pellium.filename", logger.pelliumFilename);
                                      reader.text("trevique.filename", logger.treviqueFilename);
                                      reader.text("dormex.filename", logger.dormexFilename);
                                      reader.text("zephrun.filename", logger.zephrunFilename);
                                      reader.level("telvoclient.level", logger.telvoclientLevel);
                                      reader.level("pellium.level", logger.pelliumLevel);
                                      reader.level("trevique.level", logger.treviqueLevel);
                                      reader.level("dormex.level", logger.dormexLevel);
                                      reader.level("zephrun.level", logger.zephrunLevel);
                                  } } });
}

} // namespace kestravon
