#pragma once

// What a user would write instead of our row routines: plain loops, each in a file of its own so
// that its compiler options are its own (see bench/CMakeLists.txt).

#include "common/Types.h"

namespace orb::bench {

// AlphaCopy's reference formula per pixel and channel; built with -O2.
void PlainAlphaCopyRow(u32* d, const u32* s, s32 n, bool mmx);
// Pixels equal to key leave the destination alone; built with -O3 -march=native.
void NativeKeyedCopyRow(u32* d, const u32* s, s32 n, u32 key);

}  // namespace orb::bench
