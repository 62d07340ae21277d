// The AVX2 row routines. Only this file is compiled for AVX2 (the pragma below comes after every
// header), and its routines run only when the processor reports the extension.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "graphics/BlitRows.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace orb {
namespace {

struct Avx2 {
  using R = __m256i;
  static constexpr int kLanes = 8;
  static constexpr bool kMaskedLanes = false;  // no partial registers: scalar heads and tails
  static R Zero() { return _mm256_setzero_si256(); }
  static R LoadU(const u32* p) { return _mm256_loadu_si256(reinterpret_cast<const R*>(p)); }
  static void StoreU(u32* p, R v) { _mm256_storeu_si256(reinterpret_cast<R*>(p), v); }
  static R Load(const u32* p) { return _mm256_load_si256(reinterpret_cast<const R*>(p)); }
  static void Store(u32* p, R v) { _mm256_store_si256(reinterpret_cast<R*>(p), v); }
  // Eight plain loads: faster than the gather instruction on the processors measured.
  static R Gather(const u32* base, const s32* c) {
    __m128i lo = _mm_setr_epi32(static_cast<int>(base[c[0]]), static_cast<int>(base[c[1]]),
                                static_cast<int>(base[c[2]]), static_cast<int>(base[c[3]]));
    __m128i hi = _mm_setr_epi32(static_cast<int>(base[c[4]]), static_cast<int>(base[c[5]]),
                                static_cast<int>(base[c[6]]), static_cast<int>(base[c[7]]));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  }
  static R Set8(u8 v) { return _mm256_set1_epi8(static_cast<char>(v)); }
  static R CmpEq8(R a, R b) { return _mm256_cmpeq_epi8(a, b); }
  static R Set16(u16 v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static R Set32(u32 v) { return _mm256_set1_epi32(static_cast<int>(v)); }
  static R Set64(u64 v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }
  static R And(R a, R b) { return _mm256_and_si256(a, b); }
  static R Or(R a, R b) { return _mm256_or_si256(a, b); }
  static R Xor(R a, R b) { return _mm256_xor_si256(a, b); }
  static R AndNot(R a, R b) { return _mm256_andnot_si256(a, b); }
  static R Select(R mask, R a, R b) { return _mm256_blendv_epi8(b, a, mask); }
  static R Add8(R a, R b) { return _mm256_add_epi8(a, b); }
  static R Sub8(R a, R b) { return _mm256_sub_epi8(a, b); }
  static R AddSat8(R a, R b) { return _mm256_adds_epu8(a, b); }
  static R SubSat8(R a, R b) { return _mm256_subs_epu8(a, b); }
  static R Add16(R a, R b) { return _mm256_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm256_sub_epi16(a, b); }
  static R AddSat16(R a, R b) { return _mm256_adds_epu16(a, b); }
  static R SubSat16(R a, R b) { return _mm256_subs_epu16(a, b); }
  static R Mul16(R a, R b) { return _mm256_mullo_epi16(a, b); }
  static R MulHi16(R a, R b) { return _mm256_mulhi_epu16(a, b); }
  static R Srl16(R a, int n) { return _mm256_srli_epi16(a, n); }
  static R Srl32(R a, int n) { return _mm256_srli_epi32(a, n); }
  static R Sll32(R a, int n) { return _mm256_slli_epi32(a, n); }
  static R CmpEq16(R a, R b) { return _mm256_cmpeq_epi16(a, b); }
  static R CmpEq32(R a, R b) { return _mm256_cmpeq_epi32(a, b); }
  // The unpacks and packs work within each 128-bit half; used in pairs they keep pixel order.
  static R Lo8(R a) { return _mm256_unpacklo_epi8(a, Zero()); }
  static R Hi8(R a) { return _mm256_unpackhi_epi8(a, Zero()); }
  static R PackU16(R lo, R hi) { return _mm256_packus_epi16(lo, hi); }
  static R UnpackLo32(R a, R b) { return _mm256_unpacklo_epi32(a, b); }
  static R UnpackHi32(R a, R b) { return _mm256_unpackhi_epi32(a, b); }
  // One byte shuffle instead of the two word shuffles: each pixel's fourth word into all four.
  static R BroadcastLane3(R a) {
    const R pattern = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7,
                                       6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    return _mm256_shuffle_epi8(a, pattern);
  }
  static bool AllZero(R a) { return _mm256_testz_si256(a, a) != 0; }
  static R Sll16(R a, int n) { return _mm256_slli_epi16(a, n); }
  // Each pixel's alpha in both of its 16-bit words.
  static R AlphaWords(R a) {
    const R pattern = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1,
                                       3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
    return _mm256_shuffle_epi8(a, pattern);
  }
  static bool AllAlphaZero(R a) { return _mm256_testz_si256(a, Set32(0xFF000000)) != 0; }
  static bool AllAlphaFull(R a) { return _mm256_testc_si256(a, Set32(0xFF000000)) != 0; }
  // One bit per pixel equal to key.
  static unsigned EqualLanes32(R s, R key) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(CmpEq32(s, key))));
  }
  // The pixels of s whose bits in equal are clear.
  static void KeyedStore(u32* d, R s, R key, unsigned equal) {
    if (equal == 0)
      StoreU(d, s);
    else if (equal != 0xFF)
      StoreU(d, Select(CmpEq32(s, key), LoadU(d), s));
  }
  static void StoreUnlessEqual8(u8* d, R s, R key) {
    StoreUnless(reinterpret_cast<u32*>(d), s, CmpEq8(s, key));
  }
  static void StoreUnless(u32* d, R s, R equal) {
    if (AllZero(equal))
      StoreU(d, s);
    else if (!_mm256_testc_si256(equal, Set32(0xFFFFFFFF)))
      StoreU(d, Select(equal, LoadU(d), s));
  }
};

using V = Avx2;
#include "graphics/BlitRowKernels.inl"

// The kernels are included inside the unnamed namespace, so this table points at copies private to
// this tier, and the same names in the other tier's file do not clash at link time.
constexpr RowSet kAvx2Rows = MakeRowSet(std::make_index_sequence<kRowOpCount>());

}  // namespace

const RowSet& Avx2Rows() {
  return kAvx2Rows;
}

const RowSet8& Avx2Rows8() {
  static constexpr RowSet8 rows{&KeyedCopy8};
  return rows;
}

}  // namespace orb

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
