// A power failure walked from the units to every output of the installed suite: the serial
// unit and the emulated one go on battery, which reaches the HTTP interface, the mails, the MQTT
// topics and the tray; the serial unit's battery runs low, its countdown reaches zero, the unit
// is told to switch off, the shutdown service runs the client command in the user's session
// and powers the computer off (recorded); then the mains come back, which reaches every output
// too.

#include "suitetest.h"

#include "tests/zephrun/mqttprobe.h"

#include <model/devicemailcfg.h>
#include <model/deviceshutcfg.h>
#include <qel/jsondocument.h>
#include <qel/jsonvalue.h>

#include <gtest/gtest.h>

#include <iostream>

using corvanetest::contains;
using suitetest::Outputs;

namespace {

// The deadlines come from the cadences: the agent ticks 3 s after the end of its last tick and
// corvane copies the agent's state every 3 s; the client library polls corvane every 3 s and
// each client program ticks every 3 s; zephrun publishes every other tick; the tray shows one
// balloon per message.interval (3 s); pellium mails within its tick. The device library reads the
// serial unit several times a second and emu.cfg five times a second. Each deadline is twice the
// worst sum of its waits.
constexpr int TickMs = 3000;
// An edge of a unit to HTTP: the agent's tick and corvane's copy.
constexpr int ToHttpMs = 2 * (2 * TickMs);
// To a client program's reading (and a mail): that, the library's poll and the program's tick.
constexpr int ToClientMs = 2 * (4 * TickMs);
// To the broker: publishing takes every other tick.
constexpr int ToBrokerMs = 2 * (5 * TickMs);
// To a balloon: the second unit's waits for the first one's.
constexpr int ToTrayMs = 2 * (5 * TickMs);

// The serial unit's shutdown settings: the low-battery countdown short, the client command
// followed by a power-off a little later.
constexpr int AutonomyMin = 30;
constexpr int LowBatteryS = 5;
constexpr int CommandDelayS = 2;
constexpr int UnitShutdownS = 120;

// The names the test gives the units: user name and product.
struct Names
{
    std::string user;
    std::string product;
    // The tray's title of the unit's messages.
    std::string title() const { return product + " (" + user + ")"; }
};
const Names SerialNames { "Servidor", "Rack A" };
const Names EmulatedNames { "Roteador", "Rack B" };

class PowerFailureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(suite.install()) << suite.error();
        ASSERT_TRUE(suite.startService()) << suite.error();
        // Names that tell the units apart in the tray's titles and the mails; mails to one
        // recipient for each unit.
        kestravon::DeviceMailCfg mail;
        mail.server = "127.0.0.1";
        mail.port = std::uint32_t(suite.smtp.port());
        mail.from = "ups@example.com";
        mail.secure = 0;
        mail.to = { "operador@example.com" };
        for (const auto &[id, names] :
             { std::pair(suite.simulatedUnit, SerialNames),
               std::pair(std::string(suitetest::EmulatedUnit), EmulatedNames) }) {
            const std::string path = "/mon/1.1/device/" + id;
            ASSERT_EQ(suite
                          .send("PUT", path + "/user",
                                "{\"userName\":\"" + names.user + "\",\"userProd\":\""
                                    + names.product + "\"}")
                          .status,
                      200);
            ASSERT_EQ(
                suite
                    .send("POST", path + "/mailcfg", qel::JsonDocument(mail.toJson()).toJson(false))
                    .status,
                200);
        }
        // The computer's address, in the mails' subjects.
        ip = suite.get("/mon/1.1").json().value("ip").toString();
        ASSERT_FALSE(ip.empty());
        commandFile = suite.session.file("client-command");
        // The client command runs in the user's session: it writes its display and the time.
        kestravon::DeviceShutCfg shutdown;
        shutdown.enabled = 1;
        shutdown.counterOpBattery = AutonomyMin;
        shutdown.counterLoBattery = LowBatteryS;
        shutdown.devShutEnabled = 1;
        shutdown.devShutTimer = UnitShutdownS;
        shutdown.cliShutEnabled = 1;
        shutdown.cliHibernate = 0;
        shutdown.cliShutTimer = CommandDelayS;
        shutdown.cliRun = "echo $DISPLAY $(date +%s%3N) > " + commandFile;
        ASSERT_EQ(suite
                      .send("POST", "/mon/1.1/device/" + suite.simulatedUnit + "/shutcfg",
                            qel::JsonDocument(shutdown.toJson()).toJson(false))
                      .status,
                  200);
        ASSERT_TRUE(probe.connect(suite.broker.port()));
        ASSERT_TRUE(probe.subscribe("ups/#"));
        for (const char *program : { "pellium", "dormex", "zephrun", "trevique" })
            suite.startProgram(program);
    }

    // The last payload the broker carried for the unit under "/flags", "/regressive", ...;
    // empty before any.
    std::string lastPublished(const std::string &id, const std::string &topic)
    {
        std::string payload;
        for (const zephruntest::MqttProbe::Message &message : probe.messages()) {
            if (message.topic.rfind("ups/" + id, 0) == 0 && message.topic.size() > topic.size()
                && message.topic.compare(message.topic.size() - topic.size(), topic.size(), topic)
                    == 0)
                payload = message.payload;
        }
        return payload;
    }

    bool brokerShowsBattery(const std::string &id, bool on)
    {
        const std::string flags = lastPublished(id, "/flags");
        return !flags.empty() && contains(flags, "opBattery=1") == on;
    }

    bool brokerShowsCountdown(const std::string &id, int cause)
    {
        return contains(lastPublished(id, "/regressive"),
                        "active=1,cause=" + std::to_string(cause) + ",");
    }

    bool httpShowsCountdown(const std::string &id, int cause)
    {
        const qel::JsonObject c = suite.unit(id).value("regressive").toObject();
        return c.value("active").toBool() && c.value("cause").toDouble() == cause;
    }

    bool httpShowsBattery(const std::string &id, bool on)
    {
        const qel::JsonObject unit = suite.unit(id);
        return unit.contains("status")
            && unit.value("status").toObject().value("opBattery").toBool() == on;
    }

    // A mail about the unit since the last edge holds the line.
    bool mailed(const Names &names, const std::string &line)
    {
        const std::vector<QJsonObject> mails = suite.smtp.messages();
        for (size_t i = mailsBefore; i < mails.size(); ++i) {
            if (smtptest::header(mails[i], "Subject") == names.user + " (" + ip + ")"
                // As a reader shows it: a body outside ASCII travels quoted-printable.
                && contains(mails[i]["body"].toString().toStdString(), line))
                return true;
        }
        return false;
    }

    // The tray told this text in the title of the unit, and a balloon showed since the last
    // edge.
    bool trayTold(const std::string &title, const std::string &text)
    {
        balloonSeen = balloonSeen || suite.display.shownWindow("trevique").has_value();
        return balloonSeen
            && contains(suite.logText("trevique.log"),
                        "Show Message: title=\"" + title + "\", msg=\"" + text);
    }

    qel::JsonObject countdown() const
    {
        return suite.unit(suite.simulatedUnit).value("regressive").toObject();
    }

    // The mains fail or come back at both units: the outputs that tell it.
    Outputs mains(bool present)
    {
        EXPECT_TRUE(suite.pokeSimulated(0x82, present ? "08FD" : "0000")); // input volts
        EXPECT_TRUE(suite.pokeSimulated(0x91, present ? "40" : "01")); // synchronised, none
        EXPECT_TRUE(suite.pokeSimulated(0x90, present ? "00" : "01")); // on battery
        suite.setEmulated({ { "flag.opBattery", present ? "0" : "1" },
                            { "flag.noVInput", present ? "0" : "1" },
                            { "flag.syncInput", present ? "1" : "0" },
                            { "var.vInput", present ? "230.0" : "0.0" } });
        edge();
        Outputs outputs;
        const std::string told = present ? "Nobreak retornou ao modo Rede" : "Modo Bateria";
        for (const auto &unit :
             { std::pair(suite.simulatedUnit, SerialNames),
               std::pair(std::string(suitetest::EmulatedUnit), EmulatedNames) }) {
            const std::string id = unit.first;
            const Names names = unit.second;
            outputs.add("HTTP of " + id, ToHttpMs, [=] { return httpShowsBattery(id, !present); });
            outputs.add("mail of " + id, ToClientMs, [=] {
                return mailed(
                    names,
                    "Nobreak " + names.product
                        + (present ? " retornou ao modo Rede." : " operando em modo bateria."));
            });
            outputs.add("MQTT of " + id, ToBrokerMs,
                        [=] { return brokerShowsBattery(id, !present); });
            outputs.add("tray of " + id, ToTrayMs, [=] { return trayTold(names.title(), told); });
        }
        return outputs;
    }

    // The tray's messages, one a line.
    std::string shownMessages()
    {
        std::string shown;
        const std::string log = suite.logText("trevique.log");
        for (size_t at = log.find("Show Message"); at != std::string::npos;
             at = log.find("Show Message", at + 1))
            shown += log.substr(at, log.find(", icon=", at) - at) + "\n";
        return shown;
    }

    // The outputs are watched anew.
    void edge()
    {
        balloonSeen = false;
        mailsBefore = suite.smtp.messages().size();
    }

    std::string dump()
    {
        std::string text;
        for (const char *name :
             { "corvane.log", "pellium.log", "dormex.log", "zephrun.log", "trevique.log" }) {
            // The end of each: the logs run at TRACE.
            const std::string log = suite.log(name);
            text += std::string("--- ") + name + "\n"
                + log.substr(log.size() > 6000 ? log.size() - 6000 : 0) + "\n";
            if (std::string(name) == "trevique.log")
                text += "--- shown:\n" + shownMessages() + "\n";
        }
        return text;
    }

    suitetest::Suite suite;
    zephruntest::MqttProbe probe;
    std::string commandFile;
    std::string ip;
    bool balloonSeen = false;
    size_t mailsBefore = 0;
};

TEST_F(PowerFailureTest, ReachesEveryOutputAndPowersTheComputerOff)
{
    const std::string serial = suite.simulatedUnit;
    const std::string emulated = suitetest::EmulatedUnit;

    // Every client has read both units on line power; pellium sends a test mail for each,
    // which it does only once it has read the unit.
    for (const std::string &id : { serial, emulated })
        ASSERT_EQ(
            suite.send("PUT", "/mon/1.1/device/" + id + "/mailtest", "{\"confirm\":1}").status,
            200);
    Outputs ready;
    for (const Names &names : { SerialNames, EmulatedNames }) {
        ready.add("test mail of " + names.user, ToClientMs, [&, names] {
            return mailed(names, "Este e-mail foi enviado para teste da configuração.");
        });
    }
    for (const std::string &id : { serial, emulated }) {
        ready.add("MQTT flags of " + id, ToBrokerMs,
                  [&, id] { return brokerShowsBattery(id, false); });
        ready.add("tray read " + id, ToClientMs,
                  [&, id] { return contains(suite.log("trevique.log"), "} id=" + id + ","); });
        ready.add("dormex read " + id, ToClientMs,
                  [&, id] { return contains(suite.log("dormex.log"), "} id=" + id + ","); });
    }
    ready.add("tray icon docked", ToClientMs,
              [&] { return suite.display.dockedIcon("trevique").has_value(); });
    ready.expectWithinDeadlines("start");
    ASSERT_FALSE(HasFailure()) << dump();
    EXPECT_FALSE(contains(suite.log("trevique.log"), "Show Message"));

    // The mains fail: both units on battery, no input.
    Outputs failure = mains(false);
    // The serial unit's countdown to the end of its autonomy starts.
    failure.add("HTTP countdown", ToHttpMs, [&] { return httpShowsCountdown(serial, 2); });
    failure.add("MQTT countdown", ToBrokerMs, [&] { return brokerShowsCountdown(serial, 2); });
    failure.add("mail countdown", ToClientMs, [&] {
        return mailed(SerialNames,
                      "O produto: Rack A, será desligado em " + std::to_string(AutonomyMin)
                          + " minutos.");
    });
    failure.add("tray countdown", ToTrayMs, [&] {
        return trayTold(SerialNames.title(),
                        "Modo Bateria\nO equipamento será desligado em "
                            + std::to_string(AutonomyMin) + " minutos.");
    });
    failure.expectWithinDeadlines("on battery");
    ASSERT_FALSE(HasFailure()) << dump();

    // The serial unit's battery runs low: the shorter countdown takes over (the tray tells the
    // low battery, but only the first countdown of an episode), reaches zero and the unit is
    // told to switch off after its own delay.
    ASSERT_TRUE(suite.pokeSimulated(0x8D, "0F"));
    edge();
    Outputs lowBattery;
    lowBattery.add("HTTP countdown", ToHttpMs, [&] { return httpShowsCountdown(serial, 3); });
    lowBattery.add("MQTT countdown", ToBrokerMs, [&] { return brokerShowsCountdown(serial, 3); });
    lowBattery.add("mail", ToClientMs,
                   [&] { return mailed(SerialNames, "Nobreak Rack A com bateria baixa."); });
    lowBattery.add("tray", ToTrayMs,
                   [&] { return trayTold(SerialNames.title(), "Bateria Baixa\""); });
    lowBattery.expectWithinDeadlines("low battery");
    ASSERT_FALSE(HasFailure()) << dump();

    Outputs zero;
    const int zeroMs = LowBatteryS * 1000 + ToHttpMs;
    zero.add("HTTP countdown at zero", zeroMs, [&] {
        const qel::JsonObject c = countdown();
        return c.value("active").toBool() && c.value("value").toDouble() == 0
            && c.value("inShutdown").toBool();
    });
    // CMD_SHUTDOWN with the unit's delay, over the serial line.
    zero.add("unit told to switch off", zeroMs + TickMs, [&] {
        const int command = suite.peekSimulated(0xC0);
        return command >= 0 && (command & 0x01) && suite.peekSimulated(0xC1) == UnitShutdownS;
    });
    zero.add("client command run", zeroMs + ToClientMs,
             [&] { return !dormextest::SessionUser::read(commandFile).empty(); });
    zero.add("power-off", zeroMs + ToClientMs + CommandDelayS * 1000 + 2 * TickMs,
             [&] { return !suite.power->times().empty(); });
    zero.expectWithinDeadlines("countdown");
    ASSERT_FALSE(HasFailure()) << dump();
    // In the session of the desktop, then the delay, then the power-off, once.
    const std::string command = dormextest::SessionUser::read(commandFile);
    EXPECT_EQ(command.rfind(suite.display.name() + " ", 0), 0u) << command;
    const std::int64_t commandAt = std::stoll(command.substr(command.find(' ') + 1));
    ASSERT_EQ(suite.power->times().size(), 1u);
    EXPECT_GE(suite.power->times().front() - commandAt, CommandDelayS * 1000);
    EXPECT_EQ(suite.power->calls(), std::vector<std::string> { "poweroff" });

    // The mains come back; the battery charges.
    ASSERT_TRUE(suite.pokeSimulated(0x8D, "5F"));
    Outputs back = mains(true);
    back.expectWithinDeadlines("mains back");
    EXPECT_EQ(suite.power->calls(), std::vector<std::string> { "poweroff" });

    // Every program ends cleanly on SIGTERM, the tray program too. The database holds the
    // episode.
    for (const auto &[name, code] : suite.stopPrograms())
        EXPECT_EQ(code, 0) << name;
    const std::string database = suite.installation.dir() + "telvo.db";
    EXPECT_EQ(corvanetest::sqlite(database, "PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(corvanetest::sqlite(database,
                                  "SELECT group_concat(event) FROM (SELECT DISTINCT event FROM "
                                  "EVENTLOG WHERE id = '"
                                      + serial + "' AND event IN (10, 11, 38) ORDER BY event);"),
              "10,11,38");
    if (HasFailure())
        std::cout << dump();
}

} // namespace
