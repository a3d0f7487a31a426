// The tray program on the whole chain: corvane with the real monitoring agent and device
// library serving the emulated unit of emu.cfg, the real client library, and trevique on a
// desktop of its own. A change of the unit in emu.cfg travels device library, agent, network
// service, client cache and comparison before its balloon shows, so waits are long.

#include "desktop.h"
#include "treviquetest.h"

#include "../corvane/testinstallation.h"
#include "../qel/net/nettestsupport.h"
#include "../qel/net/scriptedresponder.h"

#include <QDir>

#include <chrono>
#include <csignal>
#include <thread>

using namespace desktop;

namespace {

// Checks the tray program from outside, by its log file, its windows and its exit code. SetUp lays
// out an installation, reserves a port and writes the configurations, which startService and
// startTrevique then run real processes on. A test changes the unit through setUnitFlag, which
// edits the copy of emu.cfg in m_emu and writes it out again. Nothing signals that a change has
// arrived, so each step polls with eventually, for up to ChainMs milliseconds, and the log serves
// as the diagnosis when that time runs out.
constexpr int ChainMs = 60000;
constexpr const char EmulatedUnit[] = "0000000200"; // emu1

class ChainTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_display.isValid()) << "Xvfb did not start";
        ASSERT_TRUE(m_home.isValid());
        // Stays empty: startService gives it to corvane as its sysfs root.
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_install.base() + "/sys")));
        m_install.linkLibraries(TELVO_LIBRARY);
        m_install.link("libdevice.so", DEVICE_LIBRARY);
        m_install.link("libclient.so", CLIENT_LIBRARY);
        m_emu = m_install.readFile(EMU_CFG);
        ASSERT_FALSE(m_emu.empty());
        m_install.writeFile("emu.cfg", m_emu);
        // The callback does nothing, so only the port number is taken here; corvane itself starts
        // later, in startService, on the port both configurations name.
        m_port = nettest::startOnFreePort([](int) {});
        m_install.writeTelvoConfig(m_port);
        m_install.writeFile("client.cfg", treviquetest::clientConfig(m_port, 8000));
    }

    // The network service, serving the emulated unit once it answers.
    ::testing::AssertionResult startService()
    {
        // Child adds these variables to the test's own environment rather than replacing it, so
        // only the ones that must differ are listed.
        const QProcessEnvironment env = m_install.environment();
        Environment environment;
        for (const char *name :
             { "KESTRAVON_RUN_DIR", "KESTRAVON_UNIT_DIR", "KESTRAVON_SYSTEMCTL" })
            environment.emplace_back(name, env.value(name).toStdString());
        // No serial port of this machine is probed.
        environment.emplace_back("KESTRAVON_SYSFS_ROOT", m_install.base() + "/sys");
        m_service = Child({ CORVANE }, environment);
        // A running process is not enough: the service counts as started once its device list
        // shows the unit connected.
        if (eventually([&] { return serviceLists("\"connected\":1"); }, ChainMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "corvane does not serve the emulated unit:\n"
                                             << m_install.log();
    }

    bool serviceLists(const std::string &text) const
    {
        // Until corvane listens there is nobody to ask, and false makes the caller's polling try
        // again.
        if (nettest::refusesConnections(m_port))
            return false;
        const std::string reply = nettest::get(m_port, "/mon/1.1/device");
        return corvanetest::contains(reply, EmulatedUnit) && corvanetest::contains(reply, text);
    }

    Child startTrevique()
    {
        return Child({ TREVIQUE_PROGRAM }, session(m_display, m_home.path().toStdString()));
    }

    void setUnitFlag(const std::string &flag, bool on)
    {
        // The leading line feed ties the key to the start of a line, so "opBattery" looks for
        // "\nflag.opBattery=" and cannot match the tail of a longer key.
        const std::string key = "\nflag." + flag + "=";
        const size_t at = m_emu.find(key);
        ASSERT_NE(at, std::string::npos) << flag;
        // Overwrites the one character after the equals sign, so the flag's value must be a single
        // digit.
        m_emu[at + key.size()] = on ? '1' : '0';
        m_install.writeFile("emu.cfg", m_emu);
    }

    std::string log() const { return m_install.readFile("log/trevique.log"); }
    bool logHas(const std::string &text) const { return corvanetest::contains(log(), text); }

    // A balloon with this text on show.
    bool balloonShows(const std::string &text) const
    {
        // The log line proves the text but stays there for good; the window proves that something
        // is on show now. Neither is enough alone.
        return logHas(", msg=\"" + text + "\"") && m_display.shownWindow("trevique");
    }

    std::string serviceText() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    Display m_display;
    corvanetest::TestInstallation m_install;
    QTemporaryDir m_home;
    std::string m_emu;
    int m_port = 0;
    // As the last member it is destroyed first, so corvane is ended while its installation folder
    // still exists.
    Child m_service;
};

TEST_F(ChainTest, LateTrayIsFoundAndTheUnitsChangesShowAsBalloons)
{
    ASSERT_TRUE(startService());
    Child tray = startTrevique();
    ASSERT_TRUE(eventually(
        [&] { return logHas("Trevique: <start> Não foi detectada uma bandeja neste sistema."); },
        ChainMs))
        << log();
    m_display.startTray();
    ASSERT_TRUE(eventually([&] { return m_display.dockedIcon("trevique").has_value(); }, ChainMs));

    // Same display, home and runtime folder as the first one, so this start must give up with exit
    // code 1.
    Child second = startTrevique();
    EXPECT_EQ(second.wait(10000), 1);

    // Compared at least once while on line power: nothing to tell.
    ASSERT_TRUE(eventually([&] { return logHas("flags: {connected=1"); }, ChainMs)) << log();
    EXPECT_FALSE(logHas("Show Message"));

    setUnitFlag("opBattery", true);
    EXPECT_TRUE(eventually([&] { return balloonShows("Modo Bateria"); }, ChainMs)) << log();
    setUnitFlag("opBattery", false);
    EXPECT_TRUE(eventually([&] { return balloonShows("Nobreak retornou ao modo Rede"); }, ChainMs))
        << log();
    // wait(0) looks once without sleeping; no exit code means the program still runs.
    EXPECT_FALSE(tray.wait(0)) << "the program ended";
}

TEST_F(ChainTest, StoppedNetworkServiceIsToldOnceAndItsReturnToo)
{
    ASSERT_TRUE(startService());
    m_display.startTray();
    Child tray = startTrevique();
    ASSERT_TRUE(eventually([&] { return logHas("flags: {connected=1"); }, ChainMs)) << log();

    const std::string lost
        = "Sem comunicação com o serviço de monitoramento (" + serviceText() + ").";
    // Returns after the process has ended, by SIGTERM or else SIGKILL, so the restart below can
    // take the same port.
    m_service.stop();
    EXPECT_TRUE(eventually([&] { return balloonShows(lost); }, ChainMs)) << log();

    ASSERT_TRUE(startService());
    EXPECT_TRUE(eventually(
        [&] {
            return balloonShows("Comunicação com o serviço de monitoramento restabelecida ("
                                + serviceText() + ").");
        },
        ChainMs))
        << log();
    const std::string text = log();
    // First and last occurrence are the same place only when the text stands in the log once.
    EXPECT_EQ(text.find(lost), text.rfind(lost)) << "told more than once";
    EXPECT_FALSE(logHas("Modo Bateria"));
}

// A network service that takes requests and never answers holds no quit of the tray: the
// client library's request in flight ends at once.
TEST_F(ChainTest, TerminatedWhileTheServiceNeverAnswersEndsAtOnce)
{
    nettest::ScriptedResponder hung([](const nettest::ScriptedResponder::Request &) {
        return nettest::ScriptedResponder::Reply { std::string(),
                                                   nettest::ScriptedResponder::Reply::Hang };
    });
    m_install.writeFile("client.cfg", treviquetest::clientConfig(hung.port(), 8000));
    m_display.startTray();
    Child tray = startTrevique();
    // A request must have arrived before the signal is sent, or the quit would not meet one in
    // flight.
    ASSERT_TRUE(eventually([&] { return !hung.requests().empty(); }, ChainMs)) << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto begin = std::chrono::steady_clock::now();
    ::kill(tray.pid(), SIGTERM);
    const std::optional<int> exit = tray.wait(ChainMs);
    const auto taken = std::chrono::steady_clock::now() - begin;
    // Zero means the program handled SIGTERM and left by itself; death by the signal would read
    // 128 + 15 = 143.
    EXPECT_EQ(exit, 0);
    EXPECT_LT(taken, std::chrono::seconds(2));
    RecordProperty("quit_ms",
                   int(std::chrono::duration_cast<std::chrono::milliseconds>(taken).count()));
    EXPECT_TRUE(logHas("Notify: <stop> Client disconnected")) << log();
}

} // namespace
