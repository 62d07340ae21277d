#pragma once

// The system functions of the blitter family: drawing one surface slot onto another and the
// per-surface filters. Slots come from the run's graphics; a negative slot number is the screen.

#include "common/Types.h"

namespace orb {

class ScriptEngine;
struct RunContext;

// clang-format off
#define ORB_BLIT_FUNCTIONS(X) \
  X(DrawImage) X(DrawImageStretch) X(DrawImageMirror) X(DrawImageMirrorStretch) X(DrawImageAlpha) \
  X(DrawImageAlphaStretch) X(DrawImageAlphaMirror) X(DrawImageAlphaMirrorStretch) \
  X(DrawAlphaChannel) X(DrawAlphaChannelStretch) X(DrawAlphaChannelMirror) \
  X(DrawAlphaChannelMirrorStretch) X(DrawImageColorOnly) X(DrawImageColorOnlyStretch) \
  X(SetBrightness) X(BlendToColor) X(AddColor) X(SubtractColor) X(BlendColorMasked) \
  X(DrawImageTranslucent) X(DrawImageTranslucentStretch) X(DrawImageWeighted) \
  X(DrawImageWeightedStretch) X(DrawImageBlend) X(DrawImageBlendStretch) X(DrawImageAddLevel) \
  X(DrawImageSubtractLevel) X(DrawImageAlphaLevel) X(DrawImageAlphaLevelStretch) X(DrawImageRule) \
  X(DrawImageRuleAlpha) X(DrawImageBlur) X(DrawImageBlurAlpha) X(DrawImageZoom) \
  X(DrawImageToQuad) X(DrawImageFromQuad) X(DrawImageRotate) X(GreyscaleImage) \
  X(ColorBalanceImage) X(NegativeImage) X(SmoothImage) X(MosaicImage) X(SetAlphaLevel) \
  X(SetAlphaContrast)
// clang-format on

#define ORB_DECLARE_BLIT_FUNCTION(name) u32 Sys##name(RunContext& run, ScriptEngine& engine, u32 block);
ORB_BLIT_FUNCTIONS(ORB_DECLARE_BLIT_FUNCTION)
#undef ORB_DECLARE_BLIT_FUNCTION

}  // namespace orb
