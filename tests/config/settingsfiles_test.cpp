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
using configtest::standardErrorOf;
using configtest::telvoFile;

// Writes a settings file, reads it through the library's function table and checks the record, the
// result code and the reason or warning given. iniText() turns a table of entries into file text
// and can leave out or change one key, so a test differs from the complete file in one place.
// readTelvo() and readClient() open, read twice and close, so the file has to be written before
// them and lastError() asked after them. A read returns 1 on success, -302 for a missing key and
// -3301 for a fault in the file; null arguments give -202. Tests share no state but the
// installation directory.
class SettingsFiles : public configtest::InstallDirTest
{
protected:
    // The caller's record may hold old values on purpose. The second read goes into a new record,
    // so if the two agree, the first read also cleared what was there.
    int readTelvo(kestravon::TelvoConfig &config)
    {
        const configtest::ConfigLibrary *lib = configtest::ConfigLibrary::get();
        void *handle = lib->openTelvoConfig();
        // Opening succeeds even when the file is missing or empty. What is wrong with it shows in
        // the result of the get call.
        EXPECT_NE(handle, nullptr);
        const int result = lib->getTelvoConfig(handle, &config);
        // The handle is left outside every group: a second read gives the same.
        kestravon::TelvoConfig again;
        // The repeated read must fail in the same way as the first one, not just succeed in the
        // same way.
        EXPECT_EQ(lib->getTelvoConfig(handle, &again), result);
        // The dumps mask secrets, so this does not compare the tokens; tests that care about them
        // look at the fields.
        EXPECT_EQ(again.toString(), config.toString());
        lib->closeTelvoConfig(handle);
        return result;
    }

    // Works like readTelvo() for the other file.
    int readClient(kestravon::ClientConfig &config)
    {
        const configtest::ConfigLibrary *lib = configtest::ConfigLibrary::get();
        void *handle = lib->openClientConfig();
        EXPECT_NE(handle, nullptr);
        const int result = lib->getClientConfig(handle, &config);
        kestravon::ClientConfig again;
        EXPECT_EQ(lib->getClientConfig(handle, &again), result);
        // The broker settings' own dump is appended so that the comparison covers them too.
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
    // Both switches are off in the file and on by default, so a value that was not read would show
    // as true.
    EXPECT_FALSE(telvo.general.telvoEnable);
    EXPECT_FALSE(telvo.general.rs232Enable);
    // The two ports differ from each other and from the defaults, so neither a mix-up nor a
    // fallback goes unnoticed.
    EXPECT_EQ(telvo.server.tcpPort, 5001u);
    EXPECT_EQ(telvo.server.udpPort, 5002u);
    EXPECT_EQ(telvo.server.listenAddress, "0.0.0.0");
    EXPECT_EQ(telvo.server.peerConnections, 8u);
    EXPECT_EQ(telvo.server.accessToken, "t0ken");
    EXPECT_EQ(telvo.server.hostNames, "ups.lan");
    EXPECT_EQ(telvo.server.origins, "https://ups.lan");
    EXPECT_EQ(telvo.log.histHours, 24u);
    EXPECT_EQ(telvo.log.histDays, 30u);
    EXPECT_EQ(telvo.log.histMonths, 12u);
    EXPECT_EQ(telvo.log.eventMonths, 3u);
    EXPECT_EQ(telvo.logger.devicetelvoFilename, "a.log");
    EXPECT_EQ(telvo.logger.devicemanagerFilename, "b.log");
    EXPECT_EQ(telvo.logger.serialhidFilename, "c.log");
    // The three logs have the levels TRACE, DEBUG and INFO, held as 0, 1 and 2.
    EXPECT_EQ(telvo.logger.devicetelvoLevel, 0);
    EXPECT_EQ(telvo.logger.devicemanagerLevel, 1);
    EXPECT_EQ(telvo.logger.serialhidLevel, 2);

    kestravon::ClientConfig client;
    ASSERT_EQ(readClient(client), 1);
    // Hosts, ports and tokens are different for each service. A value taken from the same key of
    // another group would fail here.
    EXPECT_EQ(client.pellium.webHost, "p.host");
    EXPECT_EQ(client.pellium.webPort, 6001u);
    EXPECT_EQ(client.pellium.messageInterval, 1001u);
    EXPECT_EQ(client.pellium.webToken, "pt");
    EXPECT_EQ(client.pellium.serverAccount, "Debian-exim");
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
    // Off in the file, on by default.
    EXPECT_FALSE(client.zephrun.mqtt.enable);
    EXPECT_EQ(client.zephrun.mqtt.brokerHost, "broker");
    EXPECT_EQ(client.zephrun.mqtt.brokerPort, 1884u);
    EXPECT_EQ(client.zephrun.mqtt.username, "user");
    EXPECT_EQ(client.zephrun.mqtt.password, "secret");
    EXPECT_TRUE(client.zephrun.mqtt.commandsEnable);
    EXPECT_EQ(client.zephrun.mqtt.brokerAccount, "mosquitto");
    EXPECT_EQ(client.logger.telvoclientFilename, "1.log");
    EXPECT_EQ(client.logger.pelliumFilename, "2.log");
    EXPECT_EQ(client.logger.treviqueFilename, "3.log");
    EXPECT_EQ(client.logger.dormexFilename, "4.log");
    EXPECT_EQ(client.logger.zephrunFilename, "5.log");
    // Five different levels, 0 to 4, show that each log reads its own key.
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
    // Compared as text, so numbers are written in decimal and switches as "1" or "0".
    const char *expected;
};

// These readings all succeed, also where the text is unusable. Case and blanks around a value do
// not matter, and a number other than 0 switches on. A udp.port of "12x" falls back to 4470, while
// the same text for tcp.port would refuse the file. For a log level, an unknown word gives INFO,
// 2, but an empty value gives the default, 5.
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
    { "web/tcp.port", " 65535 ", "65535" },
    { "web/tcp.port", "1", "1" },
    { "web/udp.port", "12x", "4470" },
    { "web/listen.address", "::1", "::1" },
    { "web/peer.connections", "0", "0" },
    { "web/peer.connections", "many", "8" },
    // Unquoted, ";" would start a comment and "," would make a list.
    { "web/access.token", "\"a;b,c\"", "a;b,c" },
    // A list of names, whichever way it is written.
    { "web/host.names", "ups.lan other", "ups.lan other" },
    { "web/host.names", "ups.lan, other", "ups.lan,other" },
    { "web/web.origins", "https://ups.lan, http://ups.lan:8080",
      "https://ups.lan,http://ups.lan:8080" },
    { "log/hist.hours", "48", "48" },
    { "log/hist.days", "x", "1" },
    { "log/event.months", "many", "6" },
    { "debug/devicetelvo.filename", "with blanks.log", "with blanks.log" },
    { "debug/devicetelvo.level", "debug", "1" },
    { "debug/devicetelvo.level", "Warning", "3" },
    // Misspelt: the log is kept, not silenced by the default.
    { "debug/devicetelvo.level", "verbose", "2" },
    { "debug/devicemanager.level", "error", "4" },
    { "debug/serialhid.level", "", "5" },
};

// Finds the record's field for a key of the table and gives it as text. The map is built anew for
// each call because its functions refer to the record passed in.
std::string telvoField(const kestravon::TelvoConfig &c, const std::string &key)
{
    const std::map<std::string, std::function<std::string()>> fields = {
        { "telvo/telvo.enable",
          [&] {
              // std::to_string() has no form for bool; the value is promoted to int and gives "1"
              // or "0".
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
        { "web/host.names",
          [&] {
              return c.server.hostNames;
          } },
        { "web/web.origins",
          [&] {
              return c.server.origins;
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
    // A key without an entry above throws std::out_of_range, so a new key in the conversion table
    // needs its field added here as well.
    return fields.at(key)();
}

TEST_F(SettingsFiles, TelvoKeyConversions)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    for (const Conversion &c : telvoConversions) {
        // iniText() takes a pointer to a string: none leaves the key out, an empty one writes the
        // key with nothing after its "=". The rows with an empty value depend on that difference.
        const std::string value = c.value;
        writeFile("telvo.cfg", iniText(telvoFile, c.key, &value));
        kestravon::TelvoConfig config;
        // The result is 1 in each row, including those where the default had to step in.
        EXPECT_EQ(readTelvo(config), 1) << c.key << "=" << c.value;
        EXPECT_EQ(telvoField(config, c.key), c.expected) << c.key << "=" << c.value;
    }
}

// A file the store would misread fails with its line and what is wrong with it, and nothing of
// it is read; what the store would drop in silence is warned of with its line, and the rest is
// read.
TEST_F(SettingsFiles, FaultsAreToldWithTheirFileAndLine)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    const std::string whole = iniText(telvoFile); // "\n[telvo]\ntelvo.enable=0\n..."
    // Changes the first occurrence only. Text that is not in the file makes std::string::replace()
    // throw, so a change of the shared table cannot leave a case testing the unchanged file.
    const auto replaced = [&](const std::string &from, const std::string &to) {
        std::string text = whole;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The file's own line number of a text in it.
    const auto lineOf = [&](const std::string &text) {
        // Counts the line breaks ahead of the text and adds one: a single break stands before
        // [telvo], which gives 2. It searches the unchanged file, so the number fits as long as a
        // replacement adds no lines above the place it reports.
        const auto before = whole.begin() + static_cast<std::ptrdiff_t>(whole.find(text));
        return std::to_string(std::count(whole.begin(), before, '\n') + 1);
    };
    const std::string file = "Settings file \"" + installDir() + "telvo.cfg\", line ";
    // The errors name the key or section as it was found in the file, so the expected texts repeat
    // the misspelling.
    const struct
    {
        const char *name;
        std::string text;
        std::string error; // empty: read
    } faults[] = {
        // Left open, the quote would take the rest of the file into the token.
        { "unclosed quote", replaced("access.token=t0ken", "access.token=\"t0k;en"),
          file + lineOf("access.token=")
              + ": the quote opened in the value of \"access.token\" is not closed." },
        { "misspelt section", replaced("[log]", "[lgo]"),
          file + lineOf("[log]")
              + ": unknown section [lgo]; the file has [telvo], [web], [log], [debug]." },
        { "no =", replaced("hist.days=30", "hist.days 30"),
          file + lineOf("hist.days=")
              + ": no \"=\" in \"hist.days 30\" (a comment starts with \";\")." },
        { "comment with #", replaced("[web]", "# the web part\n[web]"),
          file + lineOf("[web]")
              + ": no \"=\" in \"# the web part\" (a comment starts with \";\")." },
        { "section not closed", replaced("[debug]", "[debug"),
          file + lineOf("[debug]") + ": the section name is not closed with \"]\"." },
        // A quote closed, escaped or after a comment's ";" is fine.
        { "quoted", replaced("access.token=t0ken", "access.token=\"a\\\"b;c\" ; \"note"), "" },
    };
    for (const auto &fault : faults) {
        SCOPED_TRACE(fault.name);
        // Overwrites the file of the case before; readTelvo() then opens it anew.
        writeFile("telvo.cfg", fault.text);
        kestravon::TelvoConfig config;
        const int result = readTelvo(config);
        std::string reason;
        // Asked after both reads of readTelvo(). The call itself returns 1 whether or not there is
        // an error to tell.
        EXPECT_EQ(lib->lastError(&reason), 1);
        // The case that must be accepted: the value a\"b;c in quotes becomes a"b;c. The ";" inside
        // the quotes belongs to the token, while the one after them starts a comment whose own
        // open quote does no harm.
        if (fault.error.empty()) {
            EXPECT_EQ(result, 1) << reason;
            EXPECT_EQ(config.server.accessToken, "a\"b;c");
            continue;
        }
        EXPECT_EQ(result, -3301);
        EXPECT_EQ(reason, fault.error);
        // The check of the file comes before any group is filled, so even the sections above the
        // faulty line stay at their defaults.
        EXPECT_EQ(config.toString(), kestravon::TelvoConfig().toString());
    }

    // A port is never guessed: another installation's service may hold the one kept. The
    // reading stops there.
    for (const char *port : { "abc", "44x70", "65536", "0", "-1", "" }) {
        SCOPED_TRACE(std::string("tcp.port=") + port);
        // The values are a word, a number with letters in it, the first one above the range, zero,
        // a negative one and nothing at all.
        writeFile("telvo.cfg", replaced("tcp.port=5001", std::string("tcp.port=") + port));
        kestravon::TelvoConfig config;
        // An empty port is a fault with -3301, unlike a port whose key is absent, which gives
        // -302.
        EXPECT_EQ(readTelvo(config), -3301);
        std::string reason;
        EXPECT_EQ(lib->lastError(&reason), 1);
        // The text is quoted as written, so an empty value shows as two quotes with nothing
        // between them.
        EXPECT_EQ(reason,
                  file + lineOf("tcp.port=") + ": \"tcp.port\" is \"" + port
                      + "\", which is no port (a whole number from 1 to 65535).");
    }

    const struct
    {
        const char *name;
        std::string text;
        std::string warning;
    } warnings[] = {
        { "word that is no switch", replaced("rs232.enable=0", "rs232.enable=maybe"),
          file
              + "4: \"rs232.enable\" is \"maybe\", which is no switch (true/false, yes/no, "
                "on/off or a number): the default, on, is kept." },
        { "key of no section", replaced("[telvo]", "tcp.port=1\n[telvo]"),
          file + "2: \"tcp.port\" stands before any section and is no setting; it is ignored." },
        { "misspelt key", replaced("tcp.port=5001", "tcp.port=5001\ntcp.prot=6001"),
          file + "8: \"tcp.prot\" is no setting of [web]; it is ignored." },
        // A value of the wrong kind or range keeps the default, a key given twice its last.
        { "negative number", replaced("hist.hours=24", "hist.hours=-5"),
          file + lineOf("hist.hours=")
              + ": \"hist.hours\" is \"-5\", which is no whole number from 0 to 4294967295: the "
                "default, 1, is used." },
        { "port of letters", replaced("udp.port=5002", "udp.port=44x70"),
          file + lineOf("udp.port=")
              + ": \"udp.port\" is \"44x70\", which is no whole number from 0 to 4294967295: "
                "the default, 4470, is used." },
        { "unknown log level", replaced("serialhid.level=INFO", "serialhid.level=WARNNG"),
          file + lineOf("serialhid.level=")
              + ": \"serialhid.level\" is \"WARNNG\", which is no log level (TRACE, DEBUG, "
                "INFO, WARNING, ERROR or FATAL): INFO is used." },
        { "key given twice", replaced("hist.days=30", "hist.days=30\nhist.days=31"),
          file + std::to_string(std::stoi(lineOf("hist.days=")) + 1)
              + ": \"hist.days\" is given again in [log] (first on line " + lineOf("hist.days=")
              + "): the value of line " + std::to_string(std::stoi(lineOf("hist.days=")) + 1)
              + " is used." },
    };
    for (const auto &warning : warnings) {
        SCOPED_TRACE(warning.name);
        writeFile("telvo.cfg", warning.text);
        kestravon::TelvoConfig config;
        // Both reads of readTelvo() run inside the capture. The inner check is needed because a
        // warning must not change the result.
        const std::string text = standardErrorOf([&] { EXPECT_EQ(readTelvo(config), 1); });
        // Searched for, not compared whole, so other output does not matter.
        EXPECT_NE(text.find(warning.warning), std::string::npos) << text;
        // First and last occurrence are the same place, so the warning came once although the file
        // was read twice. If it were absent the two would be equal as well, which is why the check
        // before this one is needed.
        EXPECT_EQ(text.find(warning.warning), text.rfind(warning.warning)) << "said twice";
        // The rest of the file was read. This also shows that the stray tcp.port=1 ahead of the
        // first section did not replace the real one.
        EXPECT_EQ(config.server.tcpPort, 5001u);
    }

    // A missing key names the line of a key of its section spelt nearly so.
    writeFile("telvo.cfg", replaced("tcp.port=5001", "tcp.prot=5001"));
    kestravon::TelvoConfig config;
    // The misspelt key was only a warning while tcp.port was there as well; with tcp.port gone the
    // read fails.
    EXPECT_EQ(readTelvo(config), -302);
    std::string reason;
    EXPECT_EQ(lib->lastError(&reason), 1);
    // The misspelt key took the place of the right one, so the line found in the unchanged file is
    // still correct.
    EXPECT_EQ(reason,
              "Settings file \"" + installDir() + "telvo.cfg\": [web] has no \"tcp.port\"; line "
                  + lineOf("tcp.port=") + " has \"tcp.prot\", which may be meant.");
    // One that is a setting of its own is not taken for it.
    writeFile("telvo.cfg", replaced("tcp.port=5001\n", ""));
    // udp.port differs from tcp.port by two letters, but it is a known key and must not be offered
    // as a misspelling.
    EXPECT_EQ(readTelvo(config), -302);
    EXPECT_EQ(lib->lastError(&reason), 1);
    EXPECT_EQ(reason,
              "Settings file \"" + installDir() + "telvo.cfg\": [web] has no \"tcp.port\".");
}

// The tokens and the broker password come from client.secrets beside client.cfg, which then
// holds none; set in client.cfg they still count, with a warning while others can read it.
TEST_F(SettingsFiles, SecretsComeFromTheirOwnFile)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    // Drops the secret keys by name, whatever group they are in, so all four services lose their
    // token at once.
    const auto without = [](const std::vector<Entry> &entries) {
        std::vector<Entry> kept;
        for (const Entry &entry : entries) {
            if (entry.key != "web.token" && entry.key != "mqtt.password")
                kept.push_back(entry);
        }
        return kept;
    };
    // The same groups and keys as in client.cfg, with values that differ from those there. A
    // result of "sp" or "pt" thus tells which file it came from.
    const std::string secrets = "[pellium]\nweb.token=sp\n[trevique]\nweb.token=st\n"
                                "[dormex]\nweb.token=sd\n[zephrun]\nweb.token=sz\n"
                                "[zephrun.mqtt]\nmqtt.password=spw\n";
    // One warning lists all the keys together, in the order of the groups.
    const std::string warning = "Settings: \"" + installDir()
        + "client.cfg\" holds pellium/web.token, trevique/web.token, dormex/web.token, "
          "zephrun/web.token, zephrun.mqtt/mqtt.password and other accounts can read it: move "
          "them to \""
        + installDir() + "client.secrets\", readable by its owner only.";
    const struct
    {
        const char *name;
        // False writes client.cfg without its tokens and broker password.
        bool secretsInSettings;
        // The rights for reading only; the owner's right to write is added where they are set.
        QFileDevice::Permissions settingsMode;
        // An empty value in this file counts as set: in the last case it replaces the password
        // "secret" with nothing, while the services it does not mention keep their tokens from
        // client.cfg.
        const char *secretsText; // null: no client.secrets
        std::vector<std::string> expected; // pellium, trevique, dormex, zephrun, mqtt
        // Readable by the group is enough for a warning, but only while client.cfg holds secrets:
        // the first case is readable by others and stays silent.
        bool warned;
    } cases[] = {
        { "secrets file only",
          false,
          QFileDevice::ReadOwner | QFileDevice::ReadOther,
          secrets.c_str(),
          { "sp", "st", "sd", "sz", "spw" },
          false },
        { "client.cfg readable by all",
          true,
          QFileDevice::ReadOwner | QFileDevice::ReadOther,
          nullptr,
          { "pt", "tt", "dt", "zt", "secret" },
          true },
        { "client.cfg readable by its group",
          true,
          QFileDevice::ReadOwner | QFileDevice::ReadGroup,
          nullptr,
          { "pt", "tt", "dt", "zt", "secret" },
          true },
        { "client.cfg its owner's only",
          true,
          QFileDevice::ReadOwner,
          nullptr,
          { "pt", "tt", "dt", "zt", "secret" },
          false },
        { "the secrets file wins where it sets a key",
          true,
          QFileDevice::ReadOwner,
          "[dormex]\nweb.token=sd\n[zephrun.mqtt]\nmqtt.password=\n",
          { "pt", "tt", "sd", "zt", "" },
          false },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        writeFile("client.cfg", iniText(test.secretsInSettings ? clientFile : without(clientFile)));
        // Set after writing and before reading, because the library looks at the rights while it
        // reads. Without the owner's right to write, the next case could not overwrite the file.
        QFile::setPermissions(QString::fromStdString(installDir() + "client.cfg"),
                              test.settingsMode | QFileDevice::WriteOwner);
        // A file left by the case before would supply its secrets to this one.
        QFile::remove(QString::fromStdString(installDir() + "client.secrets"));
        if (test.secretsText)
            writeFile("client.secrets", test.secretsText);
        kestravon::ClientConfig config;
        // Other accounts being able to read the file is worth a warning, not a failure: the result
        // stays 1.
        const std::string text = standardErrorOf([&] { EXPECT_EQ(readClient(config), 1); });
        // Compared field by field, as the dumps would hide a difference between secrets.
        EXPECT_EQ((std::vector<std::string> { config.pellium.webToken, config.trevique.webToken,
                                              config.dormex.webToken, config.zephrun.webToken,
                                              config.zephrun.mqtt.password }),
                  test.expected);
        // The ordinary keys still come from client.cfg, whichever file supplies the secrets.
        EXPECT_EQ(config.pellium.webHost, "p.host");
        // Compared in both directions, so a warning given without cause fails as well.
        EXPECT_EQ(text.find(warning) != std::string::npos, test.warned) << text;
    }
}

// As for the other file, unusable text does not fail the read. "soon" and "-5" give the default
// interval of 3000, and "nein" is no switch word, so the default, on, replaces the file's own 0.
// An unknown log level gives INFO, 2.
const Conversion clientConversions[] = {
    { "pellium/web.host", "upsbox", "upsbox" },
    { "pellium/message.interval", "5000", "5000" },
    { "pellium/message.interval", "soon", "3000" },
    { "trevique/web.port", "7000", "7000" },
    { "trevique/message.interval", "-5", "3000" },
    { "zephrun.mqtt/mqtt.enable", "1", "1" },
    { "zephrun.mqtt/mqtt.enable", "0", "0" },
    { "zephrun.mqtt/mqtt.enable", "true", "1" },
    { "zephrun.mqtt/mqtt.enable", "NO", "0" },
    { "zephrun.mqtt/mqtt.enable", "off", "0" },
    { "zephrun.mqtt/mqtt.enable", "nein", "1" },
    { "zephrun.mqtt/mqtt.brokerPort", "8883", "8883" },
    { "debug/pellium.level", "trace", "0" },
    { "debug/zephrun.level", "loud", "2" },
};

// The counterpart of telvoField(): the functions refer to the record only while this call lasts.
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
    // Throws for a key that has no entry, so a new row with a new key needs one.
    return fields.at(key)();
}

TEST_F(SettingsFiles, ClientKeyConversions)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    for (const Conversion &c : clientConversions) {
        const std::string value = c.value;
        // One key is changed at a time and the rest stays complete, so a missing key cannot be
        // what decides the result.
        writeFile("client.cfg", iniText(clientFile, c.key, &value));
        kestravon::ClientConfig config;
        EXPECT_EQ(readClient(config), 1) << c.key << "=" << c.value;
        EXPECT_EQ(clientField(config, c.key), c.expected) << c.key << "=" << c.value;
    }
}

// A port that is none stops the reading with the file and the line: a default would have the
// program talk to whatever holds 4470, another installation's service say.
TEST_F(SettingsFiles, ClientPortsThatAreNoPortsAreFaults)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    // The broker's port follows the same rule as the four services' ports. With six values each
    // this makes 30 files.
    const char *const keys[] = { "pellium/web.port", "trevique/web.port", "dormex/web.port",
                                 "zephrun/web.port", "zephrun.mqtt/mqtt.brokerPort" };
    // 0 and 65536 are the nearest numbers outside the range on either side.
    const char *const values[] = { "x", "44x70", "0", "65536", "-1", "" };
    for (const char *key : keys) {
        for (const char *text : values) {
            SCOPED_TRACE(std::string(key) + "=" + text);
            // The pointer passed to iniText() must not be null here even for the empty value, or
            // the key would be left out and the result would be -302.
            const std::string value = text;
            writeFile("client.cfg", iniText(clientFile, key, &value));
            kestravon::ClientConfig config;
            EXPECT_EQ(readClient(config), -3301);
            std::string reason;
            EXPECT_EQ(lib->lastError(&reason), 1);
            // The message names the key without its group: "zephrun.mqtt/mqtt.brokerPort" becomes
            // "mqtt.brokerPort".
            const std::string name = std::string(key).substr(std::string(key).find('/') + 1);
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix. The line number after it is not compared.
            EXPECT_EQ(reason.rfind("Settings file \"" + installDir() + "client.cfg\", line ", 0),
                      0u)
                << reason;
            // Together with the prefix this leaves only the line number unchecked. The value is
            // quoted as it was written.
            EXPECT_NE(reason.find(": \"" + name + "\" is \"" + value
                                  + "\", which is no port (a whole number from 1 to 65535)."),
                      std::string::npos)
                << reason;
        }
    }
}

TEST_F(SettingsFiles, ZephrunIntervalHasNoKey)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    // A copy, as the shared table serves the other tests.
    std::vector<Entry> entries = clientFile;
    // The group has to match exactly; "zephrun.mqtt" is another one.
    const auto zephrun = std::find_if(entries.begin(), entries.end(),
                                      [](const Entry &e) { return e.group == "zephrun"; });
    // Put in front of the group's first entry, so the key stands among those of its own group and
    // could not be missed for being in the wrong section.
    entries.insert(zephrun, { "zephrun", "message.interval", "9999" });
    writeFile("client.cfg", iniText(entries));
    kestravon::ClientConfig config;
    // A key the library does not know is no failure.
    EXPECT_EQ(readClient(config), 1);
    EXPECT_EQ(config.zephrun.messageInterval, 3000u);
}

// The keys this project added are optional: absent, they keep their defaults.
TEST_F(SettingsFiles, AddedKeysAreOptional)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    // Matches the key alone, so "web.token" goes from each of the four services.
    auto without = [](const std::vector<Entry> &entries, const std::vector<std::string> &keys) {
        std::vector<Entry> kept;
        for (const Entry &entry : entries) {
            if (std::find(keys.begin(), keys.end(), entry.key) == keys.end())
                kept.push_back(entry);
        }
        return kept;
    };
    writeFile("telvo.cfg",
              iniText(without(telvoFile,
                              { "listen.address", "peer.connections", "access.token", "host.names",
                                "web.origins" })));
    // The broker's host and port stay, as they are required; only its name and password may be
    // absent.
    writeFile(
        "client.cfg",
        iniText(without(clientFile,
                        { "web.token", "mqtt.username", "mqtt.password", "mail.serverAccount" })));

    kestravon::TelvoConfig telvo;
    // Old values in the record, so that a key which is absent has to set the default and not just
    // leave the field as it was.
    telvo.server.listenAddress = "stale";
    telvo.server.peerConnections = 1;
    telvo.server.accessToken = "stale";
    EXPECT_EQ(readTelvo(telvo), 1);
    // The required key beside them is still read from the file.
    EXPECT_EQ(telvo.server.tcpPort, 5001u);
    // Without the key the server listens on the loopback address only, where the complete file
    // opens it to all interfaces.
    EXPECT_EQ(telvo.server.listenAddress, "127.0.0.1");
    EXPECT_EQ(telvo.server.peerConnections, 8u);
    EXPECT_EQ(telvo.server.accessToken, "");
    EXPECT_EQ(telvo.server.hostNames, "");
    EXPECT_EQ(telvo.server.origins, "");

    kestravon::ClientConfig client;
    // A password from an earlier read must not survive in the record.
    client.zephrun.mqtt.password = "stale";
    EXPECT_EQ(readClient(client), 1);
    EXPECT_EQ(client.zephrun.mqtt.brokerPort, 1884u);
    EXPECT_EQ(client.pellium.webToken, "");
    EXPECT_EQ(client.pellium.serverAccount, "");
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
        // The order of these is the order of reading: once one is false, the ones after it are
        // false too.
        bool general, server, log, logger; // which parts hold the file's values
    };
    // The second row shows that a part is taken over whole or not at all: telvo.enable comes
    // before the missing key and was readable, yet it is back at its default.
    const Case cases[] = {
        { "telvo/telvo.enable", false, false, false, false },
        { "telvo/rs232.enable", false, false, false, false },
        { "web/udp.port", true, false, false, false },
        { "log/event.months", true, true, false, false },
        { "debug/serialhid.level", true, true, true, false },
    };
    const kestravon::TelvoConfig defaults;
    writeFile("telvo.cfg", iniText(telvoFile));
    // The record of a complete file is what the parts marked true are compared with.
    kestravon::TelvoConfig full;
    ASSERT_EQ(readTelvo(full), 1);
    for (const Case &c : cases) {
        // No value is passed, so the key is left out of the text.
        writeFile("telvo.cfg", iniText(telvoFile, c.key));
        kestravon::TelvoConfig config;
        EXPECT_EQ(readTelvo(config), -302) << c.key;
        // The parts are of different types and are compared through the dump of their common base
        // class.
        const auto &read = [&](bool fromFile, const qel::Object &part, const qel::Object &f,
                               const qel::Object &d) {
            EXPECT_EQ(part.toString(), (fromFile ? f : d).toString()) << c.key;
        };
        // One line for each part, in the order of reading.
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
        // In the order of reading, like the parts in the test above.
        bool pellium, trevique, dormex, zephrun, logger;
    };
    // The first row's key is in the first group, so nothing is kept; the last row's is in the last
    // group, so only the log settings are lost.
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
        // Takes texts and not objects, because for one part two dumps are joined.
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
        // The broker's settings are joined to their service's, as the two stand or fall together.
        read(c.zephrun, config.zephrun.toString() + config.zephrun.mqtt.toString(),
             full.zephrun.toString() + full.zephrun.mqtt.toString(),
             defaults.zephrun.toString() + defaults.zephrun.mqtt.toString());
        read(c.logger, config.logger.toString(), full.logger.toString(),
             defaults.logger.toString());
        // The dumps mask the password, so it is compared itself. It has to be gone when its part
        // failed.
        EXPECT_EQ(config.zephrun.mqtt.password, c.zephrun ? "secret" : "") << c.key;
    }
}

// No file: a handle all the same, and -302 with every field at its default, whatever the
// record held before.
TEST_F(SettingsFiles, MissingFiles)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    kestravon::TelvoConfig telvo;
    // Three fields away from their defaults, in two groups, so that a reset of only the first
    // group would show.
    telvo.server.tcpPort = 1;
    telvo.logger.serialhidLevel = 0;
    telvo.server.accessToken = "stale";
    // A missing file is not told apart from one without the required keys: both give -302.
    EXPECT_EQ(readTelvo(telvo), -302);
    EXPECT_EQ(telvo.toString(), kestravon::TelvoConfig().toString());
    // Compared itself because the dump masks it; an old token must not outlive a failed read.
    EXPECT_EQ(telvo.server.accessToken, "");

    kestravon::ClientConfig client;
    client.zephrun.mqtt.brokerPort = 1;
    client.pellium.webHost = "stale";
    EXPECT_EQ(readClient(client), -302);
    // A broker record of its own stands for the defaults of that part.
    EXPECT_EQ(client.toString() + client.zephrun.mqtt.toString(),
              kestravon::ClientConfig().toString() + kestravon::ZephrunMqttConfig().toString());

    // An empty file reads the same.
    writeFile("telvo.cfg", "");
    // The record is used once more after its reset; the file now exists but holds no keys.
    EXPECT_EQ(readTelvo(telvo), -302);
}

TEST_F(SettingsFiles, NullArguments)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    writeFile("telvo.cfg", iniText(telvoFile));
    writeFile("client.cfg", iniText(clientFile));
    // Opened directly and not through readTelvo(), as the handles have to stay open across several
    // calls.
    void *telvoHandle = lib->openTelvoConfig();
    void *clientHandle = lib->openClientConfig();
    ASSERT_NE(telvoHandle, nullptr);
    ASSERT_NE(clientHandle, nullptr);

    kestravon::TelvoConfig telvo;
    // 1 is neither the file's value nor the default, so the check below catches a reset as well as
    // a read.
    telvo.server.tcpPort = 1;
    // Either argument alone is enough for a refusal, and the other one is valid each time.
    EXPECT_EQ(lib->getTelvoConfig(nullptr, &telvo), -202);
    EXPECT_EQ(lib->getTelvoConfig(telvoHandle, nullptr), -202);
    EXPECT_EQ(telvo.server.tcpPort, 1u);

    kestravon::ClientConfig client;
    // The same marker for the other file's record.
    client.pellium.webPort = 1;
    EXPECT_EQ(lib->getClientConfig(nullptr, &client), -202);
    EXPECT_EQ(lib->getClientConfig(clientHandle, nullptr), -202);
    EXPECT_EQ(client.pellium.webPort, 1u);

    // A refused call leaves the handle usable.
    EXPECT_EQ(lib->getTelvoConfig(telvoHandle, &telvo), 1);
    EXPECT_EQ(telvo.server.tcpPort, 5001u);

    // Null is accepted by both close functions. The real handles follow and are closed once each,
    // since the fixture does not keep them.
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
    // Two opens of one file give two handles; a shared one would be gone after the first close.
    EXPECT_NE(first, second);
    // Closed before the second is read, which is the order that would reveal shared state.
    lib->closeTelvoConfig(first);
    kestravon::TelvoConfig config;
    EXPECT_EQ(lib->getTelvoConfig(second, &config), 1);
    // A value from the file and not only the result, to show that the second handle still reaches
    // its settings.
    EXPECT_EQ(config.server.udpPort, 5002u);
    lib->closeTelvoConfig(second);
}

} // namespace
