// The tray program as a user meets it: the built trevique in a temporary installation with
// the fake client library, on an Xvfb display of its own with a tray host from Debian. What
// the display shows is read with xwininfo; balloons are seen as the program's window on show
// and, with their texts, in the program's TRACE log.

#include "desktop.h"
#include "kestravon/version.h"
#include "treviquetest.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>

using namespace desktop;
using namespace treviquetest;

namespace {

constexpr int BalloonMs = 8000;
// A few ticks of 3000 ms; on a machine whose every core is busy the X server, the tray host and
// the program take much longer to start.
constexpr int ShowMs = 60000;

class ProgramTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_display.isValid()) << "Xvfb did not start";
        ASSERT_TRUE(m_home.isValid());
        // Balloons stay long enough to be seen on a loaded machine.
        m_install.writeClientConfig(4555, BalloonMs);
        m_install.copy(KESTRAVON_TREVIQUE_PROGRAM, "trevique");
        ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(m_install.path() + "trevique"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // A browser opener that only notes what it was given.
        const QString home = m_home.path();
        ASSERT_TRUE(QDir().mkpath(home + "/bin"));
        InstallDir::write(opener(), "#!/bin/sh\necho \"$@\" >> " + opened() + "\n");
        QFile::setPermissions(QString::fromStdString(opener()),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    std::string opener() const { return m_home.path().toStdString() + "/bin/xdg-open"; }
    std::string opened() const { return m_home.path().toStdString() + "/opened.txt"; }

    Child startTrevique()
    {
        const char *path = std::getenv("PATH");
        Environment environment = session(m_display, m_home.path().toStdString());
        environment.emplace_back("PATH",
                                 m_home.path().toStdString() + "/bin:" + (path ? path : ""));
        return Child({ m_install.path() + "trevique" }, environment);
    }

    std::string log() const { return InstallDir::read(m_install.path() + "log/trevique.log"); }

    bool logHas(const std::string &text) const { return log().find(text) != std::string::npos; }

    // A balloon with this text on show.
    bool balloonShows(const std::string &text) const
    {
        return logHas("Show Message: title=\"Rack 2 (Ana)\", msg=\"" + text + "\"")
            && m_display.shownWindow("trevique");
    }

    Display m_display;
    InstallDir m_install;
    QTemporaryDir m_home;
};

TEST_F(ProgramTest, IconAppearsAndAStateChangeShowsItsBalloon)
{
    m_install.writeState(true, { unit({ "connected" }) });
    m_display.startTray();
    Child tray = startTrevique();
    EXPECT_TRUE(eventually([&] { return m_display.dockedIcon("trevique").has_value(); }, ShowMs));
    // The unit on line mode: nothing to tell.
    ASSERT_TRUE(
        eventually([&] { return logHas("Client connected at: <http://127.0.0.1:4555>"); }, ShowMs));
    EXPECT_FALSE(logHas("Show Message"));

    m_install.writeState(true, { unit({ "connected", "opBattery" }) });
    EXPECT_TRUE(eventually([&] { return balloonShows("Modo Bateria"); }, ShowMs)) << log();
    // Gone after its "message.interval".
    EXPECT_TRUE(eventually([&] { return !m_display.shownWindow("trevique"); }, ShowMs));
    EXPECT_FALSE(tray.wait(0)) << "the program ended";
}

TEST_F(ProgramTest, SecondInstanceExitsAtOnceShowingNothing)
{
    m_display.startTray();
    Child first = startTrevique();
    ASSERT_TRUE(eventually([&] { return m_display.dockedIcon("trevique").has_value(); }, ShowMs));
    const size_t before = m_display.windows().size();
    Child second = startTrevique();
    EXPECT_EQ(second.wait(10000), 1);
    EXPECT_EQ(m_display.windows().size(), before);
    EXPECT_FALSE(first.wait(0));
}

// Desktops often start their tray after the programs of the session's autostart.
TEST_F(ProgramTest, TrayStartedLaterIsFound)
{
    m_install.writeState(true, { unit({ "connected", "opBattery" }) });
    Child tray = startTrevique();
    ASSERT_TRUE(eventually(
        [&] { return logHas("Trevique: <start> Não foi detectada uma bandeja neste sistema."); },
        ShowMs));
    EXPECT_FALSE(m_display.dockedIcon("trevique"));
    m_display.startTray();
    EXPECT_TRUE(eventually([&] { return m_display.dockedIcon("trevique").has_value(); }, ShowMs));
    // The current situation is told once the tray is there.
    EXPECT_TRUE(eventually([&] { return balloonShows("Modo Bateria"); }, ShowMs)) << log();
}

TEST_F(ProgramTest, MenuOpensTheWebPageAndQuits)
{
    m_display.startTray();
    Child tray = startTrevique();
    std::optional<Window> icon;
    ASSERT_TRUE(
        eventually([&] { return (icon = m_display.dockedIcon("trevique")).has_value(); }, ShowMs));
    // On a loaded display a click while the last menu is still closing, or a key sent before
    // the menu takes keys, can go astray: open the menu and press the key until it took effect.
    const auto choose = [&](const std::string &keys, const std::function<bool()> &done) {
        return eventually(
            [&] {
                if (const std::optional<Window> menu = m_display.shownWindow("trevique"))
                    m_display.key(menu->id, keys);
                else
                    m_display.click(*icon, 3);
                return eventually(done, 3000);
            },
            2 * ShowMs);
    };
    const std::string page = "http://127.0.0.1:4555";
    EXPECT_TRUE(choose("k", [&] { return !InstallDir::read(opened()).empty(); }));
    // A key pressed again while the opener was slow opens the same page once more.
    const std::string pages = InstallDir::read(opened());
    EXPECT_EQ(QString::fromStdString(pages).remove(QString::fromStdString(page + "\n")), "")
        << pages;
    EXPECT_TRUE(choose("r", [&] { return tray.wait(0).has_value(); }));
    EXPECT_EQ(tray.wait(ShowMs), 0);
    EXPECT_TRUE(logHas("Notify: <stop> Client disconnected"));
}

TEST_F(ProgramTest, StopSignalsEndItAsTheMenuDoes)
{
    m_display.startTray();
    for (int signal : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signal);
        QFile::remove(QString::fromStdString(m_install.path() + "log/trevique.log"));
        Child tray = startTrevique();
        ASSERT_TRUE(
            eventually([&] { return m_display.dockedIcon("trevique").has_value(); }, ShowMs));
        ::kill(tray.pid(), signal);
        EXPECT_EQ(tray.wait(ShowMs), 0);
        EXPECT_TRUE(logHas("Notify: <stop> Client disconnected")) << log();
        EXPECT_TRUE(eventually([&] { return !m_display.dockedIcon("trevique"); }, ShowMs));
    }
}

TEST_F(ProgramTest, WithoutADisplayItSaysSoAndExitsWithOne)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        environment.remove(name);
    QProcess tray;
    tray.setProcessEnvironment(environment);
    tray.start(QString::fromStdString(m_install.path() + "trevique"), QStringList());
    ASSERT_TRUE(tray.waitForFinished(ShowMs));
    EXPECT_EQ(tray.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tray.exitCode(), 1);
    EXPECT_EQ(tray.readAllStandardError().toStdString(),
              "trevique: no display: set DISPLAY or run trevique in a desktop session\n");
}

TEST_F(ProgramTest, MissingClientLibraryShowsTheLoadersMessageAndExitsWithOne)
{
    m_install.remove("libclient.so");
    Child tray = startTrevique();
    std::string box;
    ASSERT_TRUE(eventually(
        [&] {
            box = m_display.run("xdotool search --name 'Kestravon " KESTRAVON_VERSION "'");
            return !box.empty();
        },
        ShowMs));
    EXPECT_TRUE(logHas("Notify: <start> Error: Error loading library \"" + m_install.path()
                       + "libclient.so\""))
        << log();
    m_display.key(box.substr(0, box.find('\n')), "Return");
    EXPECT_EQ(tray.wait(ShowMs), 1);
}

} // namespace
