#pragma once

// What the text code needs from the platform's font machinery: faces by name, fonts made from a
// description, their metrics, glyph bitmaps and text output into pixel buffers. The engine draws
// through this interface only; the FreeType/fontconfig implementation lives in platform/fonts.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/Types.h"

namespace orb {

// Character sets as fonts report them.
inline constexpr u8 kDefaultCharset = 1;
inline constexpr u8 kShiftJisCharset = 128;

struct FontFaceInfo {
  std::string nameSjis;  // the face name as games and the font list show it
  bool trueType = false;  // an outline face (TrueType or OpenType); bitmap-only faces are not
  u8 charset = 0;
};

// What creating a font takes. height is the cell height in pixels (ascent + descent).
struct FontSpec {
  std::string faceSjis;
  s32 height = 16;
  s32 weight = 0;  // 0 the face's default, 700 bold
  bool italic = false;
  bool underline = false;
  bool strikeout = false;
  u8 charset = kShiftJisCharset;
};

struct TextMetrics {
  s32 height = 0;  // cell height: ascent + descent
  s32 ascent = 0;
  s32 descent = 0;
};

// Two-level bitmaps (rows of 1 bit, most significant first, padded to 4 bytes) or grey ones with 5,
// 17 or 65 levels (one byte 0..4, 0..16 or 0..64 per pixel, rows padded to 4 bytes).
enum class GlyphFormat : u8 { Bitmap, Grey5, Grey17, Grey65 };

struct GlyphMetrics {
  u32 blackBoxX = 0;  // bitmap width and height in pixels
  u32 blackBoxY = 0;
  s32 originX = 0;  // left of the black box from the pen
  s32 originY = 0;  // top of the black box above the baseline
  s16 cellIncX = 0;  // pen advance
  s16 cellIncY = 0;
};

// A 2 x 2 matrix in 16.16 fixed point applied to the outline; the identity by default.
struct GlyphTransform {
  s32 m11 = 0x10000;
  s32 m12 = 0;
  s32 m21 = 0;
  s32 m22 = 0x10000;
};

// The answer of a glyph request the platform cannot serve.
inline constexpr u32 kGlyphError = 0xFFFFFFFF;

struct TextExtent {
  s32 width = 0;
  s32 height = 0;
};

// Pixels that text output writes into: 8 bits per pixel (a grey palette: the byte written is the
// colour's red component) or 32 (B, G, R, X in memory; X becomes 0 where text is written).
struct TextTarget {
  u8* pixels = nullptr;
  s32 width = 0;
  s32 height = 0;
  u32 pitch = 0;
  u8 bitsPerPixel = 32;
};

// Writes one pixel of text output, inside the target: the colour with its fourth byte 0 on 32
// bits, the colour's red on 8.
inline void PutTextPixel(const TextTarget& target, s32 x, s32 y, u32 colour) {
  u8* row = target.pixels + static_cast<size_t>(y) * target.pitch;
  if (target.bitsPerPixel == 32) {
    u8* p = row + static_cast<size_t>(x) * 4;
    p[0] = static_cast<u8>(colour);
    p[1] = static_cast<u8>(colour >> 8);
    p[2] = static_cast<u8>(colour >> 16);
    p[3] = 0;
  } else {
    row[x] = static_cast<u8>(colour >> 16);
  }
}

struct TextOutput {
  u32 colour = 0xFFFFFF;  // 0x00RRGGBB
  bool opaqueBackground = false;
  u32 backgroundColour = 0;  // 0x00RRGGBB, painted behind each character cell when opaque
};

class PlatformFont {
 public:
  virtual ~PlatformFont() = default;

  virtual TextMetrics Metrics() = 0;
  // code is one Shift-JIS byte or lead * 256 + trail. Fills metrics and answers the byte size of
  // the bitmap in the format (0 for an empty glyph such as a space), or kGlyphError.
  virtual u32 GlyphSize(u32 code, GlyphFormat format, const GlyphTransform& transform,
                        GlyphMetrics& metrics) = 0;
  // As GlyphSize, and writes the bitmap into buffer when it is large enough; kGlyphError when not.
  virtual u32 GlyphBitmap(u32 code, GlyphFormat format, const GlyphTransform& transform,
                          GlyphMetrics& metrics, std::span<u8> buffer) = 0;
  // One line of Shift-JIS text (no line breaks): the width of its advances and the cell height.
  virtual TextExtent Extent(std::string_view textSjis) = 0;
  // Draws one line with its cell's top-left corner at (x, y), two-level (no anti-aliasing),
  // clipped to the target. False when the text cannot be drawn.
  virtual bool DrawText(const TextTarget& target, s32 x, s32 y, std::string_view textSjis,
                        const TextOutput& output) = 0;
};

class FontServices {
 public:
  virtual ~FontServices() = default;

  // The installed faces that cover the character set, in the platform's order; with a name only
  // the faces of that exact name (Shift-JIS bytes).
  virtual std::vector<FontFaceInfo> EnumerateFaces(u8 charset,
                                                   std::optional<std::string_view> nameSjis) = 0;
  // Null when the platform refuses the font.
  virtual std::unique_ptr<PlatformFont> CreateFont(const FontSpec& spec) = 0;
};

}  // namespace orb
