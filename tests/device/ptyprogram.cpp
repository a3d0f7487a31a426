/*
 * Starts a Python script as a child process and talks to it over two pipes, one into its standard
 * input and one from its standard output. The constructor blocks until the script's first line
 * gives the pty path, so a test can use the path at once. After that the traffic is one line out
 * and one line back, and bytes read past a newline stay in m_buffer for the next read. The
 * destructor ends the child before it closes the pipes.
 */
#include "ptyprogram.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

bool waitExit(pid_t pid, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to reap, so it counts as gone.
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

PtyProgram::PtyProgram(const std::string &script, const std::vector<std::string> &arguments)
{
    // A program that died must not take the test with it when a command is written.
    signal(SIGPIPE, SIG_IGN);
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps the child from holding the test's ends of the pipes; the dup2 copies at
    // 0 and 1 lose the flag and survive the exec.
    if (pipe2(toChild, O_CLOEXEC) != 0)
        return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);

    std::vector<std::string> words = { UPSSIM_PYTHON, "-u", script };
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int error = posix_spawnp(&m_pid, UPSSIM_PYTHON, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_in = toChild[1];
    m_out = fromChild[0];
    if (error != 0) {
        // A failed spawn leaves the pid unspecified; -1 keeps the destructor from signalling or
        // waiting for a stranger, while the pipe ends are still closed there.
        m_pid = -1;
        return;
    }
    const std::string first = readLine(10000);
    if (first.rfind(PtyPrefix, 0) == 0)
        m_path = first.substr(4);
}

PtyProgram::~PtyProgram()
{
    if (m_pid > 0) {
        if (m_in >= 0) {
            const char quit[] = "quit\n";
            [[maybe_unused]] auto n = ::write(m_in, quit, sizeof quit - 1);
        }
        if (!waitExit(m_pid, 3000)) {
            kill(m_pid, SIGKILL);
            waitExit(m_pid, 3000);
        }
    }
    if (m_in >= 0)
        ::close(m_in);
    if (m_out >= 0)
        ::close(m_out);
}

std::string PtyProgram::readLine(int timeoutMs)
{
    // One deadline for the whole line: a script that sends it in pieces gets no extra time for
    // each piece.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p { m_out, POLLIN, 0 };
        if (left <= 0 || poll(&p, 1, int(left)) <= 0)
            return std::string();
        char chunk[512];
        const ssize_t n = ::read(m_out, chunk, sizeof chunk);
        if (n <= 0)
            return std::string();
        m_buffer.append(chunk, size_t(n));
    }
}

std::string PtyProgram::command(const std::string &line)
{
    if (m_in < 0)
        return std::string();
    const std::string text = line + "\n";
    if (::write(m_in, text.data(), text.size()) != ssize_t(text.size()))
        return std::string();
    return readLine(5000);
}
