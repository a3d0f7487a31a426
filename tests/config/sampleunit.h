#pragma once

#include <cstdint>
#include <map>

namespace configtest {

// A memory image of the shipped catalogue's sample model (family 5) on line power.
inline std::map<std::uint32_t, int> sampleOnLine()
{
    return {
        { 0x80, 1 },    { 0x81, 12 }, // model 1, version 1.2
        { 0x82, 0x08 }, { 0x83, 0xFD }, // 230.1 V in
        { 0x84, 0x08 }, { 0x85, 0xFC }, // 230.0 V out
        { 0x86, 0x00 }, { 0x87, 25 }, // 2.5 A
        { 0x88, 50 }, // half load
        { 0x89, 0x01 }, { 0x8A, 0xF4 }, // 50.0 Hz
        { 0x8B, 0x01 }, { 0x8C, 0x11 }, // 27.3 V battery
        { 0x8D, 95 },   { 0x8E, 31 }, // 95 %, 31 degrees
        { 0x90, 0x00 }, { 0x91, 0x40 }, { 0x92, 0x02 }, // synchronised, battery full
        { 0x93, 0x00 }, { 0x94, 0x00 }, // no failure
        { 0x95, 0xFF }, // no shutdown countdown
        { 0x96, 0xFF }, { 0x97, 0xFF }, // no wake-up
        { 0x98, 0x00 }, { 0x99, 0x10 }, // night-off in 16 minutes
        { 0xC8, 0x01 }, { 0xC9, 2 }, // charge current limit, sensitivity 2
        { 0xCA, 10 },   { 0xCB, 20 },   { 0xCC, 30 }, // light colour
        { 0xCD, 5 },    { 0xCE, 40 }, // power-look
    };
}

} // namespace configtest
