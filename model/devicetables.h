/*
 * Holds macro tables that other code expands by passing its own X, so one row yields a member, a
 * key or a dump entry according to the macro given. The capability and reading rows also carry a
 * dump slot, which lets the dump order differ from the declaration order. Those slots are copied
 * into constexpr arrays and tested by fillsEverySlotOnce, so a repeated or skipped slot stops the
 * build. The two flag lists carry no number: a row's position is its bit, so inserting or moving a
 * row renumbers those after it.
 */
#pragma once

// The device records' long member lists, each kept once: the records declare their members,
// read and write their JSON and write their dumps from these rows.

#include <cstddef>

// Capabilities of a model, in declaration order: X(member, JSON key, dump slot).
// A null key never travels as JSON; slot -1 is never dumped. The dump lists hasSetLineSens last.
#define KES_DEVICE_CAPABILITIES(X)                                                                 \
    X(hasCBattery, "hasCBattery", 0)                                                               \
    X(hasChangeAutonomy, "hasChangeAutonomy", 1)                                                   \
    X(hasFOutput, "hasFOutput", 2)                                                                 \
    X(hasFamily, "hasFamily", 3)                                                                   \
    X(hasICBattery, "hasICBattery", 4)                                                             \
    X(hasLineSens, "hasLineSens", 5)                                                               \
    X(hasIOutput, "hasIOutput", 6)                                                                 \
    X(hasManualShutdown, "hasManualShutdown", 7)                                                   \
    X(hasStandBy, "hasStandby", 8)                                                                 \
    X(hasModel, "hasModel", 9)                                                                     \
    X(hasNightOff, "hasNightOff", 10)                                                              \
    X(hasNominalFOutput, "hasNominalFOutput", 11)                                                  \
    X(hasNominalPOutput, "hasNominalPOutput", 12)                                                  \
    X(hasNominalVBattery, "hasNominalVBattery", 13)                                                \
    X(hasNominalVInput, "hasNominalVInput", 14)                                                    \
    X(hasNominalVOutput, "hasNominalVOutput", 15)                                                  \
    X(hasPOutput, "hasPOutput", 16)                                                                \
    X(hasPowerLook, "hasPowerLook", 17)                                                            \
    X(hasSampIOutput, "hasSampIOutput", 18)                                                        \
    X(hasSampVInput, "hasSampVInput", 19)                                                          \
    X(hasSampVOutput, "hasSampVOutput", 20)                                                        \
    X(hasSetDischargeBattery, "hasSetDischargeBattery", 21)                                        \
    X(hasSetICBattery, "hasSetICBattery", 22)                                                      \
    X(hasSetLineSens, "hasSetLineSens", 30)                                                        \
    X(hasShutdownTimer, "hasShutdownTimer", 23)                                                    \
    X(hasTemperature, "hasTemperature", 24)                                                        \
    X(hasVBattery, "hasVBattery", 25)                                                              \
    X(hasVInput, "hasVInput", 26)                                                                  \
    X(hasVOutput, "hasVOutput", 27)                                                                \
    X(hasVersion, "hasVersion", 28)                                                                \
    X(hasWakeUp, "hasWakeUp", 29)                                                                  \
    X(hasRGBLed, nullptr, -1)

// Counts the slots in use, not the rows: the table has 32 rows, but hasRGBLed has slot -1, which
// leaves 0 to 30. Raise it by one with each new dumped capability; a new row with slot -1 leaves
// it alone. The highest slot is not on the last row but on hasSetLineSens.
#define KES_DEVICE_CAPABILITY_DUMP_SLOTS 31

// Readings of a unit, in declaration order: X(member, type, default, dump precision, dump slot).
// The member's name is its JSON key and its dump key; precision -1 dumps an integer.
// The dump lists lineSense before icBattery.
#define KES_DEVICE_VARS(X)                                                                         \
    X(vInput, float, 0.0f, 1, 0)                                                                   \
    X(vOutput, float, 0.0f, 1, 1)                                                                  \
    X(iOutput, float, 0.0f, 1, 2)                                                                  \
    X(pOutput, float, 0.0f, 1, 3)                                                                  \
    X(fOutput, float, 0.0f, 1, 4)                                                                  \
    X(vBattery, float, 0.0f, 1, 5)                                                                 \
    X(cBattery, float, 0.0f, 0, 6)                                                                 \
    X(temperature, float, 0.0f, 1, 7)                                                              \
    X(icBattery, int32_t, 0, -1, 9)                                                                \
    X(lineSense, int32_t, 12, -1, 8)                                                               \
    X(shutdownTimer, int32_t, -1, -1, 10)                                                          \
    X(wakeupTimer, int32_t, -1, -1, 11)                                                            \
    X(nightoffTimer, int32_t, -1, -1, 12)                                                          \
    X(nominalVInput, float, 0.0f, 0, 13)                                                           \
    X(nominalVOutput, float, 0.0f, 0, 14)                                                          \
    X(nominalPOutput, float, 0.0f, 0, 15)                                                          \
    X(nominalFOutput, float, 0.0f, 0, 16)                                                          \
    X(nominalVBattery, float, 0.0f, 0, 17)                                                         \
    X(ledRed, int32_t, 0, -1, 18)                                                                  \
    X(ledGreen, int32_t, 0, -1, 19)                                                                \
    X(ledBlue, int32_t, 0, -1, 20)                                                                 \
    X(random, bool, false, -1, 21)                                                                 \
    X(tPowerLo, int32_t, 0, -1, 22)                                                                \
    X(pPowerLo, int32_t, 0, -1, 23)

// Here the count equals the number of rows, since all 24 have a slot from 0 to 23. It also sizes
// the array in DeviceVars::toString that the slots index, so a slot at or past it would write
// outside that array.
#define KES_DEVICE_VAR_DUMP_SLOTS 24

namespace kestravon::devicetables {

// Whether the slots other than -1 are 0 to count - 1, each once: a slot used twice would
// overwrite another member's entry in the dump and leave a hole elsewhere.
template<std::size_t N> constexpr bool fillsEverySlotOnce(const int (&given)[N], int count)
{
    // Counts the entries with a real slot, so that -1 rows stay out of the comparison with count
    // at the end.
    int dumped = 0;
    for (const int slot : given) {
        // The upper test is strict because slots start at 0: with a count of 31, slot 30 passes
        // and 31 fails.
        if (slot < -1 || slot >= count)
            return false;
        dumped += slot >= 0 ? 1 : 0;
    }
    // The range test alone would let {0, 0, 2} through with count 3, and the number of entries,
    // also 3, would not give it away. Looking up each slot in turn finds 0 used twice; {0, 2, 2}
    // fails at slot 1, which has no user. The nested loops cost little, as the assertions below
    // run them at compile time over at most 32 rows.
    for (int slot = 0; slot < count; ++slot) {
        int uses = 0;
        for (const int other : given)
            uses += other == slot ? 1 : 0;
        if (uses != 1)
            return false;
    }
    // By now each slot has exactly one user and no entry is out of range, so the two numbers
    // agree. With a count of 0 the loop above does not run, and a table of -1 entries alone gives
    // true.
    return dumped == count;
}

// Keeps the third argument of a row and drops the rest. The trailing comma separates the elements,
// and the one left after the last row is allowed in a braced initializer.
#define KES_CAPABILITY_SLOT(member, key, slot) slot,
// One element per row in declaration order, -1 included: 32 elements, with 30 standing between 22
// and 23. The size is deduced from the list, so a new row needs no change here. A constexpr
// variable at namespace scope has internal linkage, so several source files can include this
// header without clashing definitions.
constexpr int CapabilitySlots[] = { KES_DEVICE_CAPABILITIES(KES_CAPABILITY_SLOT) };
#undef KES_CAPABILITY_SLOT
// Ties the table to its count in both directions: a row with slot 31 fails the range test until
// the count becomes 32, and a count of 32 without such a row fails because slot 31 has no user.
static_assert(fillsEverySlotOnce(CapabilitySlots, KES_DEVICE_CAPABILITY_DUMP_SLOTS),
              "capability dump slots must be 0 to KES_DEVICE_CAPABILITY_DUMP_SLOTS - 1, once each");

// The slot comes fifth here, after type, default and precision, so the capability macro does not
// fit. The type column is dropped unexpanded, so int32_t need not be declared at this point.
#define KES_VAR_SLOT(member, type, value, precision, slot) slot,
// Holds 24 elements, in which 9 comes before 8 because icBattery is declared ahead of lineSense;
// the check accepts slots in any order.
constexpr int VarSlots[] = { KES_DEVICE_VARS(KES_VAR_SLOT) };
#undef KES_VAR_SLOT
// The check accepts -1, but DeviceVars::toString uses each slot as an index without testing it, so
// a reading row has to carry a real slot. Removing a reading means lowering the count and closing
// the gap: without slot 22, pPowerLo would have to move from 23 to 22.
static_assert(fillsEverySlotOnce(VarSlots, KES_DEVICE_VAR_DUMP_SLOTS),
              "reading dump slots must be 0 to KES_DEVICE_VAR_DUMP_SLOTS - 1, once each");

} // namespace kestravon::devicetables

// Status bits, from bit 0 up; the name is the JSON key and the dump key.
#define KES_DEVICE_FLAGS(X)                                                                        \
    X(connected)                                                                                   \
    X(inShutdown)                                                                                  \
    X(opStartup)                                                                                   \
    X(opBattery)                                                                                   \
    X(opStandBy)                                                                                   \
    X(opCheckup)                                                                                   \
    X(opWarning)                                                                                   \
    X(noVInput)                                                                                    \
    X(loVInput)                                                                                    \
    X(hiVInput)                                                                                    \
    X(loFInput)                                                                                    \
    X(hiFInput)                                                                                    \
    X(noSyncInput)                                                                                 \
    X(syncInput)                                                                                   \
    X(noiseInput)                                                                                  \
    X(hiPOutput)                                                                                   \
    X(loBattery)                                                                                   \
    X(maxBattery)                                                                                  \
    X(noBattery)                                                                                   \
    X(oldBattery)                                                                                  \
    X(moreBattery)                                                                                 \
    X(lessBattery)                                                                                 \
    X(shutdownTimerActive)                                                                         \
    X(remoteControlActive)                                                                         \
    X(noCalibrated)

// Failure bits, from bit 0 up; the name is the JSON key and the dump key.
#define KES_DEVICE_FAIL_FLAGS(X)                                                                   \
    X(overtemp)                                                                                    \
    X(internal)                                                                                    \
    X(overload)                                                                                    \
    X(shortcircuit)                                                                                \
    X(inverter)                                                                                    \
    X(fan)                                                                                         \
    X(tiristor)                                                                                    \
    X(endBattery)                                                                                  \
    X(loVInput)                                                                                    \
    X(abnormalVOutput)                                                                             \
    X(hiPOutput)                                                                                   \
    X(abnormalVBattery)
