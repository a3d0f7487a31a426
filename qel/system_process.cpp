// Starting programs and waiting for them.
#include "system.h"

#include "exception.h"
#include "filedescriptor.h"
#include "system_p.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace qel {

namespace {

const char *const DefaultPath = "/usr/local/bin:/usr/bin:/bin";

std::mutex g_finderMutex;
System::SessionFinder g_sessionFinder;

void checkCommandLine(const char *cmdline)
{
    if (!cmdline || !*cmdline)
        throw InvalidArgumentException("Empty \"cmdline\" argument.", ErrorCode::InvalidArgument);
}

// Builds the null-terminated array that exec calls expect. The pointers lead into the given
// strings, so texts must outlive the array and stay unchanged while it is in use. An empty string
// is fine: its pointer leads to the terminator.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> result;
    for (auto &text : texts)
        result.push_back(&text[0]);
    result.push_back(nullptr);
    return result;
}

} // namespace

namespace detail {

// A result of -1 is no error for the callers: waitProcess then polls for the exit instead of
// waiting on the descriptor.
int openPidfd(pid_t pid)
{
    return int(syscall(SYS_pidfd_open, pid, 0));
}

// The words must not be empty, as the first one names the program. The function throws nothing of
// its own for a failed start but hands the error number back, so that each caller can add its own
// message.
int spawnProgram(const std::vector<std::string> &words, pid_t &pid, bool ownGroup)
{
    // A copy, because the argument array needs writable characters and words is const.
    std::vector<std::string> args = words;
    std::vector<char *> argv = pointers(args);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Our descriptors stay ours, and the program starts with no signal blocked or ignored.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A group of its own (id = the pid), so that ending it reaches its children too.
    if (ownGroup) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);
    // posix_spawnp returns the error number itself rather than setting errno, and pid has a
    // meaning only when it returns 0.
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// Pass group only for a child started with ownGroup; otherwise no process group carries its pid
// and the signals reach nothing.
int endProcess(const ProcessHandle &process, unsigned graceMs, bool group)
{
    // A timeout of 0 checks once without waiting, so a child that has already ended is not
    // signalled.
    int code = System::waitProcess(process, 0);
    if (code != -1)
        return code;
    // The child is not collected yet, so its pid (and group id) cannot belong to another.
    const pid_t target = group ? -process.pid() : process.pid();
    ::kill(target, SIGTERM);
    code = System::waitProcess(process, graceMs);
    if (code != -1)
        return code;
    ::kill(target, SIGKILL);
    // SIGKILL can't be caught or ignored, so this wait has no limit. A child ended by it gives 128
    // + 9 = 137.
    return System::waitProcess(process, UINT_MAX);
}

} // namespace detail

namespace {

std::string envValue(const char *name, const char *fallback)
{
    const char *value = getenv(name);
    return value && *value ? value : fallback;
}

// Runs /bin/sh -c cmdline as the session's user. Returns 0 or the errno of the failure.
int spawnAsUser(const System::UserSession &session, const char *cmdline, pid_t &pid)
{
    // Arguments, environment and group list are all prepared before the fork, because allocating
    // memory in the child could block on a lock that another thread held at that moment.
    std::vector<std::string> args { "/bin/sh", "-c", cmdline };
    // The command starts from this list and not from our own environment; only PATH is carried
    // over, with a default when it is unset or empty.
    std::vector<std::string> env { "HOME=" + session.home, "USER=" + session.userName,
                                   "LOGNAME=" + session.userName,
                                   "PATH=" + envValue("PATH", DefaultPath) };
    env.insert(env.end(), session.environment.begin(), session.environment.end());
    std::vector<char *> argv = pointers(args);
    std::vector<char *> envp = pointers(env);

    // Changing groups and ids needs privileges, so it is left out when we already run as that
    // user.
    const bool switchUser = geteuid() != session.uid;
    std::vector<gid_t> groups(1, session.gid);
    if (switchUser && !session.userName.empty()) {
        int count = 32;
        groups.resize(size_t(count));
        // When the list is too short, count comes back as the number needed. For a user in 40
        // groups the first try with 32 fails, the list grows to 72, the second try succeeds and
        // the list is cut to 40.
        while (getgrouplist(session.userName.c_str(), session.gid, groups.data(), &count) < 0) {
            groups.resize(size_t(count) + 32);
            count = int(groups.size());
        }
        groups.resize(size_t(count));
    }

    // This pipe tells the parent whether execve worked. Both ends close on exec, so a successful
    // start shows as end of file, while a failed one sends its errno through the pipe.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return errno;
    FileDescriptor reportRead(pipeFds[0]);
    FileDescriptor reportWrite(pipeFds[1]);
    pid = fork();
    if (pid < 0)
        return errno;
    if (pid == 0) {
        // Only async-signal-safe calls from here on: the parent may have other threads.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl
        {
        };
        dfl.sa_handler = SIG_DFL;
        // Ignored signals would stay ignored across execve, so each one is set back to its
        // default. The calls for SIGKILL and SIGSTOP fail, which does no harm as those can't be
        // changed anyway.
        for (int sig = 1; sig < NSIG; ++sig)
            sigaction(sig, &dfl, nullptr);
        int error = 0;
        // The user id goes last: once it is given up, the process may no longer change its groups.
        // The first failure skips the rest, and the command is then not run at all.
        if (switchUser
            && (syscall(SYS_setgroups, groups.size(), groups.data()) != 0
                || syscall(SYS_setresgid, session.gid, session.gid, session.gid) != 0
                || syscall(SYS_setresuid, session.uid, session.uid, session.uid) != 0))
            error = errno;
        if (!error) {
            // Done after the switch, so that the folder is entered with the user's own rights.
            if (!session.home.empty() && chdir(session.home.c_str()) != 0) {
                // The caller's folder will do.
            }
            // Marks the descriptors from 3 up instead of closing them, since the report pipe must
            // stay open in case execve fails.
            syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
            execve(argv[0], argv.data(), envp.data());
            error = errno;
        }
        while (write(reportWrite.get(), &error, sizeof error) < 0 && errno == EINTR) { }
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be written twice.
        _exit(127);
    }
    // Needed before the read: while the parent holds a write end itself, end of file never comes
    // and the read would block forever.
    reportWrite.reset();
    int error = 0;
    ssize_t got;
    while ((got = read(reportRead.get(), &error, sizeof error)) < 0 && errno == EINTR) { }
    reportRead.reset();
    // A whole int means the command never started. The child is collected here, so it leaves no
    // zombie and pid must not be used afterwards.
    if (got == ssize_t(sizeof error)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        return error;
    }
    return 0;
}

[[noreturn]] void throwWaitError(int error)
{
    throw SystemException("Error in GetExitCodeProcess(): " + System::errorText(error),
                          ErrorCode::System);
}

} // namespace

// Walks the text once, and adjoining pieces join into one word: a"b c"d gives the single word ab
// cd. Variables, wildcards and operators such as | or ; get no special treatment and stay ordinary
// characters.
std::vector<std::string> System::splitCommandLine(const std::string &cmdline)
{
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being empty, so that '' or "" yields an empty argument while a run of
    // blanks yields none.
    bool inWord = false;
    const size_t n = cmdline.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = cmdline[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '\'') {
            const size_t end = cmdline.find('\'', i + 1);
            if (end == std::string::npos)
                throw InvalidArgumentException("Unterminated quote in \"cmdline\" argument.",
                                               ErrorCode::InvalidArgument);
            word.append(cmdline, i + 1, end - i - 1);
            inWord = true;
            i = end;
        } else if (c == '"') {
            size_t j = i + 1;
            for (; j < n && cmdline[j] != '"'; ++j) {
                // Inside double quotes a backslash only escapes these.
                if (cmdline[j] == '\\' && j + 1 < n
                    && std::string("$`\"\\\n").find(cmdline[j + 1]) != std::string::npos) {
                    ++j;
                    // A backslash before a line break joins the lines, so both characters are
                    // dropped.
                    if (cmdline[j] == '\n')
                        continue;
                }
                word += cmdline[j];
            }
            if (j >= n)
                throw InvalidArgumentException("Unterminated quote in \"cmdline\" argument.",
                                               ErrorCode::InvalidArgument);
            inWord = true;
            i = j;
        } else if (c == '\\' && i + 1 < n) {
            ++i;
            if (cmdline[i] != '\n') {
                word += cmdline[i];
                inWord = true;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

ProcessHandle System::exec(const char *cmdline, int)
{
    checkCommandLine(cmdline);
    const std::vector<std::string> words = splitCommandLine(cmdline);
    // Blanks alone pass the first check but give no words; this throws the same exception as an
    // empty command line.
    if (words.empty())
        checkCommandLine("");
    pid_t pid = 0;
    const int error = detail::spawnProgram(words, pid, false);
    if (error)
        throw SystemException("Error in CreateProcess(): " + errorText(error), ErrorCode::System);
    return ProcessHandle(pid, detail::openPidfd(pid));
}

ProcessHandle System::exec(const std::string &cmdline, int show)
{
    return exec(cmdline.c_str(), show);
}

int System::execAndWait(const char *cmdline, int show, int timeoutMs)
{
    // A timeoutMs of -1 turns into 0xFFFFFFFF here and so waits until the end.
    return waitProcess(exec(cmdline, show), unsigned(timeoutMs));
}

int System::execAndWait(const std::string &cmdline, int show, int timeoutMs)
{
    return execAndWait(cmdline.c_str(), show, timeoutMs);
}

ProcessHandle System::execAsUser(const char *cmdline, int)
{
    // The line is checked but not split, because /bin/sh parses it in the session.
    checkCommandLine(cmdline);
    SessionFinder finder;
    {
        // The finder is copied and then called without the lock, so it may take its time or even
        // call setSessionFinder without a deadlock.
        std::lock_guard<std::mutex> lock(g_finderMutex);
        finder = g_sessionFinder;
    }
    const std::optional<UserSession> session
        = finder ? finder() : activeUserSession(envValue(SessionRootVariable, ""));
    if (!session)
        throw SystemException("Error in CreateProcessAsUser(): no active graphical user session.",
                              ErrorCode::System);
    if (session->uid == 0)
        throw SystemException("Error in CreateProcessAsUser(): the active session is root's; "
                              "commands are not run as root.",
                              ErrorCode::System);
    pid_t pid = 0;
    const int error = spawnAsUser(*session, cmdline, pid);
    if (error)
        throw SystemException("Error in CreateProcessAsUser(): " + errorText(error),
                              ErrorCode::System);
    return ProcessHandle(pid, detail::openPidfd(pid));
}

ProcessHandle System::execAsUser(const std::string &cmdline, int show)
{
    return execAsUser(cmdline.c_str(), show);
}

int System::execAsUserAndWait(const char *cmdline, int show, int timeoutMs)
{
    return waitProcess(execAsUser(cmdline, show), unsigned(timeoutMs));
}

int System::execAsUserAndWait(const std::string &cmdline, int show, int timeoutMs)
{
    return execAsUserAndWait(cmdline.c_str(), show, timeoutMs);
}

// Checks for the exit before looking at the time, so a program that ended just at the limit still
// gives its code.
int System::waitProcess(const ProcessHandle &process, unsigned int timeoutMs)
{
    const bool untilEnd = timeoutMs == UINT_MAX;
    const uint64_t start = tickCountUs();
    // Without a process descriptor the exit is polled, backing off up to 50 ms.
    int backoffMs = 1;
    for (;;) {
        int code = 0;
        bool ended = false;
        if (!process.poll(code, ended))
            throwWaitError(errno);
        if (ended)
            return code;
        const uint64_t elapsedMs = (tickCountUs() - start) / 1000u;
        if (!untilEnd && elapsedMs >= timeoutMs)
            return -1;
        // A single poll can wait INT_MAX ms at most; for a longer or unlimited wait the loop
        // simply goes round again.
        int waitMs = untilEnd ? INT_MAX : int(std::min<uint64_t>(timeoutMs - elapsedMs, INT_MAX));
        // The descriptor becomes readable when the process ends. The exit code is then fetched at
        // the top of the loop, which also handles an interrupted wait.
        if (process.pidfd() >= 0) {
            pollfd fd { process.pidfd(), POLLIN, 0 };
            if (::poll(&fd, 1, waitMs) < 0 && errno != EINTR)
                throwWaitError(errno);
        } else {
            // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms, but never past the time that is
            // left. Short programs are noticed quickly and long ones cost little.
            waitMs = std::min(waitMs, backoffMs);
            backoffMs = std::min(backoffMs * 2, 50);
            sleep(waitMs);
        }
    }
}

void System::setSessionFinder(SessionFinder finder)
{
    std::lock_guard<std::mutex> lock(g_finderMutex);
    g_sessionFinder = std::move(finder);
}

} // namespace qel
