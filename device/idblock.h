#pragma once

// The ID block in which a unit keeps its 32-bit identifier: 8 bytes, the identifier least
// significant byte first, then the marker. A block without the marker holds no identifier.
// Units keep it in memory at Address; some HID units behind a 9-byte feature report instead
// (report id 0, then the block). The test simulator reads the marker from this file.

namespace kestravon::idblock {

inline constexpr int Address = 0xFFE0;
inline constexpr int Size = 8;
inline constexpr unsigned char Marker[4] = { 0x4B, 0x53, 0x54, 0x56 };

} // namespace kestravon::idblock
