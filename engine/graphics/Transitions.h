#pragma once

// Screen transitions: 85 stateless drawing steps that carry the picture of a destination surface
// over to a source picture as the caller raises the progress from 1 to 256. Nothing here paces,
// presents or reads options; the caller decides the speed.

#include <array>

#include "common/RandomGenerator.h"
#include "common/Types.h"
#include "graphics/Surface.h"

namespace orb {

// How each piece is drawn. Any other value draws no pieces (only the crossfade, mosaic and
// negative effects do something with it).
enum class TransitionMethod : s32 { Copy = 0, AlphaCopy = 1 };

// The effect's result: 0, or for the full copy at progress 256 and effects 53 and 68 to 70 the
// result of the operation they pass back.
using TransitionRoutine = s32 (*)(Surface& destination, const Surface& source, s32 x, s32 y,
                                  s32 progress, s32 method);

struct TransitionEntry {
  const char* name;
  TransitionRoutine routine;
};

inline constexpr u32 kTransitionCount = 85;
inline constexpr s32 kTransitionFullProgress = 256;
inline constexpr s32 kNoSuchTransition = -1;
// Positions are taken within +-2^24, which no picture reaches across.
inline constexpr s32 kTransitionPositionLimit = 1 << 24;

// Indexed by effect number.
extern const std::array<TransitionEntry, kTransitionCount> TransitionTable;

// kNoSuchTransition for an effect number at or above kTransitionCount.
s32 RunTransition(u32 effect, Surface& destination, const Surface& source, s32 x, s32 y,
                  s32 progress, s32 method);

// The transitions' own generator, apart from the scripts'. Seeded from the process clock on first
// use; headless runs reseed it from the virtual clock so they repeat exactly.
RandomGenerator& TransitionRandom();
void SeedTransitionRandom(s32 seed);

// The 256 bytes of the scatter, drop and shake effects: the low bytes of the first 256 draws of
// a generator seeded with 0, so the same in every run. The first build reseeds TransitionRandom
// from the process clock.
const std::array<u8, 256>& ScatterTable();

}  // namespace orb
