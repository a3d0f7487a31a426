#pragma once

// Test support of the tray program: child processes, and a desktop of their own for each test:
// an Xvfb display on a free number, a tray host (trayer) that can come and go, and what the
// display shows, read with xwininfo and driven with xdotool.

#include "tests/support/waitfor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace desktop {

using Environment = std::vector<std::pair<std::string, std::string>>;

// A program started by the test, ended (SIGTERM, then SIGKILL) when the object goes.
class Child
{
public:
    Child() = default;
    // keepFd: a descriptor the program keeps; quiet: its standard error goes nowhere either.
    Child(const std::vector<std::string> &argv, const Environment &environment = {},
          int keepFd = -1, bool quiet = false)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            for (const auto &entry : environment)
                ::setenv(entry.first.c_str(), entry.second.c_str(), 1);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            if (keepFd != 1)
                ::dup2(null, 1);
            if (quiet)
                ::dup2(null, 2);
            std::vector<char *> args;
            for (const std::string &arg : argv)
                args.push_back(const_cast<char *>(arg.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(); }
    Child(Child &&other) noexcept { *this = std::move(other); }
    Child &operator=(Child &&other) noexcept
    {
        std::swap(m_pid, other.m_pid);
        std::swap(m_exit, other.m_exit);
        return *this;
    }

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // The exit code (128 + signal) once the program has ended within the time, else none.
    std::optional<int> wait(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_exit && m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= end)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return m_exit;
    }

    void stop()
    {
        if (m_pid <= 0 || m_exit)
            return;
        ::kill(m_pid, SIGTERM);
        if (!wait(5000)) {
            ::kill(m_pid, SIGKILL);
            wait(5000);
        }
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_exit;
};

// Waits until the condition holds, checking every 100 ms.
inline bool eventually(const std::function<bool()> &condition, int ms)
{
    return testsupport::waitFor(condition, ms, 100);
}

struct Window
{
    std::string id;
    std::string name;
    int width = 0;
    int height = 0;
    int x = 0; // absolute
    int y = 0;
};

class Display
{
public:
    Display()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        // Xvfb picks a free display number and writes it when it is ready.
        m_server = Child({ "Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                           "-screen", "0", "800x600x24" },
                         {}, fds[1], true);
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            m_name = ":" + number;
    }

    bool isValid() const { return !m_name.empty(); }
    const std::string &name() const { return m_name; }

    // A tray host along the top edge.
    void startTray()
    {
        m_tray = Child({ "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                         "--width", "200", "--height", "24" },
                       { { "DISPLAY", m_name } }, -1, true);
    }
    void stopTray() { m_tray = Child(); }

    // The output of an X tool on this display.
    std::string run(const std::string &command) const
    {
        std::string out;
        FILE *pipe = ::popen(("DISPLAY=" + m_name + " " + command + " 2>/dev/null").c_str(), "r");
        if (!pipe)
            return out;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
        return out;
    }

    // Windows of the tree below the root (or a window), with their absolute places.
    std::vector<Window> windows(const std::string &of = "-root", bool children = false) const
    {
        std::vector<Window> found;
        const std::string listing = run("xwininfo " + of + (children ? " -children" : " -tree"));
        static const std::regex line(
            R"re(^\s+(0x[0-9a-f]+) "([^"]*)".*?\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+))re");
        size_t start = 0;
        while (start < listing.size()) {
            size_t end = listing.find('\n', start);
            if (end == std::string::npos)
                end = listing.size();
            std::smatch m;
            const std::string text = listing.substr(start, end - start);
            if (std::regex_search(text, m, line))
                found.push_back({ m[1], m[2], std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
                                  std::stoi(m[6]) });
            start = end + 1;
        }
        return found;
    }

    bool isViewable(const std::string &id) const
    {
        return run("xwininfo -id " + id).find("IsViewable") != std::string::npos;
    }

    // The program's icon docked in the tray, if it is.
    std::optional<Window> dockedIcon(const std::string &program) const
    {
        for (const Window &w : windows()) {
            if (w.name != "panel")
                continue;
            for (const Window &inner : windows("-id " + w.id))
                if (inner.name == program && isViewable(inner.id))
                    return inner;
        }
        return std::nullopt;
    }

    // A top-level window of the program on show, other than its icon: a balloon or a menu.
    std::optional<Window> shownWindow(const std::string &name) const
    {
        for (const Window &w : windows("-root", true))
            if (w.name == name && w.width > 1 && w.height > 1 && isViewable(w.id))
                return w;
        return std::nullopt;
    }

    void click(const Window &w, int button) const
    {
        run("xdotool mousemove " + std::to_string(w.x + w.width / 2) + " "
            + std::to_string(w.y + w.height / 2) + " click " + std::to_string(button));
    }

    void key(const std::string &window, const std::string &keys) const
    {
        run("xdotool key --window " + window + " " + keys);
    }

private:
    Child m_server;
    Child m_tray;
    std::string m_name;
};

// What a program of the user's desktop session finds: this display, and a home with the
// user's runtime folder in it (made here, the user's own).
inline Environment session(const Display &display, const std::string &home)
{
    const std::string runtime = home + "/run";
    ::mkdir(runtime.c_str(), 0700);
    return { { "DISPLAY", display.name() },
             { "XDG_RUNTIME_DIR", runtime },
             { "HOME", home },
             { "QT_QPA_PLATFORM", "xcb" } };
}

} // namespace desktop
