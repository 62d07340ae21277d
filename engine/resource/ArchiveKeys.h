#pragma once

// The fixed values of the archive scrambling. Every archive orbtool writes and every archive the
// runtime reads use these, so they live in this one header and nowhere else; changing any of them
// makes every existing archive that uses the transform they belong to unreadable.
//
// The three words are the first fractional bits of the square roots of 2, 3 and 5: numbers with no
// hidden structure, chosen once. docs/archives.md describes where each one is used.

#include "common/Types.h"

namespace orb {

// Start of the index key, which the archive's name is hashed into first to last.
inline constexpr u32 IndexKeySeed = 0x6A09E667u;
// Start of the data key (head XOR), which the archive's name is hashed into last to first.
inline constexpr u32 DataKeySeed = 0xBB67AE85u;
// Start of the rotation counter of both the index descrambling and the head XOR.
inline constexpr u32 RotationSeed = 0x3C6EF372u;
// The 4-bit masks of the nibble transform: the low half of a stored byte is XOR-ed with
// NibbleMaskUp on its way up, the high half with NibbleMaskDown on its way down. They differ so
// that the transform is not its own inverse, which keeps a missing or doubled step visible.
inline constexpr u8 NibbleMaskUp = 0x5;
inline constexpr u8 NibbleMaskDown = 0xA;

}  // namespace orb
