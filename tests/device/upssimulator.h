#pragma once

// Runs the UPS simulator (upssim.py beside this file; its head tells the command line and the
// commands) as a child process, for the tests of the device library.

#include "device/tavrelldevice.h"

#include <string>
#include <sys/types.h>
#include <vector>

class UpsSimulator
{
public:
    // Starts the simulator with these arguments and waits for its pty.
    explicit UpsSimulator(const std::vector<std::string> &arguments = {});
    // The arguments of an RS232 unit of the shipped catalogue's sample model (family 5,
    // model 1) on line power, with the configuration tests' sample readings.
    static std::vector<std::string> sampleUnitArguments();
    // Asks it to quit, and kills it when it does not.
    ~UpsSimulator();
    UpsSimulator(const UpsSimulator &) = delete;
    UpsSimulator &operator=(const UpsSimulator &) = delete;

    // How long the device library may take to find a simulated RS232 unit on two loaded cores.
    // A round that misses it (an answer later than the line's time-out) costs, for each of the
    // catalogue's two serial settings, two stream hunts, the status-line test and the answers:
    // two such rounds, then the one that finds it (about 5 s).
    static constexpr int DetectionDeadlineMs = 3 * 2
        * (2 * kestravon::TavrellDevice::StreamHuntMs + kestravon::TavrellDevice::LineTestMs
           + 1000);

    // Empty when the simulator did not start.
    const std::string &path() const { return m_path; }
    // Sends one command line and returns the simulator's answer ("ok ..." or "error ...");
    // "" when it did not answer within 5 s.
    std::string command(const std::string &line);
    // "reopen": the new pty's path is path() from then on.
    void reopen();

private:
    std::string readLine(int timeoutMs);

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_path;
    std::string m_buffer;
};
