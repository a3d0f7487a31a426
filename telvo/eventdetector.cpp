// Event detection: a unit's state of this tick against that of the previous one.

#include "eventdetector.h"
#include "edges.h"

#include "model/telvoflagscomparator.h"

namespace kestravon {

namespace {

// A lambda without captures converts to the plain function pointer that the tables hold, so each
// row pairs a reader of one bit with its event code.
#define KES_FAIL(bit, code)                                                                        \
    {                                                                                              \
        [](const DeviceFailFlags &f) -> bool { return f.bit; }, code                               \
    }
#define KES_FLAG(bit, code)                                                                        \
    {                                                                                              \
        [](const DeviceFlags &f) -> bool { return f.bit; }, code                                   \
    }

// The failures that write an event when they appear, in the order their rows are written.
const struct
{
    bool (*set)(const DeviceFailFlags &);
    int event;
} FailureEvents[] = {
    KES_FAIL(overtemp, 2),         KES_FAIL(internal, 3),     KES_FAIL(endBattery, 4),
    KES_FAIL(overload, 5),         KES_FAIL(shortcircuit, 6), KES_FAIL(abnormalVOutput, 7),
    KES_FAIL(abnormalVBattery, 8), KES_FAIL(inverter, 9),     KES_FAIL(loVInput, 51),
    KES_FAIL(hiPOutput, 52),       KES_FAIL(tiristor, 53),
};

// The status bits that write an event when they rise.
const struct
{
    bool (*set)(const DeviceFlags &);
    int event;
} RisingEvents[] = {
    KES_FLAG(opStartup, 15),  KES_FLAG(loFInput, 16),
    KES_FLAG(hiFInput, 17),   KES_FLAG(noSyncInput, 19),
    KES_FLAG(loVInput, 21),   KES_FLAG(hiVInput, 22),
    KES_FLAG(noVInput, 24),   KES_FLAG(loBattery, 26),
    KES_FLAG(noiseInput, 28), KES_FLAG(shutdownTimerActive, 30),
    KES_FLAG(opCheckup, 48),
};

// The input faults whose end writes "input back to normal".
bool (*const InputFaults[])(const DeviceFlags &) = {
    [](const DeviceFlags &f) -> bool { return f.loFInput; },
    [](const DeviceFlags &f) -> bool { return f.hiFInput; },
    [](const DeviceFlags &f) -> bool { return f.noSyncInput; },
    [](const DeviceFlags &f) -> bool { return f.loVInput; },
    [](const DeviceFlags &f) -> bool { return f.hiVInput; },
    [](const DeviceFlags &f) -> bool { return f.noVInput; },
    [](const DeviceFlags &f) -> bool { return f.noiseInput; },
};

#undef KES_FAIL
#undef KES_FLAG

void failureEvents(const Device &oldState, const Device &newState, std::vector<int> &events)
{
    // Gates the failure codes only: the status events of the same tick are worked out whether or
    // not the unit is live.
    if (!isLive(newState.flags))
        return;
    for (const auto &failure : FailureEvents) {
        if (rises(failure.set(oldState.fail), failure.set(newState.fail)))
            events.push_back(failure.event);
    }
}

void statusEvents(const DeviceFlags &o, const DeviceFlags &n, int &connOkCount,
                  std::vector<int> &events)
{
    // Must come before the count below. The tick that connects only resets, as o.connected is
    // still false there; the next three connected ticks count 1, 2 and 3, and the third writes 31.
    if (rises(o.connected, n.connected))
        connOkCount = 0;
    // Stand-by takes precedence over battery mode: when both bits rise on one tick only 12 is
    // written, and when battery mode rises in a stand-by already running neither code is. The else
    // branch covers stand-by that begins without a battery edge.
    if (rises(o.opBattery, n.opBattery)) {
        if (!n.opStandBy)
            events.push_back(10);
        else if (!o.opStandBy)
            events.push_back(12);
    } else if (rises(o.opStandBy, n.opStandBy)) {
        events.push_back(12);
    }
    for (const auto &status : RisingEvents) {
        if (rises(status.set(o), status.set(n)))
            events.push_back(status.event);
    }
    // The count stops at 3, which keeps 31 to one row per connection: a count of 3 no longer
    // passes this test until a new connection resets it.
    if (o.connected && n.connected && connOkCount <= 2) {
        if (++connOkCount == 3)
            events.push_back(31);
    }

    // Back on mains: one row however many of battery mode and stand-by end on this tick.
    const bool standByFalls = falls(o.opStandBy, n.opStandBy);
    bool backOnMains = false;
    if (falls(o.opBattery, n.opBattery)) {
        // Leaving battery mode counts as a return to mains only outside stand-by, and then either
        // in a settled state or as stand-by ends on the same tick. For example, battery mode
        // ending during opCheckup writes no 11 unless stand-by falls with it.
        const bool settled = n.connected && !n.opStartup && !n.opCheckup && !n.opWarning;
        backOnMains = !n.opStandBy && (settled || standByFalls);
    } else {
        backOnMains = standByFalls;
    }
    if (backOnMains)
        events.push_back(11);

    // Looks at the input faults together, since one may replace another. If loFInput falls as
    // noVInput rises, faultLeft holds 18 back; it is written when noVInput falls with no other
    // fault left, provided the unit is connected and not in stand-by.
    bool faultEnded = false;
    bool faultLeft = false;
    for (const auto fault : InputFaults) {
        faultEnded = faultEnded || falls(fault(o), fault(n));
        faultLeft = faultLeft || fault(n);
    }
    if (faultEnded && !faultLeft && !n.opStandBy && n.connected)
        events.push_back(18);
}

} // namespace

std::vector<int> EventDetector::detect(const Device &oldState, const Device &newState,
                                       int &connOkCount)
{
    std::vector<int> events;
    // The order of these two calls is the order of the rows: failures come before status changes
    // of the same tick.
    failureEvents(oldState, newState, events);
    statusEvents(oldState.flags, newState.flags, connOkCount, events);
    return events;
}

} // namespace kestravon
