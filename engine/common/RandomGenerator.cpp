#include "common/RandomGenerator.h"

namespace orb {
namespace {

constexpr s32 kRandomModulus = 1000000000;

s32 WrappingSub(s32 a, s32 b) {
  return static_cast<s32>(static_cast<u32>(a) - static_cast<u32>(b));
}

}  // namespace

void RandomGenerator::Seed(s32 seed) {
  m_ia[55] = seed;
  s32 j = seed;
  s32 k = 1;
  for (u32 i = 1; i <= 54; ++i) {
    u32 ii = (21 * i) % 55;
    m_ia[ii] = k;
    k = WrappingSub(j, k);
    if (k < 0) k += kRandomModulus;
    j = m_ia[ii];
  }
  Refill();
  Refill();
  Refill();
  m_index = 55;
}

void RandomGenerator::Refill() {
  auto step = [this](u32 i, u32 other) {
    s32 d = WrappingSub(m_ia[i], m_ia[other]);
    if (d < 0) d += kRandomModulus;
    m_ia[i] = d;
  };
  for (u32 i = 1; i <= 24; ++i) step(i, i + 31);
  for (u32 i = 25; i <= 55; ++i) step(i, i - 24);
}

s32 RandomGenerator::Next() {
  if (++m_index > 55) {
    Refill();
    m_index = 1;
  }
  return m_ia[m_index];
}

}  // namespace orb
