// The SSE2 row routines: the baseline of every x86-64 processor.
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "graphics/BlitRows.h"

namespace orb {
namespace {

struct Sse2 {
  using R = __m128i;
  static constexpr int kLanes = 4;
  static constexpr bool kMaskedLanes = false;  // no partial registers: scalar heads and tails
  static R Zero() { return _mm_setzero_si128(); }
  static R LoadU(const u32* p) { return _mm_loadu_si128(reinterpret_cast<const R*>(p)); }
  static void StoreU(u32* p, R v) { _mm_storeu_si128(reinterpret_cast<R*>(p), v); }
  static R Load(const u32* p) { return _mm_load_si128(reinterpret_cast<const R*>(p)); }
  static void Store(u32* p, R v) { _mm_store_si128(reinterpret_cast<R*>(p), v); }
  static R Gather(const u32* base, const s32* c) {
    return _mm_set_epi32(static_cast<int>(base[c[3]]), static_cast<int>(base[c[2]]),
                         static_cast<int>(base[c[1]]), static_cast<int>(base[c[0]]));
  }
  static R Set8(u8 v) { return _mm_set1_epi8(static_cast<char>(v)); }
  static R CmpEq8(R a, R b) { return _mm_cmpeq_epi8(a, b); }
  static R Set16(u16 v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static R Set32(u32 v) { return _mm_set1_epi32(static_cast<int>(v)); }
  static R Set64(u64 v) { return _mm_set1_epi64x(static_cast<long long>(v)); }
  static R And(R a, R b) { return _mm_and_si128(a, b); }
  static R Or(R a, R b) { return _mm_or_si128(a, b); }
  static R Xor(R a, R b) { return _mm_xor_si128(a, b); }
  static R AndNot(R a, R b) { return _mm_andnot_si128(a, b); }
  static R Select(R mask, R a, R b) { return Or(And(mask, a), AndNot(mask, b)); }
  static R Add8(R a, R b) { return _mm_add_epi8(a, b); }
  static R Sub8(R a, R b) { return _mm_sub_epi8(a, b); }
  static R AddSat8(R a, R b) { return _mm_adds_epu8(a, b); }
  static R SubSat8(R a, R b) { return _mm_subs_epu8(a, b); }
  static R Add16(R a, R b) { return _mm_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm_sub_epi16(a, b); }
  static R AddSat16(R a, R b) { return _mm_adds_epu16(a, b); }
  static R SubSat16(R a, R b) { return _mm_subs_epu16(a, b); }
  static R Mul16(R a, R b) { return _mm_mullo_epi16(a, b); }
  static R MulHi16(R a, R b) { return _mm_mulhi_epu16(a, b); }
  static R Srl16(R a, int n) { return _mm_srli_epi16(a, n); }
  static R Srl32(R a, int n) { return _mm_srli_epi32(a, n); }
  static R Sll32(R a, int n) { return _mm_slli_epi32(a, n); }
  static R CmpEq16(R a, R b) { return _mm_cmpeq_epi16(a, b); }
  static R CmpEq32(R a, R b) { return _mm_cmpeq_epi32(a, b); }
  static R Lo8(R a) { return _mm_unpacklo_epi8(a, Zero()); }
  static R Hi8(R a) { return _mm_unpackhi_epi8(a, Zero()); }
  static R PackU16(R lo, R hi) { return _mm_packus_epi16(lo, hi); }
  static R UnpackLo32(R a, R b) { return _mm_unpacklo_epi32(a, b); }
  static R UnpackHi32(R a, R b) { return _mm_unpackhi_epi32(a, b); }
  static R BroadcastLane3(R a) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xFF), 0xFF); }
  static bool AllZero(R a) { return _mm_movemask_epi8(_mm_cmpeq_epi8(a, Zero())) == 0xFFFF; }
  static R Sll16(R a, int n) { return _mm_slli_epi16(a, n); }
  // Each pixel's alpha in both of its 16-bit words.
  static R AlphaWords(R a) {
    R x = _mm_srli_epi32(a, 24);
    return _mm_or_si128(x, _mm_slli_epi32(x, 16));
  }
  // The alpha bytes are bytes 3, 7, 11 and 15.
  static bool AllAlphaZero(R a) {
    return (_mm_movemask_epi8(_mm_cmpeq_epi8(a, Zero())) & 0x8888) == 0x8888;
  }
  static bool AllAlphaFull(R a) {
    return (_mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_set1_epi32(-1))) & 0x8888) == 0x8888;
  }
  // One bit per pixel equal to key.
  static unsigned EqualLanes32(R s, R key) {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(s, key))));
  }
  // The pixels of s whose bits in equal are clear.
  static void KeyedStore(u32* d, R s, R key, unsigned equal) {
    if (equal == 0)
      StoreU(d, s);
    else if (equal != 0xF)
      StoreU(d, Select(CmpEq32(s, key), LoadU(d), s));
  }
  static void StoreUnlessEqual8(u8* d, R s, R key) {
    StoreUnless(reinterpret_cast<u32*>(d), s, _mm_cmpeq_epi8(s, key));
  }
  static void StoreUnless(u32* d, R s, R equal) {
    int m = _mm_movemask_epi8(equal);
    if (m == 0)
      StoreU(d, s);
    else if (m != 0xFFFF)
      StoreU(d, Select(equal, LoadU(d), s));
  }
};

using V = Sse2;
#include "graphics/BlitRowKernels.inl"

constexpr RowSet kSse2Rows = MakeRowSet(std::make_index_sequence<kRowOpCount>());

}  // namespace

const RowSet& Sse2Rows() {
  return kSse2Rows;
}

const RowSet8& Sse2Rows8() {
  // A constant-initialised static, so the returned reference stays valid for the whole run and
  // needs no set-up call.
  static constexpr RowSet8 rows{&KeyedCopy8};
  return rows;
}

}  // namespace orb
