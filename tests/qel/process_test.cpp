/*
 * Checks how System splits command lines, starts programs, waits for them and runs them as the
 * logged-in user. The tests start short real programs and judge them by exit code, by the files
 * they write, by their entries in /proc and by elapsed time. exec() yields a ProcessHandle that
 * waitProcess() takes; execAndWait() covers both steps. The session finder is shared by the whole
 * process, so tests that replace it rely on the fixture to reset it, while the session look-up is
 * tested on a made-up directory tree.
 */
#include "qel/exception.h"
#include "qel/system.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using qel::ProcessHandle;
using qel::System;

namespace {

// A missing file gives a marker text instead of "", so a failed comparison tells a program that
// wrote nothing from one that did not create the file.
std::string readFile(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll().toStdString();
}

void writeScript(const std::string &path, const std::string &body)
{
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("#!/bin/sh\n" + body).c_str());
    // Has to come before the script is run: closing writes out the buffered text, and Linux
    // normally refuses to execute a file that is still open for writing.
    file.close();
    chmod(path.c_str(), 0755);
}

// A child that is gone from the process table has been reaped; a zombie keeps its entry.
bool reaped(pid_t pid)
{
    // Waits up to 100 * 20 ms = 2 s, because the child may be collected in the background some
    // time after it ends.
    for (int i = 0; i < 100; ++i) {
        if (access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0)
            return true;
        System::sleep(20);
    }
    return false;
}

// Rounds down to whole milliseconds, so 199900 us counts as 199 and a lower bound of 200 is not
// met too early.
uint64_t elapsedMs(uint64_t startUs)
{
    return (System::tickCountUs() - startUs) / 1000u;
}

class ProcessTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // The finder is static and would otherwise leak a fake session into later tests.
    void TearDown() override { System::setSessionFinder(nullptr); }
    std::string path(const char *name) const { return dir.filePath(name).toStdString(); }

    QTemporaryDir dir;
};

} // namespace

TEST(CommandLineTest, SplitsWordsWithTheShellsQuoteRules)
{
    struct Case
    {
        const char *line;
        std::vector<std::string> words;
    } cases[] = {
        { "prog a b", { "prog", "a", "b" } },
        { "  prog \t a\n", { "prog", "a" } },
        { "prog 'a b' \"c d\"", { "prog", "a b", "c d" } },
        { "prog \"\" ''", { "prog", "", "" } },
        { "prog a\\ b", { "prog", "a b" } },
        { "prog 'it''s' x\"y\"z", { "prog", "its", "xyz" } },
        { "prog \"a \\\"q\\\" \\\\ \\$x \\n\"", { "prog", "a \"q\" \\ $x \\n" } },
        { "prog 'a \\ \"b\"'", { "prog", "a \\ \"b\"" } },
        { "prog trailing\\", { "prog", "trailing\\" } },
        { "prog a\\\nb", { "prog", "ab" } },
        { "prog > file; ls | x", { "prog", ">", "file;", "ls", "|", "x" } },
        { "", {} },
        { "   ", {} },
    };
    for (const Case &c : cases)
        EXPECT_EQ(System::splitCommandLine(c.line), c.words) << c.line;

    // In the third line the last quote is escaped, so it belongs to the word and the opening quote
    // stays unmatched.
    for (const char *bad : { "prog 'open", "prog \"open", "prog \"a\\\"" }) {
        try {
            System::splitCommandLine(bad);
            ADD_FAILURE() << bad;
        } catch (const qel::InvalidArgumentException &e) {
            EXPECT_EQ(e.getCode(), -202);
            EXPECT_EQ(e.getMessage(), "Unterminated quote in \"cmdline\" argument.");
        }
    }
}

TEST_F(ProcessTest, ExitCodeOfAProgramThatEndsAtOnce)
{
    const uint64_t start = System::tickCountUs();
    EXPECT_EQ(System::execAndWait("sh -c 'exit 3'", 1, 1000), 3);
    // The limit is 1000 ms, so a result within 900 ms shows that the wait ends with the program
    // and not with the time-out.
    EXPECT_LT(elapsedMs(start), 900u);
    EXPECT_EQ(System::execAndWait(std::string("true"), 10, 1000), 0);
}

TEST_F(ProcessTest, TimeOutsOfARunningProgram)
{
    const ProcessHandle handle = System::exec("sleep 30", 0);
    ASSERT_TRUE(handle.isValid());

    uint64_t start = System::tickCountUs();
    // A time-out of 0 asks for the state without waiting; -1 means the program is still running.
    EXPECT_EQ(System::waitProcess(handle, 0), -1);
    EXPECT_LT(elapsedMs(start), 1000u); // does not wait for the program (30 s)

    start = System::tickCountUs();
    // A time-out leaves the program alive and the handle usable, so the same handle can be waited
    // on again and the kill below still finds its target.
    EXPECT_EQ(System::waitProcess(handle, 200), -1);
    EXPECT_GE(elapsedMs(start), 200u);
    EXPECT_LT(elapsedMs(start), 2000u);

    // A program killed by a signal reports 128 + the signal, and keeps reporting it.
    ASSERT_EQ(kill(handle.pid(), SIGKILL), 0);
    // SIGKILL is 9, so the result is 137. The wait may take up to 5 s but returns as soon as the
    // program has ended.
    EXPECT_EQ(System::waitProcess(handle, 5000), 128 + SIGKILL);
    // The kernel hands out an exit status once, so this second answer has to come from a stored
    // result.
    EXPECT_EQ(System::waitProcess(handle, 0), 128 + SIGKILL);
    EXPECT_TRUE(reaped(handle.pid()));
}

TEST_F(ProcessTest, TimeOutMinusOneWaitsUntilTheEnd)
{
    const uint64_t start = System::tickCountUs();
    // As a time-out, -1 means no limit; as a result it would mean a time-out, which cannot happen
    // here.
    EXPECT_EQ(System::execAndWait("sh -c 'sleep 0.3; exit 5'", 1, -1), 5);
    EXPECT_GE(elapsedMs(start), 300u);
}

TEST_F(ProcessTest, CommandLineReachesTheProgramWhole)
{
    // Quoted paths with spaces stay one word, and a long line is not cut.
    ASSERT_TRUE(QDir(dir.path()).mkdir("my dir"));
    const std::string script = path("my dir") + "/print args.sh";
    // Puts brackets around each argument it receives, which makes the word boundaries visible: one
    // argument "a b" prints [a b], two would print [a][b].
    writeScript(script, "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$OUT\"\n");
    const std::string out = path("out.txt");
    // The script learns its output file through the environment, so this also relies on the child
    // inheriting it.
    setenv("OUT", out.c_str(), 1);
    const std::string longWord(400, 'x');
    EXPECT_EQ(System::execAndWait("\"" + script + "\" 'a b' \"c\" " + longWord, 1, 5000), 0);
    unsetenv("OUT");
    EXPECT_EQ(readFile(out), "[a b][c][" + longWord + "]");
}

TEST_F(ProcessTest, StartFailures)
{
    // A line without any word is an argument error, -202. A program that cannot be started is a
    // system error, -305, thrown by exec() itself, so the caller does not have to wait for an exit
    // code to notice it.
    struct Case
    {
        const char *line;
        int code;
        const char *message;
    } cases[] = {
        { nullptr, -202, "Empty \"cmdline\" argument." },
        { "", -202, "Empty \"cmdline\" argument." },
        { "  ", -202, "Empty \"cmdline\" argument." },
        { "/nonexistent/program a", -305, "Error in CreateProcess(): No such file or directory" },
        { "no-such-program-here", -305, "Error in CreateProcess(): No such file or directory" },
    };
    for (const Case &c : cases) {
        try {
            System::exec(c.line, 1);
            ADD_FAILURE() << (c.line ? c.line : "null");
        } catch (const qel::Exception &e) {
            EXPECT_EQ(e.getCode(), c.code);
            EXPECT_EQ(e.getMessage(), c.message);
        }
    }
    EXPECT_THROW(System::execAndWait(std::string(), 1, 0), qel::InvalidArgumentException);
    EXPECT_THROW(System::execAsUser("", 1), qel::InvalidArgumentException);
    // A default handle refers to no process, which is an error and not a time-out.
    EXPECT_THROW(System::waitProcess(ProcessHandle(), 0), qel::SystemException);
}

TEST_F(ProcessTest, ChildrenAreReapedEvenWhenNobodyWaits)
{
    // Two children whose handles go away without a wait: the quick one has ended before its handle
    // is destroyed, the slow one is still running at that point. Neither may stay behind as a
    // zombie.
    pid_t quick = 0;
    pid_t slow = 0;
    {
        ProcessHandle handle = System::exec("true", 0);
        quick = handle.pid();
        System::sleep(100); // ended, not collected
    }
    // The handle is a temporary and is gone at the end of this statement; only the pid is kept.
    slow = System::exec("sleep 0.3", 0).pid();
    EXPECT_TRUE(reaped(quick));
    EXPECT_TRUE(reaped(slow));
}

TEST_F(ProcessTest, DescriptorsAreNotInherited)
{
    const int fd = open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(fd, 0);
    // test -e returns 1 when the path does not exist, so the expected exit code 1 means the child
    // does not have this descriptor. An inherited one would give 0.
    const std::string probe = "sh -c 'test -e /proc/self/fd/" + std::to_string(fd) + "'";
    EXPECT_EQ(System::execAndWait(probe, 1, 5000), 1);
    close(fd);
}

TEST_F(ProcessTest, ExecAsUserNeedsANonRootSession)
{
    System::setSessionFinder([] { return std::optional<System::UserSession>(); });
    try {
        System::execAsUser("true", 1);
        ADD_FAILURE();
    } catch (const qel::SystemException &e) {
        EXPECT_EQ(e.getCode(), -305);
        EXPECT_EQ(e.getMessage(),
                  "Error in CreateProcessAsUser(): no active graphical user session.");
    }

    System::setSessionFinder([] {
        System::UserSession root;
        root.userName = "root";
        root.home = "/root";
        return std::optional<System::UserSession>(root);
    });
    // The command would create this file, so its absence shows that nothing was run for a root
    // session.
    const std::string marker = path("ran");
    try {
        System::execAsUser("touch " + marker, 1);
        ADD_FAILURE();
    } catch (const qel::SystemException &e) {
        EXPECT_EQ(e.getCode(), -305);
        // Searching backwards from position 0 can match at the start only, so this checks the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(e.getMessage().rfind("Error in CreateProcessAsUser(): ", 0), 0u);
    }
    // Gives a wrongly started command time to create the file before the check.
    System::sleep(100);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(marker)));
}

TEST_F(ProcessTest, ExecAsUserRunsTheCommandAsTheSessionUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching users needs root";
    // The temporary directory belongs to root and is private to it; the other user has to be able
    // to create who.txt in it.
    chmod(dir.path().toUtf8().constData(), 0777);
    System::setSessionFinder([] {
        System::UserSession user;
        user.uid = 65534;
        user.gid = 65534;
        user.userName = "nobody";
        user.home = "/nonexistent";
        user.environment = { "DISPLAY=:7", "XDG_RUNTIME_DIR=/run/user/65534" };
        return std::optional<System::UserSession>(user);
    });
    const std::string out = path("who.txt");
    // Unlike exec(), this command goes through a shell, since $(...), the variables and the
    // redirection all take effect. id -G prints all groups, so a single 65534 shows that root's
    // extra groups were dropped.
    const std::string command = "echo \"$(id -u) $(id -g) $(id -G) $USER $DISPLAY "
                                "$XDG_RUNTIME_DIR\" > '"
        + out + "'; exit 7";
    // The wait is on the command itself, so its exit code comes back.
    EXPECT_EQ(System::execAsUserAndWait(command, 1, 5000), 7);
    EXPECT_EQ(readFile(out), "65534 65534 65534 nobody :7 /run/user/65534\n");
}

TEST(UserSessionTest, ActiveGraphicalSessionFromLogindState)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::string base = root.path().toStdString();
    auto write = [&](const std::string &name, const std::string &text) {
        // Cuts off the last path component and creates the directories before it: for
        // /run/user/65534/bus that is /run/user/65534 below the base.
        QDir().mkpath(QString::fromStdString(base + name).section('/', 0, -2));
        QFile file(QString::fromStdString(base + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), qint64(text.size()));
    };
    const std::string runtime = base + "/run/user/65534";
    write("/run/user/65534/bus", "");
    // The look-up follows these files: the seat names the active session c2, the session gives the
    // uid, display type and leader, the uid leads to the runtime directory, and the leader's pid
    // leads to its environment.
    write("/run/systemd/seats/seat0", "# comment\nIS_SEAT0=1\nACTIVE=c2\nACTIVE_UID=65534\n");
    write("/run/systemd/users/65534", "NAME=nobody\nRUNTIME=" + runtime + "\n");
    write("/run/systemd/sessions/c2",
          "UID=65534\nUSER=nobody\nACTIVE=1\nTYPE=x11\n"
          "DISPLAY=:0\nLEADER=4242\n");
    // The length is explicit because the text contains NUL separators, at which a plain C string
    // would end: 7 bytes for LANG and 31 for XAUTHORITY, each with its NUL.
    write("/proc/4242/environ", std::string("LANG=C\0XAUTHORITY=/home/x/.Xauthority\0", 38));

    std::optional<System::UserSession> session = System::activeUserSession(base);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->uid, 65534u);
    EXPECT_EQ(session->gid, 65534u);
    EXPECT_EQ(session->userName, "nobody");
    // None of the files above holds a home directory or a group id, so both come from the system's
    // account for this user, which the test machine must have.
    EXPECT_EQ(session->home, "/nonexistent");
    // The order counts in this comparison. LANG from the leader's environment is not taken over.
    const std::vector<std::string> env { "DISPLAY=:0", "XDG_RUNTIME_DIR=" + runtime,
                                         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus",
                                         "XAUTHORITY=/home/x/.Xauthority" };
    EXPECT_EQ(session->environment, env);

    // The leader's own values win over logind's record.
    write("/proc/4242/environ", std::string("DISPLAY=:3\0", 11));
    session = System::activeUserSession(base);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->environment.front(), "DISPLAY=:3");

    // A uid no user can have is no session (and no exception out of the look-up).
    for (const char *uid : { "99999999999999999999", "18446744073709551616", "4294967295" }) {
        // The second value is 2^64, which would wrap to 0, the uid of root, in 64-bit arithmetic.
        // The third is 2^32 - 1, which equals (uid_t)-1 and is reserved to mean "no user".
        write("/run/systemd/sessions/c2", std::string("UID=") + uid + "\nTYPE=x11\n");
        EXPECT_NO_THROW(EXPECT_FALSE(System::activeUserSession(base).has_value()) << uid);
    }

    // A text console is no graphical session; no active session, no result.
    write("/run/systemd/sessions/c2", "UID=65534\nTYPE=tty\n");
    EXPECT_FALSE(System::activeUserSession(base).has_value());
    // The seat now names no active session, which is enough for an empty result even though the
    // session file still exists.
    write("/run/systemd/seats/seat0", "IS_SEAT0=1\n");
    EXPECT_FALSE(System::activeUserSession(base).has_value());
    // A root directory that does not exist gives an empty result as well, not an exception.
    EXPECT_FALSE(System::activeUserSession(base + "/missing").has_value());
}
