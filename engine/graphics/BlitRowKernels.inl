// The vector forms of the row formulas, written once against a register type V (SSE2 or AVX2, see
// BlitRowsSse2.cpp and BlitRowsAvx2.cpp). Included by those files only, after V's definition and
// after every standard header, so that nothing from outside is compiled for the wider target.
//
// Colour arithmetic runs on 16-bit lanes: a register of pixels is split into two halves of zero-
// extended bytes, combined, and packed back with unsigned saturation. Every formula's intermediate
// values stay within 0..65535, which is what makes the 16-bit lanes exact.

namespace {

using R = typename V::R;

// Splits, applies k.Half to the (s, d) halves and packs. (Member functions rather than lambdas:
// the compiler does not hand the file's target on to lambdas.)
template <class K>
inline R PerHalf(const K& k, R s, R d) {
  R lo = k.Half(V::Lo8(s), V::Lo8(d), 0);
  R hi = k.Half(V::Hi8(s), V::Hi8(d), 1);
  return V::PackU16(lo, hi);
}
// x / 255 rounded down, exact up to 255 * 255 + 127 (all the blends form): the high half of
// (x + 1) * 257.
inline R Div255(R x) {
  return V::MulHi16(V::Add16(x, V::Set16(1)), V::Set16(257));
}
// MulTable in 16-bit lanes.
inline R Mul(R a, R b) {
  return Div255(V::Add16(V::Mul16(a, b), V::Set16(127)));
}
// AlphaWeights: 0 stays 0, k becomes k + 1.
inline R Weight(R k) {
  return V::AndNot(V::CmpEq16(k, V::Zero()), V::Add16(k, V::Set16(1)));
}
// Each pixel's alpha (as a 16-bit value) in all four lanes of the pixel.
inline R AlphaLanes(R half) {
  return V::BroadcastLane3(half);
}
// A per-pixel 32-bit value (at most 0xFFFF) in all four 16-bit lanes of its pixel, halves in the
// same order Lo8 and Hi8 produce.
inline R SpreadLo(R perPixel) {
  R x = V::Or(perPixel, V::Sll32(perPixel, 16));
  return V::UnpackLo32(x, x);
}
inline R SpreadHi(R perPixel) {
  R x = V::Or(perPixel, V::Sll32(perPixel, 16));
  return V::UnpackHi32(x, x);
}
inline R KeepAlpha(R result, R d) {
  R colour = V::Set32(0x00FFFFFF);
  return V::Or(V::And(result, colour), V::AndNot(colour, d));
}
// (d * (256 - k) + s * k) >> 8, which is d + floor((s - d) * k / 256).
inline R Lerp16(R s, R d, R k) {
  return V::Srl16(V::Add16(V::Mul16(d, V::Sub16(V::Set16(256), k)), V::Mul16(s, k)), 8);
}
// Weights b, g, r per pixel in 16-bit lanes, 0 in the alpha lane.
inline R Weights16(const u16* w) {
  return V::Set64(static_cast<u64>(w[0]) | static_cast<u64>(w[1]) << 16 |
                  static_cast<u64>(w[2]) << 32);
}

template <RowOp Op>
struct Kernel;

template <>
struct Kernel<RowOp::Copy> {
  explicit Kernel(const RowParams&) {}
  R operator()(R s, R, const u8*, R) const { return s; }
};
template <>
struct Kernel<RowOp::CopyColour> {
  explicit Kernel(const RowParams&) {}
  R operator()(R s, R d, const u8*, R) const { return KeepAlpha(s, d); }
};
// AlphaCopy without unpacking: blue and red sit in the high bytes of a pixel's two words after a
// 16-bit shift, green alone in the high byte of the first word, so one high multiply by a weight
// held in both words gives floor(c * w / 256) per channel. The alpha word of the green half is
// zero, so the alpha byte comes out zero with no mask. The weights are the reference's: 255 weighs
// 256, and the destination takes 255 - a (256 when a is 0) or, in the Mmx form, 256 minus the
// source's. No sum can pass 255, so neither form needs saturation.
template <bool Mmx>
struct AlphaCopyKernel {
  explicit AlphaCopyKernel(const RowParams&) {}
  R operator()(R s, R d, const u8*, R) const {
    // Sprites are mostly fully transparent or fully opaque; both give one side's colour exactly.
    R colour = V::Set32(0x00FFFFFF);
    if (V::AllAlphaZero(s)) return V::And(d, colour);
    if (V::AllAlphaFull(s)) return V::And(s, colour);
    return Blend(s, d);
  }
  R Blend(R s, R d) const {
    R a = V::AlphaWords(s);
    R ws = V::Sub16(a, V::CmpEq16(a, V::Set16(255)));
    R wd = Mmx ? V::Sub16(V::Set16(256), ws)
               : V::Sub16(V::Sub16(V::Set16(255), a), V::CmpEq16(a, V::Zero()));
    R green = V::Set32(0x0000FF00);
    R blueRed = V::Add16(V::MulHi16(V::Sll16(s, 8), ws), V::MulHi16(V::Sll16(d, 8), wd));
    R greenOnly = V::Add16(V::MulHi16(V::And(s, green), ws), V::MulHi16(V::And(d, green), wd));
    return V::Or(blueRed, V::Sll16(greenOnly, 8));
  }
};
template <>
struct Kernel<RowOp::AlphaCopy> : AlphaCopyKernel<false> {
  using AlphaCopyKernel::AlphaCopyKernel;
};
template <>
struct Kernel<RowOp::AlphaCopyMmx> : AlphaCopyKernel<true> {
  using AlphaCopyKernel::AlphaCopyKernel;
};
template <>
struct Kernel<RowOp::Weighted> {
  explicit Kernel(const RowParams& p) : wd(Weights16(p.dstWeight)), ws(Weights16(p.srcWeight)) {}
  R Half(R sh, R dh, int) const {
    return V::And(V::Add16(Mul(wd, dh), Mul(ws, sh)), V::Set16(0xFF));
  }
  R operator()(R s, R d, const u8*, R) const { return KeepAlpha(PerHalf(*this, s, d), d); }
  R wd, ws;
};
template <>
struct Kernel<RowOp::WeightedMmx> {
  explicit Kernel(const RowParams& p) : wd(Weights16(p.dstWeight)), ws(Weights16(p.srcWeight)) {}
  R Half(R sh, R dh, int) const {
    return V::Srl16(V::AddSat16(V::Mul16(sh, ws), V::Mul16(dh, wd)), 8);
  }
  R operator()(R s, R d, const u8*, R) const { return PerHalf(*this, s, d); }
  R wd, ws;
};
template <>
struct Kernel<RowOp::Average> {
  explicit Kernel(const RowParams&) {}
  R operator()(R s, R d, const u8*, R) const {
    return V::Add8(V::And(s, d), V::And(V::Srl16(V::Xor(s, d), 1), V::Set32(0x007F7F7F)));
  }
};
template <bool Mmx>
struct AddKernel {
  explicit AddKernel(const RowParams&) {}
  R operator()(R s, R d, const u8*, R) const {
    R sat = V::AddSat8(s, d);
    if (Mmx) return sat;
    R alpha = V::Set32(0xFF000000);
    return V::Or(V::AndNot(alpha, sat), V::And(alpha, V::Add8(s, d)));
  }
};
template <>
struct Kernel<RowOp::Add> : AddKernel<false> {
  using AddKernel::AddKernel;
};
template <>
struct Kernel<RowOp::AddMmx> : AddKernel<true> {
  using AddKernel::AddKernel;
};
template <bool Mmx>
struct SubtractKernel {
  explicit SubtractKernel(const RowParams&) {}
  R operator()(R s, R d, const u8*, R) const {
    R sat = V::SubSat8(d, s);
    if (Mmx) return sat;
    R alpha = V::Set32(0xFF000000);
    return V::Or(V::AndNot(alpha, sat), V::And(alpha, V::Sub8(d, s)));
  }
};
template <>
struct Kernel<RowOp::Subtract> : SubtractKernel<false> {
  using SubtractKernel::SubtractKernel;
};
template <>
struct Kernel<RowOp::SubtractMmx> : SubtractKernel<true> {
  using SubtractKernel::SubtractKernel;
};
template <>
struct Kernel<RowOp::AddLevel> {
  explicit Kernel(const RowParams& p) : k(V::Set16(static_cast<u16>(p.level))) {}
  R Half(R sh, R dh, int) const { return V::Add16(dh, V::Srl16(V::Mul16(sh, k), 8)); }
  R operator()(R s, R d, const u8*, R) const { return KeepAlpha(PerHalf(*this, s, d), d); }
  R k;
};
template <>
struct Kernel<RowOp::SubtractLevel> {
  explicit Kernel(const RowParams& p) : k(V::Set16(static_cast<u16>(p.level))) {}
  R Half(R sh, R dh, int) const { return V::SubSat16(dh, V::Srl16(V::Mul16(sh, k), 8)); }
  R operator()(R s, R d, const u8*, R) const { return KeepAlpha(PerHalf(*this, s, d), d); }
  R k;
};
// The level blends weigh each pixel by w(M(L, s_a)).
template <int Mode>
struct LevelKernel {
  explicit LevelKernel(const RowParams& p) : level(V::Set16(static_cast<u16>(p.level))) {}
  R Half(R sh, R dh, int) const {
    R k = Weight(Mul(level, AlphaLanes(sh)));
    if (Mode == 0) return Lerp16(sh, dh, k);
    R t = V::Srl16(V::Mul16(sh, k), 8);
    return Mode == 1 ? V::Add16(dh, t) : V::SubSat16(dh, t);
  }
  R operator()(R s, R d, const u8*, R) const { return KeepAlpha(PerHalf(*this, s, d), d); }
  R level;
};
template <>
struct Kernel<RowOp::LevelLerp> : LevelKernel<0> {
  using LevelKernel::LevelKernel;
};
template <>
struct Kernel<RowOp::LevelAdd> : LevelKernel<1> {
  using LevelKernel::LevelKernel;
};
template <>
struct Kernel<RowOp::LevelSubtract> : LevelKernel<2> {
  using LevelKernel::LevelKernel;
};
// The rule blends look their weight up per pixel; the lookups are scalar, the blend is not.
template <bool WithAlpha>
struct RuleKernel {
  explicit RuleKernel(const RowParams& p) : table(p.ruleTable) {}
  R operator()(R s, R d, const u8* rule, R) const {
    alignas(32) u32 index[V::kLanes];
    alignas(32) u32 value[V::kLanes];
    if (rule) {
      for (int i = 0; i < V::kLanes; ++i) index[i] = rule[i];
    } else {
      V::Store(index, V::Srl32(s, 24));
    }
    for (int i = 0; i < V::kLanes; ++i) value[i] = table[index[i]];
    R perPixel = V::Load(value);
    R kLo = SpreadLo(perPixel);
    R kHi = SpreadHi(perPixel);
    R lo = Half(V::Lo8(s), V::Lo8(d), kLo);
    R hi = Half(V::Hi8(s), V::Hi8(d), kHi);
    return KeepAlpha(V::PackU16(lo, hi), d);
  }
  R Half(R sh, R dh, R k) const {
    if (WithAlpha) k = Weight(Mul(k, AlphaLanes(sh)));
    return Lerp16(sh, dh, k);
  }
  const u16* table;
};
template <>
struct Kernel<RowOp::Rule> : RuleKernel<false> {
  using RuleKernel::RuleKernel;
};
template <>
struct Kernel<RowOp::RuleAlpha> : RuleKernel<true> {
  using RuleKernel::RuleKernel;
};
template <>
struct Kernel<RowOp::Brightness> {
  explicit Kernel(const RowParams& p) {
    u32 l = p.level <= 255 ? p.level : 255 - (p.level - 255);
    level = V::Set16(static_cast<u16>(l));
    offset = V::Set16(static_cast<u16>(p.level <= 255 ? 0 : p.level - 255));
  }
  R Half(R, R dh, int) const { return V::Add16(Mul(level, dh), offset); }
  R operator()(R, R d, const u8*, R) const { return KeepAlpha(PerHalf(*this, d, d), d); }
  R level, offset;
};

// The keyed copy of a straight row: a vector without the key is stored as it is, one of only key
// pixels is not touched, and only a vector with both reads the destination (or, with masked stores,
// writes some lanes). Four vectors are tested at once: around a sprite, whole blocks are all key.
// (W is V, made dependent so that the masked branches compile only for the tiers that have them.)
template <class W = V>
void KeyedCopyRow(u32 key, u32* d, const u32* s, s32 n) {
  constexpr unsigned kAllLanes = (1u << W::kLanes) - 1;
  R k = W::Set32(key);
  s32 i = 0;
  if constexpr (W::kMaskedLanes) {
    s32 head = std::min(n, W::LanesToBoundary(s));
    if (head > 0) W::KeyedStoreFirst(d, W::LoadFirst(s, head), k, head);
    i = head;
  }
  for (; i + 4 * W::kLanes <= n; i += 4 * W::kLanes) {
    R s0 = W::LoadU(s + i), s1 = W::LoadU(s + i + W::kLanes);
    R s2 = W::LoadU(s + i + 2 * W::kLanes), s3 = W::LoadU(s + i + 3 * W::kLanes);
    unsigned e0 = W::EqualLanes32(s0, k), e1 = W::EqualLanes32(s1, k);
    unsigned e2 = W::EqualLanes32(s2, k), e3 = W::EqualLanes32(s3, k);
    if ((e0 & e1 & e2 & e3) == kAllLanes) continue;
    W::KeyedStore(d + i, s0, k, e0);
    W::KeyedStore(d + i + W::kLanes, s1, k, e1);
    W::KeyedStore(d + i + 2 * W::kLanes, s2, k, e2);
    W::KeyedStore(d + i + 3 * W::kLanes, s3, k, e3);
  }
  for (; i + W::kLanes <= n; i += W::kLanes) {
    R sv = W::LoadU(s + i);
    W::KeyedStore(d + i, sv, k, W::EqualLanes32(sv, k));
  }
  if constexpr (W::kMaskedLanes) {
    if (i < n) W::KeyedStoreFirst(d + i, W::LoadFirst(s + i, n - i), k, n - i);
  } else {
    for (; i < n; ++i)
      if (s[i] != key) d[i] = s[i];
  }
}

// AlphaCopy of a straight row, unkeyed. An opaque vector is the source's colour and needs no read
// of the destination; a transparent one keeps the destination's colour and clears its alpha.
template <bool Mmx, class W = V>
void AlphaCopyRow(u32* d, const u32* s, s32 n) {
  AlphaCopyKernel<Mmx> kernel{RowParams{}};
  R colour = W::Set32(0x00FFFFFF);
  s32 i = 0;
  if constexpr (W::kMaskedLanes) {
    // The pixels before the source's first whole cache line, and later those after its last, as
    // one part of a register each: no load crosses a line and there is no scalar tail.
    s32 head = std::min(n, W::LanesToBoundary(s));
    if (head > 0)
      W::StoreFirst(d, kernel.Blend(W::LoadFirst(s, head), W::LoadFirst(d, head)), head);
    i = head;
  }
  for (; i + W::kLanes <= n; i += W::kLanes) {
    R sv = W::LoadU(s + i);
    if (W::AllAlphaFull(sv)) {
      W::StoreU(d + i, W::And(sv, colour));
      continue;
    }
    R dv = W::LoadU(d + i);
    W::StoreU(d + i, W::AllAlphaZero(sv) ? W::And(dv, colour) : kernel.Blend(sv, dv));
  }
  if constexpr (W::kMaskedLanes) {
    if (i < n)
      W::StoreFirst(d + i, kernel.Blend(W::LoadFirst(s + i, n - i), W::LoadFirst(d + i, n - i)),
                    n - i);
  } else {
    for (; i < n; ++i) d[i] = ref::AlphaCopy(s[i], d[i], Mmx);
  }
}

template <RowOp Op, bool Keyed>
void VectorRow(const RowParams& p, u32* d, const u32* s, const s32* cols, const u8* rule, s32 n) {
  if constexpr (Op == RowOp::Copy && Keyed) {
    if (!cols) return KeyedCopyRow(p.key, d, s, n);
  }
  if constexpr ((Op == RowOp::AlphaCopy || Op == RowOp::AlphaCopyMmx) && !Keyed) {
    if (!cols) return AlphaCopyRow<Op == RowOp::AlphaCopyMmx>(d, s, n);
  }
  Kernel<Op> kernel(p);
  R key = V::Set32(p.key);
  s32 i = 0;
  for (; i + V::kLanes <= n; i += V::kLanes) {
    R sv = cols ? V::Gather(s, cols + i) : V::LoadU(s + i);
    R dv = V::LoadU(d + i);
    R r = kernel(sv, dv, rule ? rule + i : nullptr, key);
    if (Keyed) r = V::Select(V::CmpEq32(sv, key), dv, r);
    V::StoreU(d + i, r);
  }
  for (; i < n; ++i) {
    u32 sp = cols ? s[cols[i]] : s[i];
    if (Keyed && sp == p.key) continue;
    d[i] = ref::Pixel(Op, p, sp, d[i], rule ? rule[i] : sp >> 24);
  }
}

void KeyedCopy8(u8* d, const u8* s, s32 n, u8 key) {
  R k = V::Set8(key);
  s32 i = 0;
  constexpr s32 kBytes = V::kLanes * 4;
  for (; i + kBytes <= n; i += kBytes)
    V::StoreUnlessEqual8(d + i, V::LoadU(reinterpret_cast<const u32*>(s + i)), k);
  for (; i < n; ++i)
    if (s[i] != key) d[i] = s[i];
}

template <size_t... I>
constexpr RowSet MakeRowSet(std::index_sequence<I...>) {
  return RowSet{
      {{&VectorRow<static_cast<RowOp>(I), false>, &VectorRow<static_cast<RowOp>(I), true>}...}};
}

}  // namespace
