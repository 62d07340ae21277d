#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "graphics/Blit.h"
#include "graphics/BlitTables.h"

namespace orb::test {

// A Memory surface of the given size and depth filled from a generator.
inline void MakeSurface(Surface& s, s32 w, s32 h, u32 bits, std::mt19937& rng) {
  ASSERT_EQ(s.Create(w, h, bits, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  for (s32 y = 0; y < h; ++y)
    for (s32 x = 0; x < w * static_cast<s32>(bits / 8); ++x) s.Row(y)[x] = static_cast<u8>(rng());
}
inline void Fill32(Surface& s, s32 w, s32 h, u32 value) {
  ASSERT_EQ(s.Create(w, h, 32, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  for (s32 y = 0; y < h; ++y)
    for (s32 x = 0; x < w; ++x) reinterpret_cast<u32*>(s.Row(y))[x] = value;
}
inline u32 Pixel32(const Surface& s, s32 x, s32 y) {
  return reinterpret_cast<const u32*>(s.Row(y))[x];
}
inline void SetPixel32(Surface& s, s32 x, s32 y, u32 v) {
  reinterpret_cast<u32*>(s.Row(y))[x] = v;
}
// The pixel bytes of a surface, row by row (without the pitch padding).
inline std::vector<u8> Pixels(const Surface& s) {
  std::vector<u8> out;
  size_t row = static_cast<size_t>(s.width) * (s.bitsPerPixel / 8);
  for (s32 y = 0; y < s.height; ++y) out.insert(out.end(), s.Row(y), s.Row(y) + row);
  return out;
}
inline void CopySurface(Surface& to, const Surface& from) {
  ASSERT_EQ(Surface::Duplicate(to, from, 0), DuplicateResult::Ok);
  to.clip = from.clip;
}

// Sets the CPU tier and UseMmx for a scope.
class ScopedBlitMode {
 public:
  ScopedBlitMode(CpuTier tier, bool mmx) : m_tier(ActiveCpuTier()), m_mmx(UseMmx) {
    SetCpuTier(tier);
    SetUseMmx(mmx);
  }
  ~ScopedBlitMode() {
    SetCpuTier(m_tier);
    SetUseMmx(m_mmx != 0);
  }

 private:
  CpuTier m_tier;
  u8 m_mmx;
};

// Every tier this processor runs.
inline std::vector<CpuTier> AvailableTiers() {
  std::vector<CpuTier> tiers;
  for (CpuTier t : {CpuTier::Scalar, CpuTier::Sse2, CpuTier::Avx2, CpuTier::Avx512})
    if (t <= BestCpuTier()) tiers.push_back(t);
  return tiers;
}

}  // namespace orb::test
