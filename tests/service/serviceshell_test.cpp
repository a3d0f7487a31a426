// The service shell through a real program (fakeservice) that hosts a recording service object:
// signals, exit codes, the instance lock, and install/uninstall against a unit folder of the
// test's own and a recording systemctl that can fail as it does where systemd does not run.

#include "service/serviceshell.h"
#include "tests/support/accountchild.h"
#include "tests/support/waitfor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Outcome
{
    int exitCode = -1;
    bool crashed = true;
    std::string out;
    std::string err;
};

class ServiceShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        base = dir.path().toStdString();
        for (const char *folder : { "/run", "/units", "/bin", "/registry" })
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + folder)));
        // An installation of the test's own, for the lock every run takes there.
        installation("/registry", "/install");
        // Records its arguments; fails for the verb named by FAKE_SYSTEMCTL_FAIL as systemctl
        // does where systemd does not run; "is-active" tells FAKE_SYSTEMCTL_STATE ("active").
        writeFile(base + "/bin/systemctl",
                  "#!/bin/sh\necho \"$*\" >> '" + base
                      + "/calls'\n"
                        "if [ \"$1\" = \"$FAKE_SYSTEMCTL_FAIL\" ]; then\n"
                        "    echo 'System has not been booted with systemd as init system (PID 1)."
                        " Can'\\''t operate.' >&2; exit 1\nfi\n"
                        "if [ \"$1\" = is-active ]; then\n"
                        "    state=${FAKE_SYSTEMCTL_STATE:-active}; echo \"$state\"\n"
                        "    [ \"$state\" = active ]; exit $?\nfi\nexit 0\n",
                  0755);
    }

    static void writeFile(const std::string &path, const std::string &text, mode_t mode)
    {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), qint64(text.size()));
        file.close();
        ::chmod(path.c_str(), mode);
    }

    static std::string readFile(const std::string &path)
    {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly))
            return "<missing>";
        return file.readAll().toStdString();
    }

    // The registry stand-in's folder (below base) that names the installation folder.
    void installation(const std::string &registry, const std::string &folder)
    {
        const std::string install = base + folder;
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(install)));
        ASSERT_EQ(::chmod(install.c_str(), 0755), 0);
        ASSERT_TRUE(QDir().mkpath(
            QString::fromStdString(base + registry + "/HKEY_LOCAL_MACHINE/Software")));
        writeFile(base + registry + "/HKEY_LOCAL_MACHINE/Software/Tavrell.ini",
                  "[KESTRAVON]\nPATH=" + install + "\n", 0600);
    }

    // Sends the signal to the process, which must still run.
    static void signal(QProcess &process, int number)
    {
        const pid_t pid = pid_t(process.processId());
        ASSERT_GT(pid, 0) << "the process has ended";
        ::kill(pid, number);
    }

    std::string calls() const { return readFile(base + "/calls"); }
    std::string events() const { return readFile(base + "/events"); }
    std::string unitFile(const std::string &name = "kvfake") const
    {
        return base + "/units/" + name + ".service";
    }

    QProcessEnvironment environment(const std::vector<std::string> &extra) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRAVON_RUN_DIR", QString::fromStdString(base + "/run"));
        env.insert("KESTRAVON_UNIT_DIR", QString::fromStdString(base + "/units"));
        env.insert("KESTRAVON_SYSTEMCTL", QString::fromStdString(base + "/bin/systemctl"));
        env.insert("KESTRAVON_REGISTRY_DIR", QString::fromStdString(base + "/registry"));
        env.insert("FAKE_SERVICE_LOG", QString::fromStdString(base + "/events"));
        env.insert("KESTRAVON_UNIT_CHECK_MS", "0");
        for (const std::string &item : extra) {
            const size_t eq = item.find('=');
            env.insert(QString::fromStdString(item.substr(0, eq)),
                       QString::fromStdString(item.substr(eq + 1)));
        }
        return env;
    }

    std::unique_ptr<QProcess> start(const std::vector<std::string> &args,
                                    const std::vector<std::string> &env = {},
                                    const std::string &program = FAKE_SERVICE) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment(env));
        QStringList arguments;
        for (const std::string &arg : args)
            arguments << QString::fromStdString(arg);
        process->start(QString::fromStdString(program), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // Reads the program's output until a line equal to `line` arrived.
    static bool waitForLine(QProcess &process, const std::string &line, std::string &seen)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            seen += process.readAllStandardOutput().toStdString();
            if (("\n" + seen).find("\n" + line + "\n") != std::string::npos)
                return true;
            if (process.state() != QProcess::Running)
                return false;
            process.waitForReadyRead(200);
        }
        return false;
    }

    static Outcome finish(QProcess &process, int timeoutMs = 20000)
    {
        Outcome outcome;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
            return outcome;
        }
        outcome.exitCode = process.exitCode();
        outcome.crashed = process.exitStatus() != QProcess::NormalExit;
        outcome.out = process.readAllStandardOutput().toStdString();
        outcome.err = process.readAllStandardError().toStdString();
        return outcome;
    }

    Outcome runToEnd(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                     const std::string &program = FAKE_SERVICE) const
    {
        std::unique_ptr<QProcess> process = start(args, env, program);
        return finish(*process);
    }

    // Starts the foreground run and waits until the hosted object runs.
    std::unique_ptr<QProcess> startRunning(const std::vector<std::string> &env = {}) const
    {
        std::unique_ptr<QProcess> process = start({}, env);
        std::string seen;
        EXPECT_TRUE(waitForLine(*process, "running", seen)) << seen;
        return process;
    }

    // Outside /tmp, where a unit's private /tmp would hide nothing of the test's.
    QTemporaryDir dir { QStringLiteral(SERVICE_TEST_DIR "/shell-XXXXXX") };
    std::string base;
};

TEST_F(ServiceShellTest, StopSignalRunsTheStopAndExitsZero)
{
    for (int signal : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signal);
        QFile::remove(QString::fromStdString(base + "/events"));
        std::unique_ptr<QProcess> process = startRunning();
        this->signal(*process, signal);
        const Outcome outcome = finish(*process);
        EXPECT_FALSE(outcome.crashed);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(events(), "start\nstop\ndestroy\n");
    }
}

TEST_F(ServiceShellTest, SignalDuringStartStopsOnceStarted)
{
    std::unique_ptr<QProcess> process = start({}, { "FAKE_SERVICE_START_MS=700" });
    std::string seen;
    ASSERT_TRUE(waitForLine(*process, "starting", seen));
    signal(*process, SIGTERM);
    const Outcome outcome = finish(*process);
    EXPECT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(events(), "start\nstop\ndestroy\n");
}

TEST_F(ServiceShellTest, FailedStartExitsOneWithTheReason)
{
    const struct
    {
        const char *kind;
        const char *message;
    } cases[] = {
        { "qel", "Error starting: port in use\n" },
        { "std", "Error starting: out of luck\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        QFile::remove(QString::fromStdString(base + "/events"));
        const Outcome outcome = runToEnd({}, { std::string("FAKE_SERVICE_FAIL=") + c.kind });
        EXPECT_FALSE(outcome.crashed);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.err, c.message);
        // Never stopped, but destroyed before the exit.
        EXPECT_EQ(events(), "start\ndestroy\n");
    }
    // The lock went with the failed process.
    std::unique_ptr<QProcess> process = startRunning();
    signal(*process, SIGTERM);
    EXPECT_EQ(finish(*process).exitCode, 0);
}

// One instance of a program on the machine (the run folder's lock) and one of an installation,
// whatever the run folder: the installation's database and log are one instance's.
TEST_F(ServiceShellTest, SecondInstanceIsRefusedWhileTheFirstRuns)
{
    std::unique_ptr<QProcess> first = startRunning();
    const std::string install = base + "/install/";
    for (const std::string &lock : { base + "/run/kestravon/kvfake.lock", install + "kvfake.lock" })
        EXPECT_TRUE(QFile::exists(QString::fromStdString(lock))) << lock;
    const std::string held = " (pid " + std::to_string(first->processId()) + ", installation \""
        + install + "\", lock \"";
    // The same installation, with the same run folder or one of its own.
    for (const std::string &runFolder : { base + "/run", base + "/own" }) {
        SCOPED_TRACE(runFolder);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(runFolder)));
        const Outcome second = runToEnd({}, { "KESTRAVON_RUN_DIR=" + runFolder });
        EXPECT_EQ(second.exitCode, 1);
        EXPECT_EQ(second.err,
                  "Another instance of kvfake is running from this installation" + held + install
                      + "kvfake.lock\"). One installation runs one kvfake, whatever its run "
                        "folder: a second one needs an installation of its own.\n");
    }
    EXPECT_EQ(first->state(), QProcess::Running);

    // Another installation: refused with the same run folder, and how to run it beside.
    installation("/registry2", "/install2");
    const std::string other = "KESTRAVON_REGISTRY_DIR=" + base + "/registry2";
    const Outcome second = runToEnd({}, { other });
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err,
              "Another instance of kvfake is running" + held + base
                  + "/run/kestravon/kvfake.lock\"). To run another one beside it, give that one "
                    "a run folder of its own in KESTRAVON_RUN_DIR (default /run).\n");
    std::unique_ptr<QProcess> beside
        = startRunning({ other, "KESTRAVON_RUN_DIR=" + base + "/own" });
    signal(*beside, SIGTERM);
    EXPECT_EQ(finish(*beside).exitCode, 0);

    // Another program has a lock of its own; install takes no lock.
    std::unique_ptr<QProcess> dormex = startRunning({ "FAKE_SERVICE_PROGRAM=dormex" });
    EXPECT_EQ(runToEnd({ "install" }).exitCode, 0);

    for (QProcess *process : { first.get(), dormex.get() }) {
        signal(*process, SIGTERM);
        EXPECT_EQ(finish(*process).exitCode, 0);
    }
    // Released with the process.
    std::unique_ptr<QProcess> again = startRunning();
    signal(*again, SIGTERM);
    EXPECT_EQ(finish(*again).exitCode, 0);
}

TEST_F(ServiceShellTest, WithoutARunFolderTheInstallationsLockStillHolds)
{
    // A run folder that cannot hold a folder, as for a user who may not write below /run.
    writeFile(base + "/notafolder", "", 0644);
    const std::string install = base + "/install";
    const std::vector<std::string> env { "KESTRAVON_RUN_DIR=" + base + "/notafolder" };

    std::unique_ptr<QProcess> first = startRunning(env);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(install + "/kvfake.lock")));
    const Outcome second = runToEnd({}, env);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err.rfind("Another instance of kvfake is running from this installation (pid "
                                   + std::to_string(first->processId()) + ", installation \""
                                   + install + "/\", lock \"" + install + "/kvfake.lock\").",
                               0),
              0u)
        << second.err;
    signal(*first, SIGTERM);
    EXPECT_EQ(finish(*first).exitCode, 0);
}

// flock works on any descriptor: an account that could open a lock file could hold it and keep
// every later start out. The files are the service's and readable by it only, in folders no
// other account writes, and a lock that another account could have is not taken.
TEST_F(ServiceShellTest, NoOtherAccountCanTakeOrHoldALock)
{
    using testsupport::AccountChild;
    const std::string machineLock = base + "/run/kestravon/kvfake.lock";
    const std::string installationLock = base + "/install/kvfake.lock";
    // An older release's lock, readable by everyone, gives way to a private one.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/run/kestravon")));
    writeFile(machineLock, "", 0644);
    // The test's folder is closed to others; the folders above the locks are not.
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    std::unique_ptr<QProcess> first = startRunning();
    for (const std::string &lock : { machineLock, installationLock }) {
        SCOPED_TRACE(lock);
        struct stat info
        {
        };
        ASSERT_EQ(::stat(lock.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_uid, ::geteuid());
        const std::string folder = lock.substr(0, lock.rfind('/'));
        AccountChild nobody(AccountChild::nobody(), AccountChild::nobodyGroup(), [&] {
            // Neither open to read (and lock), nor made anew beside it.
            if (::open(lock.c_str(), O_RDONLY | O_CLOEXEC) >= 0)
                return 1;
            return ::open((folder + "/other.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600) >= 0
                ? 2
                : 0;
        });
        EXPECT_EQ(nobody.wait(), 0);
    }
    signal(*first, SIGTERM);
    EXPECT_EQ(finish(*first).exitCode, 0);
    QFile::remove(QString::fromStdString(base + "/events"));

    // A lock another account could hold is not taken, and the start says why.
    const struct
    {
        const char *name;
        std::function<void()> open;
        std::string error;
    } cases[] = {
        { "a folder others may write", [&] { ::chmod((base + "/run/kestravon").c_str(), 0777); },
          "The lock folder \"" + base
              + "/run/kestravon/\" may be written by another account than root and this "
                "program's: the lock is not taken there.\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        const Outcome outcome = runToEnd({});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.err, c.error);
        EXPECT_EQ(events(), "<missing>");
        ::chmod((base + "/run/kestravon").c_str(), 0755);
    }
    ::chmod(base.c_str(), 0700);
}

// A client run by hand as root and the same client run by its unit under the clients' account
// share their locks: root takes the account's files as the program's own, so neither start
// renames the other's lock aside and both never run at once.
TEST_F(ServiceShellTest, AClientRunByRootAndItsUnitsAccountKeepEachOtherOut)
{
    using testsupport::AccountChild;
    const std::vector<std::string> pellium = { "FAKE_SERVICE_PROGRAM=pellium" };
    // Its install makes the account and gives it the installation's lock and its lock folder.
    const Outcome installed = runToEnd({ "install" }, pellium);
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    const passwd *account = ::getpwnam("kestravon");
    ASSERT_NE(account, nullptr);
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0); // the test's folder, closed to others
    for (const std::string &lock :
         { base + "/install/pellium.lock", base + "/run/kestravon/pellium/pellium.lock" }) {
        SCOPED_TRACE(lock);
        const auto holdIt = [&] {
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                return 1;
            ::pause(); // holds it as the unit's instance would, until ended
            return 0;
        };
        AccountChild unit(uid, gid, holdIt, { lock.substr(0, lock.rfind('/')) });
        ASSERT_TRUE(testsupport::waitFor([&] {
            const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
            const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            if (fd >= 0)
                ::close(fd);
            return held;
        }));
        const Outcome byHand = runToEnd({}, pellium);
        EXPECT_EQ(byHand.exitCode, 1);
        EXPECT_NE(byHand.err.find("Another instance of pellium is running"), std::string::npos)
            << byHand.err;
        EXPECT_EQ(events(), "<missing>");
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(lock + ".stale")));
    }
    ::chmod(base.c_str(), 0700);
}

// A lock file the program did not make as it makes them is never taken over: a descriptor that
// another process opened on it before (an older release's lock, readable by all) would keep
// the start out. It is renamed aside, one stale copy kept, and a new one is made.
TEST_F(ServiceShellTest, ALockNotMadeAsItsOwnIsRenamedAsideNotReused)
{
    using testsupport::AccountChild;
    const struct
    {
        const char *name;
        mode_t mode;
        uid_t owner;
        bool link;
    } cases[] = {
        { "readable by all, held by another process", 0644, ::geteuid(), false },
        { "another account's, held by another process", 0600, AccountChild::nobody(), false },
        { "a link", 0600, ::geteuid(), true },
    };
    const std::string elsewhere = base + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/run/kestravon")));
    for (const std::string &lock :
         { base + "/run/kestravon/kvfake.lock", base + "/install/kvfake.lock" }) {
        for (const auto &c : cases) {
            SCOPED_TRACE(lock + ": " + c.name);
            const std::string stale = lock + ".stale";
            QFile::remove(QString::fromStdString(lock));
            writeFile(elsewhere, "kept\n", 0644);
            int held = -1;
            struct stat old
            {
            };
            if (c.link) {
                ASSERT_EQ(::symlink(elsewhere.c_str(), lock.c_str()), 0);
            } else {
                writeFile(lock, "4242\n/old/\n", c.mode);
                ASSERT_EQ(::chown(lock.c_str(), c.owner, 0), 0);
                // As an older release's instance would hold it, on a descriptor opened then.
                held = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(held, 0);
                ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
            }
            ASSERT_EQ(::lstat(lock.c_str(), &old), 0);

            std::unique_ptr<QProcess> process = startRunning();
            struct stat now
            {
            };
            ASSERT_EQ(::lstat(lock.c_str(), &now), 0);
            EXPECT_TRUE(S_ISREG(now.st_mode));
            EXPECT_EQ(now.st_mode & 07777, 0600u);
            EXPECT_EQ(now.st_uid, ::geteuid());
            EXPECT_NE(now.st_ino, old.st_ino);
            struct stat aside
            {
            };
            ASSERT_EQ(::lstat(stale.c_str(), &aside), 0);
            EXPECT_EQ(aside.st_ino, old.st_ino);
            EXPECT_EQ(readFile(elsewhere), "kept\n");
            signal(*process, SIGTERM);
            EXPECT_EQ(finish(*process).exitCode, 0);
            if (held >= 0)
                ::close(held);
        }
    }
    // One stale copy, the last one: nothing piles up.
    QDir folder(QString::fromStdString(base + "/install"));
    EXPECT_EQ(folder.entryList({ "kvfake.lock*" }, QDir::Files | QDir::System).size(), 2)
        << folder.entryList().join(' ').toStdString();
}

TEST_F(ServiceShellTest, OtherArgumentsPrintTheUsage)
{
    const std::vector<std::vector<std::string>> cases {
        { "start" }, { " install" }, { "install " }, { "" }, { "install", "now" }, { "--help" },
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Outcome outcome = runToEnd(args);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_EQ(outcome.err.rfind("Usage: kvfake [install | uninstall]\n", 0), 0u) << outcome.err;
    }
    EXPECT_EQ(events(), "<missing>");
    EXPECT_EQ(calls(), "<missing>");
}

TEST_F(ServiceShellTest, CommandWordIgnoresCaseAndQuotes)
{
    for (const char *word : { "INSTALL", "'install'", "\"Install\"" }) {
        SCOPED_TRACE(word);
        QFile::remove(QString::fromStdString(unitFile()));
        EXPECT_EQ(runToEnd({ word }).exitCode, 0);
        EXPECT_TRUE(QFile::exists(QString::fromStdString(unitFile())));
    }
    EXPECT_EQ(runToEnd({ "UnInstall" }).exitCode, 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(unitFile())));
}

TEST_F(ServiceShellTest, InstallWritesTheUnitAndEnablesIt)
{
    // From a folder whose name needs quoting in a unit file.
    const std::string folder = base + "/Kestravon \"Suite\" 100%";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string program = folder + "/kvfake";
    ASSERT_TRUE(QFile::copy(FAKE_SERVICE, QString::fromStdString(program)));
    const std::string quotedFolder = base + "/Kestravon \\\"Suite\\\" 100%%";
    // The program's own folder is its installation.
    QFile::remove(
        QString::fromStdString(base + "/registry/HKEY_LOCAL_MACHINE/Software/Tavrell.ini"));
    // Where the checkout lies under /tmp, so do the installation and the carried folders.
    const std::string privateTmp
        = kestravon::ServiceShell::isUnderTmp(folder) || kestravon::ServiceShell::isUnderTmp(base)
        ? ""
        : "PrivateTmp=yes\n";

    const Outcome outcome = runToEnd({ "install" }, {}, program);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(readFile(unitFile()),
              "# Hosts a fake service object for the shell's tests\n"
              "[Unit]\n"
              "Description=Kestravon Test Service\n"
              "After=network.target corvane.service\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "ExecStart=\""
                  + quotedFolder
                  + "/kvfake\"\n"
                    "Environment=\"KESTRAVON_REGISTRY_DIR="
                  + base
                  + "/registry\"\n"
                    "Environment=\"KESTRAVON_RUN_DIR="
                  + base
                  + "/run\"\n"
                    "Restart=on-failure\n"
                    "RestartSec=5\n"
                    "ProtectSystem=strict\n"
                    "ReadWritePaths=\""
                  + quotedFolder
                  + "/log\"\n"
                    "ReadWritePaths=\"-"
                  + quotedFolder
                  + "/kvfake.lock\"\n"
                    "ReadWritePaths=\"-"
                  + base + "/run\"\n" + privateTmp
                  + "UMask=0077\n"
                    "NoNewPrivileges=yes\n"
                    "ProtectHome=read-only\n"
                    "CapabilityBoundingSet=\n"
                    "PrivateDevices=yes\n"
                    "ProtectKernelTunables=yes\n"
                    "ProtectKernelModules=yes\n"
                    "ProtectKernelLogs=yes\n"
                    "ProtectControlGroups=yes\n"
                    "ProtectHostname=yes\n"
                    "ProtectClock=yes\n"
                    "ProtectProc=invisible\n"
                    "ProcSubset=pid\n"
                    "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n"
                    "RestrictNamespaces=yes\n"
                    "RestrictRealtime=yes\n"
                    "RestrictSUIDSGID=yes\n"
                    "LockPersonality=yes\n"
                    "SystemCallArchitectures=native\n"
                    "SystemCallFilter=@system-service\n"
                    "SystemCallFilter=~kill tkill tgkill rt_sigqueueinfo rt_tgsigqueueinfo "
                    "pidfd_send_signal\n"
                    "SystemCallErrorNumber=EPERM\n"
                    "MemoryDenyWriteExecute=yes\n"
                    "\n"
                    "[Install]\n"
                    "WantedBy=multi-user.target\n");
    EXPECT_EQ(calls(), "daemon-reload\nenable --now kvfake.service\nis-active kvfake.service\n");
    // What the unit opens to the client is there at its first start, the lock its own.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(folder + "/log")).isDir());
    struct stat lock;
    ASSERT_EQ(::stat((folder + "/kvfake.lock").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
    EXPECT_EQ(outcome.out,
              "kvfake installed (" + unitFile()
                  + "), enabled and running (systemctl is-active: active).\n");
    struct stat info;
    ASSERT_EQ(::stat(unitFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// An installation that others may write is none: its client unit opens nothing, and install
// makes neither a log folder nor a lock at the root it falls back to.
TEST_F(ServiceShellTest, AnUntrustedInstallationGetsNoFolderNorLock)
{
    const std::string open = base + "/open";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(open)));
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_TRUE(QFile::copy(FAKE_SERVICE, QString::fromStdString(open + "/kvfake")));
    writeFile(base + "/registry/HKEY_LOCAL_MACHINE/Software/Tavrell.ini",
              "[KESTRAVON]\nPATH=" + open + "\n", 0600);
    const bool rootLog = QFileInfo::exists("/log");
    QProcess process;
    process.setProcessEnvironment(environment({}));
    process.setWorkingDirectory(QString::fromStdString(open));
    process.start(QString::fromStdString(open + "/kvfake"), { "install" });
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const std::string text = readFile(unitFile());
    EXPECT_EQ(text.find("ReadWritePaths=\"/"), std::string::npos) << text;
    EXPECT_EQ(text.find("ReadWritePaths=\"-/kvfake.lock"), std::string::npos) << text;
    EXPECT_FALSE(QFileInfo::exists("/kvfake.lock"));
    EXPECT_EQ(QFileInfo::exists("/log"), rootLog);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(open + "/kvfake.lock")));
}

// What each program's unit orders it after and fences it in with, as the unit file says and
// as systemd reads it (systemd-analyze verify, where there is one), and how exposed systemd
// rates it (systemd-analyze security: 10 for a unit that fences nothing in).
TEST_F(ServiceShellTest, EachProgramInstallsItsOwnUnit)
{
    const std::string registry = "ReadWritePaths=\"-" + base + "/registry\"";
    const std::string programFolder = QFileInfo(FAKE_SERVICE).absolutePath().toStdString();
    // No private /tmp where the checkout, and so the installation, lies under /tmp.
    const bool privateTmp = !kestravon::ServiceShell::isUnderTmp(programFolder)
        && !kestravon::ServiceShell::isUnderTmp(base);
    // A service of its own: only what it writes, no privilege to gain, no home, no other
    // program's /tmp, files of its own.
    const std::vector<std::string> service = { "ProtectSystem=strict",
                                               "NoNewPrivileges=yes",
                                               "ProtectHome=read-only",
                                               "UMask=0077",
                                               "ProtectClock=yes",
                                               "ProtectProc=invisible",
                                               "ProcSubset=pid",
                                               "RestrictNamespaces=yes",
                                               "SystemCallFilter=@system-service",
                                               "SystemCallErrorNumber=EPERM" };
    // Nor a signal to another process: as root it could stop any of root's.
    const std::string noSignal = "SystemCallFilter=~kill tkill tgkill rt_sigqueueinfo "
                                 "rt_tgsigqueueinfo pidfd_send_signal";
    // Under an account of its own, logging to a folder of its own.
    const std::vector<std::string> client = { "After=network.target corvane.service",
                                              "CapabilityBoundingSet=",
                                              "PrivateDevices=yes",
                                              "MemoryDenyWriteExecute=yes",
                                              noSignal,
                                              "User=kestravon",
                                              "Group=kestravon",
                                              "LogsDirectory=kestravon" };
    const std::vector<std::string> clientAbsent
        = { "Wants=network-online.target", registry, "DevicePolicy=closed" };
    const auto joined = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct
    {
        const char *program;
        const char *display;
        const char *description;
        std::vector<std::string> lines; // besides those every unit has
        std::vector<std::string> absent;
        double exposure; // the most systemd-analyze may rate it
    } cases[] = {
        // Serial ports, USB serial adapters, pseudo-terminals and HID devices only; a port
        // below 1024 where telvo.cfg names one. Its script engine writes machine code.
        { "corvane",
          "Kestravon Network Service",
          "Provides network communication service for all Kestravon Programs",
          joined({ "After=network-online.target", "Wants=network-online.target", registry,
                   "CapabilityBoundingSet=CAP_NET_BIND_SERVICE", "DevicePolicy=closed",
                   "DeviceAllow=char-tty* rw", "DeviceAllow=char-pts rw",
                   "DeviceAllow=char-hidraw rw" },
                 service),
          { "After=network.target corvane.service", "PrivateDevices=yes",
            "MemoryDenyWriteExecute=yes", noSignal, "User=kestravon" },
          5.0 },
        { "pellium", "Kestravon Notification Agent",
          "Provides e-mail notification service for Kestravon program user",
          joined(client, service), clientAbsent, 5.0 },
        { "zephrun", "Kestravon Publish Agent",
          "Provides information publishing service for mobile Apps", joined(client, service),
          clientAbsent, 5.0 },
        // Runs the unit's command as the session's user: that needs the user's home, the real
        // /tmp and the user's devices, bounded by the capabilities of the change of user, of
        // reading the session's environment and of powering off, and by the system calls of a
        // service and of powering off; a setuid program in the command gains nothing. It ends
        // its command when that overruns.
        { "dormex",
          "Kestravon Shutdown Agent",
          "Provides computer shutdown service",
          { "After=network.target corvane.service", "ProtectSystem=full",
            "CapabilityBoundingSet=CAP_SETUID CAP_SETGID CAP_SYS_PTRACE CAP_SYS_BOOT",
            "SystemCallFilter=@system-service reboot", "SystemCallFilter=~@keyring @memlock",
            "SystemCallErrorNumber=EPERM", "NoNewPrivileges=yes" },
          joined({ "Wants=network-online.target", registry, "PrivateDevices=yes",
                   "DevicePolicy=closed", "MemoryDenyWriteExecute=yes", "ProtectSystem=strict",
                   noSignal, "User=kestravon" },
                 std::vector<std::string>(service.begin() + 2, service.end() - 1)),
          7.0 },
    };
    QDir(QString::fromStdString(base + "/registry")).removeRecursively();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        const Outcome outcome
            = runToEnd({ "install" }, { std::string("FAKE_SERVICE_PROGRAM=") + c.program });
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        const std::string text = readFile(unitFile(c.program));
        EXPECT_EQ(text.rfind(std::string("# ") + c.description + " - ", 0), 0u) << text;
        std::vector<std::string> expected = c.lines;
        std::vector<std::string> absent = c.absent;
        // The hardened units have a /tmp of their own, dormex's never.
        const bool hardened = std::string(c.program) != "dormex";
        (hardened && privateTmp ? expected : absent).push_back("PrivateTmp=yes");
        for (const char *line :
             { "Restart=on-failure", "RestartSec=5", "Type=simple", "WantedBy=multi-user.target",
               "ProtectKernelTunables=yes", "ProtectKernelModules=yes", "ProtectKernelLogs=yes",
               "ProtectControlGroups=yes", "ProtectHostname=yes",
               "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK",
               "RestrictRealtime=yes", "RestrictSUIDSGID=yes", "LockPersonality=yes",
               "SystemCallArchitectures=native" })
            expected.push_back(line);
        expected.push_back(std::string("Description=") + c.display);
        // A client writes only its log folder (its own where it runs under an account) and
        // lock of the installation, which holds what root runs; the session client keeps its
        // record of the countdowns in a state folder of its own.
        const std::string installation = "ReadWritePaths=\"" + programFolder + "\"";
        const bool client
            = c.program == std::string("pellium") || c.program == std::string("zephrun");
        const bool session = c.program == std::string("dormex");
        (client || session ? absent : expected).push_back(installation);
        const std::string ownLock = programFolder + "/" + c.program + ".lock";
        const std::string logFolder = "ReadWritePaths=\"" + programFolder + "/log\"";
        if (client || session)
            expected.push_back("ReadWritePaths=\"-" + ownLock + "\"");
        if (client)
            absent.push_back(logFolder);
        const std::vector<std::string> sessionOwn
            = { logFolder, "ReadOnlyPaths=\"" + programFolder + "\"",
                "StateDirectory=kestravon/dormex", "StateDirectoryMode=0700" };
        for (const std::string &line : sessionOwn)
            (session ? expected : absent).push_back(line);
        expected.push_back("Environment=\"KESTRAVON_RUN_DIR=" + base + "/run\"");
        // The machine's lock folder, the run folder given: a client's own in it.
        const std::string runFolder
            = base + "/run" + (client ? std::string("/kestravon/") + c.program : std::string());
        expected.push_back("ReadWritePaths=\"-" + runFolder + "\"");
        for (const std::string &line : expected)
            EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
        for (const std::string &line : absent)
            EXPECT_EQ(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
        // The network service's unit opens the registry's folder only where it exists: the
        // install makes it.
        if (std::string(c.program) == "corvane") {
            EXPECT_TRUE(QFileInfo(QString::fromStdString(base + "/registry")).isDir());
        }
        // What a client's unit opens is the account's, made by install; the secrets are root's,
        // readable by the account's group alone.
        if (client) {
            const passwd *account = ::getpwnam("kestravon");
            ASSERT_NE(account, nullptr);
            const struct
            {
                std::string path;
                uid_t owner;
                mode_t mode;
            } handed[] = { { ownLock, account->pw_uid, 0600 },
                           { runFolder, account->pw_uid, 0755 },
                           { programFolder + "/client.secrets", 0, 0640 } };
            for (const auto &file : handed) {
                struct stat info
                {
                };
                ASSERT_EQ(::stat(file.path.c_str(), &info), 0) << file.path;
                EXPECT_EQ(info.st_uid, file.owner) << file.path;
                EXPECT_EQ(info.st_gid, account->pw_gid) << file.path;
                EXPECT_EQ(info.st_mode & 07777, file.mode) << file.path;
            }
        }
    }
    // Without a run folder given, systemd's folder below /run, kept between the runs.
    const Outcome outcome = runToEnd({ "install" }, { "KESTRAVON_RUN_DIR=" });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    const std::string text = readFile(unitFile());
    EXPECT_NE(text.find("\nRuntimeDirectory=kestravon\nRuntimeDirectoryPreserve=yes\n"),
              std::string::npos)
        << text;

    for (const char *analyzer : { "/usr/bin/systemd-analyze", "/bin/systemd-analyze" }) {
        if (!QFile::exists(analyzer))
            continue;
        QStringList units;
        for (const auto &c : cases)
            units << QString::fromStdString(unitFile(c.program));
        QProcess verify;
        verify.start(analyzer, QStringList { "verify" } + units);
        ASSERT_TRUE(verify.waitForFinished(60000));
        EXPECT_EQ(verify.exitCode(), 0);
        EXPECT_EQ(verify.readAllStandardError().toStdString(), "");
        for (const auto &c : cases) {
            QProcess security;
            security.start(
                analyzer,
                { "security", "--offline=yes", QString::fromStdString(unitFile(c.program)) });
            ASSERT_TRUE(security.waitForFinished(60000));
            const std::string report = security.readAllStandardOutput().toStdString();
            const std::string level
                = std::string("Overall exposure level for ") + c.program + ".service: ";
            const size_t at = report.find(level);
            ASSERT_NE(at, std::string::npos) << report;
            const double exposure = std::atof(report.c_str() + at + level.size());
            EXPECT_LE(exposure, c.exposure) << c.program << "\n" << report;
            RecordProperty(std::string("exposure_") + c.program, std::to_string(exposure));
        }
        break;
    }
}

// The network service's port is its socket unit's: installed, enabled and started with the
// service, and removed with it.
TEST_F(ServiceShellTest, NetworkServiceInstallsItsSocketUnit)
{
    const std::vector<std::string> env
        = { "FAKE_SERVICE_PROGRAM=corvane", "FAKE_SERVICE_LISTEN=127.0.0.1:4470" };
    const Outcome outcome = runToEnd({ "install" }, env);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    const std::string socketFile = base + "/units/corvane.socket";
    EXPECT_EQ(readFile(socketFile),
              "# The port of Kestravon Network Service, held by systemd across restarts\n"
              "[Unit]\n"
              "Description=Kestravon Network Service port\n"
              "Before=systemd-user-sessions.service\n"
              "\n"
              "[Socket]\n"
              "ListenStream=127.0.0.1:4470\n"
              "BindIPv6Only=ipv6-only\n"
              "\n"
              "[Install]\n"
              "WantedBy=sockets.target\n");
    const std::string service = readFile(unitFile("corvane"));
    EXPECT_NE(service.find("\nRequires=corvane.socket\nAfter=corvane.socket\n"), std::string::npos)
        << service;
    EXPECT_EQ(calls(),
              "daemon-reload\nenable --now corvane.socket corvane.service\n"
              "is-active corvane.service\n");

    for (const char *analyzer : { "/usr/bin/systemd-analyze", "/bin/systemd-analyze" }) {
        if (!QFile::exists(analyzer))
            continue;
        QProcess verify;
        verify.start(analyzer,
                     { "verify", QString::fromStdString(socketFile),
                       QString::fromStdString(unitFile("corvane")) });
        ASSERT_TRUE(verify.waitForFinished(60000));
        const std::string said = verify.readAllStandardError().toStdString();
        std::cout << "systemd-analyze verify corvane.socket corvane.service: exit "
                  << verify.exitCode() << (said.empty() ? ", nothing said\n" : "\n" + said);
        EXPECT_EQ(verify.exitCode(), 0);
        EXPECT_EQ(said, "");
        break;
    }

    QFile::remove(QString::fromStdString(base + "/calls"));
    const Outcome removed = runToEnd({ "uninstall" }, env);
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(socketFile)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(unitFile("corvane"))));
    EXPECT_EQ(calls(), "disable --now corvane.service corvane.socket\ndaemon-reload\n");
}

// The installing shell's registry and run folders reach the service; a private /tmp would
// hide them there.
TEST_F(ServiceShellTest, InstallCarriesTheEnvironmentIntoTheUnit)
{
    using kestravon::ServiceShell;
    // A checkout under /tmp puts the installation there too: no private /tmp then, whatever
    // is carried.
    const bool installedInTmp
        = ServiceShell::isUnderTmp(QFileInfo(FAKE_SERVICE).absolutePath().toStdString());
    const struct
    {
        const char *name;
        std::vector<std::string> env;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
        bool privateTmp;
    } cases[] = {
        { "neither set",
          { "KESTRAVON_REGISTRY_DIR=", "KESTRAVON_RUN_DIR=" },
          {},
          { "Environment=" },
          !installedInTmp },
        { "a run folder in /tmp",
          { "KESTRAVON_RUN_DIR=/tmp/kestravon run" },
          { "Environment=\"KESTRAVON_RUN_DIR=/tmp/kestravon run\"" },
          {},
          false },
        { "specifiers and quotes",
          { "KESTRAVON_RUN_DIR=" + base + "/r%n\"" },
          { "Environment=\"KESTRAVON_RUN_DIR=" + base + "/r%%n\\\"\"" },
          {},
          !installedInTmp && !ServiceShell::isUnderTmp(base) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = runToEnd({ "install" }, c.env);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        const std::string text = readFile(unitFile());
        std::vector<std::string> lines = c.lines;
        std::vector<std::string> absent = c.absent;
        (c.privateTmp ? lines : absent).push_back("PrivateTmp=yes");
        for (const std::string &line : lines)
            EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
        for (const std::string &line : absent)
            EXPECT_EQ(text.find("\n" + line), std::string::npos) << line << "\n" << text;
    }
    const Outcome refused = runToEnd({ "install" }, { "KESTRAVON_RUN_DIR=/run/a\nb" });
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("cannot be written into a unit file"), std::string::npos)
        << refused.err;
}

TEST_F(ServiceShellTest, UninstallDisablesAndRemovesTheUnit)
{
    const std::vector<std::string> env { "FAKE_SERVICE_WAITS=300,600" };
    ASSERT_EQ(runToEnd({ "install" }, env).exitCode, 0);
    QFile::remove(QString::fromStdString(base + "/calls"));

    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = runToEnd({ "uninstall" }, env);
    EXPECT_GE(timer.elapsed(), 900);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(unitFile())));
    EXPECT_EQ(calls(), "disable --now kvfake.service\ndaemon-reload\n");
}

TEST_F(ServiceShellTest, FailedStepsExitNonZeroWithAMessage)
{
    const struct
    {
        const char *name;
        const char *command;
        bool installedBefore;
        std::vector<std::string> env;
        std::string message;
        bool installedAfter;
    } cases[] = {
        // systemctl's own answer where systemd does not run: nothing stays behind.
        { "systemd not running",
          "install",
          false,
          { "FAKE_SYSTEMCTL_FAIL=daemon-reload" },
          "Error: kvfake not installed: systemd does not run here, or it refused the unit; \""
              + unitFile() + "\" removed.",
          false },
        { "enable refused",
          "install",
          false,
          { "FAKE_SYSTEMCTL_FAIL=enable" },
          "enable --now kvfake.service\" failed with exit code 1.",
          false },
        { "no unit folder",
          "install",
          false,
          { "KESTRAVON_UNIT_DIR=" + base + "/missing" },
          "Error writing \"" + base + "/missing/kvfake.service.tmp\": ",
          false },
        { "no systemctl",
          "install",
          false,
          { "KESTRAVON_SYSTEMCTL=" + base + "/bin/none" },
          "Error running \"" + base + "/bin/none daemon-reload\": ",
          false },
        // Started, then ended by a failure: it stays installed, and systemd starts it again.
        { "not running after its start",
          "install",
          false,
          { "FAKE_SYSTEMCTL_STATE=activating" },
          "Error: kvfake is installed (" + unitFile()
              + ") and enabled, but not running: \"systemctl is-active kvfake.service\" says "
                "\"activating\"; see \"journalctl -u kvfake.service\". It is started again every "
                "5 s.",
          true },
        { "not installed", "uninstall", false, {}, "Error: kvfake is not installed", false },
        // The file goes all the same: without systemd it could never be removed.
        { "disable refused",
          "uninstall",
          true,
          { "FAKE_SYSTEMCTL_FAIL=disable" },
          "Error: \"" + unitFile() + "\" removed, but systemctl failed: kvfake may still run.",
          false },
        { "reload refused after removal",
          "uninstall",
          true,
          { "FAKE_SYSTEMCTL_FAIL=daemon-reload" },
          "daemon-reload\" failed",
          false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QString::fromStdString(unitFile()));
        if (c.installedBefore) {
            ASSERT_EQ(runToEnd({ "install" }).exitCode, 0);
        }
        const Outcome outcome = runToEnd({ c.command }, c.env);
        EXPECT_FALSE(outcome.crashed);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_EQ(QFile::exists(QString::fromStdString(unitFile())), c.installedAfter);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(unitFile() + ".tmp")));
    }
}

} // namespace
