#pragma once

// The 32-bit row routines shared by every blit of a 32-bit source onto a 32-bit destination, in a
// scalar reference form and in vector forms per CPU tier. A dispatcher fills RowParams once per
// call, picks one RowFn for the tier, and runs it over each row.

#include "common/Types.h"
#include "graphics/BlitTables.h"

namespace orb {

// One per per-pixel formula; the Mmx forms are the second formulas selected by UseMmx.
enum class RowOp : u8 {
  Copy,           // s
  CopyColour,     // colour bytes of s, alpha of d
  AlphaCopy,      // weights from s_a, alpha 0
  AlphaCopyMmx,   // as AlphaCopy with wd = 256 - ws
  Weighted,       // M(wd, d) + M(ws, s), alpha kept
  WeightedMmx,    // (s * ws + d * wd) / 256 with weights raised to sum 256, alpha 0
  Average,        // floor((s + d) / 2), alpha s_a AND d_a
  Add,            // min(255, s + d), alpha modulo 256
  AddMmx,         // as Add, alpha saturated
  Subtract,       // max(0, d - s), alpha modulo 256
  SubtractMmx,    // as Subtract, alpha saturated
  AddLevel,       // clamp(d + s * w(L) / 256), alpha kept
  SubtractLevel,  // clamp(d - s * w(L) / 256), alpha kept
  LevelLerp,      // Lerp(d, s, w(M(L, s_a))), alpha kept
  LevelAdd,       // clamp(d + s * w(M(L, s_a)) / 256)
  LevelSubtract,  // clamp(d - s * w(M(L, s_a)) / 256)
  Rule,           // Lerp(d, s, ruleTable[r]); r from the rule row, or s_a without one
  RuleAlpha,      // Lerp(d, s, w(M(ruleTable[r], s_a)))
  Brightness,     // in place: M(level, c), or M(255 - e, c) + e above 255
  Count
};
inline constexpr int kRowOpCount = static_cast<int>(RowOp::Count);

struct RowParams {
  u32 key = 0;  // the source colour key, for the keyed forms
  // Weights per channel in blue, green, red order: WeightedBlend's as given, or the Mmx form's
  // raised ones (up to 256).
  u16 dstWeight[3] = {0, 0, 0};
  u16 srcWeight[3] = {0, 0, 0};
  u32 level = 0;  // AddLevel/SubtractLevel: w(L); level blends: L; Brightness: 0..510
  const u16* ruleTable = nullptr;  // Rule: w(V[r]); RuleAlpha: V[r]
};

// d: destination row; s: source row (the destination row itself for in-place forms); cols: source
// column of each destination pixel, or null for s[0..n); rule: rule bytes beside s, or null.
using RowFn = void (*)(const RowParams& p, u32* d, const u32* s, const s32* cols, const u8* rule,
                       s32 n);

struct RowSet {
  RowFn fn[kRowOpCount][2];  // [op][keyed]
};
// The colour-keyed copy of 8-bit rows: bytes equal to key leave the destination alone.
using KeyedRow8Fn = void (*)(u8* d, const u8* s, s32 n, u8 key);
struct RowSet8 {
  KeyedRow8Fn keyedCopy;
};
const RowSet8& ScalarRows8();
const RowSet8& Sse2Rows8();
const RowSet8& Avx2Rows8();
const RowSet8& Avx512Rows8();
const RowSet8& Rows8For(CpuTier tier);

// The reference formulas one pixel at a time, for the differential tests; ScalarRows is the scalar
// tier, with faster forms of the busiest routines.
const RowSet& ReferenceRows();
const RowSet& ScalarRows();
const RowSet& Sse2Rows();
const RowSet& Avx2Rows();
const RowSet& Avx512Rows();
const RowSet& RowsFor(CpuTier tier);

// The reference formulas, one pixel at a time.
namespace ref {

inline u32 Ch(u32 v, int shift) {
  return (v >> shift) & 0xFF;
}
inline u32 Pack(u32 b, u32 g, u32 r, u32 a) {
  return b | (g << 8) | (r << 16) | (a << 24);
}
inline u32 Lerp(u32 d, u32 c, u32 w) {
  s32 x = static_cast<s32>(d) +
          ((static_cast<s32>(c) - static_cast<s32>(d)) * static_cast<s32>(w) >> 8);
  return static_cast<u32>(x);
}
template <class F>
inline u32 PerColour(u32 s, u32 d, u32 alpha, F f) {
  return Pack(f(Ch(s, 0), Ch(d, 0), 0), f(Ch(s, 8), Ch(d, 8), 1), f(Ch(s, 16), Ch(d, 16), 2),
              alpha);
}

inline u32 AlphaCopy(u32 s, u32 d, bool mmx) {
  u32 a = s >> 24;
  u32 ws = a == 255 ? 256 : a;
  u32 wd = mmx ? 256 - ws : (a == 0 ? 256 : 255 - a);
  return PerColour(s, d, 0, [&](u32 sc, u32 dc, int) {
    u32 v = (sc * ws >> 8) + (dc * wd >> 8);
    return v > 255 ? 255u : v;
  });
}
inline u32 Weighted(const RowParams& p, u32 s, u32 d) {
  return PerColour(s, d, d >> 24, [&](u32 sc, u32 dc, int c) {
    return (M(p.dstWeight[c], dc) + M(p.srcWeight[c], sc)) & 0xFF;
  });
}
inline u32 WeightedMmx(const RowParams& p, u32 s, u32 d) {
  return PerColour(s, d, 0, [&](u32 sc, u32 dc, int c) {
    u32 v = sc * p.srcWeight[c] + dc * p.dstWeight[c];
    return (v > 65535 ? 65535u : v) >> 8;
  });
}
inline u32 Average(u32 s, u32 d) {
  return (s & d) + (((s ^ d) >> 1) & 0x007F7F7F);
}
inline u32 Add(u32 s, u32 d, bool mmx) {
  u32 sa = s >> 24, da = d >> 24;
  u32 a = mmx ? (sa + da > 255 ? 255 : sa + da) : ((sa + da) & 0xFF);
  return PerColour(s, d, a, [](u32 sc, u32 dc, int) { return sc + dc > 255 ? 255u : sc + dc; });
}
inline u32 Subtract(u32 s, u32 d, bool mmx) {
  u32 sa = s >> 24, da = d >> 24;
  u32 a = mmx ? (da > sa ? da - sa : 0) : ((da - sa) & 0xFF);
  return PerColour(s, d, a, [](u32 sc, u32 dc, int) { return dc > sc ? dc - sc : 0u; });
}
inline u32 AddScaled(u32 s, u32 d, u32 k) {
  return PerColour(s, d, d >> 24, [&](u32 sc, u32 dc, int) {
    return Clamp(static_cast<s32>(dc + (sc * k >> 8)));
  });
}
inline u32 SubtractScaled(u32 s, u32 d, u32 k) {
  return PerColour(s, d, d >> 24, [&](u32 sc, u32 dc, int) {
    return Clamp(static_cast<s32>(dc) - static_cast<s32>(sc * k >> 8));
  });
}
inline u32 LerpPixel(u32 s, u32 d, u32 k) {
  return PerColour(s, d, d >> 24, [&](u32 sc, u32 dc, int) { return Lerp(dc, sc, k); });
}
inline u32 Brightness(u32 d, u32 level) {
  auto f = [&](u32 c) {
    return level <= 255 ? M(level, c) : M(255 - (level - 255), c) + (level - 255);
  };
  return Pack(f(Ch(d, 0)), f(Ch(d, 8)), f(Ch(d, 16)), d >> 24);
}

// The formula of op for one pixel; r is the rule byte (ignored unless the op reads one).
inline u32 Pixel(RowOp op, const RowParams& p, u32 s, u32 d, u32 r) {
  switch (op) {
    case RowOp::Copy:
      return s;
    case RowOp::CopyColour:
      return (s & 0x00FFFFFF) | (d & 0xFF000000);
    case RowOp::AlphaCopy:
      return AlphaCopy(s, d, false);
    case RowOp::AlphaCopyMmx:
      return AlphaCopy(s, d, true);
    case RowOp::Weighted:
      return Weighted(p, s, d);
    case RowOp::WeightedMmx:
      return WeightedMmx(p, s, d);
    case RowOp::Average:
      return Average(s, d);
    case RowOp::Add:
      return Add(s, d, false);
    case RowOp::AddMmx:
      return Add(s, d, true);
    case RowOp::Subtract:
      return Subtract(s, d, false);
    case RowOp::SubtractMmx:
      return Subtract(s, d, true);
    case RowOp::AddLevel:
      return AddScaled(s, d, p.level);
    case RowOp::SubtractLevel:
      return SubtractScaled(s, d, p.level);
    case RowOp::LevelLerp:
      return LerpPixel(s, d, W(M(p.level, s >> 24)));
    case RowOp::LevelAdd:
      return AddScaled(s, d, W(M(p.level, s >> 24)));
    case RowOp::LevelSubtract:
      return SubtractScaled(s, d, W(M(p.level, s >> 24)));
    case RowOp::Rule:
      return LerpPixel(s, d, p.ruleTable[r]);
    case RowOp::RuleAlpha:
      return LerpPixel(s, d, W(M(p.ruleTable[r], s >> 24)));
    case RowOp::Brightness:
      return Brightness(d, p.level);
    case RowOp::Count:
      break;
  }
  return d;
}

}  // namespace ref
}  // namespace orb
