#include "graphics/BlitTables.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace orb {

u8 UseMmx = 1;

void SetUseMmx(bool allowMmx) {
  UseMmx = allowMmx ? 1 : 0;
}

const std::array<s32, 512>& RotationTable() {
  static const std::array<s32, 512> table = [] {
    // Truncation drops the fraction: entry 64 is 46340.95 before the cast and 46340 after it.
    std::array<s32, 512> t{};
    for (int i = 0; i < 512; ++i) {
      // Exact at the quarter turns, where the floating-point cosine is a hair off zero or one.
      if (i == 0)
        t[i] = 65536;
      else if (i == 128 || i == 384)
        t[i] = 0;
      else if (i == 256)
        t[i] = -65536;
      else
        t[i] = static_cast<s32>(65536.0 * std::cos(i * M_PI / 256.0));
    }
    return t;
  }();
  return table;
}

namespace {

CpuTier DetectTier() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
    return CpuTier::Avx512;
  if (__builtin_cpu_supports("avx2")) return CpuTier::Avx2;
  if (__builtin_cpu_supports("sse2")) return CpuTier::Sse2;
#endif
  return CpuTier::Scalar;
}

CpuTier InitialTier() {
  CpuTier best = BestCpuTier();
  const char* forced = std::getenv("ORB_CPU_TIER");
  if (!forced) return best;
  CpuTier wanted = best;
  if (std::strcmp(forced, "scalar") == 0)
    wanted = CpuTier::Scalar;
  else if (std::strcmp(forced, "sse2") == 0)
    wanted = CpuTier::Sse2;
  else if (std::strcmp(forced, "avx2") == 0)
    wanted = CpuTier::Avx2;
  else if (std::strcmp(forced, "avx512") == 0)
    wanted = CpuTier::Avx512;
  return wanted < best ? wanted : best;
}

std::atomic<CpuTier>& TierCell() {
  // The initialiser runs at the first call, so later changes to the environment have no effect.
  static std::atomic<CpuTier> tier{InitialTier()};
  return tier;
}

}  // namespace

CpuTier BestCpuTier() {
  static const CpuTier best = DetectTier();
  return best;
}

CpuTier ActiveCpuTier() {
  return TierCell().load(std::memory_order_relaxed);
}

void SetCpuTier(CpuTier tier) {
  TierCell().store(tier < BestCpuTier() ? tier : BestCpuTier(), std::memory_order_relaxed);
}

const char* CpuTierName(CpuTier tier) {
  switch (tier) {
    case CpuTier::Scalar:
      return "scalar";
    case CpuTier::Sse2:
      return "sse2";
    case CpuTier::Avx2:
      return "avx2";
    case CpuTier::Avx512:
      return "avx512";
  }
  return "?";
}

}  // namespace orb
