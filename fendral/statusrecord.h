#pragma once

#include "fendral.h"

#include "model/device.h"
#include "model/regressive.h"

namespace kestravon {

// The public DeviceStatus record of a unit: its texts cut to the record's fields, its readings,
// its countdown in whole seconds, and the state and event codes of its status and failure bits.
class StatusRecord
{
public:
    // Writes every field of status.
    static void fill(const Device &device, const Regressive &countdown, DeviceStatus *status);
    // 0 unless connected, then the first of warning 5, start-up 1, stand-by 2, battery 3, else 4.
    static int state(const Device &device);
    // 0 unless connected, then the code of the first active condition in order of importance,
    // 3 when none is.
    static int event(const Device &device);
    // A reading rounded to the nearest integer, halves to even; NaN gives 0, values beyond the
    // int range its nearest end.
    static int rounded(float value);
};

} // namespace kestravon
