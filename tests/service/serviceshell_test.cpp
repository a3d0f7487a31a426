// The service shell through a real program (fakeservice) that hosts a recording service object:
// signals, exit codes, the instance lock, and install/uninstall against a unit folder of the
// test's own and a recording systemctl.
#include "qel/application.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <string>
#include <sys/stat.h>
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
        // Records its arguments; fails for the verb named by FAKE_SYSTEMCTL_FAIL.
        writeFile(base + "/bin/systemctl",
                  "#!/bin/sh\necho \"$*\" >> '" + base
                      + "/calls'\n"
                        "if [ \"$1\" = \"$FAKE_SYSTEMCTL_FAIL\" ]; then\n"
                        "    echo 'systemctl: refused' >&2; exit 1\nfi\nexit 0\n",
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

    QTemporaryDir dir;
    std::string base;
};

TEST_F(ServiceShellTest, StopSignalRunsTheStopAndExitsZero)
{
    for (int signal : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signal);
        QFile::remove(QString::fromStdString(base + "/events"));
        std::unique_ptr<QProcess> process = startRunning();
        ::kill(pid_t(process->processId()), signal);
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
    ::kill(pid_t(process->processId()), SIGTERM);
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
        { "qel", "Error starting: port in use (-320)\n" },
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
    ::kill(pid_t(process->processId()), SIGTERM);
    EXPECT_EQ(finish(*process).exitCode, 0);
}

TEST_F(ServiceShellTest, SecondInstanceIsRefusedWhileTheFirstRuns)
{
    std::unique_ptr<QProcess> first = startRunning();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(base + "/run/kestravon/kvfake.lock")));

    const Outcome second = runToEnd({});
    EXPECT_EQ(second.exitCode, 1);
    // Who holds the lock, and how to run a second one beside it.
    const std::string holder = "Another instance of kvfake is running (pid "
        + std::to_string(first->processId()) + ", installation \"";
    EXPECT_EQ(second.err.rfind(holder, 0), 0u) << second.err;
    EXPECT_NE(second.err.find("\", lock \"" + base
                              + "/run/kestravon/kvfake.lock\"). To run another "
                                "one beside it, give that one a run folder of its own in "
                                "KESTRAVON_RUN_DIR (default /run).\n"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(first->state(), QProcess::Running);
    // A run folder of its own takes it.
    const std::string own = base + "/own";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(own)));
    std::unique_ptr<QProcess> beside = startRunning({ "KESTRAVON_RUN_DIR=" + own });
    ::kill(pid_t(beside->processId()), SIGTERM);
    EXPECT_EQ(finish(*beside).exitCode, 0);

    // Another program has a lock of its own; install takes no lock.
    std::unique_ptr<QProcess> other = startRunning({ "FAKE_SERVICE_PROGRAM=dormex" });
    EXPECT_EQ(runToEnd({ "install" }).exitCode, 0);

    for (QProcess *process : { first.get(), other.get() }) {
        ::kill(pid_t(process->processId()), SIGTERM);
        EXPECT_EQ(finish(*process).exitCode, 0);
    }
    // Released with the process.
    std::unique_ptr<QProcess> again = startRunning();
    ::kill(pid_t(again->processId()), SIGTERM);
    EXPECT_EQ(finish(*again).exitCode, 0);
}

TEST_F(ServiceShellTest, LockFallsBackToTheInstallationDirectory)
{
    // A run folder that cannot hold a folder, as for a user who may not write below /run.
    writeFile(base + "/notafolder", "", 0644);
    const std::string install = base + "/install";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(install)));
    ASSERT_EQ(::chmod(install.c_str(), 0755), 0);
    ASSERT_TRUE(
        QDir().mkpath(QString::fromStdString(base + "/registry/HKEY_LOCAL_MACHINE/Software")));
    writeFile(base + "/registry/HKEY_LOCAL_MACHINE/Software/Tavrell.ini",
              "[KESTRAVON]\nPATH=" + install + "\n", 0600);
    const std::vector<std::string> env { "KESTRAVON_RUN_DIR=" + base + "/notafolder" };

    std::unique_ptr<QProcess> first = startRunning(env);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(install + "/kvfake.lock")));
    const Outcome second = runToEnd({}, env);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err.rfind("Another instance of kvfake is running (pid "
                                   + std::to_string(first->processId()) + ", installation \""
                                   + install + "/\", lock \"" + install + "/kvfake.lock\").",
                               0),
              0u)
        << second.err;
    ::kill(pid_t(first->processId()), SIGTERM);
    EXPECT_EQ(finish(*first).exitCode, 0);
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

    const Outcome outcome = runToEnd({ "install" }, {}, program);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(readFile(unitFile()),
              "# Hosts a fake service object for the shell's tests\n"
              "[Unit]\n"
              "Description=Kestravon Test Service\n"
              "After=network.target\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "ExecStart=\""
                  + base
                  + "/Kestravon \\\"Suite\\\" 100%%/kvfake\"\n"
                    "\n"
                    "[Install]\n"
                    "WantedBy=multi-user.target\n");
    EXPECT_EQ(calls(), "daemon-reload\nenable --now kvfake.service\n");
    struct stat info;
    ASSERT_EQ(::stat(unitFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(ServiceShellTest, EachProgramInstallsItsOwnUnit)
{
    const struct
    {
        const char *program;
        const char *display;
        const char *description;
    } cases[] = {
        { "corvane", "Kestravon Network Service",
          "Provides network communication service for all Kestravon Programs" },
        { "pellium", "Kestravon Notification Agent",
          "Provides e-mail notification service for Kestravon program user" },
        { "zephrun", "Kestravon Publish Agent",
          "Provides information publishing service for mobile Apps" },
        { "dormex", "Kestravon Shutdown Agent", "Provides computer shutdown service" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(
            runToEnd({ "install" }, { std::string("FAKE_SERVICE_PROGRAM=") + c.program }).exitCode,
            0);
        const std::string text = readFile(unitFile(c.program));
        EXPECT_EQ(text.rfind(std::string("# ") + c.description + " - ", 0), 0u) << text;
        EXPECT_NE(text.find(std::string("\nDescription=") + c.display + "\n"), std::string::npos);
    }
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
        { "reload refused",
          "install",
          false,
          { "FAKE_SYSTEMCTL_FAIL=daemon-reload" },
          "failed with exit code 1.",
          true },
        { "enable refused",
          "install",
          false,
          { "FAKE_SYSTEMCTL_FAIL=enable" },
          "enable --now kvfake.service\" failed with exit code 1.",
          true },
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
          true },
        { "not installed", "uninstall", false, {}, "Error: kvfake is not installed", false },
        { "disable refused",
          "uninstall",
          true,
          { "FAKE_SYSTEMCTL_FAIL=disable" },
          "disable --now kvfake.service\" failed with exit code 1.",
          true },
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
    }
}

} // namespace
