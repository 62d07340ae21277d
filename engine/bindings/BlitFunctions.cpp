/*
 * Implements the script's image drawing and in-place colour functions as thin adapters over the
 * blit operations. Each one reads its words from the argument block through Arguments, turns slot
 * numbers into surfaces and optional words into placements or rectangles, calls one blit operation
 * and returns its result as a number. The order is the same throughout: read the arguments, return
 * 0 if a read failed, report an unknown surface, and only then touch pixels. Functions with the
 * same argument layout share a template that takes the operation as a parameter. Nothing is kept
 * here between calls; surfaces belong to the run's GraphicsSystem.
 */
#include "bindings/BlitFunctions.h"

#include <optional>

#include "bindings/RunContext.h"
#include "graphics/Blit.h"
#include "graphics/SurfaceTable.h"
#include "bindings/Arguments.h"

namespace orb {
namespace {

// The whole 32-bit word is compared, so -1 (0xFFFFFFFF) is an ordinary coordinate and only
// 0x0000FFFF means absent.
constexpr u32 kAbsent = 65535;  // a position or rectangle argument that is not given
// Returned by the operations that take two surfaces, also when equal slot numbers are rejected.
// The in-place functions further down use other numbers for an unknown slot.
constexpr u32 kUnknownSlot = 3;

// The optional rectangle in words k..k+3.
std::optional<Rect> RectAt(Arguments& a, u32 k) {
  // Only the first word decides. When it is absent the other three are not read, so they cannot
  // raise a fault.
  if (a.Word(k) == kAbsent) return std::nullopt;
  // Braces make the reads happen from left to right, so an argument trace lists the words in block
  // order.
  return Rect{a.Signed(k), a.Signed(k + 1), a.Signed(k + 2), a.Signed(k + 3)};
}
// x, y, then the source rectangle; x absent draws the source's clip at (0, 0).
Placement PlacementAt(Arguments& a, u32 k) {
  // An absent x also drops the source rectangle: words k + 1 onwards are not looked at, even if
  // they hold one.
  if (a.Word(k) == kAbsent) return Placement{};
  return Placement{a.Signed(k), a.Signed(k + 1), RectAt(a, k + 2)};
}
// width, height, x, y, then the source rectangle; width absent fills the whole destination.
ScaledPlacement ScaledAt(Arguments& a, u32 k) {
  ScaledPlacement p;
  if (a.Word(k) != kAbsent) {
    p.size = ScaledPlacement::Size{a.Signed(k), a.Signed(k + 1)};
    p.x = a.Signed(k + 2);
    p.y = a.Signed(k + 3);
  }
  // Read whether or not a size was given, unlike in PlacementAt, so a script can fill the whole
  // destination from part of the source. With k = 2 the rectangle is in words 6 to 9.
  p.source = RectAt(a, k + 4);
  return p;
}

// A run without graphics gives null, which callers treat exactly like an unknown slot.
Surface* SlotOrScreen(RunContext& run, s32 slot) {
  GraphicsSystem* graphics = run.graphics;
  return graphics ? graphics->SlotOrScreen(slot) : nullptr;
}
// For arguments that name a slot and never the screen: only the low 16 bits count, so -1 looks up
// slot 65535 and 65537 finds slot 1. A caller that must refuse large numbers has to check before
// or after, as SysDrawImageRule does.
Surface* U16Slot(RunContext& run, u32 slot) {
  GraphicsSystem* graphics = run.graphics;
  return graphics ? graphics->Slot(slot & 0xFFFF) : nullptr;
}

// Resolves the destination and source words; null when either is unknown, or when they name the
// same surface and the operation does not allow it.
struct Pair {
  Surface* dst = nullptr;
  Surface* src = nullptr;
  // True only when both surfaces were found; callers must test this before dereferencing either
  // one.
  explicit operator bool() const { return dst && src; }
};
// Whether an operation accepts the same slot number as destination and source.
enum class SameSlot { Allowed, Rejected };
// A failed read yields 0 and the lookup then runs for slot 0, so the pair means nothing until the
// caller has checked Failed. A rejected pair comes back empty, and the script sees the same 3 as
// for an unknown slot.
Pair Surfaces(Arguments& a, u32 dstWord, u32 srcWord, SameSlot same) {
  RunContext& run = a.Run();
  s32 dst = a.Signed(dstWord);
  s32 src = a.Signed(srcWord);
  // The numbers are compared, not the surfaces: -1 and -2 both name the screen yet count as two.
  if (same == SameSlot::Rejected && dst == src) return Pair{};
  Pair p{SlotOrScreen(run, dst), SlotOrScreen(run, src)};
  return p;
}

// The enumerator's numeric value is what the script receives, so renumbering BlitResult would
// change what scripts see.
u32 Code(BlitResult r) {
  return static_cast<u32>(r);
}

// The common shapes: (dest, src, placement at k) and (dest, src, scaled placement at k).
template <class F>
u32 Unscaled(ScriptEngine& engine, u32 block, SameSlot same, F f) {
  // Everything is read before anything is checked, so a bad argument address raises its fault even
  // when a slot is unknown as well. The 0 returned after a failed read is not stored, because the
  // fault stops the script.
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, same);
  Placement at = PlacementAt(a, 2);
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(f(*p.dst, *p.src, at));
}
template <class F>
u32 Scaled(ScriptEngine& engine, u32 block, SameSlot same, F f) {
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, same);
  // Words 2 to 5 hold width, height, x and y, and words 6 to 9 the source rectangle.
  ScaledPlacement at = ScaledAt(a, 2);
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(f(*p.dst, *p.src, at));
}
template <class F>
u32 Mirrored(ScriptEngine& engine, u32 block, SameSlot same, F f) {
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, same);
  // The mode takes one word of the block although only its low 8 bits are used, so the placement
  // starts at word 3.
  u32 mode = a.Byte(2);
  Placement at = PlacementAt(a, 3);
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(f(*p.dst, *p.src, mode, at));
}
template <class F>
u32 MirroredScaled(ScriptEngine& engine, u32 block, SameSlot same, F f) {
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, same);
  u32 mode = a.Byte(2);
  // One word later than in Scaled because of the mode: the size is in words 3 and 4, the position
  // in 5 and 6, the source rectangle from word 7.
  ScaledPlacement at = ScaledAt(a, 3);
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(f(*p.dst, *p.src, mode, at));
}

// Eight words, x before y for each corner: corner i is at k + 2i and k + 2i + 1. From k = 2 the
// last corner is in words 8 and 9, and the next argument starts at word 10.
Quad QuadAt(Arguments& a, u32 k) {
  Quad q;
  for (int i = 0; i < 4; ++i) q.corner[i] = QuadPoint{a.Signed(k + 2 * i), a.Signed(k + 2 * i + 1)};
  return q;
}

}  // namespace

// This plain copy and its stretched and mirrored forms accept one slot as both source and
// destination, so a picture can be copied within itself.
u32 SysDrawImage(RunContext&, ScriptEngine& e, u32 b) {
  return Unscaled(e, b, SameSlot::Allowed, Copy);
}
u32 SysDrawImageStretch(RunContext&, ScriptEngine& e, u32 b) {
  return Scaled(e, b, SameSlot::Allowed, StretchCopy);
}
u32 SysDrawImageMirror(RunContext&, ScriptEngine& e, u32 b) {
  return Mirrored(e, b, SameSlot::Allowed, MirrorCopy);
}
u32 SysDrawImageMirrorStretch(RunContext&, ScriptEngine& e, u32 b) {
  return MirroredScaled(e, b, SameSlot::Allowed, MirrorStretchCopy);
}
// From here on the two-surface operations reject equal slot numbers and return 3 without drawing.
u32 SysDrawImageAlpha(RunContext&, ScriptEngine& e, u32 b) {
  return Unscaled(e, b, SameSlot::Rejected, AlphaCopy);
}
u32 SysDrawImageAlphaStretch(RunContext&, ScriptEngine& e, u32 b) {
  return Scaled(e, b, SameSlot::Rejected, AlphaStretchCopy);
}
u32 SysDrawImageAlphaMirror(RunContext&, ScriptEngine& e, u32 b) {
  return Mirrored(e, b, SameSlot::Rejected, AlphaMirrorCopy);
}
u32 SysDrawImageAlphaMirrorStretch(RunContext&, ScriptEngine& e, u32 b) {
  return MirroredScaled(e, b, SameSlot::Rejected, AlphaMirrorStretchCopy);
}
u32 SysDrawAlphaChannel(RunContext&, ScriptEngine& e, u32 b) {
  return Unscaled(e, b, SameSlot::Rejected, CopyToAlpha);
}
u32 SysDrawAlphaChannelStretch(RunContext&, ScriptEngine& e, u32 b) {
  return Scaled(e, b, SameSlot::Rejected, StretchCopyToAlpha);
}
u32 SysDrawAlphaChannelMirror(RunContext&, ScriptEngine& e, u32 b) {
  return Mirrored(e, b, SameSlot::Rejected, MirrorCopyToAlpha);
}
u32 SysDrawAlphaChannelMirrorStretch(RunContext&, ScriptEngine& e, u32 b) {
  return MirroredScaled(e, b, SameSlot::Rejected, MirrorStretchCopyToAlpha);
}
u32 SysDrawImageColorOnly(RunContext&, ScriptEngine& e, u32 b) {
  return Unscaled(e, b, SameSlot::Rejected, CopyColour);
}
u32 SysDrawImageColorOnlyStretch(RunContext&, ScriptEngine& e, u32 b) {
  return Scaled(e, b, SameSlot::Rejected, StretchCopyColour);
}

u32 SysDrawImageTranslucent(RunContext&, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, SameSlot::Rejected);
  // Only the low 8 bits count, so a level of 256 reads as 0.
  u32 level = a.Byte(2);
  Placement at = PlacementAt(a, 3);
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(TranslucentCopy(*p.dst, *p.src, level, at));
}
u32 SysDrawImageTranslucentStretch(RunContext&, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, SameSlot::Rejected);
  u32 level = a.Byte(2);
  ScaledPlacement at = ScaledAt(a, 3);
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(TranslucentStretchCopy(*p.dst, *p.src, level, at));
}

namespace {
// One word per channel, low 8 bits each, in the order ChannelWeights declares its members.
ChannelWeights WeightsAt(Arguments& a, u32 k) {
  return ChannelWeights{a.Byte(k), a.Byte(k + 1), a.Byte(k + 2)};
}
}  // namespace

u32 SysDrawImageWeighted(RunContext&, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, SameSlot::Rejected);
  // The destination's weights come first, in words 2 to 4, then the source's in words 5 to 7.
  ChannelWeights dw = WeightsAt(a, 2), sw = WeightsAt(a, 5);
  Placement at = PlacementAt(a, 8);
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(WeightedBlend(*p.dst, *p.src, dw, sw, at));
}
u32 SysDrawImageWeightedStretch(RunContext&, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, SameSlot::Rejected);
  ChannelWeights dw = WeightsAt(a, 2), sw = WeightsAt(a, 5);
  ScaledPlacement at = ScaledAt(a, 8);
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(WeightedStretchBlend(*p.dst, *p.src, dw, sw, at));
}

u32 SysDrawImageBlend(RunContext&, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  // The mode comes before the slots here, which moves the destination and source to words 1 and 2.
  u32 mode = a.Byte(0);
  Pair p = Surfaces(a, 1, 2, SameSlot::Rejected);
  Placement at = PlacementAt(a, 3);
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(ModeBlend(*p.dst, *p.src, mode, at));
}
u32 SysDrawImageBlendStretch(RunContext&, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  u32 mode = a.Byte(0);
  Pair p = Surfaces(a, 1, 2, SameSlot::Rejected);
  ScaledPlacement at = ScaledAt(a, 3);
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(ModeStretchBlend(*p.dst, *p.src, mode, at));
}

// Has the same layout as SysDrawImageTranslucent: destination, source, level, then the placement
// from word 3.
u32 SysDrawImageAddLevel(RunContext&, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, SameSlot::Rejected);
  u32 level = a.Byte(2);
  Placement at = PlacementAt(a, 3);
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(AddBlend(*p.dst, *p.src, level, at));
}
u32 SysDrawImageSubtractLevel(RunContext&, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, SameSlot::Rejected);
  u32 level = a.Byte(2);
  Placement at = PlacementAt(a, 3);
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(SubtractBlend(*p.dst, *p.src, level, at));
}

u32 SysDrawImageAlphaLevel(RunContext&, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  u32 mode = a.Byte(0);
  Pair p = Surfaces(a, 1, 2, SameSlot::Rejected);
  // With the mode in front and the slots in words 1 and 2, the level is word 3 and the placement
  // starts at word 4.
  u32 level = a.Byte(3);
  Placement at = PlacementAt(a, 4);
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(LevelAlphaBlend(*p.dst, *p.src, mode, level, at));
}
u32 SysDrawImageAlphaLevelStretch(RunContext&, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  u32 mode = a.Byte(0);
  Pair p = Surfaces(a, 1, 2, SameSlot::Rejected);
  u32 level = a.Byte(3);
  ScaledPlacement at = ScaledAt(a, 4);
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(LevelAlphaStretchBlend(*p.dst, *p.src, mode, level, at));
}

u32 SysDrawImageRule(RunContext& run, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, SameSlot::Rejected);
  s32 ruleSlot = a.Signed(2);
  // The level is cut to 8 bits, but progress and width are passed on as full 32-bit words.
  u32 level = a.Byte(3), progress = a.Word(4), width = a.Word(5);
  Placement at = PlacementAt(a, 6);
  if (a.Failed()) return 0;
  // The rule is optional here: a negative slot reads the source's alpha instead.
  Surface* rule = nullptr;
  if (ruleSlot >= 0) {
    rule = U16Slot(run, static_cast<u32>(ruleSlot));
    // U16Slot drops the high bits, so 65541 would find slot 5; the second test refuses such
    // numbers.
    if (!rule || ruleSlot > 0xFFFF) return kUnknownSlot;
  }
  if (!p) return kUnknownSlot;
  return Code(RuleBlend(*p.dst, *p.src, rule, level, progress, width, at));
}
u32 SysDrawImageRuleAlpha(RunContext& run, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, SameSlot::Rejected);
  // The rule is required here and a negative number has no special meaning: -1 reads as 65535 and
  // is looked up as that slot.
  Surface* rule = U16Slot(run, a.Half(2));
  u32 level = a.Byte(3), progress = a.Word(4), width = a.Word(5);
  Placement at = PlacementAt(a, 6);
  if (a.Failed()) return 0;
  if (!p || !rule) return kUnknownSlot;
  return Code(RuleAlphaBlend(*p.dst, *p.src, *rule, level, progress, width, at));
}

u32 SysDrawImageBlur(RunContext&, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, SameSlot::Rejected);
  // Radius and level are one word each with the low 8 bits used, so 256 reads as 0 for either.
  u32 radius = a.Byte(2), level = a.Byte(3);
  Placement at = PlacementAt(a, 4);
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(BlurCopy(*p.dst, *p.src, radius, level, at));
}
u32 SysDrawImageBlurAlpha(RunContext&, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, SameSlot::Rejected);
  u32 radius = a.Byte(2), level = a.Byte(3);
  Placement at = PlacementAt(a, 4);
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(BlurAlphaBlend(*p.dst, *p.src, radius, level, at));
}

u32 SysDrawImageZoom(RunContext&, ScriptEngine& e, u32 b) {
  return Scaled(e, b, SameSlot::Rejected, SmoothZoom);
}

u32 SysDrawImageToQuad(RunContext&, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, SameSlot::Rejected);
  // The corners fill words 2 to 9, the source rectangle words 10 to 13 and the clip words 14 to
  // 17.
  Quad to = QuadAt(a, 2);
  std::optional<Rect> source = RectAt(a, 10);
  // The clip counts only together with a source rectangle.
  std::optional<Rect> clip = source ? RectAt(a, 14) : std::nullopt;
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(MapToQuad(*p.dst, *p.src, to, source, clip));
}
u32 SysDrawImageFromQuad(RunContext&, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, SameSlot::Rejected);
  Quad from = QuadAt(a, 2);
  // The layout matches SysDrawImageToQuad, but the rectangle at word 10 lies in the destination,
  // since the quad is now on the source. The clip is again read only when that rectangle is given.
  std::optional<Rect> destination = RectAt(a, 10);
  std::optional<Rect> clip = destination ? RectAt(a, 14) : std::nullopt;
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(MapFromQuad(*p.dst, *p.src, from, destination, clip));
}
u32 SysDrawImageRotate(RunContext&, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Pair p = Surfaces(a, 0, 1, SameSlot::Rejected);
  u32 pivot = a.Byte(2);
  // Full signed words, so position, angle and scale may all be negative when they reach
  // RotateZoom. The optional rectangles follow at words 7 and 11.
  s32 x = a.Signed(3), y = a.Signed(4), angle = a.Signed(5), scale = a.Signed(6);
  std::optional<Rect> source = RectAt(a, 7);
  std::optional<Rect> clip = source ? RectAt(a, 11) : std::nullopt;
  if (a.Failed()) return 0;
  if (!p) return kUnknownSlot;
  return Code(RotateZoom(*p.dst, *p.src, pivot, x, y, angle, scale, source, clip));
}

u32 SysBlendColorMasked(RunContext& run, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  u32 mode = a.Byte(0);
  Surface* dst = SlotOrScreen(run, a.Signed(1));
  // The mask is looked up as a 16-bit slot and cannot name the screen, while the destination can.
  // The two are not compared, so one slot may serve as both.
  Surface* mask = U16Slot(run, a.Half(2));
  u32 level = a.Byte(3), red = a.Byte(4), green = a.Byte(5), blue = a.Byte(6);
  Placement at = PlacementAt(a, 7);
  if (a.Failed()) return 0;
  if (!dst || !mask) return kUnknownSlot;
  return Code(MaskTint(*dst, *mask, mode, level, red, green, blue, at));
}

// In-place operations: the slot, the parameters, then the optional rectangle.

u32 SysSetBrightness(RunContext& run, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Surface* s = SlotOrScreen(run, a.Signed(0));
  // Sixteen bits rather than eight, so levels above 255 reach Brightness unchanged.
  u32 level = a.Half(1);
  std::optional<Rect> rect = RectAt(a, 2);
  // These yes-or-no functions return 0 for an unknown slot too, so a script cannot tell it from an
  // operation that reported failure.
  if (a.Failed() || !s) return 0;
  return Brightness(*s, level, rect) ? 1 : 0;
}

namespace {
// Shared by the functions that take a slot and a colour. With an amount in word 4 the rectangle
// starts at word 5; without one it starts at word 4 and f receives 0 as the amount.
template <class F>
u32 ColourFunction(ScriptEngine& engine, u32 block, bool withAmount, F f) {
  Arguments a(engine, block);
  Surface* s = SlotOrScreen(a.Run(), a.Signed(0));
  u32 red = a.Byte(1), green = a.Byte(2), blue = a.Byte(3);
  u32 amount = withAmount ? a.Byte(4) : 0;
  std::optional<Rect> rect = RectAt(a, withAmount ? 5 : 4);
  if (a.Failed()) return 0;
  // An unknown slot is 2 in this group, not kUnknownSlot.
  if (!s) return 2;
  return static_cast<u32>(f(*s, red, green, blue, amount, rect));
}
}  // namespace

u32 SysBlendToColor(RunContext&, ScriptEngine& engine, u32 block) {
  return ColourFunction(engine, block, true,
                        [](Surface& s, u32 r, u32 g, u32 b, u32 amount, std::optional<Rect> rect) {
                          return BlendToColour(s, r, g, b, amount, rect);
                        });
}
// The lambda has an unnamed amount parameter only to fit the call in ColourFunction; AddColour
// takes none.
u32 SysAddColor(RunContext&, ScriptEngine& engine, u32 block) {
  return ColourFunction(engine, block, false,
                        [](Surface& s, u32 r, u32 g, u32 b, u32, std::optional<Rect> rect) {
                          return AddColour(s, r, g, b, rect);
                        });
}
u32 SysSubtractColor(RunContext&, ScriptEngine& engine, u32 block) {
  return ColourFunction(engine, block, false,
                        [](Surface& s, u32 r, u32 g, u32 b, u32, std::optional<Rect> rect) {
                          return SubtractColour(s, r, g, b, rect);
                        });
}

u32 SysGreyscaleImage(RunContext& run, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Surface* s = SlotOrScreen(run, a.Signed(0));
  std::optional<Rect> rect = RectAt(a, 1);
  if (a.Failed()) return 0;
  // The number for an unknown slot differs between the in-place functions: 4 here and in
  // SysSmoothImage, 3 for colour balance, negative and mosaic.
  if (!s) return 4;
  return static_cast<u32>(Greyscale(*s, rect));
}
u32 SysColorBalanceImage(RunContext& run, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Surface* s = SlotOrScreen(run, a.Signed(0));
  s32 mul[3], add[3];
  // The low 16 bits are read as signed, so 0xFFFF becomes -1. The factors are in words 1 to 3, the
  // offsets in words 4 to 6 and the rectangle from word 7.
  for (u32 i = 0; i < 3; ++i) mul[i] = static_cast<s16>(a.Half(1 + i));
  for (u32 i = 0; i < 3; ++i) add[i] = static_cast<s16>(a.Half(4 + i));
  std::optional<Rect> rect = RectAt(a, 7);
  if (a.Failed()) return 0;
  if (!s) return 3;
  return static_cast<u32>(ColourBalance(*s, mul[0], mul[1], mul[2], add[0], add[1], add[2], rect));
}
u32 SysNegativeImage(RunContext& run, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Surface* s = SlotOrScreen(run, a.Signed(0));
  u32 mode = a.Byte(1);
  std::optional<Rect> rect = RectAt(a, 2);
  if (a.Failed()) return 0;
  if (!s) return 3;
  return static_cast<u32>(Negative(*s, mode, rect));
}
u32 SysSmoothImage(RunContext& run, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Surface* s = SlotOrScreen(run, a.Signed(0));
  u32 strength = a.Byte(1);
  std::optional<Rect> rect = RectAt(a, 2);
  if (a.Failed()) return 0;
  if (!s) return 4;
  return static_cast<u32>(Smooth(*s, strength, rect));
}
u32 SysMosaicImage(RunContext& run, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Surface* s = SlotOrScreen(run, a.Signed(0));
  // The size is a full word, so blocks may be larger than 255; the alignment keeps only its low 8
  // bits.
  u32 size = a.Word(1), alignment = a.Byte(2);
  std::optional<Rect> rect = RectAt(a, 3);
  if (a.Failed()) return 0;
  if (!s) return 3;
  return static_cast<u32>(Mosaic(*s, size, alignment, rect));
}
u32 SysSetAlphaLevel(RunContext& run, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Surface* s = SlotOrScreen(run, a.Signed(0));
  u32 level = a.Half(1);
  std::optional<Rect> rect = RectAt(a, 2);
  if (a.Failed() || !s) return 0;
  return AlphaLevel(*s, level, rect) ? 1 : 0;
}
u32 SysSetAlphaContrast(RunContext& run, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  Surface* s = SlotOrScreen(run, a.Signed(0));
  // Both numbers are signed 16-bit values: a word of 0xFF00 arrives as -256, so either can be
  // negative.
  s32 multiplier = static_cast<s16>(a.Half(1)), offset = static_cast<s16>(a.Half(2));
  std::optional<Rect> rect = RectAt(a, 3);
  if (a.Failed() || !s) return 0;
  return AlphaContrast(*s, multiplier, offset, rect) ? 1 : 0;
}

}  // namespace orb
