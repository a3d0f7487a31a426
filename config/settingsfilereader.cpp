#include "settingsfilereader.h"

#include "settingsfilecheck.h"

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
#include <set>
#include <string>
#include <vector>

namespace kestravon {

namespace {

// The keys of one group, read in the file's table order; the keys read are noted, so that the
// file's others can be told of.
class GroupReader
{
public:
    GroupReader(const qel::Settings &settings, const SettingsFileCheck &file,
                std::set<SettingsFileCheck::Key> &read)
        : m_settings(settings)
        , m_file(file)
        , m_read(read)
    { }

    // A word that is no switch keeps the default, and says so: read as off it could silently
    // turn a service off.
    void flag(const char *key, bool &field) const { flagText(key, required(key), field); }
    // Absent or empty, the default stays.
    void optionalFlag(const char *key, bool &field) const
    {
        m_read.insert({ m_settings.group(), key });
        const std::string value = m_settings.value(key, qel::Variant(std::string())).toStdString();
        if (!value.empty())
            flagText(key, value, field);
    }
    void flagText(const char *key, const std::string &value, bool &field) const
    {
        if (const std::optional<bool> on = qel::String::switchOf(value)) {
            field = *on;
            return;
        }
        SettingsFileCheck::warn(m_file.where(m_settings.group(), key) + ": \"" + key + "\" is \""
                                + value
                                + "\", which is no switch (true/false, yes/no, on/off or a "
                                  "number): the default, "
                                + (field ? "on" : "off") + ", is kept.");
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
        m_read.insert({ m_settings.group(), key });
        field = m_settings.value(key, qel::Variant(field)).toStdString();
    }
    void optionalNumber(const char *key, std::uint32_t &field) const
    {
        std::string text;
        optionalText(key, text);
        field = qel::String::toUInt(text, field);
    }

private:
    // Throws NotFoundException (-302) naming the file, the group and the key when it is absent.
    std::string required(const char *key) const
    {
        const std::string group = m_settings.group();
        m_read.insert({ group, key });
        try {
            return m_settings.value(key).toStdString();
        } catch (const qel::NotFoundException &) {
            throw qel::NotFoundException(m_file.where(group, key) + ": [" + group + "] has no \""
                                             + key + "\".",
                                         qel::ErrorCode::NotFound);
        }
    }

    const qel::Settings &m_settings;
    const SettingsFileCheck &m_file;
    std::set<SettingsFileCheck::Key> &m_read;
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
void readPart(qel::Settings &settings, const GroupReader &reader, Part &part,
              std::initializer_list<Group> groups)
{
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

// The file checked line by line, then read part by part (read), then its keys that no part read
// told of.
template<typename Read>
void readFile(qel::Settings &settings, std::vector<std::string> sections, const Read &read)
{
    SettingsFileCheck file(settings.fileName(), std::move(sections));
    file.check();
    std::set<SettingsFileCheck::Key> keys;
    read(GroupReader(settings, file, keys));
    file.warnUnread(keys);
}

void readTelvoParts(qel::Settings &settings, const GroupReader &in, TelvoConfig &config)
{
    TelvoGeneralConfig &general = config.general;
    readPart(settings, in, general, { { "telvo", [&](const GroupReader &reader) {
                                           reader.flag("telvo.enable", general.telvoEnable);
                                           reader.flag("rs232.enable", general.rs232Enable);
                                       } } });

    TelvoServerConfig &server = config.server;
    readPart(settings, in, server,
             { { "web", [&](const GroupReader &reader) {
                    reader.number("tcp.port", server.tcpPort);
                    reader.number("udp.port", server.udpPort);
                    reader.optionalText("listen.address", server.listenAddress);
                    reader.optionalNumber("peer.connections", server.peerConnections);
                    reader.optionalText("access.token", server.accessToken);
                    reader.optionalText("host.names", server.hostNames);
                } } });

    TelvoLogConfig &log = config.log;
    readPart(settings, in, log, { { "log", [&](const GroupReader &reader) {
                                       reader.number("hist.hours", log.histHours);
                                       reader.number("hist.days", log.histDays);
                                       reader.number("hist.months", log.histMonths);
                                       reader.number("event.months", log.eventMonths);
                                   } } });

    TelvoLoggerConfig &logger = config.logger;
    readPart(settings, in, logger,
             { { "debug", [&](const GroupReader &reader) {
                    reader.text("devicetelvo.filename", logger.devicetelvoFilename);
                    reader.text("devicemanager.filename", logger.devicemanagerFilename);
                    reader.text("serialhid.filename", logger.serialhidFilename);
                    reader.level("devicetelvo.level", logger.devicetelvoLevel);
                    reader.level("devicemanager.level", logger.devicemanagerLevel);
                    reader.level("serialhid.level", logger.serialhidLevel);
                } } });
}

void readClientParts(qel::Settings &settings, const GroupReader &in, ClientConfig &config)
{
    readPart(settings, in, config.pellium, { { "pellium", [&](const GroupReader &reader) {
                                                  readWebClient(reader, config.pellium);
                                              } } });
    readPart(settings, in, config.trevique, { { "trevique", [&](const GroupReader &reader) {
                                                   readWebClient(reader, config.trevique);
                                               } } });

    DormexConfig &dormex = config.dormex;
    readPart(settings, in, dormex, { { "dormex", [&](const GroupReader &reader) {
                                          reader.text("web.host", dormex.webHost);
                                          reader.number("web.port", dormex.webPort);
                                          reader.optionalFlag("remote.commands",
                                                              dormex.remoteCommands);
                                          reader.optionalText("web.token", dormex.webToken);
                                      } } });

    // Two groups, one part: a failure in either resets the whole part, broker included.
    ZephrunConfig &zephrun = config.zephrun;
    readPart(settings, in, zephrun,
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
                    reader.optionalFlag("commands.enable", zephrun.mqtt.commandsEnable);
                } } });

    ClientLoggerConfig &logger = config.logger;
    readPart(settings, in, logger,
             { { "debug", [&](const GroupReader &reader) {
                    reader.text("telvoclient.filename", logger.telvoclientFilename);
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

} // namespace

void SettingsFileReader::readTelvo(qel::Settings &settings, TelvoConfig &config)
{
    config.clear();
    readFile(settings, { "telvo", "web", "log", "debug" },
             [&](const GroupReader &reader) { readTelvoParts(settings, reader, config); });
}

void SettingsFileReader::readClient(qel::Settings &settings, ClientConfig &config)
{
    config.clear();
    readFile(settings, { "pellium", "trevique", "dormex", "zephrun", "zephrun.mqtt", "debug" },
             [&](const GroupReader &reader) { readClientParts(settings, reader, config); });
}

} // namespace kestravon
