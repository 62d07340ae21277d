#pragma once

// A hand-made FontServices for the text tests: faces with glyphs drawn as rows of characters,
// metrics that follow the requested size, and a record of what the engine asked for. Header only,
// so the message and choice tests can use it too.
//
// Glyphs are defined at a face's base height; a font created at a whole multiple of it scales
// every glyph, metric and advance by that factor (how supersampled text is tested). A glyph row
// is a string: '.' is empty, '#' full coverage, and a digit d in 1..8 is d eighths of it (in
// two-level form any non-empty pixel is set).

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/Encoding.h"
#include "text/FontServices.h"

namespace orb::test {

struct FakeGlyph {
  std::vector<std::string> rows;  // the black box, top row first
  s32 originX = 0;                // black box left of the pen
  s32 originY = 0;                // black box top above the baseline
  s16 cellIncX = 8;
  s16 cellIncY = 0;
  bool refusesGrey = false;        // grey requests answer kGlyphError
  bool refusesAll = false;         // every request answers kGlyphError
  std::optional<u32> claimedSize;  // the size GlyphSize answers instead of the real one

  static FakeGlyph Box(std::vector<std::string> rows, s32 originX, s32 originY, s16 cellIncX) {
    FakeGlyph glyph;
    glyph.rows = std::move(rows);
    glyph.originX = originX;
    glyph.originY = originY;
    glyph.cellIncX = cellIncX;
    return glyph;
  }
};

struct FakeFace {
  FontFaceInfo info;
  s32 baseHeight = 16;
  s32 baseDescent = 4;
  // Codes not listed are empty glyphs advancing by half the base height (one byte) or the whole
  // of it (two bytes).
  std::map<u32, FakeGlyph> glyphs;
};

// What the engine asked the fake for.
struct FakeFontLog {
  struct DrawCall {
    s32 x = 0;
    s32 y = 0;
    std::string text;
    TextOutput output;
  };
  std::vector<FontSpec> created;
  std::vector<DrawCall> draws;
  std::vector<std::string> extents;
  std::array<u32, 4> glyphRequests{};  // GlyphSize calls by GlyphFormat
  u32 enumerations = 0;
  bool drawTextFails = false;
};

inline u32 FakeGreyLevels(GlyphFormat format) {
  switch (format) {
    case GlyphFormat::Grey5:
      return 4;
    case GlyphFormat::Grey17:
      return 16;
    case GlyphFormat::Grey65:
      return 64;
    default:
      return 1;
  }
}

// Eighths of coverage of one row character.
inline u32 FakeEighths(char c) {
  if (c == '#') return 8;
  if (c >= '1' && c <= '8') return static_cast<u32>(c - '0');
  return 0;
}

class FakePlatformFont final : public PlatformFont {
 public:
  FakePlatformFont(std::shared_ptr<const FakeFace> face, std::shared_ptr<FakeFontLog> log,
                   s32 height)
      : m_face(std::move(face)),
        m_log(std::move(log)),
        m_scale(std::max(1, height / m_face->baseHeight)) {}

  TextMetrics Metrics() override {
    s32 height = m_face->baseHeight * m_scale;
    s32 descent = m_face->baseDescent * m_scale;
    return {height, height - descent, descent};
  }

  u32 GlyphSize(u32 code, GlyphFormat format, const GlyphTransform&,
                GlyphMetrics& metrics) override {
    m_log->glyphRequests[static_cast<size_t>(format)]++;
    return Build(code, format, metrics, nullptr);
  }

  u32 GlyphBitmap(u32 code, GlyphFormat format, const GlyphTransform&, GlyphMetrics& metrics,
                  std::span<u8> buffer) override {
    std::vector<u8> bits;
    u32 size = Build(code, format, metrics, &bits);
    if (size == kGlyphError || buffer.size() < bits.size()) return kGlyphError;
    std::copy(bits.begin(), bits.end(), buffer.begin());
    return size;
  }

  TextExtent Extent(std::string_view textSjis) override {
    m_log->extents.emplace_back(textSjis);
    s32 width = 0;
    ForEachCode(textSjis, [&](u32 code) { width += Advance(code); });
    return {width, Metrics().height};
  }

  bool DrawText(const TextTarget& target, s32 x, s32 y, std::string_view textSjis,
                const TextOutput& output) override {
    m_log->draws.push_back({x, y, std::string(textSjis), output});
    if (m_log->drawTextFails) return false;
    if (output.opaqueBackground) {
      Fill(target, x, y, Extent(textSjis).width, Metrics().height, output.backgroundColour);
    }
    s32 pen = x;
    const s32 ascent = Metrics().ascent;
    ForEachCode(textSjis, [&](u32 code) {
      if (const FakeGlyph* glyph = Find(code)) {
        for (size_t row = 0; row < glyph->rows.size() * m_scale; ++row) {
          const std::string& bits = glyph->rows[row / m_scale];
          for (size_t column = 0; column < bits.size() * m_scale; ++column) {
            if (FakeEighths(bits[column / m_scale]) == 0) continue;
            Paint(target, pen + glyph->originX * m_scale + static_cast<s32>(column),
                  y + ascent - glyph->originY * m_scale + static_cast<s32>(row), output.colour);
          }
        }
      }
      pen += Advance(code);
    });
    return true;
  }

 private:
  template <typename Visit>
  static void ForEachCode(std::string_view text, Visit visit) {
    for (size_t i = 0; i < text.size();) {
      u8 c = static_cast<u8>(text[i]);
      if (IsSjisLeadByte(c) && i + 1 < text.size()) {
        visit(static_cast<u32>(c) << 8 | static_cast<u8>(text[i + 1]));
        i += 2;
      } else {
        visit(c);
        ++i;
      }
    }
  }

  const FakeGlyph* Find(u32 code) const {
    auto it = m_face->glyphs.find(code);
    return it == m_face->glyphs.end() ? nullptr : &it->second;
  }

  s32 Advance(u32 code) const {
    if (const FakeGlyph* glyph = Find(code)) return glyph->cellIncX * m_scale;
    return (code > 0xFF ? m_face->baseHeight : m_face->baseHeight / 2) * m_scale;
  }

  u32 Build(u32 code, GlyphFormat format, GlyphMetrics& metrics, std::vector<u8>* bits) const {
    const FakeGlyph* glyph = Find(code);
    metrics = {};
    if (!glyph) {
      metrics.cellIncX = static_cast<s16>(Advance(code));
      return 0;
    }
    if (glyph->refusesAll || (glyph->refusesGrey && format != GlyphFormat::Bitmap))
      return kGlyphError;
    const u32 w = glyph->rows.empty() ? 0 : static_cast<u32>(glyph->rows[0].size()) * m_scale;
    const u32 h = static_cast<u32>(glyph->rows.size()) * m_scale;
    metrics.blackBoxX = w;
    metrics.blackBoxY = h;
    metrics.originX = glyph->originX * m_scale;
    metrics.originY = glyph->originY * m_scale;
    metrics.cellIncX = static_cast<s16>(glyph->cellIncX * m_scale);
    metrics.cellIncY = static_cast<s16>(glyph->cellIncY * m_scale);
    const bool twoLevel = format == GlyphFormat::Bitmap;
    const u32 rowBytes = ((twoLevel ? (w + 7) / 8 : w) + 3) & ~3u;
    const u32 size = rowBytes * h;
    if (bits) {
      bits->assign(size, 0);
      const u32 levels = FakeGreyLevels(format);
      for (u32 y = 0; y < h; ++y) {
        for (u32 x = 0; x < w; ++x) {
          u32 eighths = FakeEighths(glyph->rows[y / m_scale][x / m_scale]);
          if (eighths == 0) continue;
          if (twoLevel) {
            (*bits)[y * rowBytes + x / 8] |= static_cast<u8>(0x80 >> (x % 8));
          } else {
            (*bits)[y * rowBytes + x] = static_cast<u8>((eighths * levels + 4) / 8);
          }
        }
      }
    }
    return glyph->claimedSize.value_or(size);
  }

  static void Paint(const TextTarget& target, s32 x, s32 y, u32 colour) {
    if (x < 0 || y < 0 || x >= target.width || y >= target.height) return;
    PutTextPixel(target, x, y, colour);
  }

  static void Fill(const TextTarget& target, s32 x, s32 y, s32 w, s32 h, u32 colour) {
    for (s32 row = y; row < y + h; ++row)
      for (s32 column = x; column < x + w; ++column) Paint(target, column, row, colour);
  }

  std::shared_ptr<const FakeFace> m_face;
  std::shared_ptr<FakeFontLog> m_log;
  s32 m_scale;
};

class FakeFontServices final : public FontServices {
 public:
  FakeFontServices() : log(std::make_shared<FakeFontLog>()) {}

  // Adds a face and gives it back for its glyphs to be defined.
  FakeFace& AddFace(std::string nameSjis, bool trueType = true, u8 charset = kShiftJisCharset) {
    auto face = std::make_shared<FakeFace>();
    face->info = {std::move(nameSjis), trueType, charset};
    faces.push_back(face);
    return *face;
  }

  std::vector<FontFaceInfo> EnumerateFaces(u8 charset,
                                           std::optional<std::string_view> nameSjis) override {
    log->enumerations++;
    std::vector<FontFaceInfo> found;
    for (const auto& face : faces) {
      if (charset != kDefaultCharset && face->info.charset != charset) continue;
      if (nameSjis && face->info.nameSjis != *nameSjis) continue;
      found.push_back(face->info);
    }
    return found;
  }

  std::unique_ptr<PlatformFont> CreateFont(const FontSpec& spec) override {
    log->created.push_back(spec);
    if (refuseCreate) return nullptr;
    for (const auto& face : faces) {
      if (face->info.nameSjis == spec.faceSjis)
        return std::make_unique<FakePlatformFont>(face, log, spec.height);
    }
    return nullptr;
  }

  std::vector<std::shared_ptr<FakeFace>> faces;
  std::shared_ptr<FakeFontLog> log;
  bool refuseCreate = false;
};

}  // namespace orb::test
