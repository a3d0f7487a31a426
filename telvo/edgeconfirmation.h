#pragma once

#include "model/device.h"

#include <cstdint>
#include <map>
#include <string>

namespace kestravon {

// Keeps a single reading of a unit from making the engine act. What starts a countdown, writes
// an event or decides a command takes a new value only when two consecutive readings of the
// unit agree on it: each status bit (but the engine's own connected and inShutdown), each
// failure bit, the side of the low-battery level the charge is on, and whether a night-off is
// programmed. Until then it keeps the value the engine had; the other readings pass as read.
// The first reading of a unit the engine does not see connected (a new unit, one back, any
// after a start) is taken as it is: there is nothing it changes.
//
// A reading that the device library stamps with its time (Device::last) counts once, however
// often it is polled: a unit whose readings fail keeps its last one listed.
class EdgeConfirmation
{
public:
    // Begins a poll of the device library. A unit that the poll before did not list has no
    // reading to agree with.
    void beginPoll();
    // Turns this poll's reading of the unit into what the engine may act on. shown is the
    // unit's state as the engine has it (default for a unit it has not seen); batteryLevel the
    // charge at or below which the low-battery countdown starts.
    void confirm(const std::string &id, const Device &shown, Device &reading, float batteryLevel);

private:
    struct Last
    {
        Device reading; // as the library gave it
        std::uint64_t poll = 0;
    };

    std::map<std::string, Last> m_last;
    std::uint64_t m_poll = 0;
};

} // namespace kestravon
