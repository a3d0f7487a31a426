/*
 * Derives event codes from the difference between two readings of one unit. A comparator gives the
 * bits that rose or fell, and the current reading decides whether each change counts. The codes
 * come in a fixed order: risen status bits in table order, return to mains, input normal again,
 * then risen failures. Nothing is remembered between calls, so the caller has to keep the previous
 * reading.
 */
#include "cloudevents.h"

#include "model/telvoflagscomparator.h"

namespace kestravon {

namespace {

// Which state of the current reading lets an edge count: Connected, or Running (connected and
// not starting up).
enum class When { Connected, Running };

// Rising status bits: bit, when, code.
#define ZEPHRUN_RAISED_FLAG_EVENTS(X)                                                              \
    X(opWarning, Running, 14)                                                                      \
    X(opStartup, Connected, 15)                                                                    \
    X(opStandBy, Running, 12)                                                                      \
    X(opBattery, Running, 10)                                                                      \
    X(loFInput, Running, 16)                                                                       \
    X(hiFInput, Running, 17)                                                                       \
    X(loVInput, Running, 21)                                                                       \
    X(hiVInput, Running, 22)                                                                       \
    X(noVInput, Running, 24)                                                                       \
    X(noSyncInput, Running, 19)                                                                    \
    X(loBattery, Running, 26)                                                                      \
    X(noiseInput, Running, 28)                                                                     \
    X(remoteControlActive, Running, 33)                                                            \
    X(shutdownTimerActive, Running, 30)

// Rising failure bits, all counted only while running: bit, code. The failure loVInput shares
// code 21 with the status bit.
#define ZEPHRUN_RAISED_FAILURE_EVENTS(X)                                                           \
    X(overtemp, 2)                                                                                 \
    X(internal, 3)                                                                                 \
    X(endBattery, 4)                                                                               \
    X(overload, 5)                                                                                 \
    X(shortcircuit, 6)                                                                             \
    X(abnormalVOutput, 7)                                                                          \
    X(abnormalVBattery, 8)                                                                         \
    X(inverter, 9)                                                                                 \
    X(loVInput, 21)                                                                                \
    X(hiPOutput, 56)                                                                               \
    X(tiristor, 53)                                                                                \
    X(fan, 49)

// These two codes stand outside the tables because they tell of bits that fell, with conditions of
// their own.
constexpr int BackToMains = 11;
constexpr int InputNormal = 18;

} // namespace

// The caller puts each code in front of the last, so the order here also decides which event ends
// up newest in the history. A change that does not count now is not made up for later: a bit that
// rises during start-up is already set in the next previous reading and no longer appears as
// risen.
std::vector<int> CloudEvents::codes(const Device &previous, const Device &current)
{
    TelvoFlagsComparator comparator;
    comparator.compare(previous, current);
    const DeviceFlags raised = comparator.raisedFlags();
    const DeviceFlags cleared = comparator.clearedFlags();
    const DeviceFailFlags failures = comparator.raisedFailures();
    const DeviceFlags &now = current.flags;
    // Taken from the current reading alone; what the unit was doing in the previous one plays no
    // part.
    const bool running = isLive(now);

    std::vector<int> out;
// The table's second column becomes When::Running or When::Connected, so a misspelt word there
// fails to compile. opStartup needs Connected, since a unit that is starting up does not count as
// running and its event would be lost.
#define ZEPHRUN_FLAG_EVENT(bit, when, code)                                                        \
    if (raised.bit && tellsRise(When::when == When::Connected, now))                               \
        out.push_back(code);
    ZEPHRUN_RAISED_FLAG_EVENTS(ZEPHRUN_FLAG_EVENT)
#undef ZEPHRUN_FLAG_EVENT

    if (backToMains(cleared, now))
        out.push_back(BackToMains);

    // One fallen bit among these five is enough. noSyncInput and noiseInput are left out: they
    // neither bring the event about nor hold it back.
    const bool inputRecovered = cleared.loFInput || cleared.hiFInput || cleared.loVInput
        || cleared.hiVInput || cleared.noVInput;
    // Looks at the bits as they stand now, because one input fault can give way to another. When
    // noVInput falls while loVInput rises, the input is still abnormal and code 18 is held back
    // until a later reading in which one of these bits falls and none is left.
    const bool inputAbnormal
        = now.loFInput || now.hiFInput || now.loVInput || now.hiVInput || now.noVInput;
    // A unit in standby does not report a normal input, even if all the input faults have gone.
    if (inputRecovered && running && !now.opStandBy && !inputAbnormal)
        out.push_back(InputNormal);

// Uses one condition for the whole table, so its rows need no state column.
#define ZEPHRUN_FAILURE_EVENT(bit, code)                                                           \
    if (failures.bit && running)                                                                   \
        out.push_back(code);
    // If the status bit and the failure loVInput both rise in the same reading, code 21 is added
    // twice, once by each table.
    ZEPHRUN_RAISED_FAILURE_EVENTS(ZEPHRUN_FAILURE_EVENT)
#undef ZEPHRUN_FAILURE_EVENT
    return out;
}

} // namespace kestravon
