#include "graphics/BlitRows.h"

#include <utility>

namespace orb {
namespace {

// The reference: one formula per pixel, the source through the column table when there is one.
// The differential tests hold every tier, the scalar one too, to it.
template <RowOp Op, bool Keyed>
void ScalarRow(const RowParams& p, u32* d, const u32* s, const s32* cols, const u8* rule, s32 n) {
  for (s32 i = 0; i < n; ++i) {
    u32 sp = cols ? s[cols[i]] : s[i];
    // The key is compared over all 32 bits, so a pixel whose colour matches but whose alpha
    // differs is still drawn.
    if (Keyed && sp == p.key) continue;
    d[i] = ref::Pixel(Op, p, sp, d[i], rule ? rule[i] : sp >> 24);
  }
}

template <size_t... I>
constexpr RowSet MakeReferenceRows(std::index_sequence<I...>) {
  return RowSet{
      {{&ScalarRow<static_cast<RowOp>(I), false>, &ScalarRow<static_cast<RowOp>(I), true>}...}};
}
constexpr RowSet kReferenceRows = MakeReferenceRows(std::make_index_sequence<kRowOpCount>());

// AlphaCopy of one pixel whose alpha is neither 0 nor 255, all three channels in one 64-bit
// multiply per side: blue, red and green spread to lanes 16 bits apart, where no product (at most
// 255 * 256) reaches the next lane.
template <bool Mmx>
inline u32 AlphaCopyBlend(u32 s, u32 d) {
  u64 a = s >> 24;
  u64 wd = Mmx ? 256 - a : 255 - a;
  auto spread = [](u32 p) -> u64 {
    return (p & 0x00FF00FF) | static_cast<u64>(p & 0x0000FF00) << 24;
  };
  constexpr u64 kLanes = 0x000000FF00FF00FF;
  u64 t = ((spread(s) * a >> 8) & kLanes) + ((spread(d) * wd >> 8) & kLanes);
  return static_cast<u32>(t | t >> 24);
}

// The scalar tier: the reference's rows except where a form of its own is faster, with the same
// results.
template <bool Mmx>
void ScalarAlphaCopyRow(u32* d, const u32* s, const s32* cols, s32 n) {
  for (s32 i = 0; i < n; ++i) {
    u32 sp = cols ? s[cols[i]] : s[i];
    u32 a = sp >> 24;
    if (a == 255)
      d[i] = sp & 0x00FFFFFF;
    else if (a == 0)
      d[i] &= 0x00FFFFFF;
    else
      d[i] = AlphaCopyBlend<Mmx>(sp, d[i]);
  }
}

template <RowOp Op, bool Keyed>
void ScalarTierRow(const RowParams& p, u32* d, const u32* s, const s32* cols, const u8* rule,
                   s32 n) {
  if constexpr ((Op == RowOp::AlphaCopy || Op == RowOp::AlphaCopyMmx) && !Keyed) {
    if (cols)
      ScalarAlphaCopyRow<Op == RowOp::AlphaCopyMmx>(d, s, cols, n);
    else
      ScalarAlphaCopyRow<Op == RowOp::AlphaCopyMmx>(d, s, nullptr, n);
  } else if constexpr (Op == RowOp::Copy && Keyed) {
    if (cols) {
      for (s32 i = 0; i < n; ++i)
        if (s[cols[i]] != p.key) d[i] = s[cols[i]];
    } else {
      for (s32 i = 0; i < n; ++i)
        if (s[i] != p.key) d[i] = s[i];
    }
  } else {
    ScalarRow<Op, Keyed>(p, d, s, cols, rule, n);
  }
}

template <size_t... I>
constexpr RowSet MakeScalarRows(std::index_sequence<I...>) {
  return RowSet{{{&ScalarTierRow<static_cast<RowOp>(I), false>,
                  &ScalarTierRow<static_cast<RowOp>(I), true>}...}};
}
constexpr RowSet kScalarRows = MakeScalarRows(std::make_index_sequence<kRowOpCount>());

}  // namespace

namespace {
void ScalarKeyedCopy8(u8* d, const u8* s, s32 n, u8 key) {
  for (s32 i = 0; i < n; ++i)
    if (s[i] != key) d[i] = s[i];
}
}  // namespace

const RowSet8& ScalarRows8() {
  static constexpr RowSet8 rows{&ScalarKeyedCopy8};
  return rows;
}

const RowSet8& Rows8For(CpuTier tier) {
  switch (tier) {
    case CpuTier::Avx512:
      return Avx512Rows8();
    case CpuTier::Avx2:
      return Avx2Rows8();
    case CpuTier::Sse2:
      return Sse2Rows8();
    case CpuTier::Scalar:
      break;
  }
  return ScalarRows8();
}

const RowSet& ReferenceRows() {
  return kReferenceRows;
}

const RowSet& ScalarRows() {
  return kScalarRows;
}

const RowSet& RowsFor(CpuTier tier) {
  switch (tier) {
    case CpuTier::Avx512:
      return Avx512Rows();
    case CpuTier::Avx2:
      return Avx2Rows();
    case CpuTier::Sse2:
      return Sse2Rows();
    case CpuTier::Scalar:
      break;
  }
  return ScalarRows();
}

}  // namespace orb
