#pragma once

// The one font all game text is drawn in, and the ways a Shift-JIS string becomes pixels.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Types.h"
#include "graphics/Surface.h"
#include "text/FontServices.h"

namespace orb {

namespace font_flag {
inline constexpr u8 kBold = 0x01;
inline constexpr u8 kItalic = 0x02;
inline constexpr u8 kUnderline = 0x04;
inline constexpr u8 kStrikeout = 0x08;
inline constexpr u8 kTransparentBackground = 0x10;
inline constexpr u8 kShadow = 0x20;
inline constexpr u8 kFixedPitch = 0x40;
}  // namespace font_flag

struct Rgb {
  u8 r = 0;
  u8 g = 0;
  u8 b = 0;
  bool operator==(const Rgb&) const = default;
};

enum class FontResult : u32 {
  Ok = 0,
  NoFaceName = 1,
  NotInstalled = 2,  // no such face, or its first match is not an outline face
  CreateFailed = 3,
  MissingArgument = 4,
};

// Every field of a TextFont but its platform font.
struct FontDescription {
  std::optional<std::string> faceName;  // Shift-JIS
  s32 size = 16;
  Rgb textColour{255, 255, 255};
  Rgb shadowColour{};
  Rgb backgroundColour{};
  u8 flags = font_flag::kTransparentBackground;
  s32 cellHeight = 0;  // cached text metrics; 0 until first needed after a RecreateFont
  s32 descent = 0;
  s32 characterSpacing = 0;
  s32 lineSpacing = 0;
};

class TextFont {
 public:
  FontDescription description;
  std::unique_ptr<PlatformFont> platformFont;

  FontResult RecreateFont(FontServices& fonts);
};

// Anti-alias levels of DrawGlyphText: 0 two-level, 1 five grey levels, 2 seventeen, 3 and above 65.
// Result codes: 0 drawn; 1 no pixels, or no text; 2 a glyph could not be had or was too large.
u32 DrawGlyphText(TextFont& font, Surface& surface, s32 x, s32 y, std::string_view textSjis,
                  u32 level);

// Draws span (a part of a message body; markup skipped, "\" breaks the line) from the pen on and
// leaves the pen after it. Codes as DrawGlyphText; 1 also for an empty span.
u32 DrawMessageSpan(TextFont& font, Surface& surface, s32 lineStartX, s32& penX, s32& penY,
                    std::string_view span, bool antiAlias);

}  // namespace orb
