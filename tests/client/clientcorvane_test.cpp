// The client library loaded with dlopen through the programs' loader, against the corvane
// program on temporary installations with the real configuration library and the fake
// monitoring agent, which writes the calls that reach it to a journal file.

#include "clienttestsupport.h"
#include "nettestsupport.h"
#include "resttestsupport.h"
#include "testinstallation.h"

#include "bindings/libclient.h"

#include <qel/exception.h>
#include <qel/net/httpserver.h>
#include <qel/string.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

using namespace kestravon;
using corvanetest::contains;
using corvanetest::Unit;

namespace {

// One corvane program on a free loopback port of its own, with the fake agent or with the real
// one, the device library and the emulated unit of the shipped emu.cfg.
class Corvane
{
public:
    enum Agent { Fake, Real };

    explicit Corvane(Agent agent = Fake)
        : unit(agent == Fake ? Unit : EmulatedUnit)
    {
        install.linkLibraries(agent == Fake ? FAKE_TELVO : TELVO_LIBRARY);
        if (agent == Real) {
            install.link("libdevice.so", DEVICE_LIBRARY);
            install.link("emu.cfg", KESTRAVON_DATA_DIR "/emu.cfg");
        }
        port = nettest::startOnFreePort([](int) {});
        install.writeTelvoConfig(port);
    }
    ~Corvane() { stop(); }

    // Starts the program and waits until its first tick published the agent's unit.
    bool start(const std::string &results = std::string())
    {
        process = std::make_unique<QProcess>();
        QProcessEnvironment env = install.environment();
        env.insert("FAKE_JOURNAL_FILE", QString::fromStdString(journalFile()));
        env.insert("FAKE_RESULTS", QString::fromStdString(results));
        // No serial port of this machine is probed.
        env.insert("KESTRAVON_SYSFS_ROOT", QString::fromStdString(install.base() + "/sysfs"));
        process->setProcessEnvironment(env);
        process->start(CORVANE, QStringList());
        if (!process->waitForStarted(10000))
            return false;
        const std::string path = "/mon/1.1/device/" + unit;
        return clienttest::waitFor(
            [&] {
                return process->state() != QProcess::NotRunning
                    && contains(nettest::get(port, path), "HTTP/1.1 200");
            },
            20000);
    }

    void stop()
    {
        if (!process || process->state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
        if (!process->waitForFinished(20000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    std::string url(const char *host) const
    {
        return std::string("http://") + host + ":" + std::to_string(port);
    }

    std::string journalFile() const { return install.base() + "/journal"; }
    // The agent's calls whose line begins with call.
    int calls(const std::string &call) const
    {
        int count = 0;
        for (const std::string &line : qel::String::split(install.readFile(journalFile()), "\n"))
            count += line.compare(0, call.size(), call) == 0 ? 1 : 0;
        return count;
    }
    bool waitForCall(const std::string &call, int timeoutMs = 60000) const
    {
        return clienttest::waitFor([&] { return calls(call) > 0; }, timeoutMs);
    }

    static constexpr const char *EmulatedUnit = "0000000200";
    const std::string unit;
    corvanetest::TestInstallation install;
    int port = 0;
    std::unique_ptr<QProcess> process;
};

class ClientAndCorvane : public testing::Test
{
protected:
    ClientAndCorvane() { client.load(KESTRAVON_LIBCLIENT); }

    // Waits for the client's first tick on that host.
    bool firstTick(const char *host)
    {
        return clienttest::waitFor([&] { return client.getDeviceList(host).size() == 1; });
    }
    bool answers(const char *host) { return client.getVersion(host).apiVersion == "1.1"; }

    LibClient client;
};

} // namespace

TEST_F(ClientAndCorvane, ReadsCommandsAndSettingsReachTheAgent)
{
    Corvane corvane;
    ASSERT_TRUE(corvane.start()) << corvane.install.log();
    const int before = clienttest::threadCount();
    client.connect(corvane.url("localhost").c_str());
    EXPECT_TRUE(client.isConnected("localhost"));
    EXPECT_EQ(client.getHostCount(), IdList { "localhost" });
    EXPECT_EQ(clienttest::threadCount(), before + 1);

    // The first tick, 3 s after the connect, brings what the agent gave.
    ASSERT_TRUE(firstTick(nullptr));
    EXPECT_TRUE(answers(nullptr));
    EXPECT_EQ(client.getDeviceCount(), IdList { Unit });
    EXPECT_EQ(client.getDevice(Unit).name, "fake device");
    // The model description is read after the state, later in the same tick.
    EXPECT_TRUE(
        clienttest::waitFor([&] { return client.getDeviceConfig(Unit).name == "fake model"; }));
    EXPECT_EQ(client.getRegressiveCounter(Unit).value, 1234);
    EXPECT_EQ(client.getRegressiveCounterList().size(), 1u);
    EXPECT_EQ(client.getDeviceConfigByModel(5, 1).name, "Orvane 1200");
    EXPECT_EQ(client.getComputerCount(), IdList { "localhost" });
    // The fake agent answers one entry per log.
    EXPECT_EQ(client.deviceLog(Unit).size(), 1u);
    EXPECT_EQ(client.deviceLogHour(Unit).size(), 1u);
    EXPECT_EQ(client.deviceLogDay(Unit).size(), 1u);
    EXPECT_EQ(client.deviceLogMonth(Unit).size(), 1u);
    // A device the service does not list is not found and never appears.
    EXPECT_THROW(client.getDevice("0A0A0A0A0A"), qel::SystemException);
    EXPECT_EQ(client.getDeviceList().size(), 1u);

    // Settings reads start their poll: the service's copies come with the next tick.
    client.devMailConfig(Unit);
    // A default record until then, which names no unit.
    EXPECT_EQ(client.devEventApp(Unit).id, "");
    client.devDialerConfig(Unit);
    client.devShutdownConfig(Unit);
    client.devSchedule(Unit);
    client.kestravonConfig();
    client.notifyConfig();
    ASSERT_TRUE(clienttest::waitFor([&] { return client.notifyConfig().valPercent == 42; }));
    EXPECT_EQ(client.devMailConfig(Unit).server, "smtp.fake");
    // The service keeps the event list of the publishing service itself.
    DeviceEventApp served;
    served.fromJson(resttest::parse(nettest::bodyOf(
        nettest::get(corvane.port, std::string("/mon/1.1/device/") + Unit + "/eventapp"))));
    EXPECT_EQ(client.devEventApp(Unit).toString(), served.toString());
    // The service's copy names no unit; the client's says whose it is.
    EXPECT_EQ(served.id, "");
    EXPECT_EQ(client.devEventApp(Unit).id, Unit);
    EXPECT_EQ(client.devDialerConfig(Unit).phone1, "5550100");
    EXPECT_EQ(client.devShutdownConfig(Unit).cliRun, "fake command");
    EXPECT_EQ(client.devSchedule(Unit).allMonth, 0xFFFu);
    EXPECT_EQ(client.kestravonConfig().style, 9);

    // Commands and the settings that go out at once reach the agent before the call returns.
    client.changeUserDevice(Unit, "Sala", "Servidor");
    client.changeColorDevice(Unit, 1, 2, 3, false);
    client.clearEventsDevice(Unit);
    client.manualDevShutdown(Unit);
    client.cancelDevShutdown(Unit);
    client.manualDevDischarge(Unit, 1);
    client.deviceSetICBattery(Unit, 1);
    client.deviceSetLineSense(Unit, 2);
    client.deviceProgPowerLook(Unit, 1, 0, 60);
    client.manualDevMailTest(Unit);
    client.cancelDevMailTest(Unit);
    DeviceDialCfg dialer;
    client.updDevDialerConfig(Unit, dialer);
    DeviceSchedule schedule;
    client.updDevSchedule(Unit, schedule);
    KesConfig kes;
    client.updKestravonConfig(kes);
    NotifyConfig notify;
    client.updNotifyConfig(notify);
    const std::string on = std::string("(#1, ") + Unit;
    for (const std::string &call :
         { "changeUserDevice" + on + ", Sala, Servidor)", "changeColorDevice" + on,
           "clearEventsDevice" + on, "manualDevShutdown" + on, "cancelDevShutdown" + on,
           "manualDevDischarge" + on, "deviceSetICBattery" + on, "deviceSetLineSense" + on,
           "deviceProgPowerLook" + on, "updDevDialerConfig" + on, "updDevSchedule" + on,
           std::string("updKestravonConfig(#1"), std::string("updNotifyConfig(#1") })
        EXPECT_EQ(corvane.calls(call), 1) << call;

    // The three pending kinds wait for the next tick, and are read as changed meanwhile.
    DeviceMailCfg mail;
    mail.server = "smtp.example";
    client.updDevMailConfig(Unit, mail);
    EXPECT_EQ(client.devMailConfig(Unit).server, "smtp.example");
    DeviceEventApp events;
    client.updDevEventApp(Unit, events);
    DeviceShutCfg shutdown;
    client.updDevShutdownConfig(Unit, shutdown);
    for (const char *call : { "updDevMailConfig", "updDevEventApp", "updDevShutdownConfig" })
        EXPECT_TRUE(corvane.waitForCall(call + on)) << call;
    // Posted once: the fake agent's own copy is read back afterwards.
    ASSERT_TRUE(
        clienttest::waitFor([&] { return client.devMailConfig(Unit).server == "smtp.fake"; }));
    EXPECT_EQ(corvane.calls("updDevMailConfig" + on), 1);

    client.deleteDevice(Unit);
    EXPECT_EQ(corvane.calls("deleteDevice" + on), 1);

    // The settings and catalogue that the service keeps only for its own computer cannot be
    // asked or changed for another one.
    EXPECT_THROW(client.getDeviceConfigByModel(nullptr, "otherpc", 5, 1), qel::SystemException);
    EXPECT_THROW(client.updKestravonConfig(nullptr, "otherpc", kes), qel::SystemException);

    client.unload();
    EXPECT_EQ(clienttest::threadCountOnceSettled(before), before);
}

TEST_F(ClientAndCorvane, ARefusedPostIsDroppedAndTheNextGoesThrough)
{
    Corvane corvane;
    ASSERT_TRUE(corvane.start()) << corvane.install.log();
    client.connect(corvane.url("127.0.0.1").c_str());
    ASSERT_TRUE(firstTick(nullptr));
    const std::string on = std::string("updDevMailConfig(#1, ") + Unit;

    // The web server refuses a body over its limit: the change is dropped, not sent every tick,
    // and the service's own copy is read back.
    DeviceMailCfg huge;
    huge.server = "smtp.example";
    huge.from = std::string(qel::HttpServer::MaxBodySize, 'x');
    client.updDevMailConfig(Unit, huge);
    ASSERT_TRUE(
        clienttest::waitFor([&] { return client.devMailConfig(Unit).server == "smtp.fake"; }));
    EXPECT_EQ(corvane.calls(on), 0);

    DeviceMailCfg fine;
    fine.server = "smtp.example";
    client.updDevMailConfig(Unit, fine);
    EXPECT_TRUE(corvane.waitForCall(on, 10000));
    EXPECT_EQ(corvane.calls(on), 1);
}

TEST_F(ClientAndCorvane, SeveralHostsAndAServiceStoppedAndRestarted)
{
    Corvane first;
    Corvane second;
    ASSERT_TRUE(first.start()) << first.install.log();
    ASSERT_TRUE(second.start()) << second.install.log();
    const int before = clienttest::threadCount();
    client.connect(first.url("localhost").c_str());
    client.connect(second.url("127.0.0.1").c_str());
    EXPECT_EQ(client.getHostCount(), (IdList { "127.0.0.1", "localhost" }));
    EXPECT_EQ(clienttest::threadCount(), before + 2);
    ASSERT_TRUE(firstTick("localhost"));
    ASSERT_TRUE(firstTick("127.0.0.1"));
    // A command goes to its host's service only.
    client.manualDevShutdown("127.0.0.1", Unit);
    EXPECT_EQ(second.calls(std::string("manualDevShutdown(#1, ") + Unit), 1);
    EXPECT_EQ(first.calls("manualDevShutdown"), 0);

    // A stopped service reads as not current; its unit stays listed, the other host is
    // unaffected.
    first.stop();
    ASSERT_TRUE(clienttest::waitFor([&] { return !answers("localhost"); }));
    EXPECT_TRUE(client.isConnected("localhost"));
    EXPECT_EQ(client.getDeviceList("localhost").size(), 1u);
    EXPECT_FALSE(client.getDevice("localhost", Unit).flags.connected);
    EXPECT_FALSE(client.getRegressiveCounter("localhost", Unit).active);
    EXPECT_TRUE(answers("127.0.0.1"));

    ASSERT_TRUE(first.start()) << first.install.log();
    EXPECT_TRUE(clienttest::waitFor([&] { return answers("localhost"); }));
    EXPECT_EQ(client.getDevice("localhost", Unit).name, "fake device");

    client.disconnect("127.0.0.1");
    EXPECT_EQ(client.getHostCount(), IdList { "localhost" });
    EXPECT_FALSE(client.isConnected("127.0.0.1"));
    EXPECT_EQ(clienttest::threadCount(), before + 1);
    client.disconnect("localhost");
    EXPECT_EQ(clienttest::threadCountOnceSettled(before), before);
    client.unload();
    EXPECT_EQ(clienttest::threadCountOnceSettled(before), before);
}

TEST_F(ClientAndCorvane, TheRealAgentsEmulatedUnitGoesNotConnectedWhileTheServiceIsDown)
{
    Corvane corvane(Corvane::Real);
    ASSERT_TRUE(corvane.start()) << corvane.install.log();
    client.connect(corvane.url("localhost").c_str());
    const char *unit = Corvane::EmulatedUnit;
    ASSERT_TRUE(clienttest::waitFor([&] { return client.getDeviceList().count(unit) == 1; }));
    const Device device = client.getDevice(unit);
    EXPECT_TRUE(device.flags.connected);
    EXPECT_EQ(device.family, 5);
    EXPECT_EQ(device.model, 1);
    EXPECT_TRUE(clienttest::waitFor([&] { return client.getDeviceConfig(unit).family == 5; }));

    // A setting that waits for the tick reaches the agent.
    client.devShutdownConfig(unit);
    DeviceShutCfg shutdown = client.devShutdownConfig(unit);
    shutdown.cliRun = "/bin/true";
    client.updDevShutdownConfig(unit, shutdown);
    ASSERT_TRUE(clienttest::waitFor([&] {
        return contains(nettest::get(corvane.port, "/mon/1.1/device/" + corvane.unit + "/shutcfg"),
                        "/bin/true");
    }));

    corvane.stop();
    ASSERT_TRUE(clienttest::waitFor([&] { return !client.getDevice(unit).flags.connected; }));
    EXPECT_FALSE(answers(nullptr));
    ASSERT_TRUE(corvane.start()) << corvane.install.log();
    EXPECT_TRUE(clienttest::waitFor([&] { return client.getDevice(unit).flags.connected; }));
    EXPECT_EQ(client.getDevice(unit).family, 5);
}
