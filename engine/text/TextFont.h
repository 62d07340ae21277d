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
// The bits SetFont and SetStyle replace.
inline constexpr u8 kStyleBits = kBold | kItalic | kUnderline | kStrikeout;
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

// Sizes handed to the platform: 0 asks for the default, a negative size is taken as its magnitude,
// and anything above the cap is drawn at the cap (the description keeps what the script set).
inline constexpr s32 kDefaultFontSize = 16;
inline constexpr s32 kMaxFontSize = 512;
// The cell height the platform is asked for when a font of size is created.
s32 EffectiveFontSize(s32 size);

// The platform text path copies each line into a buffer of this many bytes, terminator included;
// longer lines are cut at the last whole character that fits.
inline constexpr size_t kTextLineBuffer = 256;
// Glyph bitmaps larger than this cannot be drawn by the glyph rasterisers.
inline constexpr u32 kGlyphBufferBytes = 16384;

// Every field of a TextFont but its platform font.
struct FontDescription {
  std::optional<std::string> faceName;  // Shift-JIS
  s32 size = kDefaultFontSize;
  Rgb textColour{255, 255, 255};
  Rgb shadowColour{};
  Rgb backgroundColour{};
  u8 flags = font_flag::kTransparentBackground;
  s32 cellHeight = 0;  // cached text metrics; 0 until first needed after a RecreateFont
  s32 descent = 0;
  s32 characterSpacing = 0;
  s32 lineSpacing = 0;

  bool Has(u8 flag) const { return (flags & flag) != 0; }
  void Set(u8 flag, bool on) { flags = static_cast<u8>(on ? (flags | flag) : (flags & ~flag)); }
};

class TextFont {
 public:
  FontDescription description;
  std::unique_ptr<PlatformFont> platformFont;

  TextFont() = default;
  // A temporary font with the description's fields and no platform font yet.
  explicit TextFont(const FontDescription& from) : description(from) {}

  FontResult RecreateFont(FontServices& fonts);
  // Each boolean contributes only its lowest bit. A null face gives MissingArgument.
  FontResult SetFont(FontServices& fonts, s32 size, u8 bold, u8 italic, u8 underline, u8 strikeout,
                     std::optional<std::string_view> faceSjis);
  FontResult SetFaceName(FontServices& fonts, std::optional<std::string_view> faceSjis);
  FontResult SetSize(FontServices& fonts, s32 size);
  FontResult SetStyle(FontServices& fonts, u8 bold, u8 italic, u8 underline, u8 strikeout);
  // False when there is no destination.
  bool CopyDescription(FontDescription* destination) const;
  FontResult AssignDescription(FontServices& fonts, const FontDescription* from);

  // Fills the cached cell height and descent when they are not known yet. False without a
  // platform font.
  bool EnsureMetrics();
};

// A line of text or a whole text: width and height in pixels.
struct TextSize {
  s32 width = 0;
  s32 height = 0;
};

// Text arguments end at their first NUL, as the zero-terminated strings they come from.
std::string_view UpToTerminator(std::string_view text);

// Lines split at line feeds, each measured by the platform; false without a platform font or text.
bool MeasureText(TextFont& font, std::optional<std::string_view> textSjis, TextSize& size);

// The platform's own text output into target, line by line, with the shadow first. Gives the size
// MeasureText gives; false on the same conditions or when the platform could not draw.
bool DrawTextGdi(TextFont& font, const TextTarget& target, s32 x, s32 y,
                 std::optional<std::string_view> textSjis, TextSize& size);

// DrawTextGdi into a section surface, and the drawn rectangle into its changed area. False when
// the surface is not a section, the text is absent or empty, or drawing failed.
bool DrawTextOnSurface(TextFont& font, Surface& surface, s32 x, s32 y,
                       std::optional<std::string_view> textSjis);

// Result codes: 0 drawn; 1 no pixels or no text; 2 the temporary font could not be made; 3 nor
// the mask; 4 drawing into the mask failed.
u32 DrawTextMasked(FontServices& fonts, TextFont& font, Surface& surface, s32 x, s32 y,
                   std::optional<std::string_view> textSjis, bool supersample);

// Turns 4 x 4 blocks of a mask holding 0 or 15 per byte into coverage 0..246, written in place at
// row r, column c for the block at rows 4r.., columns 4c... Reads only the first 4w x 4h bytes.
void Downsample4x4(u8* pixels, u32 pitch, s32 w, s32 h);

// Result codes: 0 made; 1 temporary font failed; 2 the text surface could not be created; 3 nor
// the mask; 4 text absent or empty, or drawing failed.
u32 CreateTextSurface(FontServices& fonts, TextFont& font, Surface& surface,
                      std::optional<std::string_view> textSjis, bool antiAlias,
                      SurfaceStorage storage);

// Anti-alias levels of DrawGlyphText: 0 two-level, 1 five grey levels, 2 seventeen, 3 and above 65.
// Result codes: 0 drawn; 1 no pixels, or no text; 2 a glyph could not be had or was too large
// (also when the font has no platform font).
u32 DrawGlyphText(TextFont& font, Surface& surface, s32 x, s32 y, std::string_view textSjis,
                  u32 level);

// Draws span (a part of a message body; markup skipped, "\" breaks the line) from the pen on and
// leaves the pen after it. Codes as DrawGlyphText; 1 also for an empty span.
u32 DrawMessageSpan(TextFont& font, Surface& surface, s32 lineStartX, s32& penX, s32& penY,
                    std::string_view span, bool antiAlias);

// Pixel target of a surface for the platform text path (any depth but 32 counts as 8).
TextTarget TargetOf(Surface& surface);

}  // namespace orb
