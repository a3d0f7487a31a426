#pragma once

// Runs the relay that spoils a share of a unit's answers (spoilrelay.py beside this file; its
// head tells the command line and the commands) between a simulated unit and the device
// library: the library is pointed at path(), the relay talks to the unit's pty.

#include "ptyprogram.h"

#include <string>
#include <vector>

class SpoilRelay : public PtyProgram
{
public:
    // Relays to the unit on that pty, spoiling that percent of its answers in one of the given
    // ways (upssim.py's names, or "delay"; empty: a doubled header, a junk byte before, junk
    // after, the last byte cut).
    SpoilRelay(const std::string &unitPath, double share,
               const std::vector<std::string> &kinds = {}, unsigned int seed = 1);

    // The percent of answers spoilt from now on.
    bool setShare(double share);
    // Answers relayed and answers spoilt so far.
    int answers();
    int spoilt();
    // Write requests (commands 1, 2 and 3) sent to the unit so far, repeats included.
    int writeCount();
    // Every distinct write request the unit was sent ("1:00C1:78"), sorted.
    std::vector<std::string> writes();
};
