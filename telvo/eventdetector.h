#pragma once

#include "model/device.h"

#include <vector>

namespace kestravon {

// The events of a unit's change between two ticks: the failures that appear, the status bits
// that rise, battery mode and stand-by begun and ended, the input back to normal and the
// connection that held. Only the codes, in the order their rows are written.
class EventDetector
{
public:
    // connOkCount: the connection watch of the unit's record, which this counts up to 3 while
    // the unit stays connected (31 at the third tick) and resets when it connects again.
    static std::vector<int> detect(const Device &oldState, const Device &newState,
                                   int &connOkCount);
};

} // namespace kestravon
