#pragma once

// The edges of a bit between two readings of a unit.

namespace kestravon {

inline bool rises(bool before, bool now)
{
    return !before && now;
}

inline bool falls(bool before, bool now)
{
    return before && !now;
}

} // namespace kestravon
