#pragma once

#include <array>

#include "common/Types.h"

namespace orb {

// MulTable[a][b] = (a * b + 127) / 255: a byte scaled by a byte weight, rounded.
struct MulTableData {
  u8 v[256][256];
};
constexpr MulTableData MakeMulTable() {
  MulTableData t{};
  for (u32 a = 0; a < 256; ++a)
    for (u32 b = 0; b < 256; ++b) t.v[a][b] = static_cast<u8>((a * b + 127) / 255);
  return t;
}
inline constexpr MulTableData MulTable = MakeMulTable();
inline u32 M(u32 a, u32 b) {
  return MulTable.v[a][b];
}

// Saturation to a byte for sums and differences of up to three bytes: indices -768 to 1023.
inline constexpr s32 kClampLow = -768;
struct ClampTableData {
  u8 v[1024 - kClampLow];
};
constexpr ClampTableData MakeClampTable() {
  ClampTableData t{};
  for (s32 i = kClampLow; i < 1024; ++i)
    t.v[i - kClampLow] = static_cast<u8>(i < 0 ? 0 : (i > 255 ? 255 : i));
  return t;
}
inline constexpr ClampTableData ClampTable = MakeClampTable();
inline u32 Clamp(s32 x) {
  return ClampTable.v[x - kClampLow];
}

// Blending weights: 0 stays 0 and k becomes k + 1, so a full 255 weighs exactly 256. Four 16-bit
// lanes per entry (blue, green, red, alpha) as the vector paths load them.
struct AlphaWeightsData {
  u16 v[256][4];
};
constexpr AlphaWeightsData MakeAlphaWeights() {
  AlphaWeightsData t{};
  for (u32 k = 1; k < 256; ++k)
    for (u32 lane = 0; lane < 3; ++lane) t.v[k][lane] = static_cast<u16>(k + 1);
  return t;
}
inline constexpr AlphaWeightsData AlphaWeights = MakeAlphaWeights();
inline u32 W(u32 k) {
  return AlphaWeights.v[k][0];
}

// 65536 * cos(i * pi / 256), truncated toward zero; 512 entries make a full turn. Built on first
// use.
const std::array<s32, 512>& RotationTable();

// When set, the routines with a second formula for the old vector unit take it. Set by default (the
// installer's default allows it and every x86-64 processor has the unit); the settings code clears
// it through SetUseMmx when the player's setup forbids it.
extern u8 UseMmx;
void SetUseMmx(bool allowMmx);

// Which vector instructions the pixel routines use. Picked once per process from what the processor
// supports, lowered by ORB_CPU_TIER=scalar|sse2|avx2|avx512; every blit reads it once per call.
// Avx512 needs the F and BW extensions.
enum class CpuTier : u8 { Scalar = 0, Sse2 = 1, Avx2 = 2, Avx512 = 3 };
CpuTier BestCpuTier();
CpuTier ActiveCpuTier();
// Tests and benchmarks force a tier; a tier above BestCpuTier is lowered to it.
void SetCpuTier(CpuTier tier);
const char* CpuTierName(CpuTier tier);

}  // namespace orb
