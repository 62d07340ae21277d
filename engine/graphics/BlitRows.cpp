/*
 * Supplies the scalar row routines and chooses the routine table for a processor tier. One
 * template runs the reference formula on each pixel, and its instances fill a table built at
 * compile time. A tier without a case of its own gets the scalar tables.
 */
#include "graphics/BlitRows.h"

#include <utility>

namespace orb {
namespace {

// The reference: one formula per pixel, the source through the column table when there is one.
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
constexpr RowSet MakeScalarRows(std::index_sequence<I...>) {
  // The pack expands in index order, which makes fn[op][keyed] line up with the enum values.
  return RowSet{
      {{&ScalarRow<static_cast<RowOp>(I), false>, &ScalarRow<static_cast<RowOp>(I), true>}...}};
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
    case CpuTier::Avx2:
      return Avx2Rows8();
    case CpuTier::Sse2:
      return Sse2Rows8();
    case CpuTier::Scalar:
      break;
  }
  return ScalarRows8();
}

const RowSet& ScalarRows() {
  return kScalarRows;
}

const RowSet& RowsFor(CpuTier tier) {
  switch (tier) {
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
