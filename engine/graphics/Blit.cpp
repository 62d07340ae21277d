/*
 * Copies, blends, blurs, zooms and tints pixels from one surface onto another. Entry points
 * typically wrap a placement in a Geometry and call a shared worker, which checks emptiness and
 * formats, builds a BlitPlan, runs a row loop over it and ends in Finish or NothingDrawn. Planning
 * also stores the clipped rectangles in the destination's blitSource and blitDest; the rule blends
 * read one back, so they plan before checking the rule's size. UseMmx picks between pixel
 * formulas, ActiveCpuTier between tables of row routines. The bilinear part of SmoothZoom does its
 * own placement and sampling.
 */
#include "graphics/Blit.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/BlitRows.h"
#include "graphics/BlitTables.h"

namespace orb {
namespace {

// Where each written destination pixel comes from: a clipped destination rectangle, and per row and
// per column the source index. Columns are a straight run from firstColumn when the blit neither
// mirrors nor scales, otherwise a table. Built once per call; the row loops only read it.
struct BlitPlan {
  // Right and bottom are exclusive: the height is the length of rows, and the width is the number
  // of pixels written per row.
  Rect dest;
  std::vector<s32> rows;  // source row of each destination row, top to bottom
  bool linear = true;     // columns run from firstColumn upward
  s32 firstColumn = 0;
  // Stays empty while linear is true, so a loop must test linear before indexing it.
  std::vector<s32> columns;  // source column of each destination column, left to right
};

// An empty rectangle can pass this test, so the callers reject empty ones before relying on it.
bool Inside(const Rect& r, const Rect& bounds) {
  return r.left >= bounds.left && r.top >= bounds.top && r.right <= bounds.right &&
         r.bottom <= bounds.bottom;
}

// Saturates instead of wrapping: a plain cast would turn 2^32 + 5 into 5, a coordinate that could
// pass the clip tests.
s32 ClampS32(s64 v) {
  return static_cast<s32>(std::clamp<s64>(v, INT32_MIN, INT32_MAX));
}

constexpr u32 kMirrorColumns = 1;
constexpr u32 kMirrorRows = 2;

// MirrorMode 0, 1, 2 as a set of the two reversals.
u32 MirrorBits(MirrorMode mode) {
  // A mode above 2 would also come out as both reversals, which is why the mirror entry points
  // reject it first.
  return mode == 0 ? kMirrorColumns : mode == 1 ? kMirrorRows : kMirrorColumns | kMirrorRows;
}

// Unscaled placement and clipping. Every destination edge moved inward moves the matching source
// edge (the opposite one when that axis is reversed); the clipped source must lie inside the
// source's clip or nothing is drawn.
bool PlanUnscaled(Surface& dst, const Surface& src, const Placement& at, u32 mirror,
                  BlitPlan& plan) {
  // Without a source rectangle the source's clip is drawn, not the whole surface.
  Rect s = at.source ? *at.source : src.clip;
  if (s.Empty()) return false;
  // Position plus size can exceed 32 bits, so all edges are kept in 64 bits until they have been
  // clipped.
  s64 left = at.x, top = at.y;
  s64 right = left + (static_cast<s64>(s.right) - s.left);
  s64 bottom = top + (static_cast<s64>(s.bottom) - s.top);
  const Rect& c = dst.clip;
  // The cuts are how many pixels each destination edge lies outside the clip, or 0 when it lies
  // inside.
  s64 cutLeft = std::max<s64>(0, c.left - left), cutRight = std::max<s64>(0, right - c.right);
  s64 cutTop = std::max<s64>(0, c.top - top), cutBottom = std::max<s64>(0, bottom - c.bottom);
  s64 sl = s.left, sr = s.right, st = s.top, sb = s.bottom;
  // Source 0..10 drawn mirrored at x = -3 against a clip starting at 0 has cutLeft 3. The hidden
  // pixels show source columns 9, 8 and 7, so the source loses its right end and becomes 0..7, and
  // the first visible pixel samples column 6.
  if (mirror & kMirrorColumns) {
    sl += cutRight;
    sr -= cutLeft;
  } else {
    sl += cutLeft;
    sr -= cutRight;
  }
  if (mirror & kMirrorRows) {
    st += cutBottom;
    sb -= cutTop;
  } else {
    st += cutTop;
    sb -= cutBottom;
  }
  left += cutLeft;
  right -= cutRight;
  top += cutTop;
  bottom -= cutBottom;
  if (left >= right || top >= bottom || sl >= sr || st >= sb) return false;
  Rect source{ClampS32(sl), ClampS32(st), ClampS32(sr), ClampS32(sb)};
  // A source that still reaches outside its clip after the cuts drops the whole blit; it is not
  // trimmed further. Testing after the cuts lets a source through whose outlying part was hidden
  // by the destination clip.
  if (!Inside(source, src.clip)) return false;
  plan.dest = Rect{ClampS32(left), ClampS32(top), ClampS32(right), ClampS32(bottom)};
  // From here on the destination's blit rectangles are overwritten, even if the caller then
  // refuses to draw, as RuleAny does for a rule that is too small.
  dst.blitSource = source;
  dst.blitDest = plan.dest;
  s32 h = plan.dest.Height(), w = plan.dest.Width();
  plan.rows.resize(static_cast<size_t>(h));
  for (s32 j = 0; j < h; ++j)
    plan.rows[j] = (mirror & kMirrorRows) ? source.bottom - 1 - j : source.top + j;
  // Row reversal needs no table of its own because rows is always a table; a reversed row order
  // alone therefore keeps the faster linear columns.
  if (mirror & kMirrorColumns) {
    plan.linear = false;
    plan.columns.resize(static_cast<size_t>(w));
    for (s32 i = 0; i < w; ++i) plan.columns[i] = source.right - 1 - i;
  } else {
    plan.linear = true;
    plan.firstColumn = source.left;
  }
  return true;
}

// One axis of the scaled stepping: the clipped destination range and the source index sampled by
// each written destination index, in the order the error stepping produces them.
struct ScaledAxis {
  // dstLow and dstHigh are the clipped range, high end exclusive. size stays the unclipped span,
  // because the scale must not change when part of the picture is hidden.
  s64 dstLow = 0, dstHigh = 0;
  s64 srcStart = 0;
  s64 error = 0, frac = 0, size = 0, step = 0;
};

// pos, size: the unclipped destination span; reversed axes step from the high end, so clipping
// there removes source from the low end.
bool PlanAxis(s64 pos, s64 size, s64 srcLow, s64 srcSize, s64 clipLow, s64 clipHigh, bool reversed,
              ScaledAxis& a) {
  // The walk is an integer error stepping: step is the whole part of source per destination pixel,
  // frac the remainder, and the index gains one more whenever the error reaches 0. Stretching 4
  // source pixels to 8 gives step 0, frac 4 and a starting error of -9, so the sampled indices are
  // 0, 0, 0, 1, 1, 2, 2, 3.
  s64 high = pos + size;
  s64 cutLow = std::max<s64>(0, clipLow - pos), cutHigh = std::max<s64>(0, high - clipHigh);
  // Just the cut at the end where stepping starts moves the source start; the cut at the other end
  // merely makes the walk shorter.
  s64 cut = reversed ? cutHigh : cutLow;
  a.size = size;
  a.error = -size;
  a.srcStart = srcLow;
  if (cut > 0) {
    // Script sizes and positions span 32 bits each, so the product needs more than 64.
    __int128 error = static_cast<__int128>(srcSize) * cut - size;
    // Jumps over the cut pixels without walking them. For 4 pixels stretched to 8 with 5 cut, the
    // error is 4 * 5 - 8 = 12, k is 1, the start moves up by 2 and the error becomes 12 - 16 = -4,
    // then -5 after the decrement below. That is the state the unclipped walk reaches after five
    // steps.
    if (error > 0) {
      __int128 k = error / size;
      error -= static_cast<__int128>(size) * (k + 1);
      // A start beyond 32 bits fails the source clip check anyway.
      __int128 start = srcLow + k + 1;
      // The value one past INT32_MAX is later saturated to INT32_MAX, which cannot lie left of any
      // 32-bit right edge, so PlanScaled finds the source empty.
      a.srcStart = start > INT32_MAX ? static_cast<s64>(INT32_MAX) + 1 : static_cast<s64>(start);
    }
    a.error = static_cast<s64>(error);
  }
  a.dstLow = pos + cutLow;
  a.dstHigh = high - cutHigh;
  // The divisor is positive because PlanScaled turns away sizes of 0 or less before it plans an
  // axis.
  a.step = srcSize / size;
  a.frac = srcSize % size;
  // The extra -1 makes an error that would land exactly on 0 wait for one more step before the
  // index advances.
  a.error -= 1;
  // When the span lies wholly outside the clip, the low edge meets or passes the high edge and
  // there is nothing to draw.
  return a.dstLow < a.dstHigh;
}

// Fills out[t] for t in stepping order and places it at its destination index.
void StepAxis(const ScaledAxis& a, bool reversed, std::vector<s32>& out) {
  s64 n = a.dstHigh - a.dstLow;
  out.resize(static_cast<size_t>(n));
  s64 index = a.srcStart, error = a.error;
  for (s64 t = 0; t < n; ++t) {
    // The source is walked upward in both directions; a reversed axis just fills the table from
    // its last entry back, so the lowest source index lands at the right or bottom.
    out[static_cast<size_t>(reversed ? n - 1 - t : t)] = static_cast<s32>(index);
    index += a.step;
    error += a.frac;
    if (error >= 0) {
      ++index;
      error -= a.size;
    }
  }
}

bool PlanScaled(Surface& dst, const Surface& src, const ScaledPlacement& at, u32 mirror,
                std::optional<Rect> defaultSource, BlitPlan& plan) {
  // Without a size the picture fills the whole destination surface and the given x and y are
  // ignored.
  s64 w = at.size ? at.size->width : dst.width;
  s64 h = at.size ? at.size->height : dst.height;
  s64 x = at.size ? at.x : 0, y = at.size ? at.y : 0;
  if (w <= 0 || h <= 0) return false;
  Rect s = at.source ? *at.source : (defaultSource ? *defaultSource : src.clip);
  if (s.Empty()) return false;
  ScaledAxis ax, ay;
  bool revX = mirror & kMirrorColumns, revY = mirror & kMirrorRows;
  if (!PlanAxis(x, w, s.left, static_cast<s64>(s.right) - s.left, dst.clip.left, dst.clip.right,
                revX, ax) ||
      !PlanAxis(y, h, s.top, static_cast<s64>(s.bottom) - s.top, dst.clip.top, dst.clip.bottom,
                revY, ay))
    return false;
  // Only the starting edge moves; the far edge of the source stays where it was given.
  Rect source{ClampS32(ax.srcStart), ClampS32(ay.srcStart), s.right, s.bottom};
  // Since the far edges are not cut, a source rectangle that reaches past the right or bottom of
  // the source's clip draws nothing, even if the destination clip hides that part. PlanUnscaled is
  // more lenient here.
  if (source.Empty() || !Inside(source, src.clip)) return false;
  plan.dest =
      Rect{ClampS32(ax.dstLow), ClampS32(ay.dstLow), ClampS32(ax.dstHigh), ClampS32(ay.dstHigh)};
  dst.blitSource = source;
  dst.blitDest = plan.dest;
  // The tables are built last, when both ranges are known to be non-empty and no longer than the
  // destination clip, so a huge requested size does not lead to a huge allocation.
  StepAxis(ay, revY, plan.rows);
  StepAxis(ax, revX, plan.columns);
  plan.linear = false;
  return true;
}

// The placement of any two-surface operation: scaled or not, with or without reversals.
struct Geometry {
  // The At helpers set exactly one of the two pointers. They point at the caller's placement, so a
  // Geometry must not outlive it.
  const Placement* unscaled = nullptr;
  const ScaledPlacement* scaled = nullptr;
  u32 mirror = 0;
  std::optional<Rect> defaultSource;  // SmoothZoom's whole-surface default
};

bool MakePlan(Surface& dst, const Surface& src, const Geometry& g, BlitPlan& plan) {
  if (g.scaled) return PlanScaled(dst, src, *g.scaled, g.mirror, g.defaultSource, plan);
  return PlanUnscaled(dst, src, *g.unscaled, g.mirror, plan);
}

// Having nothing to draw counts as success. The left edge of -1 is what distinguishes this outcome
// from a drawn blit, as the result code is Ok in both cases.
BlitResult NothingDrawn() {
  LastDrawnRect.left = -1;
  return BlitResult::Ok;
}

// To be called after the pixels are written, with the plan that was drawn, so that the clipped
// rectangle is reported and not the requested one.
BlitResult Finish(Surface& dst, const BlitPlan& plan) {
  dst.MarkChanged(plan.dest);
  return BlitResult::Ok;
}

// j counts from the top of the clipped rectangle. The left offset is added after the cast, so it
// moves by pixels and not by bytes; the surface must be 32-bit.
u32* DestRow(Surface& dst, const BlitPlan& plan, s32 j) {
  return reinterpret_cast<u32*>(dst.Row(plan.dest.top + j)) + plan.dest.left;
}

// Runs one 32 <- 32 row routine over the plan, with rule bytes from an 8-bit rule surface at the
// source coordinates when one is given.
void Run32(Surface& dst, const Surface& src, const BlitPlan& plan, RowOp op, bool keyed,
           const RowParams& params, const Surface* rule = nullptr) {
  s32 w = plan.dest.Width();
  // A colour key, a mirrored column order or a scaled plan each rule out copying whole rows, since
  // pixels must then be tested or picked one by one.
  if (op == RowOp::Copy && !keyed && plan.linear) {
    // A plain copy is the copy of each row's bytes.
    for (size_t j = 0; j < plan.rows.size(); ++j) {
      const u32* s = reinterpret_cast<const u32*>(src.Row(plan.rows[j])) + plan.firstColumn;
      // memmove, unlike memcpy, permits the two byte ranges to overlap when a surface is copied
      // onto itself.
      std::memmove(DestRow(dst, plan, static_cast<s32>(j)), s, static_cast<size_t>(w) * 4);
    }
    return;
  }
  // The routine is looked up once per blit, by operation and by whether the colour key applies, so
  // the row loop carries no such choice.
  RowFn fn = RowsFor(ActiveCpuTier()).fn[static_cast<int>(op)][keyed ? 1 : 0];
  for (size_t j = 0; j < plan.rows.size(); ++j) {
    const u32* srcRow = reinterpret_cast<const u32*>(src.Row(plan.rows[j]));
    // The rule row is offset by firstColumn alone and never goes through the column table. That
    // suits RuleAny, the one caller with a rule, whose plans are unscaled and unmirrored and
    // therefore linear.
    const u8* ruleRow = rule ? rule->Row(plan.rows[j]) + plan.firstColumn : nullptr;
    u32* d = DestRow(dst, plan, static_cast<s32>(j));
    // A linear plan passes a pointer already moved to its first column and no table. Otherwise the
    // pointer stays at the start of the row, because the table holds columns counted from there.
    if (plan.linear)
      fn(params, d, srcRow + plan.firstColumn, nullptr, ruleRow, w);
    else
      fn(params, d, srcRow, plan.columns.data(), ruleRow, w);
  }
}

// Any per-pixel loop for the formats the vector rows do not cover; f(dstPixel&, srcPixel).
template <class DstT, class SrcT, class F>
void RunGeneric(Surface& dst, const Surface& src, const BlitPlan& plan, F f) {
  s32 w = plan.dest.Width();
  for (size_t j = 0; j < plan.rows.size(); ++j) {
    const SrcT* s = reinterpret_cast<const SrcT*>(src.Row(plan.rows[j]));
    DstT* d =
        reinterpret_cast<DstT*>(dst.Row(plan.dest.top + static_cast<s32>(j))) + plan.dest.left;
    if (plan.linear) {
      // The same split as in Run32: the offset is applied once for straight runs, while table
      // entries already include it.
      s += plan.firstColumn;
      for (s32 i = 0; i < w; ++i) f(d[i], s[i]);
    } else {
      for (s32 i = 0; i < w; ++i) f(d[i], s[plan.columns[i]]);
    }
  }
}

bool Is32(const Surface& s) {
  return s.bitsPerPixel == 32;
}
bool Is8(const Surface& s) {
  return s.bitsPerPixel == 8;
}

// The copy family for every format pair it accepts.
BlitResult CopyAny(Surface& dst, const Surface& src, const Geometry& g, bool honourKey) {
  // Emptiness is tested before the format, so an empty surface yields Empty whatever its depth.
  if (dst.IsEmpty() || src.IsEmpty()) return BlitResult::Empty;
  // Three pairs are accepted: 8 from 8, 32 from 8 and 32 from 32. Going from 32 bits down to 8 is
  // refused.
  bool ok = (Is8(dst) && Is8(src)) || (Is32(dst) && (Is8(src) || Is32(src)));
  if (!ok) return BlitResult::BadFormat;
  BlitPlan plan;
  if (!MakePlan(dst, src, g, plan)) return NothingDrawn();
  bool keyed = honourKey && src.HasColourKey();
  u32 key = src.colourKey;
  if (Is32(dst) && Is32(src)) {
    RowParams p;
    p.key = key;
    Run32(dst, src, plan, RowOp::Copy, keyed, p);
  } else if (Is8(dst)) {
    // The straight 8-bit cases use whole-row routines; mirrored or scaled ones fall back to the
    // per-pixel loop.
    if (!keyed && plan.linear) {
      for (size_t j = 0; j < plan.rows.size(); ++j)
        std::memmove(dst.Row(plan.dest.top + static_cast<s32>(j)) + plan.dest.left,
                     src.Row(plan.rows[j]) + plan.firstColumn,
                     static_cast<size_t>(plan.dest.Width()));
    } else if (keyed && plan.linear) {
      KeyedRow8Fn fn = Rows8For(ActiveCpuTier()).keyedCopy;
      for (size_t j = 0; j < plan.rows.size(); ++j)
        fn(dst.Row(plan.dest.top + static_cast<s32>(j)) + plan.dest.left,
           src.Row(plan.rows[j]) + plan.firstColumn, plan.dest.Width(), static_cast<u8>(key));
    } else if (keyed) {
      RunGeneric<u8, u8>(dst, src, plan, [&](u8& d, u8 s) {
        if (s != key) d = s;
      });
    } else {
      RunGeneric<u8, u8>(dst, src, plan, [](u8& d, u8 s) { d = s; });
    }
  } else {
    // 32 <- 8: the palette entry as a pixel, its fourth byte as alpha.
    Palette grey;
    // A source without a palette is read as grey. The grey palette lives in this function's frame,
    // so pal must not be kept past the call.
    const Palette* pal = src.palette.get();
    if (!pal) {
      grey = GreyPalette();
      pal = &grey;
    }
    // The key of an 8-bit source is compared with the palette index, not with the colour it stands
    // for.
    if (keyed) {
      RunGeneric<u32, u8>(dst, src, plan, [&](u32& d, u8 s) {
        if (s != key) d = (*pal)[s];
      });
    } else {
      RunGeneric<u32, u8>(dst, src, plan, [&](u32& d, u8 s) { d = (*pal)[s]; });
    }
  }
  return Finish(dst, plan);
}

// Every 32 <- 32 blend: checks, placement, one row routine.
BlitResult Blend32(Surface& dst, const Surface& src, const Geometry& g, RowOp op, bool honourKey,
                   const RowParams& params) {
  // Callers must have passed Check32 first, because the row routines read both surfaces as 32-bit
  // pixels without checking again.
  BlitPlan plan;
  if (!MakePlan(dst, src, g, plan)) return NothingDrawn();
  // The parameters are copied so that the source's key can be filled in here; callers set just the
  // weights, level or table their operation needs.
  RowParams p = params;
  p.key = src.colourKey;
  Run32(dst, src, plan, op, honourKey && src.HasColourKey(), p);
  return Finish(dst, plan);
}

BlitResult Check32(const Surface& dst, const Surface& src) {
  if (dst.IsEmpty() || src.IsEmpty()) return BlitResult::Empty;
  if (!Is32(dst) || !Is32(src)) return BlitResult::BadFormat;
  return BlitResult::Ok;
}

BlitResult AlphaAny(Surface& dst, const Surface& src, const Geometry& g) {
  if (BlitResult r = Check32(dst, src); r != BlitResult::Ok) return r;
  // The source's colour key is ignored here: the false argument selects the unkeyed routine even
  // when a key is set.
  return Blend32(dst, src, g, UseMmx ? RowOp::AlphaCopyMmx : RowOp::AlphaCopy, false, {});
}

BlitResult CopyToAlphaAny(Surface& dst, const Surface& src, const Geometry& g) {
  if (dst.IsEmpty() || src.IsEmpty()) return BlitResult::Empty;
  if (!Is32(dst) || !Is8(src)) return BlitResult::BadFormat;
  BlitPlan plan;
  if (!MakePlan(dst, src, g, plan)) return NothingDrawn();
  // The source byte replaces the top byte and leaves the colour alone: 0x11223344 with a source
  // byte of 0x80 becomes 0x80223344. No colour key is consulted.
  RunGeneric<u32, u8>(dst, src, plan,
                      [](u32& d, u8 s) { d = (d & 0x00FFFFFF) | (static_cast<u32>(s) << 24); });
  return Finish(dst, plan);
}

BlitResult CopyColourAny(Surface& dst, const Surface& src, const Geometry& g) {
  if (BlitResult r = Check32(dst, src); r != BlitResult::Ok) return r;
  return Blend32(dst, src, g, RowOp::CopyColour, true, {});
}

// WeightedBlend's routine and weights for this call: the Mmx formula only when UseMmx is set,
// neither triple is all 255 and the destination weights are not all 0.
BlitResult WeightedAny(Surface& dst, const Surface& src, ChannelWeights dw, ChannelWeights sw,
                       const Geometry& g, bool honourKey) {
  if (BlitResult r = Check32(dst, src); r != BlitResult::Ok) return r;
  // All-zero source weights leave the destination untouched; its own weights are not applied to it
  // either.
  if (sw.red == 0 && sw.green == 0 && sw.blue == 0) return NothingDrawn();
  u32 dPacked = PackColour(dw.red, dw.green, dw.blue),
      sPacked = PackColour(sw.red, sw.green, sw.blue);
  RowParams p;
  // Index 0 is blue, 1 is green and 2 is red. Sixteen bits are needed because the raise below can
  // carry a weight of 255 to 256.
  u16 d[3] = {dw.blue, dw.green, dw.red}, s[3] = {sw.blue, sw.green, sw.red};
  RowOp op = RowOp::Weighted;
  if (UseMmx && dPacked != 0x00FFFFFF && sPacked != 0x00FFFFFF && dPacked != 0) {
    op = RowOp::WeightedMmx;
    // Each pair is raised to sum 256 by one more on the smaller weight; red compares the packed
    // triples, green and blue their own bytes; a tie raises the destination's.
    auto raise = [](u16& a, u16& b, bool destinationSmaller) {
      if (destinationSmaller)
        ++a;
      else
        ++b;
    };
    // A translucent copy at level 128 arrives with weights 127 and 128; the smaller, the
    // destination's, is raised and both become 128. At level 127 the source has the 127 and is
    // raised instead.
    raise(d[2], s[2], dPacked <= sPacked);
    raise(d[1], s[1], d[1] <= s[1]);
    raise(d[0], s[0], d[0] <= s[0]);
  }
  std::copy(d, d + 3, p.dstWeight);
  std::copy(s, s + 3, p.srcWeight);
  return Blend32(dst, src, g, op, honourKey, p);
}

BlitResult TranslucentAny(Surface& dst, const Surface& src, u32 level, const Geometry& g) {
  if (dst.IsEmpty() || src.IsEmpty()) return BlitResult::Empty;
  // Just the low byte counts, so a level of 256 behaves as 0 and draws nothing.
  level &= 0xFF;
  // Full level turns into a keyed copy, which also accepts 8-bit sources; the levels below it need
  // 32 bits on both sides to blend.
  if (level == 255) return CopyAny(dst, src, g, true);
  if (!Is32(dst) || !Is32(src)) {
    bool ok = (Is8(dst) && Is8(src)) || (Is32(dst) && Is8(src));
    // Blending needs colour on both sides; the copy formats draw nothing at level 0 only.
    if (!ok) return BlitResult::BadFormat;
    if (level == 0) return NothingDrawn();
    return BlitResult::BadFormat;
  }
  if (level == 0) return NothingDrawn();
  // The two weights add up to 255: level 64 keeps 191 parts of the destination.
  u8 l = static_cast<u8>(level), inv = static_cast<u8>(255 - level);
  return WeightedAny(dst, src, {inv, inv, inv}, {l, l, l}, g, true);
}

BlitResult ModeAny(Surface& dst, const Surface& src, u32 mode, const Geometry& g) {
  if (BlitResult r = Check32(dst, src); r != BlitResult::Ok) return r;
  RowOp op;
  switch (mode) {
    case 0:
      op = RowOp::Average;
      break;
    case 1:
      op = UseMmx ? RowOp::AddMmx : RowOp::Add;
      break;
    case 2:
      op = UseMmx ? RowOp::SubtractMmx : RowOp::Subtract;
      break;
    default:
      // An unknown mode is not an error: it draws nothing and reports Ok.
      return NothingDrawn();
  }
  return Blend32(dst, src, g, op, true, {});
}

BlitResult LevelAny(Surface& dst, const Surface& src, u32 mode, u32 level, const Geometry& g) {
  if (BlitResult r = Check32(dst, src); r != BlitResult::Ok) return r;
  // The level is tested before the mode, and the source's colour key plays no part in these
  // blends.
  level &= 0xFF;
  if (level == 0) return NothingDrawn();
  RowOp op;
  switch (mode) {
    case 0:
      op = RowOp::LevelLerp;
      break;
    case 1:
      op = RowOp::LevelAdd;
      break;
    case 2:
      op = RowOp::LevelSubtract;
      break;
    default:
      return NothingDrawn();
  }
  RowParams p;
  // The row receives the plain 0 to 255 level, whereas AddBlend and SubtractBlend put theirs
  // through W first.
  p.level = level;
  return Blend32(dst, src, g, op, false, p);
}

Geometry At(const Placement& at, u32 mirror = 0) {
  Geometry g;
  // Stores the address, so the placement must stay alive until the blit has finished.
  g.unscaled = &at;
  g.mirror = mirror;
  return g;
}
Geometry At(const ScaledPlacement& at, u32 mirror = 0) {
  Geometry g;
  g.scaled = &at;
  g.mirror = mirror;
  return g;
}

// The rule blends' weight table V over rule values (see RuleBlend).
void BuildRuleTable(u32 level, u32 progress, u32 width, u8 (&v)[256]) {
  // The table has three zones over the rule value: a flat start, a ramp of width entries and a
  // flat rest. Up to progress 256 the start has the full level and the rest has 0, so the source
  // appears at low rule values first. Above 256 the two swap, and the source leaves in the same
  // order.
  u32 t, inside, outside, flip;
  if (progress <= 256) {
    t = progress, inside = level, outside = 0, flip = 0;
  } else {
    t = progress - 256, inside = 0, outside = level, flip = 255;
  }
  u32 i = 0;
  // Writing the test as i + 1 < t instead of i < t - 1 keeps a t of 0 from wrapping around. The
  // flat start gets t - 1 entries, so none when t is 1.
  for (; i + 1 < t && i < 256; ++i) v[i] = static_cast<u8>(inside);
  // With progress 100 and width 4, entries 99 to 102 scale the level by 255, 192, 128 and 64. In
  // the second half the XOR with 255 turns each factor x into 255 - x, so the ramp rises from 0. A
  // ramp that would run past entry 255 is cut off.
  for (u32 k = 0; k < width && i < 256; ++k, ++i)
    v[i] = static_cast<u8>(M(level, (255 - 255 * k / width) ^ flip));
  for (; i < 256; ++i) v[i] = static_cast<u8>(outside);
}

BlitResult RuleAny(Surface& dst, const Surface& src, const Surface* rule, u32 level, u32 progress,
                   u32 width, const Placement& at, bool withAlpha) {
  if (dst.IsEmpty() || src.IsEmpty() || (rule && rule->IsEmpty())) return BlitResult::Empty;
  if (!Is32(dst) || !Is32(src) || (rule && !Is8(*rule))) return BlitResult::BadFormat;
  // Parameters are checked before the early exits below, so a width of 0 is an error even at a
  // progress that would draw nothing.
  if (progress > 512 || width > 511 || width == 0) return BlitResult::BadParameter;
  level &= 0xFF;
  // Both ends of the progress range show the destination alone.
  if (progress == 0 || progress == 512 || level == 0) return NothingDrawn();
  // At the midpoint the level applies evenly whatever the rule says, so this becomes an ordinary
  // blend. The rule is not read, and its size is not checked.
  if (progress == 256) {
    if (withAlpha) return LevelAny(dst, src, 0, level, At(at));
    u8 l = static_cast<u8>(level), inv = static_cast<u8>(255 - level);
    return WeightedAny(dst, src, {inv, inv, inv}, {l, l, l}, At(at), false);
  }
  BlitPlan plan;
  if (!PlanUnscaled(dst, src, at, 0, plan)) return NothingDrawn();
  // Run32 reads the rule at source coordinates, so the rule must cover the clipped source
  // rectangle that PlanUnscaled has just stored. Checking earlier would test the previous blit's
  // rectangle.
  if (rule && (dst.blitSource.right > rule->width || dst.blitSource.bottom > rule->height))
    return BlitResult::RuleTooSmall;
  u8 v[256];
  BuildRuleTable(level, progress, width, v);
  u16 table[256];
  // The plain rule row takes weights already converted by W, while the alpha row takes them
  // unconverted.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<u16>(withAlpha ? v[i] : W(v[i]));
  RowParams p;
  p.ruleTable = table;
  Run32(dst, src, plan, withAlpha ? RowOp::RuleAlpha : RowOp::Rule, false, p, rule);
  return Finish(dst, plan);
}

// The horizontal box average of 2R + 1 source pixels, edges repeated, for each written pixel.
BlitResult BlurAny(Surface& dst, const Surface& src, u32 radius, u32 level, const Placement& at,
                   bool withAlpha) {
  if (BlitResult r = Check32(dst, src); r != BlitResult::Ok) return r;
  // The radius wraps to a byte before it is capped: 256 becomes 0 and gives a plain blend, while
  // 200 becomes 127.
  radius &= 0xFF;
  level &= 0xFF;
  u32 r = std::min<u32>(radius, 127);
  if (level == 0) return NothingDrawn();
  if (r == 0) {
    if (withAlpha) return LevelAny(dst, src, 0, level, At(at));
    u8 l = static_cast<u8>(level), inv = static_cast<u8>(255 - level);
    return WeightedAny(dst, src, {inv, inv, inv}, {l, l, l}, At(at), false);
  }
  BlitPlan plan;
  if (!PlanUnscaled(dst, src, at, 0, plan)) return NothingDrawn();
  // Averages reach over the full width of the source surface, so pixels beyond the source
  // rectangle or its clip still flow into the edges.
  const s32 last = src.width - 1;
  // A 16-bit fixed-point reciprocal of the window length replaces a division per pixel. For radius
  // 1 it is 21845, so a sum of 765 gives (765 * 21845 + 32768) >> 16 = 255. The reciprocal is
  // rounded down, so an average cannot exceed 255 and spill into the next channel.
  const u64 scale = 65536 / (2 * r + 1);
  const u32 k = W(level);
  s32 w = plan.dest.Width();
  for (size_t j = 0; j < plan.rows.size(); ++j) {
    const u32* s = reinterpret_cast<const u32*>(src.Row(plan.rows[j]));
    u32* d = DestRow(dst, plan, static_cast<s32>(j));
    // Within this loop the name at means this edge-repeating lookup and hides the placement
    // parameter.
    auto at = [&](s64 x) { return s[std::clamp<s64>(x, 0, last)]; };
    u32 sum[4] = {0, 0, 0, 0};
    s64 x0 = plan.firstColumn;
    // The full window is summed once per row, around the first source column; after that it is
    // only slid along.
    for (s64 x = x0 - r; x <= x0 + static_cast<s64>(r); ++x) {
      u32 p = at(x);
      for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
    }
    for (s32 i = 0; i < w; ++i) {
      u32 b = 0;
      for (int c = 0; c < 4; ++c) b |= static_cast<u32>((sum[c] * scale + 32768) >> 16) << (8 * c);
      u32 dp = d[i];
      // In the alpha variant the averaged alpha scales the level, so blurred transparent areas
      // leave the destination mostly as it was.
      if (withAlpha)
        d[i] = ref::LerpPixel(b, dp, W(M(level, b >> 24)));
      else
        d[i] = level == 255 ? b : ref::LerpPixel(b, dp, k);
      s64 x = x0 + i;
      // Moving one column right adds the pixel entering the window and drops the one leaving it,
      // which costs the same for any radius. The unsigned difference may wrap, but adding it to
      // the sum wraps back to the right total.
      u32 in = at(x + r + 1), out = at(x - static_cast<s64>(r));
      for (int c = 0; c < 4; ++c) sum[c] += ((in >> (8 * c)) & 0xFF) - ((out >> (8 * c)) & 0xFF);
    }
  }
  return Finish(dst, plan);
}

u32 Lerp8(u32 a, u32 b, u32 f) {
  u32 out = 0;
  // Blending each byte lane separately keeps carries out of the neighbouring channels.
  for (int c = 0; c < 32; c += 8) out |= ref::Lerp((a >> c) & 0xFF, (b >> c) & 0xFF, f) << c;
  return out;
}

}  // namespace

BlitResult Copy(Surface& dst, const Surface& src, const Placement& at) {
  return CopyAny(dst, src, At(at), true);
}
BlitResult StretchCopy(Surface& dst, const Surface& src, const ScaledPlacement& at) {
  return CopyAny(dst, src, At(at), true);
}
BlitResult MirrorCopy(Surface& dst, const Surface& src, MirrorMode mode, const Placement& at) {
  // Tested before the surfaces are looked at, so a bad mode is reported even when a surface is
  // empty or has the wrong format.
  if (mode > 2) return BlitResult::BadParameter;
  return CopyAny(dst, src, At(at, MirrorBits(mode)), true);
}
BlitResult MirrorStretchCopy(Surface& dst, const Surface& src, MirrorMode mode,
                             const ScaledPlacement& at) {
  if (mode > 2) return BlitResult::BadParameter;
  return CopyAny(dst, src, At(at, MirrorBits(mode)), true);
}

BlitResult AlphaCopy(Surface& dst, const Surface& src, const Placement& at) {
  return AlphaAny(dst, src, At(at));
}
BlitResult AlphaStretchCopy(Surface& dst, const Surface& src, const ScaledPlacement& at) {
  return AlphaAny(dst, src, At(at));
}
BlitResult AlphaMirrorCopy(Surface& dst, const Surface& src, MirrorMode mode, const Placement& at) {
  if (mode > 2) return BlitResult::BadParameter;
  return AlphaAny(dst, src, At(at, MirrorBits(mode)));
}
BlitResult AlphaMirrorStretchCopy(Surface& dst, const Surface& src, MirrorMode mode,
                                  const ScaledPlacement& at) {
  if (mode > 2) return BlitResult::BadParameter;
  return AlphaAny(dst, src, At(at, MirrorBits(mode)));
}

BlitResult CopyToAlpha(Surface& dst, const Surface& src, const Placement& at) {
  return CopyToAlphaAny(dst, src, At(at));
}
BlitResult StretchCopyToAlpha(Surface& dst, const Surface& src, const ScaledPlacement& at) {
  return CopyToAlphaAny(dst, src, At(at));
}
BlitResult MirrorCopyToAlpha(Surface& dst, const Surface& src, MirrorMode mode,
                             const Placement& at) {
  if (mode > 2) return BlitResult::BadParameter;
  return CopyToAlphaAny(dst, src, At(at, MirrorBits(mode)));
}
BlitResult MirrorStretchCopyToAlpha(Surface& dst, const Surface& src, MirrorMode mode,
                                    const ScaledPlacement& at) {
  if (mode > 2) return BlitResult::BadParameter;
  return CopyToAlphaAny(dst, src, At(at, MirrorBits(mode)));
}

BlitResult CopyColour(Surface& dst, const Surface& src, const Placement& at) {
  return CopyColourAny(dst, src, At(at));
}
BlitResult StretchCopyColour(Surface& dst, const Surface& src, const ScaledPlacement& at) {
  return CopyColourAny(dst, src, At(at));
}

BlitResult TranslucentCopy(Surface& dst, const Surface& src, u32 level, const Placement& at) {
  return TranslucentAny(dst, src, level, At(at));
}
BlitResult TranslucentStretchCopy(Surface& dst, const Surface& src, u32 level,
                                  const ScaledPlacement& at) {
  return TranslucentAny(dst, src, level, At(at));
}
BlitResult WeightedBlend(Surface& dst, const Surface& src, ChannelWeights dstWeights,
                         ChannelWeights srcWeights, const Placement& at) {
  return WeightedAny(dst, src, dstWeights, srcWeights, At(at), true);
}
BlitResult WeightedStretchBlend(Surface& dst, const Surface& src, ChannelWeights dstWeights,
                                ChannelWeights srcWeights, const ScaledPlacement& at) {
  return WeightedAny(dst, src, dstWeights, srcWeights, At(at), true);
}

BlitResult ModeBlend(Surface& dst, const Surface& src, u32 mode, const Placement& at) {
  return ModeAny(dst, src, mode, At(at));
}
BlitResult ModeStretchBlend(Surface& dst, const Surface& src, u32 mode, const ScaledPlacement& at) {
  return ModeAny(dst, src, mode, At(at));
}

BlitResult AddBlend(Surface& dst, const Surface& src, u32 level, const Placement& at) {
  if (BlitResult r = Check32(dst, src); r != BlitResult::Ok) return r;
  level &= 0xFF;
  if (level == 0) return NothingDrawn();
  RowParams p;
  // The level is converted by W once here, not per pixel in the row routine.
  p.level = W(level);
  return Blend32(dst, src, At(at), RowOp::AddLevel, false, p);
}
BlitResult SubtractBlend(Surface& dst, const Surface& src, u32 level, const Placement& at) {
  if (BlitResult r = Check32(dst, src); r != BlitResult::Ok) return r;
  level &= 0xFF;
  if (level == 0) return NothingDrawn();
  RowParams p;
  p.level = W(level);
  return Blend32(dst, src, At(at), RowOp::SubtractLevel, false, p);
}
BlitResult LevelAlphaBlend(Surface& dst, const Surface& src, u32 mode, u32 level,
                           const Placement& at) {
  return LevelAny(dst, src, mode, level, At(at));
}
BlitResult LevelAlphaStretchBlend(Surface& dst, const Surface& src, u32 mode, u32 level,
                                  const ScaledPlacement& at) {
  return LevelAny(dst, src, mode, level, At(at));
}

// The rule is optional here and may be null; RuleAlphaBlend takes a reference and so requires one.
BlitResult RuleBlend(Surface& dst, const Surface& src, const Surface* rule, u32 level, u32 progress,
                     u32 width, const Placement& at) {
  return RuleAny(dst, src, rule, level, progress, width, at, false);
}
BlitResult RuleAlphaBlend(Surface& dst, const Surface& src, const Surface& rule, u32 level,
                          u32 progress, u32 width, const Placement& at) {
  return RuleAny(dst, src, &rule, level, progress, width, at, true);
}

BlitResult BlurCopy(Surface& dst, const Surface& src, u32 radius, u32 level, const Placement& at) {
  return BlurAny(dst, src, radius, level, at, false);
}
BlitResult BlurAlphaBlend(Surface& dst, const Surface& src, u32 radius, u32 level,
                          const Placement& at) {
  return BlurAny(dst, src, radius, level, at, true);
}

BlitResult SmoothZoom(Surface& dst, const Surface& src, const ScaledPlacement& at) {
  if (dst.IsEmpty() || src.IsEmpty()) return BlitResult::Empty;
  bool ok = (Is8(dst) && Is8(src)) || (Is32(dst) && (Is8(src) || Is32(src)));
  if (!ok) return BlitResult::BadFormat;
  s64 w = at.size ? at.size->width : dst.width;
  s64 h = at.size ? at.size->height : dst.height;
  s32 x = at.size ? at.x : 0, y = at.size ? at.y : 0;
  // The default is the whole surface, unlike the other operations, which default to the source's
  // clip.
  Rect s = at.source ? *at.source : src.Whole();
  s64 sw = static_cast<s64>(s.right) - s.left, sh = static_cast<s64>(s.bottom) - s.top;
  // An unchanged size needs no interpolation. Neither fallback to CopyAny honours the source's
  // colour key.
  if (w == sw && h == sh) {
    Placement p{x, y, s};
    return CopyAny(dst, src, At(p), false);
  }
  // Bilinear sampling is kept for targets larger than half the source on both axes: a source 100
  // wide is interpolated at width 51 and stepped at width 50. Sizes of 0 or less also go this way,
  // and PlanScaled then draws nothing.
  if (!(sw > 1 && sh > 1 && w > sw / 2 && h > sh / 2)) {
    ScaledPlacement p{ScaledPlacement::Size{static_cast<s32>(w), static_cast<s32>(h)}, x, y, s};
    return CopyAny(dst, src, At(p), false);
  }
  // Bilinear: every sample needs a right and a lower neighbour inside the rectangle.
  Rect reduced{s.left, s.top, s.right - 1, s.bottom - 1};
  // Both rectangles lose their last column and row, so the test below still amounts to the full
  // source lying inside its clip.
  Rect srcClip{src.clip.left, src.clip.top, src.clip.right - 1, src.clip.bottom - 1};
  if (reduced.Empty() || !Inside(reduced, srcClip) || w <= 0 || h <= 0) return NothingDrawn();
  Rect d{x, y, ClampS32(x + w), ClampS32(y + h)};
  // The cuts are measured from the unclipped position, so they must not be derived from d once it
  // has been clipped.
  s64 cutLeft = std::max<s64>(0, dst.clip.left - static_cast<s64>(x));
  s64 cutTop = std::max<s64>(0, dst.clip.top - static_cast<s64>(y));
  if (!dst.ClipToSurface(d)) return NothingDrawn();
  // Steps are 32.32 fixed point over one pixel less than the source. Five pixels zoomed to 8 step
  // by 0.5, so the last sample lies at 3.5 and its right neighbour is column 4, the last one.
  u64 stepX = (static_cast<u64>(sw - 1) << 32) / static_cast<u64>(w);
  u64 stepY = (static_cast<u64>(sh - 1) << 32) / static_cast<u64>(h);
  dst.blitSource = reduced;
  dst.blitDest = d;
  Palette grey;
  const Palette* pal = src.palette ? src.palette.get() : nullptr;
  if (!pal) {
    grey = GreyPalette();
    pal = &grey;
  }
  // The start skips the hidden rows, so clipping does not shift the picture. The high 32 bits are
  // the source row and the next 8 the blend fraction: 3.5 gives row 3 and 128.
  u64 v = (static_cast<u64>(s.top) << 32) + cutTop * stepY;
  for (s32 row = d.top; row < d.bottom; ++row, v += stepY) {
    s32 sy = static_cast<s32>(v >> 32);
    u32 fy = static_cast<u32>(v >> 24) & 0xFF;
    u64 u = (static_cast<u64>(s.left) << 32) + cutLeft * stepX;
    for (s32 col = d.left; col < d.right; ++col, u += stepX) {
      s32 sx = static_cast<s32>(u >> 32);
      u32 fx = static_cast<u32>(u >> 24) & 0xFF;
      // For a 32-bit destination an index goes through the palette before blending, so colours are
      // mixed. For an 8-bit one the indices themselves are mixed, which gives sensible results
      // when neighbouring indices have similar shades.
      auto p = [&](s32 px, s32 py) -> u32 {
        if (Is32(src)) return reinterpret_cast<const u32*>(src.Row(py))[px];
        u8 index = src.Row(py)[px];
        return Is8(dst) ? index : (*pal)[index];
      };
      u32 top = Lerp8(p(sx, sy), p(sx + 1, sy), fx);
      u32 bottom = Lerp8(p(sx, sy + 1), p(sx + 1, sy + 1), fx);
      u32 out = Lerp8(top, bottom, fy);
      if (Is8(dst))
        dst.Row(row)[col] = static_cast<u8>(out);
      else
        reinterpret_cast<u32*>(dst.Row(row))[col] = out;
    }
  }
  dst.MarkChanged(d);
  return BlitResult::Ok;
}

BlitResult MaskTint(Surface& dst, const Surface& mask, u32 mode, u32 level, u32 red, u32 green,
                    u32 blue, const Placement& at) {
  if (dst.IsEmpty() || mask.IsEmpty()) return BlitResult::Empty;
  if (!Is32(dst) || !Is8(mask)) return BlitResult::BadFormat;
  level &= 0xFF;
  if (level == 0 || mode > 2) return NothingDrawn();
  BlitPlan plan;
  // The mask takes the role of the source, so its clip and the placement's source rectangle decide
  // which part is used.
  if (!PlanUnscaled(dst, mask, at, 0, plan)) return NothingDrawn();
  u32 colour = PackColour(red, green, blue);
  RunGeneric<u32, u8>(dst, mask, plan, [&](u32& d, u8 m) {
    // The weight combines the overall level with the mask byte, so the mask shapes the tint pixel
    // by pixel.
    u32 k = W(M(level, m));
    if (mode == 0)
      d = ref::LerpPixel(colour, d, k);
    else if (mode == 1)
      d = ref::AddScaled(colour, d, k);
    else
      d = ref::SubtractScaled(colour, d, k);
  });
  return Finish(dst, plan);
}

}  // namespace orb
