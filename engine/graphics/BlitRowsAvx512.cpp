// The AVX-512 row routines (F and BW): sixteen pixels a register, and masked stores for the keyed
// copies, so that a pixel equal to the key costs no read of the destination. Only this file is
// compiled for AVX-512 (the pragma below comes after every header), and its routines run only when
// the processor reports the extensions.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "graphics/BlitRows.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif

namespace orb {
namespace {

struct Avx512 {
  using R = __m512i;
  static constexpr int kLanes = 16;
  // GCC 12's plain forms of a few 32-bit lane intrinsics start from _mm512_undefined_epi32 and
  // draw -Wmaybe-uninitialized (GCC bug 105593); their zero-masked forms with every lane selected
  // are the same instructions without it.
  static constexpr __mmask16 kAll = 0xFFFF;
  static R Zero() { return _mm512_setzero_si512(); }
  static R LoadU(const u32* p) { return _mm512_loadu_si512(p); }
  static void StoreU(u32* p, R v) { _mm512_storeu_si512(p, v); }
  // The kernels' scratch arrays are aligned for the narrower tiers only.
  static R Load(const u32* p) { return _mm512_loadu_si512(p); }
  static void Store(u32* p, R v) { _mm512_storeu_si512(p, v); }
  // Sixteen plain loads: faster than the gather instruction on the processors measured.
  static R Gather(const u32* base, const s32* c) {
    auto at = [&](int i) { return static_cast<int>(base[c[i]]); };
    return _mm512_setr_epi32(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9),
                             at(10), at(11), at(12), at(13), at(14), at(15));
  }
  static R Set8(u8 v) { return _mm512_set1_epi8(static_cast<char>(v)); }
  // Comparisons give a lane mask; the kernels use it as a register of all-ones lanes.
  static R CmpEq8(R a, R b) { return _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(a, b)); }
  static R Set16(u16 v) { return _mm512_set1_epi16(static_cast<short>(v)); }
  static R Set32(u32 v) { return _mm512_set1_epi32(static_cast<int>(v)); }
  static R Set64(u64 v) { return _mm512_set1_epi64(static_cast<long long>(v)); }
  static R And(R a, R b) { return _mm512_and_si512(a, b); }
  static R Or(R a, R b) { return _mm512_or_si512(a, b); }
  static R Xor(R a, R b) { return _mm512_xor_si512(a, b); }
  static R AndNot(R a, R b) { return _mm512_maskz_andnot_epi32(kAll, a, b); }
  // Bitwise mask ? a : b.
  static R Select(R mask, R a, R b) { return _mm512_ternarylogic_epi32(mask, a, b, 0xCA); }
  static R Add8(R a, R b) { return _mm512_add_epi8(a, b); }
  static R Sub8(R a, R b) { return _mm512_sub_epi8(a, b); }
  static R AddSat8(R a, R b) { return _mm512_adds_epu8(a, b); }
  static R SubSat8(R a, R b) { return _mm512_subs_epu8(a, b); }
  static R Add16(R a, R b) { return _mm512_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm512_sub_epi16(a, b); }
  static R AddSat16(R a, R b) { return _mm512_adds_epu16(a, b); }
  static R SubSat16(R a, R b) { return _mm512_subs_epu16(a, b); }
  static R Mul16(R a, R b) { return _mm512_mullo_epi16(a, b); }
  static R MulHi16(R a, R b) { return _mm512_mulhi_epu16(a, b); }
  static R Srl16(R a, int n) { return _mm512_srli_epi16(a, static_cast<unsigned>(n)); }
  static R Sll16(R a, int n) { return _mm512_slli_epi16(a, static_cast<unsigned>(n)); }
  static R Srl32(R a, int n) { return _mm512_maskz_srli_epi32(kAll, a, static_cast<unsigned>(n)); }
  static R Sll32(R a, int n) { return _mm512_maskz_slli_epi32(kAll, a, static_cast<unsigned>(n)); }
  static R CmpEq16(R a, R b) { return _mm512_movm_epi16(_mm512_cmpeq_epi16_mask(a, b)); }
  static R CmpEq32(R a, R b) {
    return _mm512_maskz_mov_epi32(_mm512_cmpeq_epi32_mask(a, b), _mm512_set1_epi32(-1));
  }
  // The unpacks and packs work within each 128-bit quarter; used in pairs they keep pixel order.
  static R Lo8(R a) { return _mm512_unpacklo_epi8(a, Zero()); }
  static R Hi8(R a) { return _mm512_unpackhi_epi8(a, Zero()); }
  static R PackU16(R lo, R hi) { return _mm512_packus_epi16(lo, hi); }
  static R UnpackLo32(R a, R b) { return _mm512_maskz_unpacklo_epi32(kAll, a, b); }
  static R UnpackHi32(R a, R b) { return _mm512_maskz_unpackhi_epi32(kAll, a, b); }
  static R PerQuarter(__m128i pattern) { return _mm512_maskz_broadcast_i32x4(kAll, pattern); }
  // Each pixel's fourth word into all four of its words.
  static R BroadcastLane3(R a) {
    return _mm512_shuffle_epi8(
        a, PerQuarter(_mm_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15)));
  }
  // Each pixel's alpha in both of its 16-bit words.
  static R AlphaWords(R a) {
    return _mm512_shuffle_epi8(
        a, PerQuarter(_mm_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1)));
  }
  static bool AllZero(R a) { return _mm512_test_epi64_mask(a, a) == 0; }
  static bool AllAlphaZero(R a) { return _mm512_test_epi32_mask(a, Set32(0xFF000000)) == 0; }
  static bool AllAlphaFull(R a) { return _mm512_cmpge_epu32_mask(a, Set32(0xFF000000)) == 0xFFFF; }
  // One bit per pixel equal to key.
  static unsigned EqualLanes32(R s, R key) { return _mm512_cmpeq_epi32_mask(s, key); }
  // Partial registers: the first count pixels (count below kLanes) are loaded or stored, the
  // other lanes read as zero and are not written.
  static constexpr bool kMaskedLanes = true;
  static __mmask16 First(s32 count) { return static_cast<__mmask16>((1u << count) - 1); }
  static s32 LanesToBoundary(const u32* p) {
    return static_cast<s32>((64 - reinterpret_cast<uintptr_t>(p) % 64) % 64 / 4);
  }
  static R LoadFirst(const u32* p, s32 count) { return _mm512_maskz_loadu_epi32(First(count), p); }
  static void StoreFirst(u32* p, R v, s32 count) { _mm512_mask_storeu_epi32(p, First(count), v); }
  static void KeyedStoreFirst(u32* d, R s, R key, s32 count) {
    _mm512_mask_storeu_epi32(d, _mm512_mask_cmpneq_epi32_mask(First(count), s, key), s);
  }
  // The pixels of s whose bits in equal are clear.
  static void KeyedStore(u32* d, R s, R, unsigned equal) {
    if (equal != 0xFFFF) _mm512_mask_storeu_epi32(d, static_cast<__mmask16>(~equal), s);
  }
  static void StoreUnlessEqual8(u8* d, R s, R key) {
    __mmask64 keep = _mm512_cmpneq_epi8_mask(s, key);
    if (keep == ~__mmask64{0})
      StoreU(reinterpret_cast<u32*>(d), s);
    else if (keep)
      _mm512_mask_storeu_epi8(d, keep, s);
  }
};

using V = Avx512;
#include "graphics/BlitRowKernels.inl"

constexpr RowSet kAvx512Rows = MakeRowSet(std::make_index_sequence<kRowOpCount>());

}  // namespace

const RowSet& Avx512Rows() {
  return kAvx512Rows;
}

const RowSet8& Avx512Rows8() {
  static constexpr RowSet8 rows{&KeyedCopy8};
  return rows;
}

}  // namespace orb

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
