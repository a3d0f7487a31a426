// The corvane program with the real monitoring agent and device library and an emulated unit,
// on a temporary installation: the client's requests answered, battery mode from an edit of
// emu.cfg to the HTTP interface, a stop that leaves a sound database, a failed start that stops
// the agent it started, a start in a folder it cannot write, and monitoring switched off.
#include "chaintest.h"

#include "../qel/net/nettestsupport.h"
#include "tests/support/waitfor.h"

#include <qel/file.h>
#include <qel/jsonarray.h>
#include <qel/net/httpserver.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

using corvanetest::contains;

namespace {

class ChainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(chain.start()) << chain.corvane->errors();
        ASSERT_TRUE(chain.enableShutdown());
    }

    // Waits until the unit's record and event log satisfy done; the time that took, or -1
    // after 20 s.
    template<class Done> qint64 waitFor(Done done)
    {
        QElapsedTimer timer;
        timer.start();
        const bool held
            = testsupport::waitFor([&] { return done(chain.unit(), chain.events()); }, 20000, 50);
        return held ? timer.elapsed() : -1;
    }

    corvanetest::Chain chain;
};

TEST_F(ChainTest, EveryClientRequestIsAnsweredThroughTheAgent)
{
    const webtest::WebReply page = chain.get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(contains(page.body, "<html")) << page.body.substr(0, 200);

    // A body every route takes, that the agent and the device library accept too: shutdown
    // stays enabled, a battery test of a known kind.
    const std::string body = "{\"confirm\":1,\"enabled\":1,\"discharge\":1,\"houron\":0,"
                             "\"server\":\"smtp.example\",\"idEvent1\":0}";
    corvanetest::expectEveryRequestSucceeds(chain.port, chain.unitId, body);
    // The unit is still there: the agent keeps a connected unit that is deleted.
    EXPECT_EQ(chain.get("/mon/1.1/device/" + chain.unitId).status, 200);
    // The emulated unit was there at once: the line comes after a tick of a list held still.
    EXPECT_TRUE(
        chain.corvane->waitForOutput("corvane: 1 unit found (" + chain.unitId + " on emu1)\n"))
        << chain.corvane->output();
    EXPECT_EQ(chain.corvane->stop(SIGTERM), 0) << chain.corvane->errors();
    EXPECT_TRUE(contains(chain.corvane->output(), "corvane: stopped\n"));
}

// Commands the agent refuses answer with its reason, 409 when the unit or its settings do not
// allow them now and 400 when the request is wrong, and the reason is logged once.
TEST_F(ChainTest, RefusedCommandsAnswerWithTheAgentsReason)
{
    const std::string unit = "/mon/1.1/device/" + chain.unitId;
    const auto send = [&](const std::string &path, const std::string &body) {
        return webtest::WebClient(chain.port).send("PUT", unit + path, body);
    };
    const auto expectRefused
        = [&](const webtest::WebReply &reply, long status, const std::string &reason) {
              EXPECT_EQ(reply.status, status) << reply.body;
              EXPECT_EQ(reply.json().value("error").toString(), reason);
              // One FATAL line, the default level's; the TRACE lines of the reply aside.
              const std::string log = chain.install.log();
              const std::string line = "(). " + reason + "\n";
              EXPECT_NE(log.find(line), std::string::npos) << log;
              EXPECT_EQ(log.find(line), log.rfind(line)) << "logged more than once: " << log;
          };
    const std::string id = "<" + chain.unitId + ">";
    ASSERT_TRUE(chain.setShutdown({ { "enabled", qel::JsonValue(0) } }));
    expectRefused(send("/shutdown", "{\"confirm\":1}"), 409,
                  "Shutdown of device id " + id + " is disabled.");
    // Refused before the agent is asked.
    const webtest::WebReply kind = send("/discharge", "{\"confirm\":1,\"discharge\":9}");
    EXPECT_EQ(kind.status, 400);
    EXPECT_EQ(kind.json().value("error").toString(),
              "discharge field out of range: 1 to 3 (id=" + chain.unitId + ")");
    ASSERT_TRUE(chain.setShutdown({ { "enabled", qel::JsonValue(1) } }));
    chain.setUnitFlag("opStandBy", true);
    ASSERT_GE(waitFor([](const qel::JsonObject &unit, const std::vector<int> &) {
                  return unit.value("status").toObject().value("opStandBy").toBool();
              }),
              0);
    expectRefused(send("/color", "{\"confirm\":1,\"blue\":0,\"green\":0,\"red\":254}"), 409,
                  "Device id " + id + " is in stand-by.");
    EXPECT_EQ(send("/shutdown", "{\"confirm\":1}").status, 409);
}

// What a change did is what the very next read shows: the unit's record and the list, not the
// tick's copy of a moment before.
TEST_F(ChainTest, TheReadRightAfterAChangeShowsIt)
{
    const std::string unit = "/mon/1.1/device/" + chain.unitId;
    webtest::WebClient client(chain.port);
    const auto countdown = [&] {
        return client.get(unit).json().value("device").toObject().value("regressive").toObject();
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(client.send("PUT", unit + "/shutdown", "{\"confirm\":1}").status, 200);
        const qel::JsonObject started = countdown();
        EXPECT_TRUE(started.value("active").toBool());
        EXPECT_EQ(started.value("cause").toDouble(), 1);
        ASSERT_EQ(client.send("DELETE", unit + "/shutdown", "{\"confirm\":1}").status, 204);
        EXPECT_FALSE(countdown().value("active").toBool());
    }
    const std::string name = "Rack " + std::to_string(QDateTime::currentMSecsSinceEpoch());
    ASSERT_EQ(
        client.send("PUT", unit + "/user", "{\"userName\":\"" + name + "\",\"userProd\":\"UPS\"}")
            .status,
        200);
    EXPECT_EQ(client.get(unit).json().value("device").toObject().value("userName").toString(),
              name);
    const qel::JsonArray list = client.get("/mon/1.1/device").json().value("devices").toArray();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.at(0).toObject().value("userName").toString(), name);
}

// Once the unit has been told to switch off, a cancel is refused with the reason and the zero
// stays shown, so that the computer's shutdown goes on.
TEST_F(ChainTest, ACancelPastTheSwitchOffIsRefusedAndTheZeroStays)
{
    ASSERT_TRUE(chain.setShutdown({ { "counterManual", qel::JsonValue(1) } }));
    const std::string unit = "/mon/1.1/device/" + chain.unitId;
    webtest::WebClient client(chain.port);
    ASSERT_EQ(client.send("PUT", unit + "/shutdown", "{\"confirm\":1}").status, 200);
    const auto atZero = [](const qel::JsonObject &record, const std::vector<int> &) {
        const qel::JsonObject countdown = record.value("regressive").toObject();
        return countdown.value("active").toBool() && countdown.value("value").toDouble() == 0
            && countdown.value("inShutdown").toBool();
    };
    ASSERT_GE(waitFor(atZero), 0);
    const webtest::WebReply refused = client.send("DELETE", unit + "/shutdown", "{\"confirm\":1}");
    EXPECT_EQ(refused.status, 409) << refused.body;
    const std::string reason = refused.json().value("error").toString();
    EXPECT_EQ(reason.rfind("the unit has been told to switch off at ", 0), 0u) << reason;
    EXPECT_NE(reason.find("; this computer's shutdown goes on"), std::string::npos) << reason;
    EXPECT_TRUE(atZero(chain.unit(), {}));
}

TEST_F(ChainTest, BatteryModeReachesTheInterfaceAndTheDatabaseOutlivesTheStop)
{
    const auto endAutonomy = [](const qel::JsonObject &unit) {
        const qel::JsonObject countdown = unit.value("regressive").toObject();
        return countdown.value("active").toBool() && countdown.value("cause").toDouble() == 2;
    };
    const auto count = [](const std::vector<int> &events, int code) {
        return std::count(events.begin(), events.end(), code);
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::vector<int> before = chain.events();
        chain.setUnitFlag("opBattery", true);
        EXPECT_GE(waitFor([&](const qel::JsonObject &unit, const std::vector<int> &events) {
                      return unit.value("status").toObject().value("opBattery").toBool()
                          && endAutonomy(unit) && count(events, 10) > count(before, 10);
                  }),
                  0);
        chain.setUnitFlag("opBattery", false);
        EXPECT_GE(waitFor([&](const qel::JsonObject &unit, const std::vector<int> &events) {
                      return !unit.value("status").toObject().value("opBattery").toBool()
                          && !endAutonomy(unit) && count(events, 11) > count(before, 11);
                  }),
                  0);
    }

    QElapsedTimer stopping;
    stopping.start();
    EXPECT_EQ(chain.corvane->stop(SIGTERM), 0) << chain.corvane->errors();
    EXPECT_LT(stopping.elapsed(), 10000);
    const std::string database = chain.install.dir() + "telvo.db";
    EXPECT_EQ(corvanetest::sqlite(database, "PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(corvanetest::sqlite(database,
                                  "SELECT COUNT(*) FROM EVENTLOG WHERE id = '" + chain.unitId
                                      + "' AND event = 10;"),
              "2");
}

// The agent writes event 1 for each unit it knows when it stops.
std::string stopEvents(const corvanetest::Chain &chain)
{
    return corvanetest::sqlite(chain.database(),
                               "SELECT COUNT(*) FROM EVENTLOG WHERE id = '" + chain.unitId
                                   + "' AND event = 1;");
}

// A second instance ends before it writes anything: one of the same installation at that
// installation's lock, whatever its run folder and port; one of another installation on the same
// port at the listener, which is bound before the agent starts. The running service's event log
// stays as it was, and the other installation's agent never starts.
TEST(ChainStartTest, ASecondInstanceEndsBeforeItWritesAnything)
{
    corvanetest::Chain chain;
    ASSERT_TRUE(chain.start()) << chain.corvane->errors();
    const std::string log = "SELECT * FROM EVENTLOG ORDER BY 1, 2, 3;";
    // Once the unit's first events are in the log.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return !corvanetest::sqlite(chain.database(), log).empty(); }, 20000));
    const std::string before = corvanetest::sqlite(chain.database(), log);

    const std::string settings = chain.install.readFile(chain.install.dir() + "telvo.cfg");
    std::string elsewhere = settings;
    const std::string port = "tcp.port=" + std::to_string(chain.port);
    const int otherPort = nettest::startOnFreePort([](int) {});
    elsewhere.replace(elsewhere.find(port), port.size(), "tcp.port=" + std::to_string(otherPort));
    chain.install.writeFile("telvo.cfg", elsewhere);
    const std::string runFolder = chain.install.base() + "/run-of-its-own";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(runFolder)));
    corvanetest::CorvaneProcess second(
        chain.install, {}, { QString::fromStdString("KESTRAVON_RUN_DIR=" + runFolder) });
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(
        contains(second.errors(), "Another instance of corvane is running from this installation"))
        << second.errors();
    chain.install.writeFile("telvo.cfg", settings);
    EXPECT_TRUE(nettest::refusesConnections(otherPort));

    corvanetest::Chain other;
    other.install.writeTelvoConfig(chain.port);
    corvanetest::CorvaneProcess third(other.install);
    EXPECT_EQ(third.exitCode(), 1);
    const std::string errors = third.errors();
    EXPECT_TRUE(contains(errors, "Error starting: Failed to create listener")) << errors;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(other.database())));

    // A unit's events are keyed by the second: a row written meanwhile would differ.
    EXPECT_EQ(corvanetest::sqlite(chain.database(), log), before);
    EXPECT_EQ(chain.get("/mon").status, 200);
    EXPECT_EQ(chain.corvane->stop(SIGTERM), 0) << chain.corvane->errors();
    EXPECT_EQ(stopEvents(chain), "1");
}

// An installation folder that cannot be written: the start fails, before it writes anything,
// naming what it could not make there and the system's reason. The folder is made read-only in
// a mount namespace of the program's own.
TEST(ChainStartTest, ReadOnlyInstallationNamesTheFolderAndWhy)
{
    corvanetest::Chain chain;
    chain.port = nettest::startOnFreePort([](int) {});
    chain.install.writeTelvoConfig(chain.port);
    const std::string dir = qel::File::removeTrailingSeparator(chain.install.dir());
    corvanetest::CorvaneProcess corvane(
        chain.install,
        { "-m", "sh", "-c",
          QString::fromStdString("mount --bind '" + dir + "' '" + dir
                                 + "' && mount -o remount,bind,ro '" + dir + "' && exec '" + CORVANE
                                 + "'") },
        {}, "unshare");
    EXPECT_EQ(corvane.exitCode(), 1);
    const std::string errors = corvane.errors();
    if (!contains(errors, "Read-only file system"))
        GTEST_SKIP() << "no mount namespace here: " << errors;
    // The installation's lock comes first: one installation runs one agent.
    EXPECT_TRUE(contains(
        errors, "Cannot open the lock file \"" + dir + "/corvane.lock\": Read-only file system\n"))
        << errors;
    EXPECT_FALSE(contains(errors, "Error starting")) << errors;
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir + "/telvo.db")));
}

TEST(ChainStartTest, MonitoringOffServesTheInterfaceWithoutUnitsOrAgent)
{
    corvanetest::Chain chain;
    ASSERT_TRUE(chain.start(false)) << chain.corvane->errors();
    EXPECT_EQ(chain.get("/").status, 200);
    const webtest::WebReply devices = chain.get("/mon/1.1/device");
    EXPECT_EQ(devices.status, 200);
    EXPECT_EQ(devices.json().value("devices").toArray().size(), 0) << devices.body;
    EXPECT_TRUE(contains(chain.install.log(), "Monitoring is switched off (telvo.enable)"));
    EXPECT_TRUE(chain.corvane->waitForOutput(
        "corvane: monitoring is switched off (telvo.enable): no units\n"))
        << chain.corvane->output();
    EXPECT_EQ(chain.corvane->stop(SIGTERM), 0) << chain.corvane->errors();
    EXPECT_FALSE(contains(chain.corvane->output(), "found")) << chain.corvane->output();
    // The agent never ran: it made no database.
    EXPECT_TRUE(chain.install.readFile(chain.database()).empty());
}

} // namespace
