#pragma once

// The blitter family: every operation that combines one surface with another or changes the pixels
// of one surface over a rectangle. Each operation validates its surfaces, places and clips the
// rectangle, picks one row routine for the formats, the colour key, UseMmx and the CPU tier, runs
// it and marks the written rectangle changed.

#include <optional>

#include "common/Types.h"
#include "graphics/Surface.h"

namespace orb {

enum class BlitResult : u32 {
  Ok = 0,            // also when everything was clipped away or there was nothing to do
  Empty = 1,         // the destination or the source holds no pixels
  BadFormat = 2,     // a pixel format the operation does not support
  BadParameter = 3,  // a parameter out of range (scripts also get 3 for unknown or equal slots)
  RuleTooSmall = 4,  // the rule surface does not cover the source rectangle
};

// Unscaled placement: the source rectangle (default: the source's clip) drawn with its top-left
// corner at (x, y).
struct Placement {
  s32 x = 0;
  s32 y = 0;
  std::optional<Rect> source;
};

// Scaled placement: the source rectangle stretched to width x height at (x, y); without a size the
// whole destination surface at (0, 0).
struct ScaledPlacement {
  struct Size {
    s32 width = 0;
    s32 height = 0;
  };
  std::optional<Size> size;
  s32 x = 0;
  s32 y = 0;
  std::optional<Rect> source;
};

// 0 reverses the columns, 1 the rows, 2 both; other values are rejected with BadParameter.
using MirrorMode = u32;

// Weights per channel, each 0..255.
struct ChannelWeights {
  u8 red = 0;
  u8 green = 0;
  u8 blue = 0;
};

// The copy family: 8 <- 8, 32 <- 8 (through the palette) and 32 <- 32; the source colour key is
// honoured; source and destination may be the same surface (overlap is not provided for).
[[nodiscard]] BlitResult Copy(Surface& dst, const Surface& src, const Placement& at);
[[nodiscard]] BlitResult StretchCopy(Surface& dst, const Surface& src, const ScaledPlacement& at);
[[nodiscard]] BlitResult MirrorCopy(Surface& dst, const Surface& src, MirrorMode mode,
                                    const Placement& at);
[[nodiscard]] BlitResult MirrorStretchCopy(Surface& dst, const Surface& src, MirrorMode mode,
                                           const ScaledPlacement& at);

// Source alpha blends (32 <- 32); the destination's alpha becomes 0.
[[nodiscard]] BlitResult AlphaCopy(Surface& dst, const Surface& src, const Placement& at);
[[nodiscard]] BlitResult AlphaStretchCopy(Surface& dst, const Surface& src,
                                          const ScaledPlacement& at);
[[nodiscard]] BlitResult AlphaMirrorCopy(Surface& dst, const Surface& src, MirrorMode mode,
                                         const Placement& at);
[[nodiscard]] BlitResult AlphaMirrorStretchCopy(Surface& dst, const Surface& src, MirrorMode mode,
                                                const ScaledPlacement& at);

// An 8-bit source's values into the alpha bytes of a 32-bit destination.
[[nodiscard]] BlitResult CopyToAlpha(Surface& dst, const Surface& src, const Placement& at);
[[nodiscard]] BlitResult StretchCopyToAlpha(Surface& dst, const Surface& src,
                                            const ScaledPlacement& at);
[[nodiscard]] BlitResult MirrorCopyToAlpha(Surface& dst, const Surface& src, MirrorMode mode,
                                           const Placement& at);
[[nodiscard]] BlitResult MirrorStretchCopyToAlpha(Surface& dst, const Surface& src, MirrorMode mode,
                                                  const ScaledPlacement& at);

// The colour bytes of a 32-bit source; the destination keeps its alpha.
[[nodiscard]] BlitResult CopyColour(Surface& dst, const Surface& src, const Placement& at);
[[nodiscard]] BlitResult StretchCopyColour(Surface& dst, const Surface& src,
                                           const ScaledPlacement& at);

// Level 0 draws nothing, 255 copies, anything between blends with weights L and 255 - L.
[[nodiscard]] BlitResult TranslucentCopy(Surface& dst, const Surface& src, u32 level,
                                         const Placement& at);
[[nodiscard]] BlitResult TranslucentStretchCopy(Surface& dst, const Surface& src, u32 level,
                                                const ScaledPlacement& at);
[[nodiscard]] BlitResult WeightedBlend(Surface& dst, const Surface& src, ChannelWeights dstWeights,
                                       ChannelWeights srcWeights, const Placement& at);
[[nodiscard]] BlitResult WeightedStretchBlend(Surface& dst, const Surface& src,
                                              ChannelWeights dstWeights, ChannelWeights srcWeights,
                                              const ScaledPlacement& at);

// Mode 0 average, 1 add, 2 subtract; other modes draw nothing.
[[nodiscard]] BlitResult ModeBlend(Surface& dst, const Surface& src, u32 mode, const Placement& at);
[[nodiscard]] BlitResult ModeStretchBlend(Surface& dst, const Surface& src, u32 mode,
                                          const ScaledPlacement& at);
[[nodiscard]] BlitResult AddBlend(Surface& dst, const Surface& src, u32 level, const Placement& at);
[[nodiscard]] BlitResult SubtractBlend(Surface& dst, const Surface& src, u32 level,
                                       const Placement& at);
// Mode 0 blends, 1 adds, 2 subtracts the source weighed by its alpha scaled by the level.
[[nodiscard]] BlitResult LevelAlphaBlend(Surface& dst, const Surface& src, u32 mode, u32 level,
                                         const Placement& at);
[[nodiscard]] BlitResult LevelAlphaStretchBlend(Surface& dst, const Surface& src, u32 mode,
                                                u32 level, const ScaledPlacement& at);

// Threshold blends through an 8-bit rule surface (optional for RuleBlend, which then reads the
// source's alpha), progress 0..512 and edge width 1..511.
[[nodiscard]] BlitResult RuleBlend(Surface& dst, const Surface& src, const Surface* rule, u32 level,
                                   u32 progress, u32 width, const Placement& at);
[[nodiscard]] BlitResult RuleAlphaBlend(Surface& dst, const Surface& src, const Surface& rule,
                                        u32 level, u32 progress, u32 width, const Placement& at);

// A horizontal box blur of the source (radius up to 127) blended onto the destination.
[[nodiscard]] BlitResult BlurCopy(Surface& dst, const Surface& src, u32 radius, u32 level,
                                  const Placement& at);
[[nodiscard]] BlitResult BlurAlphaBlend(Surface& dst, const Surface& src, u32 radius, u32 level,
                                        const Placement& at);

// Bilinear scaling; shrinking to half or less falls back to the nearest sample. The default source
// rectangle is the whole source surface.
[[nodiscard]] BlitResult SmoothZoom(Surface& dst, const Surface& src, const ScaledPlacement& at);

// The destination blended towards a colour through an 8-bit mask placed like a source.
[[nodiscard]] BlitResult MaskTint(Surface& dst, const Surface& mask, u32 mode, u32 level, u32 red,
                                  u32 green, u32 blue, const Placement& at);

// Free-form mapping. Corners are top-left, top-right, bottom-left, bottom-right.
struct QuadPoint {
  s32 x = 0;
  s32 y = 0;
};
struct Quad {
  QuadPoint corner[4];
};
[[nodiscard]] BlitResult MapToQuad(Surface& dst, const Surface& src, const Quad& to,
                                   std::optional<Rect> source, std::optional<Rect> clip);
[[nodiscard]] BlitResult MapFromQuad(Surface& dst, const Surface& src, const Quad& from,
                                     std::optional<Rect> destination, std::optional<Rect> clip);
// Pivot modes 0..4: top-left, top-right, bottom-left, bottom-right, centre (others: top-left).
[[nodiscard]] BlitResult RotateZoom(Surface& dst, const Surface& src, u32 pivotMode, s32 x, s32 y,
                                    s32 angle, s32 scale, std::optional<Rect> source,
                                    std::optional<Rect> clip);

// In-place operations. The rectangle defaults to the surface's clip.

// Levels 0..510: darker below 255, brighter above, 255 unchanged. 8-bit surfaces change their
// palette (from basePalette) and take no rectangle. False on any failure.
[[nodiscard]] bool Brightness(Surface& surface, u32 level, std::optional<Rect> rect);

enum class ColourOpResult : u32 { Ok = 0, Unsuitable = 1 };  // 1: empty or not 32-bit
[[nodiscard]] ColourOpResult BlendToColour(Surface& surface, u32 red, u32 green, u32 blue,
                                           u32 amount, std::optional<Rect> rect);
[[nodiscard]] ColourOpResult AddColour(Surface& surface, u32 red, u32 green, u32 blue,
                                       std::optional<Rect> rect);
[[nodiscard]] ColourOpResult SubtractColour(Surface& surface, u32 red, u32 green, u32 blue,
                                            std::optional<Rect> rect);

enum class GreyscaleResult : u32 { Ok = 0, Unsuitable = 1, OutOfMemory = 2, RectOn8Bit = 3 };
[[nodiscard]] GreyscaleResult Greyscale(Surface& surface, std::optional<Rect> rect);

enum class ColourBalanceResult : u32 { Ok = 0, Unsuitable = 1, RectOn8Bit = 2, BadParameter = 3 };
// Multipliers 0..256 (128 unchanged) and offsets -255..255 per channel.
[[nodiscard]] ColourBalanceResult ColourBalance(Surface& surface, s32 mulRed, s32 mulGreen,
                                                s32 mulBlue, s32 addRed, s32 addGreen, s32 addBlue,
                                                std::optional<Rect> rect);

enum class NegativeResult : u32 { Ok = 0, Unsuitable = 1, RectOn8Bit = 2 };
[[nodiscard]] NegativeResult Negative(Surface& surface, u32 mode, std::optional<Rect> rect);

enum class SmoothResult : u32 { Ok = 0, Empty = 1, TooSmall = 2, OutOfMemory = 3 };
[[nodiscard]] SmoothResult Smooth(Surface& surface, u32 strength, std::optional<Rect> rect);

enum class MosaicResult : u32 { Ok = 0, Empty = 1 };
[[nodiscard]] MosaicResult Mosaic(Surface& surface, u32 blockSize, u32 alignment,
                                  std::optional<Rect> rect);

// The alpha bytes (32-bit) or the pixel values (8-bit); no MarkChanged. False on failure.
[[nodiscard]] bool AlphaLevel(Surface& surface, u32 level, std::optional<Rect> rect);
[[nodiscard]] bool AlphaContrast(Surface& surface, s32 multiplier, s32 offset,
                                 std::optional<Rect> rect);

}  // namespace orb
