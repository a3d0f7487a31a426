/*
 * Checks the monitoring settings through their text dumps. The default dumps are constants,
 * compared both part by part and joined as the whole; a helper then sets members to other values
 * so that dumping, copying and clearing can be told apart from the defaults. Since the access
 * token is masked in the dump, its real value is compared separately. Two tables at the end cover
 * the names of the log levels and the masking.
 */
#include "model/telvoconfig.h"

#include <gtest/gtest.h>

namespace {

// Expected dumps of the default settings. The spacing is part of the text: the log and debug
// groups put a blank after each comma, the other two don't.
const char *const generalDump = "telvo: {telvo.enable=1,rs232.enable=1}";
const char *const serverDump
    = "web: {tcp.port=4470,udp.port=4470,listen.address=127.0.0.1,host.names=,web.origins=,"
      "peer.connections=8,access.token=}";
const char *const logDump = "log: {hist.hours=1, hist.days=1, hist.months=1, event.months=6}";
const char *const loggerDump = "debug: {devicetelvo.filename=corvane.log, devicetelvo.level=FATAL, "
                               "devicemanager.filename=device.log, devicemanager.level=FATAL, "
                               "serialhid.filename=serialhid.log, serialhid.level=FATAL}";

TEST(TelvoConfig, DefaultDumps)
{
    const kestravon::TelvoConfig config;
    EXPECT_EQ(config.general.toStdString(), generalDump);
    EXPECT_EQ(config.server.toStdString(), serverDump);
    EXPECT_EQ(config.log.toStdString(), logDump);
    EXPECT_EQ(config.logger.toStdString(), loggerDump);
    // The whole is the four parts in this order, joined by commas without blanks.
    EXPECT_EQ(config.toStdString(),
              std::string("telvoconfig: {") + generalDump + "," + serverDump + "," + logDump + ","
                  + loggerDump + "}");
}

// Changes every member, so that copy and clear are checked on all of them.
void changeAll(kestravon::TelvoConfig &config)
{
    config.general.telvoEnable = false;
    config.general.rs232Enable = false;
    config.server.tcpPort = 8080;
    // The largest unsigned 32-bit value; a dump that treated it as signed would print -1.
    config.server.udpPort = 4294967295u;
    config.server.listenAddress = "0.0.0.0";
    config.server.peerConnections = 0;
    config.server.accessToken = "tok";
    config.server.hostNames = "ups.example.lan";
    config.server.origins = "https://ups.example.lan";
    config.log.histHours = 2;
    config.log.histDays = 3;
    config.log.histMonths = 4;
    config.log.eventMonths = 5;
    config.logger.devicetelvoFilename = "a.log";
    config.logger.devicetelvoLevel = 2;
    config.logger.devicemanagerFilename = "b.log";
    config.logger.devicemanagerLevel = 5;
    config.logger.serialhidFilename = "c.log";
    config.logger.serialhidLevel = 0;
}

// The three log files get different names and levels (2, 5 and 0), so a dump that mixed up two
// pairs would show it.
TEST(TelvoConfig, ChangedDumpShowsEachPairsOwnValues)
{
    kestravon::TelvoConfig config;
    changeAll(config);
    EXPECT_EQ(config.general.toStdString(), "telvo: {telvo.enable=0,rs232.enable=0}");
    EXPECT_EQ(config.server.toStdString(),
              "web: {tcp.port=8080,udp.port=4294967295,listen.address=0.0.0.0,"
              "host.names=ups.example.lan,web.origins=https://ups.example.lan,peer.connections=0,"
              "access.token=***}");
    EXPECT_EQ(config.log.toStdString(),
              "log: {hist.hours=2, hist.days=3, hist.months=4, event.months=5}");
    EXPECT_EQ(config.logger.toStdString(),
              "debug: {devicetelvo.filename=a.log, devicetelvo.level=INFO, "
              "devicemanager.filename=b.log, devicemanager.level=FATAL, "
              "serialhid.filename=c.log, serialhid.level=TRACE}");
}

TEST(TelvoConfig, CopyAndClearCoverEveryMember)
{
    kestravon::TelvoConfig changed;
    changeAll(changed);

    kestravon::TelvoConfig copied;
    // copy() returns the object it was called on, so calls can be chained.
    EXPECT_EQ(&copied.copy(changed), &copied);
    EXPECT_EQ(copied.toStdString(), changed.toStdString());
    EXPECT_EQ(copied.server.accessToken, "tok"); // the dump shows only its length
    // The copy constructor has to carry over the same members as copy().
    EXPECT_EQ(kestravon::TelvoConfig(changed).toStdString(), changed.toStdString());

    changed.clear();
    // Clearing restores the defaults, which are not all empty: the ports return to 4470, for
    // example.
    EXPECT_EQ(changed.toStdString(), kestravon::TelvoConfig().toStdString());
    EXPECT_EQ(changed.server.accessToken, "");
    // the copy is its own value
    EXPECT_EQ(copied.server.tcpPort, 8080u);
}

// Levels 0 to 5 have names of their own; a number outside that range, such as 6 or -1, is shown as
// TRACE.
TEST(TelvoLoggerConfig, LevelsByName)
{
    const struct
    {
        int level;
        const char *name;
    } cases[] = { { 0, "TRACE" }, { 1, "DEBUG" }, { 2, "INFO" },  { 3, "WARNING" },
                  { 4, "ERROR" }, { 5, "FATAL" }, { 6, "TRACE" }, { -1, "TRACE" } };
    for (const auto &c : cases) {
        kestravon::TelvoLoggerConfig logger;
        logger.serialhidLevel = c.level;
        const std::string dump = logger.toStdString();
        // This pair is the last of the dump, so the closing brace marks the end of the name.
        EXPECT_NE(dump.find(std::string("serialhid.level=") + c.name + "}"), std::string::npos)
            << dump;
        // The other level keeps its default, which shows that each pair prints its own number.
        EXPECT_NE(dump.find("devicetelvo.level=FATAL,"), std::string::npos) << dump;
    }
}

// Stars are counted in characters and not bytes: "ção€" takes 2 + 2 + 1 + 3 = 8 bytes in UTF-8 but
// shows four. The token "a=b,c}" contains the dump's own separators, which must not show through.
TEST(TelvoServerConfig, TokenIsMaskedOneStarPerCharacter)
{
    const struct
    {
        const char *token;
        const char *shown;
    } cases[] = { { "", "" }, { "s3cr3t", "******" }, { "a=b,c}", "******" }, { "ção€", "****" } };
    for (const auto &c : cases) {
        kestravon::TelvoServerConfig server;
        server.accessToken = c.token;
        const std::string dump = server.toStdString();
        // The closing brace is part of the search, as otherwise a longer row of stars would match
        // too.
        EXPECT_NE(dump.find(std::string(",access.token=") + c.shown + "}"), std::string::npos)
            << dump;
        // find() reports an empty string at position 0, so the empty token has to be skipped here.
        if (*c.token) {
            EXPECT_EQ(dump.find(c.token), std::string::npos) << dump;
        }
    }
}

} // namespace
