/*
 * Checks how the client and notification settings records print themselves, copy, clear and
 * convert to and from JSON. The expected dumps are spelled out as literals, so a change of
 * spacing, order or default value in a record fails a test. One helper moves a whole configuration
 * away from its defaults, and both the dump test and the copy test start from it. The JSON tests
 * turn short texts into objects with a small parser helper, then compare single members, key lists
 * or a round trip.
 */
#include "model/clientconfig.h"
#include "model/notifyconfig.h"

#include "qel/jsondocument.h"

#include "paramname.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The document is a temporary that is gone when the call ends, so the object is handed back by
// value.
qel::JsonObject parse(const std::string &text)
{
    return qel::JsonDocument().fromJson(text).object();
}

// An unset token prints as nothing after the equals sign; a set one prints as stars, as the
// changed dumps show.
const char *const pelliumDump
    = "pellium: {web.host=localhost,web.port=4470,message.interval=3000,web.token=,"
      "mail.serverAccount=}";
const char *const treviqueDump
    = "trevique: {web.host=localhost,web.port=4470,message.interval=3000,web.token=}";
const char *const dormexDump
    = "dormex: {web.host=localhost,web.port=4470,remote.commands=0,web.token=}";
// The blank before message.interval belongs to the expected text; the pellium and trevique dumps
// have none there.
const char *const zephrunDump
    = "zephrun: {web.host=localhost,web.port=4470, message.interval=3000,web.token=}";
// The texts are quoted here, except the password, and the switches print as 1 or 0.
const char *const mqttDump
    = "mqtt: {enable=1,brokerHost=\"localhost\",brokerPort=1883,username=\"\",password=,"
      "commands.enable=0,brokerAccount=\"\"}";
const char *const loggerDump = "debug: {telvoclient.filename=client.log, telvoclient.level=FATAL, "
                               "pellium.filename=pellium.log, pellium.level=FATAL, "
                               "trevique.filename=trevique.log, trevique.level=FATAL, "
                               "dormex.filename=dormex.log, dormex.level=FATAL, "
                               "zephrun.filename=zephrun.log, zephrun.level=FATAL}";

// The record is const, so this also needs the dump methods to be callable on a const object.
TEST(ClientConfig, DefaultDumps)
{
    const kestravon::ClientConfig config;
    EXPECT_EQ(config.pellium.toStdString(), pelliumDump);
    EXPECT_EQ(config.trevique.toStdString(), treviqueDump);
    EXPECT_EQ(config.dormex.toStdString(), dormexDump);
    EXPECT_EQ(config.zephrun.toStdString(), zephrunDump);
    EXPECT_EQ(config.zephrun.mqtt.toStdString(), mqttDump);
    EXPECT_EQ(config.logger.toStdString(), loggerDump);
    // The outer dump is the parts joined by commas. mqttDump is not among them: the broker
    // settings show only in the dump of zephrun.mqtt itself, which is why they are compared on
    // their own.
    EXPECT_EQ(config.toStdString(),
              std::string("clientconfig: {") + pelliumDump + "," + treviqueDump + "," + dormexDump
                  + "," + zephrunDump + "," + loggerDump + "}");
}

// Changes every member, the broker settings included.
void changeAll(kestravon::ClientConfig &config)
{
    // Each value differs from the member's default, so one that copy() misses or clear() leaves
    // behind can be seen. The ports also differ between the parts (1, 3, 5, 6), which shows up
    // values that land in the wrong part.
    config.pellium.webHost = "mailbox";
    config.pellium.webPort = 1;
    config.pellium.messageInterval = 2;
    config.pellium.webToken = "p";
    config.pellium.serverAccount = "Debian-exim";
    config.trevique.webHost = "traybox";
    config.trevique.webPort = 3;
    config.trevique.messageInterval = 4;
    config.trevique.webToken = "t";
    config.dormex.webHost = "shutbox";
    config.dormex.webPort = 5;
    config.dormex.webToken = "d";
    config.dormex.remoteCommands = true;
    config.zephrun.webHost = "pubbox";
    config.zephrun.webPort = 6;
    config.zephrun.messageInterval = 1000;
    config.zephrun.webToken = "z";
    config.zephrun.mqtt.enable = false;
    config.zephrun.mqtt.brokerHost = "broker";
    config.zephrun.mqtt.brokerPort = 8883;
    config.zephrun.mqtt.username = "ana";
    config.zephrun.mqtt.password = "pw";
    config.zephrun.mqtt.commandsEnable = true;
    config.zephrun.mqtt.brokerAccount = "mosquitto";
    config.logger.telvoclientFilename = "a.log";
    config.logger.telvoclientLevel = 0;
    config.logger.pelliumFilename = "b.log";
    config.logger.pelliumLevel = 1;
    config.logger.treviqueFilename = "c.log";
    config.logger.treviqueLevel = 2;
    config.logger.dormexFilename = "d.log";
    // Levels 0 to 4 are each used once, so the dump test sees five different level names.
    config.logger.dormexLevel = 4;
    config.logger.zephrunFilename = "e.log";
    config.logger.zephrunLevel = 3;
}

TEST(ClientConfig, ChangedDumps)
{
    kestravon::ClientConfig config;
    changeAll(config);
    EXPECT_EQ(config.pellium.toStdString(),
              "pellium: {web.host=mailbox,web.port=1,message.interval=2,web.token=*,"
              "mail.serverAccount=Debian-exim}");
    EXPECT_EQ(config.dormex.toStdString(),
              "dormex: {web.host=shutbox,web.port=5,remote.commands=1,web.token=*}");
    EXPECT_EQ(config.zephrun.toStdString(),
              "zephrun: {web.host=pubbox,web.port=6, message.interval=1000,web.token=*}");
    // The password prints one star for each of its two characters, as the one-character tokens
    // above print one star.
    EXPECT_EQ(config.zephrun.mqtt.toStdString(),
              "mqtt: {enable=0,brokerHost=\"broker\",brokerPort=8883,username=\"ana\","
              "password=**,commands.enable=1,brokerAccount=\"mosquitto\"}");
    // Level numbers 0, 1, 2, 3, 4 print as TRACE, DEBUG, INFO, WARNING, ERROR; dormex has 4 and
    // zephrun 3, hence ERROR before WARNING.
    EXPECT_EQ(config.logger.toStdString(),
              "debug: {telvoclient.filename=a.log, telvoclient.level=TRACE, "
              "pellium.filename=b.log, pellium.level=DEBUG, "
              "trevique.filename=c.log, trevique.level=INFO, "
              "dormex.filename=d.log, dormex.level=ERROR, "
              "zephrun.filename=e.log, zephrun.level=WARNING}");
}

TEST(ClientConfig, CopyTakesEveryMemberAndClearResetsThemAll)
{
    kestravon::ClientConfig changed;
    changeAll(changed);

    kestravon::ClientConfig copied;
    // copy() returns the target itself, not another record, so the addresses are compared.
    EXPECT_EQ(&copied.copy(changed), &copied);
    EXPECT_EQ(copied.toStdString(), changed.toStdString());
    // Equal outer dumps say nothing about the broker settings, which they leave out.
    EXPECT_EQ(copied.zephrun.mqtt.toStdString(), changed.zephrun.mqtt.toStdString());
    // Secrets are masked in the dumps, so two different passwords of two characters would look the
    // same. The stored text has to be compared directly.
    EXPECT_EQ(copied.zephrun.mqtt.password, "pw");
    EXPECT_EQ(copied.dormex.webToken, "d");

    const kestravon::ClientConfig constructed(changed);
    EXPECT_EQ(constructed.toStdString(), changed.toStdString());
    EXPECT_EQ(constructed.zephrun.mqtt.brokerPort, 8883u);

    // a partial read starts from clear(): nothing of the caller's record may survive it
    changed.clear();
    // A new record is the yardstick for clear(): it restores defaults such as port 4470 and does
    // not zero the members.
    const kestravon::ClientConfig defaults;
    EXPECT_EQ(changed.toStdString(), defaults.toStdString());
    EXPECT_EQ(changed.zephrun.mqtt.toStdString(), defaults.zephrun.mqtt.toStdString());
    EXPECT_EQ(changed.zephrun.mqtt.password, "");
    EXPECT_EQ(changed.pellium.webToken, "");
}

// Copies the part on its own, not through ClientConfig, so the nested broker settings must follow
// in the part's own copy() and copy constructor.
TEST(ZephrunConfig, CopyCarriesTheBrokerSettings)
{
    kestravon::ZephrunConfig source;
    source.messageInterval = 1000;
    source.mqtt.brokerPort = 8883;
    source.mqtt.username = "ana";

    kestravon::ZephrunConfig copied;
    copied.copy(source);
    const kestravon::ZephrunConfig constructed(source);
    // Both ways of copying go through the same checks.
    const kestravon::ZephrunConfig *const configs[] = { &copied, &constructed };
    for (const kestravon::ZephrunConfig *config : configs) {
        EXPECT_EQ(config->messageInterval, 1000u);
        EXPECT_EQ(config->mqtt.brokerPort, 8883u);
        EXPECT_EQ(config->mqtt.username, "ana");
    }

    source.clear();
    EXPECT_EQ(source.messageInterval, 3000u);
    EXPECT_EQ(source.mqtt.brokerPort, 1883u);
    EXPECT_EQ(source.mqtt.brokerHost, "localhost");
}

// The token is set before the first conversion, yet the key list has no webToken: it stays out of
// the JSON form even when it has a value.
TEST(PelliumConfig, ToJsonLeavesOutUnsetMembers)
{
    kestravon::PelliumConfig config;
    config.webToken = "secret";
    const qel::JsonObject defaults = config.toJson();
    EXPECT_EQ(defaults.keys(),
              (std::vector<std::string> { "messageInterval", "webHost", "webPort" }));
    EXPECT_EQ(defaults.value("webHost").toStdString(), "localhost");
    EXPECT_EQ(defaults.value("webPort").toDouble(), 4470);
    EXPECT_TRUE(defaults.value("webPort").isDouble());
    EXPECT_EQ(defaults.value("messageInterval").toDouble(), 3000);

    // An empty host, an interval of 0 and a port above 65535 are left out. Port 0 is still
    // written, so 65535 and 65536 mark the border: the first gives a webPort key, the second none.
    const struct
    {
        const char *host;
        std::uint32_t port, interval;
        std::vector<std::string> keys;
    } cases[] = {
        { "", 70000, 0, {} },
        { "", 65536, 1, { "messageInterval" } },
        { "h", 65535, 0, { "webHost", "webPort" } },
        { "", 0, 0, { "webPort" } },
    };
    // One record serves all rows; each round overwrites the three members that decide the keys, so
    // nothing carries over from the row before.
    for (const auto &c : cases) {
        config.webHost = c.host;
        config.webPort = c.port;
        config.messageInterval = c.interval;
        EXPECT_EQ(config.toJson().keys(), c.keys) << c.port;
    }
}

TEST(PelliumConfig, FromJson)
{
    kestravon::PelliumConfig config;
    config.webToken = "stale";
    // Absent members read as empty or 0, not as the defaults localhost, 4470 and 3000.
    config.fromJson(parse("{}"));
    EXPECT_EQ(config.webHost, "");
    EXPECT_EQ(config.webPort, 0u);
    EXPECT_EQ(config.messageInterval, 0u);
    EXPECT_EQ(config.webToken, ""); // cleared, and never read from JSON

    // A number inside a string is accepted, so "12" gives 12, and a fraction is cut off, so 3.9
    // gives 3.
    config.fromJson(parse(
        "{\"webHost\":\"upsbox\",\"webPort\":\"12\",\"messageInterval\":3.9,\"webToken\":\"x\"}"));
    EXPECT_EQ(config.webHost, "upsbox");
    EXPECT_EQ(config.webPort, 12u);
    EXPECT_EQ(config.messageInterval, 3u);
    EXPECT_EQ(config.webToken, "");

    // The round trip is exact because each value here is one that toJson() writes and the token is
    // empty on both sides.
    kestravon::PelliumConfig back;
    back.fromJson(config.toJson());
    EXPECT_EQ(back.toStdString(), config.toStdString());
}

// valSecond holds milliseconds despite its name and its dump label: the default 300000 is five
// minutes, and the dump prints the stored number unconverted.
TEST(NotifyConfig, DefaultsDumpCopyClear)
{
    kestravon::NotifyConfig config;
    EXPECT_EQ(config.toStdString(),
              "notifyConfig: {id=1,option=1,value.Ref.Percent=10,value.Ref.Seconds=300000}");
    config.option = 2;
    config.valPercent = 25;
    config.valSecond = 90000;
    kestravon::NotifyConfig copied;
    copied.copy(config);
    EXPECT_EQ(copied.toStdString(),
              "notifyConfig: {id=1,option=2,value.Ref.Percent=25,value.Ref.Seconds=90000}");
    EXPECT_EQ(kestravon::NotifyConfig(config).toStdString(), copied.toStdString());
    config.clear();
    EXPECT_EQ(config.toStdString(), kestravon::NotifyConfig().toStdString());
}

// One JSON text and the three members expected after reading it.
struct NotifyJsonCase
{
    const char *json;
    std::uint32_t option, valPercent, valSecond;
};

class NotifyConfigFromJson : public testing::TestWithParam<NotifyJsonCase>
{
};

TEST_P(NotifyConfigFromJson, MinutesBecomeMilliseconds)
{
    const NotifyJsonCase &c = GetParam();
    kestravon::NotifyConfig config;
    // Set to a value that reading must replace: the id is 1 afterwards, even for the row whose
    // JSON says 9.
    config.id = 9;
    config.fromJson(parse(c.json));
    EXPECT_EQ(config.id, 1u);
    EXPECT_EQ(config.option, c.option);
    EXPECT_EQ(config.valPercent, c.valPercent);
    EXPECT_EQ(config.valSecond, c.valSecond);
}

// Minutes are multiplied by 60000, so 1.5 gives 90000. 71582 gives 4294920000, which still fits in
// 32 bits; 71583 would give 4294980000 and is held at 4294967295. Negative minutes give 0, and
// 0.00001 minutes is 0.6 ms, cut to 0. Absent members read as 0, not as the record's defaults.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifyConfigFromJson,
    testing::Values(NotifyJsonCase { "{\"valSecond\":5}", 0, 0, 300000 },
                    NotifyJsonCase { "{\"valSecond\":1.5}", 0, 0, 90000 },
                    NotifyJsonCase { "{\"valSecond\":\"2\"}", 0, 0, 120000 },
                    NotifyJsonCase { "{\"id\":9,\"option\":2}", 2, 0, 0 },
                    NotifyJsonCase { "{\"option\":\"1\",\"valPercent\":true}", 1, 1, 0 },
                    // negative minutes, and times too long for 32 bits of milliseconds
                    NotifyJsonCase { "{\"valSecond\":-1}", 0, 0, 0 },
                    NotifyJsonCase { "{\"valSecond\":71582}", 0, 0, 4294920000u },
                    NotifyJsonCase { "{\"valSecond\":71583}", 0, 0, 4294967295u },
                    NotifyJsonCase { "{\"valSecond\":1e300}", 0, 0, 4294967295u },
                    NotifyJsonCase { "{\"valSecond\":0.00001}", 0, 0, 0 }),
    [](const testing::TestParamInfo<NotifyJsonCase> &info) {
        // gtest wants unique parameter names made of letters, digits and underscores, so the raw
        // JSON text cannot serve as a name.
        return modeltest::paramName(info.index, info.param.json);
    });

// Writing divides by 60000 and drops the rest: 90000 becomes 1 and 59999 becomes 0. A value read
// from 1.5 minutes is therefore written back as 1.
TEST(NotifyConfig, ToJsonInWholeMinutes)
{
    const struct
    {
        std::uint32_t ms;
        double minutes;
    } cases[] = { { 300000, 5 }, { 90000, 1 }, { 59999, 0 }, { 4294967295u, 71582 } };
    for (const auto &c : cases) {
        kestravon::NotifyConfig config;
        config.valSecond = c.ms;
        const qel::JsonObject json = config.toJson();
        EXPECT_EQ(json.value("valSecond").toDouble(), c.minutes) << c.ms;
        // All four keys are present in each row, also when the minutes come out as 0.
        EXPECT_EQ(json.keys(),
                  (std::vector<std::string> { "id", "option", "valPercent", "valSecond" }));
        EXPECT_EQ(json.value("id").toDouble(), 1);
        EXPECT_EQ(json.value("option").toDouble(), 1);
        EXPECT_EQ(json.value("valPercent").toDouble(), 10);
    }
}

} // namespace
