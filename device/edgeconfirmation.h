#pragma once

#include "model/device.h"

#include <optional>

namespace kestravon {

// Keeps a single reading of a unit from changing what its record shows of anything the suite
// acts on. Each status bit (but connected and inShutdown, which are not the unit's), each
// failure bit and whether a night-off is programmed take a new value only when two consecutive
// readings agree on it. The charge shown crosses a level only when two consecutive readings are
// on the far side of it, whatever the level: it is the charge shown before, held within the
// two readings, so the agents' own low-battery levels need no confirmation of their own. The
// other readings pass as read.
//
// The first reading after reset (a unit just found) is taken as it is: there is nothing it
// changes.
class EdgeConfirmation
{
public:
    // The next reading is the unit's first.
    void reset();
    // Turns a new reading into what the unit's record shows. True when it holds back something
    // the reading says, which the next reading may confirm.
    bool confirm(Device &reading);
    // Gives a record that is no new reading (one left by a failed read) what the readings
    // confirmed; nothing before the first reading.
    void apply(Device &record) const;

private:
    std::optional<Device> m_before; // the last reading, as read
    Device m_shown; // what the readings confirmed
};

} // namespace kestravon
