// Power actions run through recorder scripts only: every test first proves that the command
// names it may run resolve to its own recorders, so nothing here can power off this machine.
#include "qel/exception.h"
#include "qel/settings.h"
#include "qel/system.h"
#include "tests/support/threadcount.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

using qel::System;

namespace {

// Gives each test a temporary directory with recorder scripts, a call log, a settings registry and
// a power state file, and points the environment and System at them. These settings are
// process-wide, so TearDown has to undo them for the tests that follow.
class PowerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        base = dir.path().toStdString();
        log = base + "/calls.log";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/bin")));
        // Stands in for systemctl and for any configured command; EXIT_CODE sets its result.
        const std::string recorder
            = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + log + "'\nexit ${EXIT_CODE:-0}\n";
        for (const char *name : { "/bin/systemctl", "/bin/record" })
            writeFile(base + name, recorder, 0755);
        // Copied into a string before setenv, which may invalidate the pointer that getenv
        // returned.
        oldPath = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        // The recorder directory comes first, so it wins the look-up. The old path stays behind it
        // because the scripts themselves need basename and sleep.
        setenv("PATH", (base + "/bin:" + oldPath).c_str(), 1);
        setenv("KESTRAVON_REGISTRY_DIR", (base + "/registry").c_str(), 1);
        System::setPowerStateFile(base + "/state");
        // Contains "disk", so hibernation counts as supported unless a test rewrites the file.
        writeFile(base + "/state", "freeze mem disk\n", 0644);

        // "probe" asks for no power action, whichever program answers. A failed ASSERT in SetUp
        // makes gtest skip the test body, so no shutdown() or reboot() follows if the recorder was
        // not found.
        ASSERT_EQ(System::execAndWait("systemctl probe", 0, 5000), 0);
        ASSERT_EQ(calls(), "systemctl probe\n") << "systemctl is not the recorder";
        // Drops the probe's line, so calls() in a test shows that test's commands alone.
        QFile::remove(QString::fromStdString(log));
    }

    void TearDown() override
    {
        setenv("PATH", oldPath.c_str(), 1);
        unsetenv("KESTRAVON_REGISTRY_DIR");
        unsetenv("EXIT_CODE");
        System::setPowerStateFile(std::string());
    }

    // Returns void because ASSERT_TRUE needs it; a failure leaves this helper, not its caller. The
    // mode is set by chmod, which the umask does not reduce.
    void writeFile(const std::string &path, const std::string &text, mode_t mode)
    {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), qint64(text.size()));
        file.close();
        chmod(path.c_str(), mode);
    }

    // Stores the three commands under the registry key from which System reads them. The key ends
    // up in the file that registryFile() names.
    void configure(const std::string &poweroff, const std::string &reboot,
                   const std::string &hibernate)
    {
        qel::Settings settings;
        settings.openRegistry("HKEY_LOCAL_MACHINE\\Software\\Tavrell");
        settings.setValue("POWER/POWEROFF", poweroff);
        settings.setValue("POWER/REBOOT", reboot);
        settings.setValue("POWER/HIBERNATE", hibernate);
        settings.close();
    }

    std::string registryFile() const
    {
        return base + "/registry/HKEY_LOCAL_MACHINE/Software/Tavrell.ini";
    }

    std::string calls() const
    {
        QFile file(QString::fromStdString(log));
        // No log file means that no recorder ran, which reads as empty text.
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "";
    }

    QTemporaryDir dir;
    std::string base;
    std::string log;
    std::string oldPath;
};

// Passes only if the call throws a SystemException with code -305 and exactly this message. An
// exception of another type escapes and fails the test.
template<typename Call> void expectError(Call call, const std::string &message)
{
    try {
        call();
        ADD_FAILURE() << "no exception for " << message;
    } catch (const qel::SystemException &e) {
        EXPECT_EQ(e.getCode(), -305);
        EXPECT_EQ(e.getMessage(), message);
    }
}

} // namespace

TEST_F(PowerTest, DefaultCommands)
{
    // Nothing is configured here, so the built-in systemctl commands are used.
    EXPECT_TRUE(System::shutdown());
    EXPECT_TRUE(System::reboot());
    EXPECT_TRUE(System::suspendToDisk());
    EXPECT_EQ(calls(), "systemctl poweroff -i\nsystemctl reboot -i\nsystemctl hibernate\n");
}

TEST_F(PowerTest, ConfiguredCommands)
{
    // The quoted 'a b' reaches the script as one argument; the log flattens it to a b.
    configure("record off 'a b'", "record again", "record sleep");
    System::enableShutdownPrivilege();
    EXPECT_TRUE(System::shutdown());
    EXPECT_TRUE(System::reboot());
    EXPECT_TRUE(System::suspendToDisk());
    EXPECT_EQ(calls(), "record off a b\nrecord again\nrecord sleep\n");
}

TEST_F(PowerTest, UntrustedSettingsAreIgnored)
{
    configure("record evil", "record evil", "record evil");
    // Makes the settings file writable for everyone. The configured command is then passed over
    // and the default one runs, where the same kind of settings took effect in the test above.
    chmod(registryFile().c_str(), 0666);
    EXPECT_TRUE(System::shutdown());
    EXPECT_EQ(calls(), "systemctl poweroff -i\n");
}

TEST_F(PowerTest, FailuresOfTheCommand)
{
    // Three ways to fail: a command that runs and returns an error, one that cannot be started,
    // and one whose line cannot be split.
    configure("record off", "no-such-command", "record 'open");
    // The script inherits EXIT_CODE and logs before it exits, so "record off" appears in the log
    // although the call fails.
    setenv("EXIT_CODE", "3", 1);
    expectError([] { System::shutdown(); },
                "Error in ExitWindowsEx(): \"record off\" ended with exit code 3.");
    unsetenv("EXIT_CODE");
    expectError([] { System::reboot(); }, "Error in ExitWindowsEx(): No such file or directory");
    expectError([] { System::suspendToDisk(); },
                "Error in SetSuspendState() \"record 'open\": Unterminated quote in \"cmdline\" "
                "argument.");
    EXPECT_EQ(calls(), "record off\n");
}

TEST_F(PowerTest, HibernationNeedsSupport)
{
    // "disk" has to match as a whole word: "diskless" does not count, and a missing newline at the
    // end does not matter.
    struct Case
    {
        const char *states;
        bool supported;
    } cases[] = {
        { "freeze mem disk\n", true },  { "disk", true }, { "freeze mem\n", false },
        { "freeze diskless\n", false }, { "", false },
    };
    for (const Case &c : cases) {
        writeFile(base + "/state", c.states, 0644);
        EXPECT_EQ(System::canSuspendToDisk(), c.supported) << c.states;
    }
    // An unreadable state file means no support, not an error.
    System::setPowerStateFile(base + "/missing");
    EXPECT_FALSE(System::canSuspendToDisk());

    expectError([] { System::suspendToDisk(); }, "Error: Suspend to Disk not supported.");
    // The support check comes before the command, so nothing was run.
    EXPECT_EQ(calls(), "");
}

namespace {

// True while the process runs (a zombie, ended but not yet collected by its parent, does not).
bool isRunningProcess(const std::string &pid)
{
    QFile stat(QString::fromStdString("/proc/" + pid + "/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The state letter follows the program name, which is in parentheses and may itself contain
    // spaces or parentheses, hence the search from the end. In "4242 (hang) S 1" the last ')' is
    // at 10 and the state at 12.
    const int end = text.lastIndexOf(')');
    return end >= 0 && text.size() > end + 2 && text.at(end + 2) != 'Z';
}

} // namespace

TEST_F(PowerTest, ACommandThatHangsIsEnded)
{
    // The script and the child it starts write their pids, then hang.
    const std::string pids = base + "/pids";
    // The trap comes before the sleep is started because a child inherits ignored signals: with
    // "deaf" both processes ignore SIGTERM. $$ is the script's own pid, $! that of the sleep.
    writeFile(base + "/bin/hang",
              "#!/bin/sh\n[ \"$1\" = deaf ] && trap '' TERM\nsleep 30 &\necho $$ $! > '" + pids
                  + "'\nwait\n",
              0755);
    // Time-out and grace period are both 300 ms, so a command that ignores SIGTERM takes at least
    // 300 + 300 = 600 ms.
    System::setPowerCommandTimeout(300, 300);
    const struct
    {
        const char *command;
        long atLeastMs; // the time-out, and the grace period for a command deaf to SIGTERM
    } cases[] = {
        { "hang", 300 },
        { "hang deaf", 600 },
    };
    for (const auto &c : cases) {
        // Otherwise the second case could read the pids of the first.
        QFile::remove(QString::fromStdString(pids));
        configure(c.command, c.command, c.command);
        const int threads = testsupport::threadCount();
        QElapsedTimer timer;
        timer.start();
        expectError([] { System::shutdown(); },
                    std::string("Error in ExitWindowsEx(): \"") + c.command
                        + "\" did not end within 300 ms.");
        EXPECT_GE(timer.elapsed(), c.atLeastMs) << c.command;
        QFile file(QString::fromStdString(pids));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.command;
        const QStringList started = QString::fromUtf8(file.readAll()).simplified().split(' ');
        ASSERT_EQ(started.size(), 2) << c.command;
        // Nothing left behind: neither the command nor its child, nor a thread waiting for them.
        for (const QString &pid : started) {
            // Polls for up to 100 * 20 ms = 2 s, since a killed process may take a moment to
            // disappear.
            for (int i = 0; i < 100 && isRunningProcess(pid.toStdString()); ++i)
                QThread::msleep(20);
            EXPECT_FALSE(isRunningProcess(pid.toStdString()))
                << c.command << " " << pid.toStdString();
        }
        EXPECT_EQ(testsupport::threadCountOnceSettled(threads), threads) << c.command;
    }
    System::setPowerCommandTimeout(0, 0);
}
