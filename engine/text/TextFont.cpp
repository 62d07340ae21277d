#include "text/TextFont.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/Encoding.h"
#include "graphics/BlitTables.h"

namespace orb {

namespace {

// Positions and sizes are worked out in 64 bits, since spacings and coordinates come straight from
// scripts, and brought back into range where they leave.
s32 Saturate(s64 value) {
  return static_cast<s32>(
      std::clamp<s64>(value, std::numeric_limits<s32>::min(), std::numeric_limits<s32>::max()));
}

u32 ColourValue(const Rgb& colour) {
  return PackColour(colour.r, colour.g, colour.b);
}

bool IsLead(char c) {
  return IsSjisLeadByte(static_cast<u8>(c));
}

// What the platform text path sees of one line: at most kTextLineBuffer - 1 bytes, cut after the
// last whole character, and never a lead byte without its second byte.
std::string_view LineForPlatform(std::string_view line) {
  const size_t limit = std::min(line.size(), kTextLineBuffer - 1);
  size_t end = 0;
  while (end < limit) {
    size_t length = IsLead(line[end]) ? 2 : 1;
    if (end + length > limit) break;
    end += length;
  }
  return line.substr(0, end);
}

// Calls visit(line, endsInLineFeed) for each line of text; the last line is what follows the
// last line feed (possibly nothing).
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  size_t start = 0;
  while (true) {
    size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      visit(text.substr(start), false);
      return;
    }
    visit(text.substr(start, feed - start), true);
    start = feed + 1;
  }
}

s32 ItalicOverhang(const FontDescription& d) {
  return d.Has(font_flag::kItalic) ? EffectiveFontSize(d.size) >> 2 : 0;
}

s32 ShadowExtra(const FontDescription& d) {
  return d.Has(font_flag::kShadow) ? 1 : 0;
}

// Adds rect, clipped to the surface's clipping rectangle, to its changed area.
void MarkDrawn(Surface& surface, s64 left, s64 top, s64 right, s64 bottom) {
  Rect rect{Saturate(left), Saturate(top), Saturate(right), Saturate(bottom)};
  if (surface.ClipToSurface(rect)) {
    surface.MarkChanged(rect);
  } else {
    LastDrawnRect.left = -1;
  }
}

// The part of a w x h block placed at (left, top) that lies on the surface, and where in the
// block it starts.
struct Placement {
  s32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // on the surface, right and bottom exclusive
  s64 sx = 0, sy = 0;                  // in the block
};

bool Place(const Surface& surface, s64 left, s64 top, s64 w, s64 h, Placement& p) {
  s64 x0 = std::max<s64>(left, 0), y0 = std::max<s64>(top, 0);
  s64 x1 = std::min<s64>(left + w, surface.width), y1 = std::min<s64>(top + h, surface.height);
  if (x0 >= x1 || y0 >= y1) return false;
  p = {static_cast<s32>(x0),
       static_cast<s32>(y0),
       static_cast<s32>(x1),
       static_cast<s32>(y1),
       x0 - left,
       y0 - top};
  return true;
}

bool Is32(const Surface& surface) {
  return surface.bitsPerPixel == 32;
}

// A two-level pixel: the whole colour, with the fourth byte of a 32-bit pixel cleared.
void PaintSolid(u8* pixel, bool bits32, const Rgb& colour) {
  if (bits32) {
    pixel[0] = colour.b;
    pixel[1] = colour.g;
    pixel[2] = colour.r;
    pixel[3] = 0;
  } else {
    pixel[0] = colour.r;
  }
}

struct GlyphLevels {
  GlyphFormat format = GlyphFormat::Bitmap;
  u32 levels = 1;  // L: the largest grey value
  u32 shift = 0;   // s: L == 1 << s
};

constexpr GlyphLevels kTwoLevel{GlyphFormat::Bitmap, 1, 0};

GlyphLevels LevelsFor(u32 level) {
  switch (level) {
    case 0:
      return kTwoLevel;
    case 1:
      return {GlyphFormat::Grey5, 4, 2};
    case 2:
      return {GlyphFormat::Grey17, 16, 4};
    default:
      return {GlyphFormat::Grey65, 64, 6};
  }
}

u64 RowBytes(const GlyphLevels& levels, u32 blackBoxX) {
  u64 bytes = levels.format == GlyphFormat::Bitmap ? (u64{blackBoxX} + 7) / 8 : blackBoxX;
  return (bytes + 3) & ~u64{3};
}

// Two-level rows: whole bytes of clear bits are stepped over at once.
template <bool kBits32>
void PlaceTwoLevel(Surface& surface, const u8* bits, u64 rowBytes, const Placement& p,
                   const Rgb& colour) {
  constexpr u32 kBytesPerPixel = kBits32 ? 4 : 1;
  const u32 solid = PackColour(colour.r, colour.g, colour.b);
  const s32 width = p.x1 - p.x0;
  for (s32 y = p.y0; y < p.y1; ++y) {
    const u8* row = bits + static_cast<u64>(p.sy + (y - p.y0)) * rowBytes;
    u8* out = surface.Row(y) + static_cast<size_t>(p.x0) * kBytesPerPixel;
    for (s32 i = 0; i < width;) {
      const u64 column = static_cast<u64>(p.sx + i);
      const u8 byte = static_cast<u8>(row[column >> 3] << (column & 7));
      if (byte == 0) {
        i += 8 - static_cast<s32>(column & 7);
        continue;
      }
      if (byte & 0x80) {
        if constexpr (kBits32) {
          std::memcpy(out + 4 * static_cast<size_t>(i), &solid, 4);
        } else {
          out[i] = colour.r;
        }
      }
      ++i;
    }
  }
}

// Grey rows: value a of L blends (a * colour + (L - a) * old) >> s; 0 leaves the pixel. L is 2^s,
// so the same formula leaves the pixel alone for 0 and gives the colour for L, and the loop needs
// no branch per pixel (the compiler vectorises it). A 32-bit pixel's red and blue are blended side
// by side in one word: each sum stays below 2^15, so red's products never reach blue's bits and the
// mask clears what the shift moves below red; the result is exact.
template <bool kBits32>
void PlaceGrey(Surface& surface, const u8* bits, u64 rowBytes, const Placement& p,
               const Rgb& colour, u32 L, u32 s) {
  const u32 redBlue = static_cast<u32>(colour.r) << 16 | colour.b;
  const u32 green = static_cast<u32>(colour.g) << 8;
  const s32 width = p.x1 - p.x0;
  for (s32 y = p.y0; y < p.y1; ++y) {
    const u8* row = bits + static_cast<u64>(p.sy + (y - p.y0)) * rowBytes + p.sx;
    u8* out = surface.Row(y) + static_cast<size_t>(p.x0) * (kBits32 ? 4 : 1);
    if constexpr (kBits32) {
      u32* pixels = reinterpret_cast<u32*>(out);
      for (s32 i = 0; i < width; ++i) {
        const u32 a = std::min<u32>(row[i], L);
        const u32 rest = L - a;
        const u32 old = pixels[i];
        const u32 rb = (((old & 0x00FF00FF) * rest + redBlue * a) >> s) & 0x00FF00FF;
        const u32 gg = (((old & 0x0000FF00) * rest + green * a) >> s) & 0x0000FF00;
        pixels[i] = (old & 0xFF000000) | rb | gg;
      }
    } else {
      for (s32 i = 0; i < width; ++i) {
        const u32 a = std::min<u32>(row[i], L);
        out[i] = static_cast<u8>((a * colour.r + (L - a) * out[i]) >> s);
      }
    }
  }
}

void PlaceGlyph(Surface& surface, const u8* bits, u64 rowBytes, const GlyphMetrics& m, s64 left,
                s64 top, const Rgb& colour, const GlyphLevels& levels) {
  Placement p;
  if (!Place(surface, left, top, m.blackBoxX, m.blackBoxY, p)) return;
  const bool bits32 = Is32(surface);
  if (levels.format == GlyphFormat::Bitmap) {
    bits32 ? PlaceTwoLevel<true>(surface, bits, rowBytes, p, colour)
           : PlaceTwoLevel<false>(surface, bits, rowBytes, p, colour);
  } else {
    bits32 ? PlaceGrey<true>(surface, bits, rowBytes, p, colour, levels.levels, levels.shift)
           : PlaceGrey<false>(surface, bits, rowBytes, p, colour, levels.levels, levels.shift);
  }
}

// The glyph rasteriser shared by DrawGlyphText and DrawMessageSpan: asks the platform for each
// glyph, draws it (shadow first) and moves the pen.
class GlyphWriter {
 public:
  GlyphWriter(TextFont& font, Surface& surface, GlyphLevels levels)
      : m_platform(*font.platformFont),
        m_d(font.description),
        m_surface(surface),
        m_levels(levels) {}

  // 0 or 2.
  u32 Draw(u32 code, bool twoByte) {
    GlyphMetrics m{};
    const GlyphTransform identity{};
    u32 size = m_platform.GlyphSize(code, m_levels.format, identity, m);
    if (size > kGlyphBufferBytes) {
      if (m_levels.format == GlyphFormat::Bitmap || size != kGlyphError) return 2;
      // The platform has no grey form of this glyph: two-level from here on.
      m_levels = kTwoLevel;
      size = m_platform.GlyphSize(code, m_levels.format, identity, m);
      if (size > kGlyphBufferBytes) return 2;
    }
    if (size != 0) {
      u32 got = m_platform.GlyphBitmap(code, m_levels.format, identity, m, m_buffer);
      if (got == kGlyphError || got > kGlyphBufferBytes) return 2;
      size = got;
    }
    const s64 left = m_penX + m.originX;
    const s64 top = m_penY + Ascent() - m.originY;
    if (size != 0 && m.blackBoxY != 0) {
      u64 rowBytes = RowBytes(m_levels, m.blackBoxX);
      // Metrics that claim more rows than the bitmap holds would read past it.
      if (rowBytes * m.blackBoxY > size) return 2;
      if (m_d.Has(font_flag::kShadow))
        PlaceGlyph(m_surface, m_buffer, rowBytes, m, left + 1, top + 1, m_d.shadowColour, m_levels);
      PlaceGlyph(m_surface, m_buffer, rowBytes, m, left, top, m_d.textColour, m_levels);
    }
    if (m_d.Has(font_flag::kFixedPitch)) {
      m_penX += twoByte ? m_d.cellHeight : (m_d.cellHeight >> 1);
    } else {
      m_penX += m.cellIncX;
    }
    m_penY += m.cellIncY;
    m_penX += m_d.characterSpacing;
    return 0;
  }

  // The right edge of the line that ends here: the pen without the last spacing, and the shadow.
  void EndLine() {
    m_rightmost =
        std::max(m_rightmost, m_penX + ShadowExtra(m_d) - static_cast<s64>(m_d.characterSpacing));
  }
  s64 LineAdvance() const { return static_cast<s64>(m_d.cellHeight) + m_d.lineSpacing; }
  s64 Right() const { return m_rightmost + ItalicOverhang(m_d); }
  s64 BottomBelow(s64 lineTop) const { return lineTop + m_d.cellHeight + ShadowExtra(m_d); }

  s64 m_penX = 0;
  s64 m_penY = 0;

 private:
  s64 Ascent() const { return static_cast<s64>(m_d.cellHeight) - m_d.descent; }

  PlatformFont& m_platform;
  const FontDescription& m_d;
  Surface& m_surface;
  GlyphLevels m_levels;
  s64 m_rightmost = 0;
  alignas(4) u8 m_buffer[kGlyphBufferBytes];
};

// A mask of coverage values (0 leaves a pixel) blended in colour at (left, top).
void BlendCoverage(Surface& surface, const Surface& mask, s32 w, s32 h, s64 left, s64 top,
                   const Rgb& colour) {
  Placement p;
  if (!Place(surface, left, top, w, h, p)) return;
  const bool bits32 = Is32(surface);
  const u8 component[3] = {colour.b, colour.g, colour.r};
  for (s32 y = p.y0; y < p.y1; ++y) {
    const u8* row = mask.Row(static_cast<s32>(p.sy + (y - p.y0)));
    for (s32 x = p.x0; x < p.x1; ++x) {
      u32 c = row[p.sx + (x - p.x0)];
      if (c == 0) continue;
      if (bits32) {
        u8* out = surface.Row(y) + static_cast<size_t>(x) * 4;
        for (int k = 0; k < 3; ++k)
          out[k] = static_cast<u8>(M(component[k], c) + M(out[k], 255 - c));
      } else {
        u8* out = surface.Row(y) + x;
        *out = static_cast<u8>(M(*out, 255 - c) + M(colour.r, c));
      }
    }
  }
}

// Every non-zero mask byte paints the whole colour, as two-level glyph pixels do.
void PaintMask(Surface& surface, const Surface& mask, s32 w, s32 h, s64 left, s64 top,
               const Rgb& colour) {
  Placement p;
  if (!Place(surface, left, top, w, h, p)) return;
  const bool bits32 = Is32(surface);
  const u32 bytesPerPixel = bits32 ? 4 : 1;
  for (s32 y = p.y0; y < p.y1; ++y) {
    const u8* row = mask.Row(static_cast<s32>(p.sy + (y - p.y0)));
    u8* out = surface.Row(y) + static_cast<size_t>(p.x0) * bytesPerPixel;
    for (s32 x = p.x0; x < p.x1; ++x, out += bytesPerPixel) {
      if (row[p.sx + (x - p.x0)] != 0) PaintSolid(out, bits32, colour);
    }
  }
}

bool Absent(std::optional<std::string_view> text) {
  return !text || UpToTerminator(*text).empty();
}

// An 8-bit section of w x h cleared to 0 that the platform text path draws into.
bool MakeMask(Surface& mask, s32 w, s32 h) {
  if (mask.Create(w, h, 8, SurfaceStorage::Section) != SurfaceCreateResult::Ok) return false;
  for (s32 y = 0; y < h; ++y) std::memset(mask.Row(y), 0, mask.pitch);
  return true;
}

// The platform text path into a mask, in grey value `value`, transparent and without shadow.
bool DrawIntoMask(TextFont& temporary, Surface& mask, s32 x, s32 y, std::string_view text,
                  u8 value) {
  FontDescription& d = temporary.description;
  d.textColour = {value, value, value};
  d.Set(font_flag::kShadow, false);
  d.shadowColour = {};
  d.Set(font_flag::kTransparentBackground, true);
  d.backgroundColour = {};
  TextSize ignored;
  return DrawTextGdi(temporary, TargetOf(mask), x, y, text, ignored);
}

s32 FourTimes(s32 size) {
  return Saturate(static_cast<s64>(size) * 4);
}

}  // namespace

s32 EffectiveFontSize(s32 size) {
  if (size == 0) return kDefaultFontSize;
  s64 magnitude = size < 0 ? -static_cast<s64>(size) : size;
  return static_cast<s32>(std::min<s64>(magnitude, kMaxFontSize));
}

std::string_view UpToTerminator(std::string_view text) {
  size_t end = text.find('\0');
  return end == std::string_view::npos ? text : text.substr(0, end);
}

TextTarget TargetOf(Surface& surface) {
  return TextTarget{surface.pixels, surface.width, surface.height, surface.pitch,
                    static_cast<u8>(Is32(surface) ? 32 : 8)};
}

FontResult TextFont::RecreateFont(FontServices& fonts) {
  if (!description.faceName) return FontResult::NoFaceName;
  // Only the first face of that name counts, and only an outline face gives its character set.
  std::vector<FontFaceInfo> faces = fonts.EnumerateFaces(kDefaultCharset, *description.faceName);
  if (faces.empty() || !faces.front().trueType) return FontResult::NotInstalled;
  FontSpec spec;
  spec.faceSjis = *description.faceName;
  spec.height = EffectiveFontSize(description.size);
  spec.weight = description.Has(font_flag::kBold) ? 700 : 0;
  spec.italic = description.Has(font_flag::kItalic);
  spec.underline = description.Has(font_flag::kUnderline);
  spec.strikeout = description.Has(font_flag::kStrikeout);
  spec.charset = faces.front().charset;
  platformFont.reset();
  description.cellHeight = 0;
  description.descent = 0;
  platformFont = fonts.CreateFont(spec);
  return platformFont ? FontResult::Ok : FontResult::CreateFailed;
}

FontResult TextFont::SetFont(FontServices& fonts, s32 size, u8 bold, u8 italic, u8 underline,
                             u8 strikeout, std::optional<std::string_view> faceSjis) {
  if (!faceSjis) return FontResult::MissingArgument;
  description.faceName = std::string(*faceSjis);
  description.size = size;
  description.flags = static_cast<u8>(description.flags & ~font_flag::kStyleBits);
  return SetStyle(fonts, bold, italic, underline, strikeout);
}

FontResult TextFont::SetFaceName(FontServices& fonts, std::optional<std::string_view> faceSjis) {
  if (!faceSjis) return FontResult::MissingArgument;
  description.faceName = std::string(*faceSjis);
  return RecreateFont(fonts);
}

FontResult TextFont::SetSize(FontServices& fonts, s32 size) {
  description.size = size;
  return RecreateFont(fonts);
}

FontResult TextFont::SetStyle(FontServices& fonts, u8 bold, u8 italic, u8 underline, u8 strikeout) {
  u8 style =
      static_cast<u8>((bold & 1) | (italic & 1) << 1 | (underline & 1) << 2 | (strikeout & 1) << 3);
  description.flags = static_cast<u8>((description.flags & ~font_flag::kStyleBits) | style);
  return RecreateFont(fonts);
}

bool TextFont::CopyDescription(FontDescription* destination) const {
  if (!destination) return false;
  *destination = description;
  return true;
}

FontResult TextFont::AssignDescription(FontServices& fonts, const FontDescription* from) {
  if (!from) return FontResult::MissingArgument;
  description = *from;
  return RecreateFont(fonts);
}

bool TextFont::EnsureMetrics() {
  if (!platformFont) return false;
  if (description.cellHeight == 0) {
    TextMetrics metrics = platformFont->Metrics();
    description.cellHeight = metrics.height;
    description.descent = metrics.descent;
  }
  return true;
}

bool MeasureText(TextFont& font, std::optional<std::string_view> textSjis, TextSize& size) {
  size = {};
  if (!font.platformFont || !textSjis) return false;
  const FontDescription& d = font.description;
  s64 width = 0, height = 0;
  ForEachLine(UpToTerminator(*textSjis), [&](std::string_view line, bool endsInLineFeed) {
    TextExtent extent = font.platformFont->Extent(LineForPlatform(line));
    width =
        std::max<s64>(width, static_cast<s64>(extent.width) + ItalicOverhang(d) + ShadowExtra(d));
    height += extent.height;
    height += endsInLineFeed ? d.lineSpacing : ShadowExtra(d);
  });
  size = {Saturate(width), Saturate(height)};
  return true;
}

bool DrawTextGdi(TextFont& font, const TextTarget& target, s32 x, s32 y,
                 std::optional<std::string_view> textSjis, TextSize& size) {
  if (!MeasureText(font, textSjis, size)) return false;
  const FontDescription& d = font.description;
  bool drawn = true;
  s64 lineY = y;
  ForEachLine(UpToTerminator(*textSjis), [&](std::string_view line, bool endsInLineFeed) {
    std::string_view platformLine = LineForPlatform(line);
    if (!platformLine.empty()) {
      TextOutput output;
      output.opaqueBackground = !d.Has(font_flag::kTransparentBackground);
      output.backgroundColour = ColourValue(d.backgroundColour);
      const s32 top = Saturate(lineY);
      if (d.Has(font_flag::kShadow)) {
        output.colour = ColourValue(d.shadowColour);
        drawn &= font.platformFont->DrawText(target, Saturate(s64{x} + 1), Saturate(lineY + 1),
                                             platformLine, output);
        // The main text must not paint its background over the shadow.
        output.opaqueBackground = false;
      }
      output.colour = ColourValue(d.textColour);
      drawn &= font.platformFont->DrawText(target, x, top, platformLine, output);
    }
    if (endsInLineFeed)
      lineY += static_cast<s64>(font.platformFont->Extent(platformLine).height) + d.lineSpacing;
  });
  return drawn;
}

bool DrawTextOnSurface(TextFont& font, Surface& surface, s32 x, s32 y,
                       std::optional<std::string_view> textSjis) {
  if (!surface.HasSection() || Absent(textSjis)) return false;
  TextSize size;
  if (!DrawTextGdi(font, TargetOf(surface), x, y, textSjis, size)) return false;
  MarkDrawn(surface, x, y, s64{x} + size.width, s64{y} + size.height);
  return true;
}

void Downsample4x4(u8* pixels, u32 pitch, s32 w, s32 h) {
  // Blocks run in row order, so each output byte lands on a byte whose block has been read.
  for (s32 r = 0; r < h; ++r) {
    for (s32 c = 0; c < w; ++c) {
      u32 sum = 0;
      for (s32 k = 0; k < 4; ++k) {
        u32 word;
        std::memcpy(&word, pixels + static_cast<size_t>(4 * r + k) * pitch + 4 * c, 4);
        // Each byte holds at most 15, so adding the halves and then the bytes cannot carry over.
        word = (word & 0xFFFF) + (word >> 16);
        sum += (word & 0xFF) + (word >> 8);
      }
      u8 s = static_cast<u8>(sum);
      pixels[static_cast<size_t>(r) * pitch + c] = static_cast<u8>(s | ((s >> 3) & 7));
    }
  }
}

u32 DrawTextMasked(FontServices& fonts, TextFont& font, Surface& surface, s32 x, s32 y,
                   std::optional<std::string_view> textSjis, bool supersample) {
  if (surface.IsEmpty() || Absent(textSjis)) return 1;
  std::string_view text = UpToTerminator(*textSjis);
  TextFont temporary(font.description);
  if (supersample) temporary.description.size = FourTimes(font.description.size);
  if (temporary.RecreateFont(fonts) != FontResult::Ok) return 2;
  temporary.description.Set(font_flag::kShadow, false);
  TextSize measured;
  if (!MeasureText(temporary, text, measured)) return 2;
  Surface mask;
  if (!MakeMask(mask, measured.width, measured.height)) return 3;
  if (!DrawIntoMask(temporary, mask, 0, 0, text, supersample ? 15 : 255)) return 4;

  const FontDescription& d = font.description;
  const bool shadow = d.Has(font_flag::kShadow);
  s32 w = measured.width, h = measured.height;
  if (supersample) {
    w >>= 2;
    h >>= 2;
    Downsample4x4(mask.pixels, mask.pitch, w, h);
    if (shadow) BlendCoverage(surface, mask, w, h, s64{x} + 1, s64{y} + 1, d.shadowColour);
    BlendCoverage(surface, mask, w, h, x, y, d.textColour);
  } else {
    if (shadow) PaintMask(surface, mask, w, h, s64{x} + 1, s64{y} + 1, d.shadowColour);
    PaintMask(surface, mask, w, h, x, y, d.textColour);
  }
  const s32 grow = shadow ? 1 : 0;
  MarkDrawn(surface, x, y, s64{x} + w + grow, s64{y} + h + grow);
  return 0;
}

u32 CreateTextSurface(FontServices& fonts, TextFont& font, Surface& surface,
                      std::optional<std::string_view> textSjis, bool antiAlias,
                      SurfaceStorage storage) {
  if (Absent(textSjis)) return 4;
  std::string_view text = UpToTerminator(*textSjis);
  FontDescription& d = font.description;
  const bool shadow = d.Has(font_flag::kShadow);

  if (!antiAlias) {
    TextSize measured;
    MeasureText(font, text, measured);  // without a platform font the size is 0 and Create fails
    if (surface.Create(measured.width, measured.height, 32, storage) != SurfaceCreateResult::Ok)
      return 2;
    // A key that differs from the text colour in red and from the shadow colour in green.
    const Rgb key{static_cast<u8>(255 - d.textColour.r), static_cast<u8>(255 - d.shadowColour.g),
                  0};
    surface.Fill(key.r, key.g, key.b, std::nullopt);
    surface.SetColourKey(key.r, key.g, key.b);
    if (surface.HasSection()) {
      const Rgb background = d.backgroundColour;
      const bool transparent = d.Has(font_flag::kTransparentBackground);
      d.Set(font_flag::kTransparentBackground, true);
      d.backgroundColour = {};
      bool drawn = DrawTextOnSurface(font, surface, 0, 0, text);
      d.backgroundColour = background;
      d.Set(font_flag::kTransparentBackground, transparent);
      return drawn ? 0 : 4;
    }
    return DrawTextMasked(fonts, font, surface, 0, 0, text, false) == 0 ? 0 : 4;
  }

  TextFont temporary(d);
  temporary.description.size = FourTimes(d.size);
  if (temporary.RecreateFont(fonts) != FontResult::Ok) return 1;
  TextSize measured;
  if (!MeasureText(temporary, text, measured)) return 1;
  s32 W = measured.width, H = measured.height;
  if (shadow) {
    W = Saturate(s64{W} + 3);
    H = Saturate(s64{H} + 3);
  }
  if (surface.Create(W >> 2, H >> 2, 32, storage) != SurfaceCreateResult::Ok) return 2;
  Surface mask;
  if (!MakeMask(mask, W, H)) return 3;
  if (!DrawIntoMask(temporary, mask, 0, 0, text, 15)) return 4;
  s32 w = W >> 2, h = H >> 2;
  if (!shadow) {
    surface.Fill(d.textColour.r, d.textColour.g, d.textColour.b, std::nullopt);
  } else {
    if (!DrawIntoMask(temporary, mask, 4, 4, text, 15)) return 4;
    surface.Fill(d.shadowColour.r, d.shadowColour.g, d.shadowColour.b, std::nullopt);
    // The text colour blended over the shadow colour, with the font's own size.
    const u8 flags = d.flags;
    d.Set(font_flag::kShadow, false);
    u32 drawn = DrawTextMasked(fonts, font, surface, 0, 0, text, true);
    d.flags = flags;
    if (drawn != 0) return 4;
    // One more block for the shadow's offset, but never beyond the surface (which is W / 4 wide,
    // the shadow's 3 extra mask pixels included) or the mask.
    w = std::min(w + 1, surface.width);
    h = std::min(h + 1, surface.height);
  }
  Downsample4x4(mask.pixels, mask.pitch, w, h);
  for (s32 r = 0; r < h; ++r) {
    const u8* coverage = mask.Row(r);
    u8* row = surface.Row(r);
    for (s32 c = 0; c < w; ++c) row[4 * c + 3] = coverage[c];
  }
  return 0;
}

u32 DrawGlyphText(TextFont& font, Surface& surface, s32 x, s32 y, std::string_view textSjis,
                  u32 level) {
  std::string_view text = UpToTerminator(textSjis);
  if (surface.IsEmpty() || text.empty()) return 1;
  if (!font.EnsureMetrics()) return 2;
  GlyphWriter writer(font, surface, LevelsFor(level));
  writer.m_penX = x;
  writer.m_penY = y;
  s64 lineTop = y;
  for (size_t i = 0; i < text.size();) {
    const u8 c = static_cast<u8>(text[i]);
    if (IsSjisLeadByte(c)) {
      // A lead byte without its second byte ends the text.
      if (i + 1 >= text.size()) break;
      if (writer.Draw(c << 8 | static_cast<u8>(text[i + 1]), true) != 0) return 2;
      i += 2;
      continue;
    }
    ++i;
    if (c == '\n') {
      writer.EndLine();
      writer.m_penX = x;
      lineTop += writer.LineAdvance();
      writer.m_penY = lineTop;
      continue;
    }
    if (writer.Draw(c, false) != 0) return 2;
  }
  writer.EndLine();
  MarkDrawn(surface, x, y, writer.Right(), writer.BottomBelow(lineTop));
  return 0;
}

u32 DrawMessageSpan(TextFont& font, Surface& surface, s32 lineStartX, s32& penX, s32& penY,
                    std::string_view span, bool antiAlias) {
  if (span.empty() || surface.IsEmpty()) return 1;
  if (!font.EnsureMetrics()) return 2;
  GlyphWriter writer(font, surface, LevelsFor(antiAlias ? 2 : 0));
  writer.m_penX = penX;
  writer.m_penY = penY;
  const s64 top = penY;
  s64 left = penX;
  u32 result = 0;
  for (size_t i = 0; i < span.size();) {
    const u8 c = static_cast<u8>(span[i]);
    if (IsSjisLeadByte(c)) {
      if (i + 1 >= span.size()) break;
      if (writer.Draw(c << 8 | static_cast<u8>(span[i + 1]), true) != 0) {
        result = 2;
        break;
      }
      i += 2;
      continue;
    }
    ++i;
    if (c == '$' || c == '@') continue;
    if (c == '<') {
      // Skip the item through its ">", stepping over two-byte characters whole; a line break
      // right after it belongs to the markup.
      while (i < span.size()) {
        if (IsLead(span[i])) {
          i += 2;
          continue;
        }
        if (span[i++] == '>') {
          if (i < span.size() && span[i] == '\\') ++i;
          break;
        }
      }
      continue;
    }
    if (c == '\\') {
      writer.EndLine();
      writer.m_penX = lineStartX;
      writer.m_penY += writer.LineAdvance();
      penY = Saturate(writer.m_penY);
      left = lineStartX;
      continue;
    }
    if (writer.Draw(c, false) != 0) {
      result = 2;
      break;
    }
  }
  penX = Saturate(writer.m_penX);
  if (result != 0) return result;
  writer.EndLine();
  MarkDrawn(surface, left, top, writer.Right(), writer.BottomBelow(writer.m_penY));
  return 0;
}

}  // namespace orb
