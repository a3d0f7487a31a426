#pragma once

// What each reading of a unit can hold, for the emulated units' files as for the readings of
// real units: a value outside its quantity's range is no reading of the unit (a flipped byte of
// an answer, a mistyped key), and the value before it stays.

#include <cstring>

namespace kestravon {

struct ReadingQuantity
{
    // A number within the range, cut to a whole number where the reading is one; a whole
    // number within the range; a switch.
    enum Kind { Number, Whole, Truncated, Switch } kind;
    double low;
    double high;
    const char *what; // "<value> is not ..."

    bool holds(double value) const { return value >= low && value <= high; }
};

namespace readingquantity {

constexpr double Unbounded = 1e300;
// Mains, outputs and battery banks of the units this suite watches stay far below 1000 V and
// 1000 Hz; the temperature sensors read from -55 to 125 degrees Celsius.
constexpr ReadingQuantity Volts { ReadingQuantity::Number, 0, 1000, "a voltage from 0 to 1000" };
constexpr ReadingQuantity Amperes { ReadingQuantity::Number, 0, Unbounded,
                                    "a current of 0 or more" };
constexpr ReadingQuantity Load { ReadingQuantity::Number, 0, Unbounded, "a load of 0 % or more" };
constexpr ReadingQuantity Hertz { ReadingQuantity::Number, 0, 1000, "a frequency from 0 to 1000" };
constexpr ReadingQuantity Charge { ReadingQuantity::Number, 0, 100, "a charge from 0 to 100 %" };
constexpr ReadingQuantity Degrees { ReadingQuantity::Number, -55, 125,
                                    "a temperature from -55 to 125 degrees" };
constexpr ReadingQuantity Power { ReadingQuantity::Number, 0, Unbounded, "a power of 0 or more" };
constexpr ReadingQuantity Timer { ReadingQuantity::Whole, -1, 2147483647,
                                  "a whole number of -1 or more" };
constexpr ReadingQuantity Colour { ReadingQuantity::Whole, 0, 255, "a whole number from 0 to 255" };
constexpr ReadingQuantity Minutes { ReadingQuantity::Truncated, 0, 2147483647,
                                    "a time of 0 or more" };
constexpr ReadingQuantity Percent { ReadingQuantity::Truncated, 0, 2147483647,
                                    "a load of 0 % or more" };
constexpr ReadingQuantity OnOff { ReadingQuantity::Switch, 0, 1,
                                  "1/0, true/false, yes/no or on/off" };

} // namespace readingquantity

// The readings and their quantities, in the emulated file's order; lineSense has none.
#define KES_READING_QUANTITIES(X)                                                                  \
    X(vInput, Volts)                                                                               \
    X(vOutput, Volts)                                                                              \
    X(iOutput, Amperes)                                                                            \
    X(pOutput, Load)                                                                               \
    X(fOutput, Hertz)                                                                              \
    X(vBattery, Volts)                                                                             \
    X(cBattery, Charge)                                                                            \
    X(temperature, Degrees)                                                                        \
    X(icBattery, OnOff)                                                                            \
    X(shutdownTimer, Timer)                                                                        \
    X(wakeupTimer, Timer)                                                                          \
    X(nightoffTimer, Timer)                                                                        \
    X(nominalVInput, Volts)                                                                        \
    X(nominalVOutput, Volts)                                                                       \
    X(nominalPOutput, Power)                                                                       \
    X(nominalFOutput, Hertz)                                                                       \
    X(nominalVBattery, Volts)                                                                      \
    X(ledRed, Colour)                                                                              \
    X(ledGreen, Colour)                                                                            \
    X(ledBlue, Colour)                                                                             \
    X(random, OnOff)                                                                               \
    X(tPowerLo, Minutes)                                                                           \
    X(pPowerLo, Percent)

// The quantity of the reading of that name; null for a name that has none.
inline const ReadingQuantity *readingQuantity(const char *member)
{
#define KES_READING_QUANTITY_OF(name, quantity)                                                    \
    if (std::strcmp(member, #name) == 0)                                                           \
        return &readingquantity::quantity;
    KES_READING_QUANTITIES(KES_READING_QUANTITY_OF)
#undef KES_READING_QUANTITY_OF
    return nullptr;
}

} // namespace kestravon
