// The shutdown service against the fake client library, with power commands that only record
// their calls and a session finder that gives the test's own user (nobody under root): which
// units trigger, the client command and its outcomes, the delay, hibernation, failed power
// commands tried again without the command, and units that cannot be read.

#include "dormextest.h"

#include "tests/support/envguard.h"
#include "tests/zephrun/zephruntest.h"

#include "dormex/resumewatch.h"
#include "dormex/shutservice.h"

#include "model/installdir.h"
#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/jsonobject.h"
#include "qel/logger.h"
#include "qel/system.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using dormextest::waitUntil;
using kestravon::Device;
using kestravon::DeviceShutCfg;
using kestravon::Regressive;
using kestravon::ShutService;

namespace {

const std::string IdA = "00112233AA";
const std::string IdB = "00112233BB";
constexpr int TickMs = 50;

// started: its start as the network service reports it, 0 for none.
Regressive countdown(bool active, int value, long long started = 0)
{
    qel::JsonObject json;
    json.insert("cause", qel::JsonValue(1));
    json.insert("active", qel::JsonValue(active ? 1 : 0));
    json.insert("value", qel::JsonValue(value));
    if (started)
        json.insert("started", qel::JsonValue(started));
    Regressive result;
    result.fromJson(json);
    return result;
}

const long long Started = qel::DateTime::now() - 60000;

const Regressive AtZero = countdown(true, 0);
const Regressive Running = countdown(true, 15000);
const Regressive Inactive = countdown(false, -1);

DeviceShutCfg shutdown(const std::string &command, std::uint32_t delayS = 0, bool hibernate = false)
{
    DeviceShutCfg config;
    config.cliShutEnabled = 1;
    config.cliHibernate = hibernate ? 1 : 0;
    config.cliShutTimer = delayS;
    config.cliRun = command;
    return config;
}

class ShutServiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_install.isValid());
        // The power commands come from the machine settings that name this installation.
        ASSERT_EQ(kestravon::getInstallDir(), m_install.dir());
        ASSERT_TRUE(m_power.isValid());
        ASSERT_TRUE(m_user.isValid());
        zephruntest::Settings settings;
        settings.level = "TRACE";
        m_install.writeSettings(settings);
        setUnit(IdA, AtZero, shutdown(""));
        // The computer sleeps as soon as hibernation is asked for.
        kestravon::ResumeWatch::setOffsetSource(
            [this] { return m_power.count("hibernate") * 60000LL; });
    }

    void TearDown() override
    {
        if (m_service)
            m_service->stop();
        kestravon::ResumeWatch::setOffsetSource(nullptr);
    }

    zephruntest::FakeUnits &units() { return m_install.units(); }

    void setUnit(const std::string &id, const Regressive &counter, const DeviceShutCfg &config)
    {
        units().setUnit(zephruntest::unit(id));
        units().setCountdown(id, counter);
        units().setShutdownConfig(id, config);
    }

    void startService(int powerOffWaitMs = ShutService::DefaultPowerOffWaitMs)
    {
        if (m_service)
            m_service->stop();
        m_service = std::make_unique<ShutService>(TickMs, ShutService::DefaultResumeWaitMs,
                                                  powerOffWaitMs);
        m_service->start();
    }

    int logLines(const std::string &text) { return m_install.logLines(text, "dormex.log"); }

    // Waits until the service has read the units in that many more ticks.
    bool readTicks(int count)
    {
        const int from = logLines("regressive: {");
        return waitUntil([&] { return logLines("regressive: {") >= from + count; });
    }

    // A client command that appends its words to a file of the session user.
    std::string appending(const std::string &words, const std::string &name = "command")
    {
        return "echo \"" + words + "\" >> '" + m_user.file(name) + "'";
    }

    std::string commandLines(const std::string &name = "command")
    {
        return dormextest::SessionUser::read(m_user.file(name));
    }

    zephruntest::Installation m_install;
    dormextest::PowerRecorder m_power { m_install };
    dormextest::SessionUser m_user;
    std::unique_ptr<ShutService> m_service;
};

// The ticks follow the client library's polls: one as each poll ends, on the poll's thread, and
// none once the service stopped.
TEST_F(ShutServiceTest, EachPollOfTheClientLibraryEndsInATick)
{
    setUnit(IdA, Inactive, shutdown(""));
    // No tick of the service's own within the test.
    m_service = std::make_unique<ShutService>(60000);
    m_service->start();
    EXPECT_EQ(units().listReadsOverPolls(1), 1);
    EXPECT_EQ(units().listReadsOverPolls(1), 1);
    m_service->stop();
    EXPECT_EQ(units().listReadsOverPolls(1), 0);
}

TEST_F(ShutServiceTest, OnlyAConnectedUnitAtZeroWithClientShutdownOnTriggers)
{
    struct Case
    {
        const char *name;
        bool connected;
        bool starting;
        Regressive counter;
        int cliShutEnabled;
        bool fetched; // the client has the unit's settings, not their defaults
        bool triggers;
    };
    const Case cases[] = {
        { "at zero", true, false, AtZero, 1, true, true },
        { "not connected", false, false, AtZero, 1, true, false },
        { "starting up", true, true, AtZero, 1, true, false },
        { "running", true, false, Running, 1, true, false },
        { "inactive", true, false, Inactive, 1, true, false },
        { "client shutdown off", true, false, AtZero, 0, true, false },
        // The defaults would power off.
        { "settings not fetched yet", true, false, AtZero, 1, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_power.clear();
        Device device = zephruntest::unit(IdA);
        device.flags.connected = c.connected;
        device.flags.opStartup = c.starting;
        units().setUnit(device);
        units().setCountdown(IdA, c.counter);
        DeviceShutCfg config = shutdown("");
        config.cliShutEnabled = c.cliShutEnabled;
        units().setShutdownConfig(IdA, config);
        if (!c.fetched)
            units().removeShutdownConfig(IdA);
        startService();
        if (c.triggers) {
            EXPECT_TRUE(m_power.waitFor("poweroff"));
        } else {
            ASSERT_TRUE(readTicks(5));
            EXPECT_TRUE(m_power.calls().empty());
        }
        m_service->stop();
    }
}

TEST_F(ShutServiceTest, RunsTheCommandAsTheSessionUserThenPowersOffOnceAfterTheDelay)
{
    // The text reaches the shell as it stands: quotes kept, nothing cut.
    const std::string command = "x=" + std::string(3000, 'a') + "; echo \"${#x} $(id -u) it's "
        + "'quoted'\" >> '" + m_user.file("command") + "'";
    setUnit(IdA, AtZero, shutdown(command, 2));
    startService();
    ASSERT_TRUE(waitUntil([&] { return !commandLines().empty(); }));
    const std::uint32_t ran = qel::System::tickCount();
    EXPECT_EQ(commandLines(), "3000 " + std::to_string(m_user.uid()) + " it's 'quoted'\n");
    ASSERT_TRUE(m_power.waitFor("poweroff"));
    // The command was seen a while after it started: half the delay is a safe lower bound.
    EXPECT_GE(qel::System::tickCount() - ran, 1000u);
    EXPECT_TRUE(waitUntil([&] { return logLines("System shutdown") == 1; }));
    EXPECT_EQ(logLines("ShutService: <runCommand> Command done."), 1);

    // The computer is going down: nothing more happens.
    qel::System::sleep(20 * TickMs);
    EXPECT_EQ(m_power.calls(), std::vector<std::string> { "poweroff" });
    EXPECT_EQ(commandLines(), "3000 " + std::to_string(m_user.uid()) + " it's 'quoted'\n");
}

TEST_F(ShutServiceTest, CommandOutcomesAreLoggedAndTheShutdownGoesOn)
{
    struct Case
    {
        const char *command;
        bool session;
        const char *logged;
    };
    const Case cases[] = {
        { "exit 3", true, "ShutService: <runCommand> Fail running command. Code: 3" },
        { "sleep 3", true, "ShutService: <runCommand> Timeout running command." },
        { "true", false,
          "ShutService: <runCommand> Error running command: Error in CreateProcessAsUser(): no "
          "active graphical user session." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        m_power.clear();
        if (!c.session)
            m_user.leave();
        setUnit(IdA, AtZero, shutdown(c.command));
        startService();
        EXPECT_TRUE(m_power.waitFor("poweroff"));
        EXPECT_EQ(logLines(c.logged), 1);
        m_service->stop();
    }
}

// The client command of a service on another computer came over plain HTTP: it runs only when
// the settings allow it, and the shutdown goes on either way, without the command's delay when
// it was skipped.
TEST_F(ShutServiceTest, TheCommandOfAServiceElsewhereRunsOnlyWhenAllowed)
{
    for (const bool allowed : { false, true }) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        m_power.clear();
        zephruntest::Settings settings;
        settings.level = "TRACE";
        settings.webHost = "ups-server.example";
        settings.remoteCommands = allowed;
        m_install.writeSettings(settings);
        setUnit(IdA, AtZero, shutdown(appending("ran"), allowed ? 1 : 3600));
        startService();
        EXPECT_TRUE(m_power.waitFor("poweroff"));
        EXPECT_EQ(commandLines(), allowed ? "ran\n" : "");
        EXPECT_EQ(logLines("ShutService: <runCommand> Client command of <00112233AA> skipped: the "
                           "network service at \"ups-server.example\" is on another computer "
                           "(remote.commands of client.cfg is off)."),
                  1);
        EXPECT_EQ(logLines("ShutService: <runCommand> Command done."), allowed ? 1 : 0);
        m_service->stop();
    }
}

TEST_F(ShutServiceTest, WithoutACommandThePowerOffFollowsWithoutTheDelay)
{
    setUnit(IdA, AtZero, shutdown("", 3600));
    startService();
    EXPECT_TRUE(m_power.waitFor("poweroff", 1, 10000));
    EXPECT_EQ(logLines("<runCommand> Command"), 0);
}

TEST_F(ShutServiceTest, HibernatesWhereTheSystemCanAndPowersOffOtherwise)
{
    struct Case
    {
        const char *name;
        bool supported;
        int hibernateExit;
        std::vector<std::string> calls;
        const char *logged;
    };
    const Case cases[] = {
        { "not supported",
          false,
          0,
          { "poweroff" },
          "ShutService: <doShutdown> Suspend to disk not supported." },
        { "failing",
          true,
          1,
          { "hibernate", "poweroff" },
          "ShutService: <doShutdown> Suspend to disk failed: " },
        { "supported", true, 0, { "hibernate" }, "ShutService: <doShutdown> Suspend to disk ok." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_power.clear();
        m_power.setHibernateSupported(c.supported);
        m_power.setExitCode("hibernate", c.hibernateExit);
        setUnit(IdA, AtZero, shutdown("", 0, true));
        startService();
        ASSERT_TRUE(m_power.waitFor(c.calls.back()));
        // The outcome is logged once the command has ended, however long that takes; the ticks
        // after it bring no other power command.
        ASSERT_TRUE(waitUntil([&] { return logLines(c.logged) == 1; })) << c.logged;
        qel::System::sleep(10 * TickMs);
        EXPECT_EQ(m_power.calls(), c.calls);
        EXPECT_EQ(logLines(c.logged), 1);
        m_service->stop();
    }
}

TEST_F(ShutServiceTest, AfterHibernatingAUnitStillAtZeroWaitsUntilItLeftTheTrigger)
{
    m_power.setHibernateSupported(true);
    setUnit(IdA, AtZero, shutdown(appending("ran"), 0, true));
    // An idle unit beside it does not end the wait.
    setUnit(IdB, Inactive, shutdown(appending("idle"), 0, true));
    startService();
    ASSERT_TRUE(m_power.waitFor("hibernate"));
    ASSERT_TRUE(readTicks(5));
    EXPECT_EQ(m_power.count("hibernate"), 1);
    EXPECT_EQ(commandLines(), "ran\n");
    // Nor does a read of it as not connected: that tells nothing of its countdown.
    Device lost = zephruntest::unit(IdA);
    lost.flags.connected = false;
    units().setUnit(lost);
    ASSERT_TRUE(readTicks(3));
    units().setUnit(zephruntest::unit(IdA));
    ASSERT_TRUE(readTicks(5));
    EXPECT_EQ(m_power.count("hibernate"), 1);

    units().setCountdown(IdA, Running);
    ASSERT_TRUE(readTicks(2));
    units().setCountdown(IdA, AtZero);
    ASSERT_TRUE(m_power.waitFor("hibernate", 2));
    EXPECT_EQ(commandLines(), "ran\nran\n");
    EXPECT_EQ(m_power.count("poweroff"), 0);
}

TEST_F(ShutServiceTest, AHibernationThatDoesNotHappenEndsInAPowerOff)
{
    kestravon::ResumeWatch::setOffsetSource([] { return 0LL; });
    m_power.setHibernateSupported(true);
    setUnit(IdA, AtZero, shutdown(appending("ran"), 0, true));
    m_service = std::make_unique<ShutService>(TickMs, 600);
    m_service->start();
    ASSERT_TRUE(m_power.waitFor("poweroff"));
    qel::System::sleep(10 * TickMs);
    EXPECT_EQ(m_power.calls(), (std::vector<std::string> { "hibernate", "poweroff" }));
    const std::vector<std::int64_t> times = m_power.times();
    EXPECT_GE(times.at(1) - times.at(0), 600);
    EXPECT_EQ(logLines("ShutService: <doShutdown> Suspend to disk did not happen within 600 ms: "
                       "powering off."),
              1);
    EXPECT_EQ(logLines("Suspend to disk ok."), 0);
    EXPECT_EQ(commandLines(), "ran\n");
}

// The record of the countdowns acted on: the installation's run by hand, in the state folder
// systemd hands the unit (STATE_DIRECTORY) under it, whose fence keeps the installation
// read-only.
class ShutServiceRecordTest : public ShutServiceTest, public testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.isValid());
        m_stateFolder = std::make_unique<testsupport::EnvGuard>(
            "STATE_DIRECTORY", GetParam() ? m_state.path().toStdString().c_str() : nullptr);
        ShutServiceTest::SetUp();
    }

    std::string installationRecord() const { return m_install.dir() + "dormex-acted.json"; }
    std::string stateRecord() const { return m_state.filePath("dormex-acted.json").toStdString(); }

    QTemporaryDir m_state;
    std::unique_ptr<testsupport::EnvGuard> m_stateFolder;
};

INSTANTIATE_TEST_SUITE_P(Record, ShutServiceRecordTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "InTheStateFolder" : "InTheInstallation";
                         });

// Known by its start, a countdown acted on is not acted on again by a service started again
// (after a stop, a crash or a reboot); the next countdown of the unit is.
TEST_P(ShutServiceRecordTest, ACountdownActedOnIsNotActedOnAgainAfterARestart)
{
    setUnit(IdA, countdown(true, 0, Started), shutdown(appending("ran")));
    startService();
    ASSERT_TRUE(m_power.waitFor("poweroff"));
    startService();
    ASSERT_TRUE(readTicks(10));
    EXPECT_EQ(m_power.calls(), std::vector<std::string> { "poweroff" });
    EXPECT_EQ(commandLines(), "ran\n");
    // The record is where the service was told to keep it, its owner's alone.
    const QFile record(QString::fromStdString(GetParam() ? stateRecord() : installationRecord()));
    EXPECT_TRUE(record.exists());
    EXPECT_EQ(record.permissions() & 0x0077, 0);
    if (GetParam()) {
        EXPECT_FALSE(QFile::exists(QString::fromStdString(installationRecord())));
    }

    units().setCountdown(IdA, countdown(true, 0, Started + 30000));
    ASSERT_TRUE(m_power.waitFor("poweroff", 2));
    EXPECT_EQ(commandLines(), "ran\nran\n");
}

// An earlier release kept the record in the installation: the service that has a state folder
// takes it over from there, so an upgrade in the middle of a countdown does not act on it twice.
using ShutServiceUpgradeTest = ShutServiceRecordTest;

INSTANTIATE_TEST_SUITE_P(Record, ShutServiceUpgradeTest, testing::Values(true),
                         [](const testing::TestParamInfo<bool> &) { return "InTheStateFolder"; });

TEST_P(ShutServiceUpgradeTest, TheInstallationsRecordIsTakenOverByTheStateFolder)
{
    setUnit(IdA, countdown(true, 0, Started), shutdown(appending("ran"), 2));
    {
        const testsupport::EnvGuard earlierRelease("STATE_DIRECTORY", nullptr);
        startService();
        ASSERT_TRUE(waitUntil([&] { return !commandLines().empty(); }));
        m_service->stop();
    }
    ASSERT_TRUE(QFile::exists(QString::fromStdString(installationRecord())));
    ASSERT_FALSE(QFile::exists(QString::fromStdString(stateRecord())));
    // The command ran before the upgrade: only the power-off is left, and that once, also
    // after one more start that reads the state folder's record.
    startService();
    ASSERT_TRUE(m_power.waitFor("poweroff"));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(stateRecord())));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(installationRecord())));
    startService();
    ASSERT_TRUE(readTicks(10));
    EXPECT_EQ(m_power.calls(), std::vector<std::string> { "poweroff" });
    EXPECT_EQ(commandLines(), "ran\n");
}

// A service stopped after the command, inside the delay: started again, it does not run the
// command again and powers off after what was left of the delay.
TEST_F(ShutServiceTest, AStopAfterTheCommandLeavesOnlyThePowerOffToTheNextStart)
{
    setUnit(IdA, countdown(true, 0, Started), shutdown(appending("ran"), 2));
    startService();
    ASSERT_TRUE(waitUntil([&] { return !commandLines().empty(); }));
    const auto ran = std::chrono::steady_clock::now();
    m_service->stop();
    startService();
    ASSERT_TRUE(m_power.waitFor("poweroff"));
    EXPECT_GE(std::chrono::steady_clock::now() - ran, std::chrono::milliseconds(1500));
    EXPECT_EQ(commandLines(), "ran\n");
    EXPECT_EQ(logLines("ShutService: <runCommand> Countdown of <" + IdA
                       + "> at zero, its command run before: the shutdown goes on."),
              1);
    startService();
    ASSERT_TRUE(readTicks(10));
    EXPECT_EQ(m_power.calls(), std::vector<std::string> { "poweroff" });
}

TEST_F(ShutServiceTest, TheLowestUnitWithClientShutdownOnDecides)
{
    struct Case
    {
        const char *name;
        int lowerEnabled;
        const char *ran;
    };
    const Case cases[] = {
        { "both on", 1, "AA\n" },
        // The lower unit leaves the computer alone; it must not block the other.
        { "lower off", 0, "BB\n" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_power.clear();
        QFile::remove(QString::fromStdString(m_user.file("command")));
        DeviceShutCfg lower = shutdown(appending("AA"));
        lower.cliShutEnabled = c.lowerEnabled;
        setUnit(IdA, AtZero, lower);
        setUnit(IdB, AtZero, shutdown(appending("BB")));
        startService();
        EXPECT_TRUE(m_power.waitFor("poweroff"));
        EXPECT_EQ(commandLines(), c.ran);
        m_service->stop();
    }
}

TEST_F(ShutServiceTest, AFailedPowerOffIsTriedAgainLessOftenWithoutTheCommand)
{
    m_power.setExitCode("poweroff", 1);
    setUnit(IdA, AtZero, shutdown(appending("ran")));
    startService();
    ASSERT_TRUE(waitUntil([&] { return m_power.times().size() >= 4; }));
    const std::vector<std::int64_t> times = m_power.times();
    // One, two, then four ticks between the tries.
    EXPECT_GE(times[2] - times[1], 2 * TickMs);
    EXPECT_GE(times[3] - times[2], 4 * TickMs);
    EXPECT_EQ(commandLines(), "ran\n");
    EXPECT_TRUE(
        waitUntil([&] { return logLines("ShutService: <doShutdown> Shutdown failed: ") >= 4; }));

    // Once a try succeeds, none follows.
    m_power.setExitCode("poweroff", 0);
    ASSERT_TRUE(waitUntil([&] {
        const int calls = m_power.count("poweroff");
        return calls >= 5 && calls == logLines("Shutdown failed: ") + 1;
    }));
    const int calls = m_power.count("poweroff");
    qel::System::sleep(40 * TickMs);
    EXPECT_EQ(m_power.count("poweroff"), calls);
    EXPECT_EQ(commandLines(), "ran\n");
}

// A power-off command that returned 0 while this computer runs on (an inhibitor, a command that
// does nothing) leaves it unprotected: told, and tried again while the unit stays at zero, never
// with the client command again.
TEST_F(ShutServiceTest, APowerOffAfterWhichTheComputerStillRunsIsToldAndTriedAgain)
{
    constexpr int PowerOffWaitMs = 400;
    setUnit(IdA, AtZero, shutdown(appending("ran")));
    startService(PowerOffWaitMs);
    ASSERT_TRUE(m_power.waitFor("poweroff", 3));
    // The recorder writes a call's time after the call itself.
    ASSERT_TRUE(waitUntil([&] { return m_power.times().size() >= 3; }));
    const std::vector<std::int64_t> times = m_power.times();
    EXPECT_GE(times[1] - times[0], PowerOffWaitMs);
    EXPECT_GE(times[2] - times[1], PowerOffWaitMs);
    EXPECT_TRUE(waitUntil(
        [&] { return logLines("Still running 400 ms after the shutdown: trying again.") >= 2; }));
    EXPECT_EQ(commandLines(), "ran\n");

    // The countdown cancelled: the tries end.
    units().setCountdown(IdA, Inactive);
    ASSERT_TRUE(waitUntil([&] {
        return logLines("Still running after the shutdown; <" + IdA + "> is no longer at zero.")
            == 1;
    }));
    const int calls = m_power.count("poweroff");
    ASSERT_TRUE(readTicks(10));
    EXPECT_EQ(m_power.count("poweroff"), calls);
}

// What the service does goes to its console in words, a failure to its standard error, with
// no code of the library nor class prefix; its log at the default level keeps the failures only.
TEST_F(ShutServiceTest, TellsWhatItDoesOnItsConsole)
{
    zephruntest::Settings settings; // FATAL, the shipped level
    m_install.writeSettings(settings);
    m_power.setFailures("poweroff", 1);
    DeviceShutCfg config = shutdown("exit 3", 1, true);
    config.enabled = 1;
    setUnit(IdA, AtZero, config);
    m_power.setHibernateSupported(false);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    startService();
    const bool poweredOff = m_power.waitFor("poweroff", 2);
    m_service->stop();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(poweredOff) << out << err;
    const std::string unit = "unit " + IdA;
    const std::vector<std::string> said = {
        "dormex: " + unit
            + ": shutdown on: when a countdown of it ends, this computer is "
              "hibernated (powered off where it cannot hibernate) 1 s after the client command\n",
        "dormex: countdown of " + unit + " at zero: running the client command: exit 3\n",
        "dormex: this computer cannot hibernate: powering it off instead\n",
        "dormex: powering this computer off\n",
        "dormex: powering this computer off\n",
        "dormex: power-off under way (the command returned 0)\n",
    };
    std::size_t at = 0;
    for (const std::string &line : said) {
        const std::size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "in\n" << out;
        if (found != std::string::npos)
            at = found + line.size();
    }
    EXPECT_NE(err.find("dormex: client command failed with exit code 3, the shutdown follows in "
                       "1 s\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("dormex: power-off failed: \""), std::string::npos) << err;
    EXPECT_NE(err.find("record poweroff\" ended with exit code 1: trying again in "),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Error in"), std::string::npos) << err;
    EXPECT_EQ(logLines("System shutdown"), 0);
}

TEST_F(ShutServiceTest, TriesEndWhenTheCountdownEndsAndTheNextCountdownTriggersAgain)
{
    m_power.setExitCode("poweroff", 1);
    setUnit(IdA, AtZero, shutdown(appending("ran")));
    startService();
    ASSERT_TRUE(m_power.waitFor("poweroff", 2));
    units().setCountdown(IdA, Inactive);
    ASSERT_TRUE(waitUntil([&] { return logLines("Shutdown given up: <" + IdA + ">") == 1; }));
    const int calls = m_power.count("poweroff");
    ASSERT_TRUE(readTicks(10));
    EXPECT_EQ(m_power.count("poweroff"), calls);

    m_power.setExitCode("poweroff", 0);
    units().setCountdown(IdA, AtZero);
    ASSERT_TRUE(m_power.waitFor("poweroff", calls + 1));
    EXPECT_EQ(commandLines(), "ran\nran\n");
}

TEST_F(ShutServiceTest, ACancelDuringTheDelayDoesNotStopTheShutdown)
{
    setUnit(IdA, AtZero, shutdown(appending("ran"), 2));
    startService();
    ASSERT_TRUE(waitUntil([&] { return !commandLines().empty(); }));
    units().setCountdown(IdA, Inactive);
    EXPECT_TRUE(m_power.waitFor("poweroff"));
}

TEST_F(ShutServiceTest, AStopDuringTheDelayEndsTheShutdown)
{
    setUnit(IdA, AtZero, shutdown(appending("ran"), 2));
    startService();
    ASSERT_TRUE(waitUntil([&] { return !commandLines().empty(); }));
    m_service->stop();
    qel::System::sleep(3000);
    EXPECT_TRUE(m_power.calls().empty());
}

TEST_F(ShutServiceTest, UnitsThatCannotBeReadNowDoNotTriggerAndAreLoggedOnce)
{
    struct Case
    {
        const char *failing;
        const char *logged;
    };
    const Case cases[] = {
        { "getDeviceList", "ShutService: <onTimer> Error calling devices in libCLient: " },
        { "getRegressiveCounter", "ShutService: <onTimer> Error getting device info: " },
        { "devShutdownConfig", "ShutService: <onTimer> Error getting device info: " },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        m_power.clear();
        const int before = logLines(c.logged);
        units().setFailure(c.failing, -320);
        startService();
        qel::System::sleep(20 * TickMs);
        EXPECT_TRUE(m_power.calls().empty());
        EXPECT_EQ(logLines(c.logged), before + 1);
        // Read again, the unit still at zero triggers.
        units().setFailure(c.failing, 1);
        EXPECT_TRUE(m_power.waitFor("poweroff"));
        m_service->stop();
    }
}

TEST_F(ShutServiceTest, AUnitNoLongerListedDoesNotTrigger)
{
    m_power.setHibernateSupported(true);
    setUnit(IdA, AtZero, shutdown("", 0, true));
    startService();
    ASSERT_TRUE(m_power.waitFor("hibernate"));
    // Back from hibernation, the unit is lost while still at zero and another one is seen
    // outside the trigger: what was read of the lost unit before counts no more.
    units().removeUnit(IdA);
    setUnit(IdB, Running, shutdown(""));
    ASSERT_TRUE(readTicks(5));
    EXPECT_EQ(m_power.calls(), std::vector<std::string> { "hibernate" });
}

TEST(ShutServiceStartTest, ConnectsWithTheSettingsAndUndoesAFailedStart)
{
    {
        zephruntest::Installation install;
        ASSERT_TRUE(install.isValid());
        zephruntest::Settings settings;
        settings.webHost = "127.0.0.1";
        settings.webPort = 4471;
        settings.level = "TRACE";
        install.writeSettings(settings);
        ShutService service(TickMs);
        qel::Logger *const own = service.logger();
        service.start();
        EXPECT_TRUE(service.isRunning());
        EXPECT_NE(service.logger(), own); // the client library's, while it is loaded
        service.stop();
        EXPECT_FALSE(service.isRunning());
        // The program's own logger again, in the registry too: the library's goes with it.
        EXPECT_EQ(service.logger(), own);
        EXPECT_EQ(qel::Logger::get("dormex"), own);
        // The stop's own disconnect ends the requests in flight; the unload's finds nothing.
        EXPECT_EQ(install.units().journal(),
                  (std::vector<std::string> { "connectCli(http://127.0.0.1:4471)",
                                              "disconnectCli()", "disconnectCli()" }));
        EXPECT_EQ(install.logLines("ShutService: <start> Client connected at: "
                                   "<http://127.0.0.1:4471>",
                                   "dormex.log"),
                  1);
        EXPECT_EQ(install.logLines("ShutService: <stop> Client disconnected", "dormex.log"), 1);

        install.units().setFailure("connectCli", -320);
        EXPECT_THROW(service.start(), qel::Exception);
        EXPECT_FALSE(service.isRunning());
        EXPECT_EQ(install.units().liveHandles(), 0);
        EXPECT_EQ(install.logLines("ShutService: <start> Error: ", "dormex.log"), 1);
    }
    zephruntest::Installation withoutClient(false);
    ASSERT_TRUE(withoutClient.isValid());
    withoutClient.writeSettings(zephruntest::Settings());
    ShutService service(TickMs);
    EXPECT_THROW(service.start(), qel::Exception);
    EXPECT_FALSE(service.isRunning());
    EXPECT_EQ(withoutClient.logLines("ShutService: <start> Error: ", "dormex.log"), 1);
}

} // namespace
