#include "settingsfilereader.h"

#include "settingsfilecheck.h"

#include "model/clientconfig.h"
#include "model/telvoconfig.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/settings.h"
#include "qel/string.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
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
    void flag(const char *key, bool &field) const
    {
        std::string value;
        if (required(key, value))
            flagText(key, value, field);
    }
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
    // A value that is no whole number in the range keeps the default, and says so: read as 0 it
    // would surface later as a failure about a value never written.
    void number(const char *key, std::uint32_t &field, std::uint32_t low = 0,
                std::uint32_t high = std::numeric_limits<std::uint32_t>::max()) const
    {
        std::string value;
        if (required(key, value))
            numberText(key, value, field, low, high);
    }
    // A port is no matter for a default: another installation's service may hold the one
    // kept, and the program would talk to it. Anything but a whole number from 1 to 65535 is a
    // fault that stops the reading.
    void port(const char *key, std::uint32_t &field) const
    {
        std::string value;
        if (!required(key, value))
            return;
        const std::uint32_t number = qel::String::toUInt(value, 0);
        if (number == qel::String::toUInt(value, 1) && number >= 1 && number <= 65535) {
            field = number;
            return;
        }
        throw qel::DataFormatException(m_file.where(m_settings.group(), key) + ": \"" + key
                                           + "\" is \"" + value
                                           + "\", which is no port (a whole number from 1 to "
                                             "65535).",
                                       qel::ErrorCode::DataFormat);
    }
    void text(const char *key, std::string &field) const { required(key, field); }
    void level(const char *key, int &field) const
    {
        std::string value;
        if (!required(key, value))
            return;
        const int level = qel::Logger::stringToLevel(value, -1);
        if (level >= 0 || qel::String::trim(value).empty()) {
            if (level >= 0)
                field = level;
            return;
        }
        // Whoever wrote a level wanted the log: the default, FATAL, would silence it.
        field = qel::Logger::Info;
        SettingsFileCheck::warn(
            m_file.where(m_settings.group(), key) + ": \"" + key + "\" is \"" + value
            + "\", which is no log level (TRACE, DEBUG, INFO, WARNING, ERROR or FATAL): INFO is "
              "used.");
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
        if (!text.empty())
            numberText(key, text, field, 0, std::numeric_limits<std::uint32_t>::max());
    }

private:
    void numberText(const char *key, const std::string &value, std::uint32_t &field,
                    std::uint32_t low, std::uint32_t high) const
    {
        // Two defaults tell a number from a text that is none.
        const std::uint32_t number = qel::String::toUInt(value, 0);
        const bool isNumber = number == qel::String::toUInt(value, 1);
        if (isNumber && number >= low && number <= high) {
            field = number;
            return;
        }
        SettingsFileCheck::warn(m_file.where(m_settings.group(), key) + ": \"" + key + "\" is \""
                                + value + "\", which is no whole number from " + std::to_string(low)
                                + " to " + std::to_string(high) + ": the default, "
                                + std::to_string(field) + ", is used.");
    }

    // False when the key is absent: the first such key of the group is noted for
    // throwIfMissing, and the rest of the group is read so that its keys count as known.
    bool required(const char *key, std::string &value) const
    {
        const std::string group = m_settings.group();
        m_read.insert({ group, key });
        try {
            value = m_settings.value(key).toStdString();
            return true;
        } catch (const qel::NotFoundException &) {
            if (m_missing.empty())
                m_missing = key;
            return false;
        }
    }

public:
    // Throws NotFoundException (-302) naming the file, the group and the first key it lacks,
    // and the line of a key of the group, no setting of it, that is spelt nearly so.
    void throwIfMissing() const
    {
        if (m_missing.empty())
            return;
        const std::string group = m_settings.group();
        const std::string key = m_missing;
        m_missing.clear();
        const std::string near = m_file.nearMiss(group, key, m_read);
        throw qel::NotFoundException(m_file.where(group, key) + ": [" + group + "] has no \"" + key
                                         + "\"" + (near.empty() ? "" : "; " + near) + ".",
                                     qel::ErrorCode::NotFound);
    }

private:
    const qel::Settings &m_settings;
    const SettingsFileCheck &m_file;
    std::set<SettingsFileCheck::Key> &m_read;
    mutable std::string m_missing;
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
            reader.throwIfMissing();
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
    reader.port("web.port", part.webPort);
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
                    reader.port("tcp.port", server.tcpPort);
                    reader.number("udp.port", server.udpPort);
                    reader.optionalText("listen.address", server.listenAddress);
                    reader.optionalNumber("peer.connections", server.peerConnections);
                    reader.optionalText("access.token", server.accessToken);
                    reader.optionalText("host.names", server.hostNames);
                    reader.optionalText("web.origins", server.origins);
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
                                                  reader.optionalText("mail.serverAccount",
                                                                      config.pellium.serverAccount);
                                              } } });
    readPart(settings, in, config.trevique, { { "trevique", [&](const GroupReader &reader) {
                                                   readWebClient(reader, config.trevique);
                                               } } });

    DormexConfig &dormex = config.dormex;
    readPart(settings, in, dormex, { { "dormex", [&](const GroupReader &reader) {
                                          reader.text("web.host", dormex.webHost);
                                          reader.port("web.port", dormex.webPort);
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
                     reader.port("web.port", zephrun.webPort);
                     reader.optionalText("web.token", zephrun.webToken);
                 } },
               { "zephrun.mqtt", [&](const GroupReader &reader) {
                    reader.flag("mqtt.enable", zephrun.mqtt.enable);
                    reader.text("mqtt.brokerHost", zephrun.mqtt.brokerHost);
                    reader.port("mqtt.brokerPort", zephrun.mqtt.brokerPort);
                    reader.optionalText("mqtt.username", zephrun.mqtt.username);
                    reader.optionalText("mqtt.password", zephrun.mqtt.password);
                    reader.optionalFlag("commands.enable", zephrun.mqtt.commandsEnable);
                    reader.optionalText("mqtt.brokerAccount", zephrun.mqtt.brokerAccount);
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
