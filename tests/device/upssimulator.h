#pragma once

// Runs the UPS simulator (upssim.py beside this file; its head tells the command line and the
// commands) as a child process, for the tests of the device library.

#include "ptyprogram.h"

#include "device/tavrelldevice.h"

#include <string>
#include <vector>

class UpsSimulator : public PtyProgram
{
public:
    // Starts the simulator with these arguments and waits for its pty.
    explicit UpsSimulator(const std::vector<std::string> &arguments = {});
    // The arguments of an RS232 unit of the shipped catalogue's sample model (family 5,
    // model 1) on line power, with the configuration tests' sample readings.
    static std::vector<std::string> sampleUnitArguments();

    // How long the device library may take to find a simulated RS232 unit on two loaded cores.
    // A round that misses it (an answer later than the line's time-out) costs, for each of the
    // catalogue's two serial settings, two stream hunts, the status-line test and the answers:
    // two such rounds, then the one that finds it (about 5 s).
    static constexpr int DetectionDeadlineMs = 3 * 2
        * (2 * kestravon::TavrellDevice::StreamHuntMs + kestravon::TavrellDevice::LineTestMs
           + 1000);

    // "reopen": the new pty's path is path() from then on.
    void reopen();
};
