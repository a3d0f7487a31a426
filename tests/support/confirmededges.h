#pragma once

// The changes of a unit that the suite acts on, which the device library shows only once two
// readings in a row agree on them: the tests of the confirmation and of the agent's acting on
// it share them.

#include "model/device.h"
#include "model/regressive.h"

#include <ostream>

namespace confirmededges {

struct Edge
{
    const char *name;
    // Makes a reading show it.
    void (*spoil)(kestravon::Device &);
    // Whether a record shows it.
    bool (*shown)(const kestravon::Device &);
    int event; // the event the agent writes for it; -1: none of its own
    int cause; // the countdown it starts; None for none
    bool onBattery; // the unit runs on battery all along
};

inline void PrintTo(const Edge &edge, std::ostream *stream)
{
    *stream << edge.name;
}

// X(name, what a reading shows, the value it shows, event, countdown, on battery all along)
#define KES_CONFIRMED_EDGES(X)                                                                     \
    X(overtemp, fail.overtemp, true, 2, Failure, false)                                            \
    X(internal, fail.internal, true, 3, Failure, false)                                            \
    X(endBattery, fail.endBattery, true, 4, Failure, false)                                        \
    X(overload, fail.overload, true, 5, Failure, false)                                            \
    X(shortcircuit, fail.shortcircuit, true, 6, Failure, false)                                    \
    X(abnormalVOutput, fail.abnormalVOutput, true, 7, Failure, false)                              \
    X(abnormalVBattery, fail.abnormalVBattery, true, 8, Failure, false)                            \
    X(inverter, fail.inverter, true, 9, Failure, false)                                            \
    X(loVInputFailure, fail.loVInput, true, 51, Failure, false)                                    \
    X(hiPOutputFailure, fail.hiPOutput, true, 52, Failure, false)                                  \
    X(tiristor, fail.tiristor, true, 53, Failure, false)                                           \
    X(remoteControl, flags.remoteControlActive, true, 33, Manual, false)                           \
    X(onBattery, flags.opBattery, true, 10, EndAutonomy, false)                                    \
    X(lowBattery, flags.loBattery, true, 26, LoBattery, false)                                     \
    X(chargeBelowTheLevel, vars.cBattery, 5.0f, -1, LoBattery, true)                               \
    X(nightOff, vars.nightoffTimer, 16, -1, Scheduled, false)                                      \
    X(standBy, flags.opStandBy, true, 12, None, false)

#define KES_CONFIRMED_EDGE(name, field, value, event, cause, onBattery)                            \
    { #name,                                                                                       \
      [](kestravon::Device &d) { d.field = value; },                                               \
      [](const kestravon::Device &d) { return d.field == value; },                                 \
      event,                                                                                       \
      kestravon::cause,                                                                            \
      onBattery },
inline const Edge Edges[] = { KES_CONFIRMED_EDGES(KES_CONFIRMED_EDGE) };
#undef KES_CONFIRMED_EDGE
#undef KES_CONFIRMED_EDGES

} // namespace confirmededges
