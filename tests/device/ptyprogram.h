#pragma once

// A test program in Python that plays something on a pseudo-terminal (the UPS simulator, the
// relay that spoils its answers), run as a child process: it prints "pty <path>" when ready and
// then answers commands on its standard input, one line each.

#include <string>
#include <sys/types.h>
#include <vector>

class PtyProgram
{
public:
    // Starts the script with these arguments and waits for its pty.
    PtyProgram(const std::string &script, const std::vector<std::string> &arguments);
    // Asks it to quit, and kills it when it does not.
    virtual ~PtyProgram();
    PtyProgram(const PtyProgram &) = delete;
    PtyProgram &operator=(const PtyProgram &) = delete;

    // Empty when the program did not start.
    const std::string &path() const { return m_path; }
    // Sends one command line and returns the program's answer ("ok ..." or "error ...");
    // "" when it did not answer within 5 s.
    std::string command(const std::string &line);

protected:
    static constexpr const char *PtyPrefix = "pty ";
    void setPath(const std::string &path) { m_path = path; }

private:
    std::string readLine(int timeoutMs);

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_path;
    std::string m_buffer;
};
