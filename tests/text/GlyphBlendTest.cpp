// The grey blend against the formula, on random glyphs, colours and backgrounds: each of B, G, R
// becomes (a * colour + (L - a) * old) >> s for a in 1..L, the fourth byte stays, and 0 leaves
// the pixel.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "text/TextFont.h"

namespace orb {
namespace {

constexpr u32 kBox = 13;  // not a multiple of 4, so rows are padded
constexpr u32 kRowBytes = 16;

class RandomGreyFont final : public PlatformFont {
 public:
  explicit RandomGreyFont(u32 seed) : m_rng(seed) {}
  std::vector<u8> values;  // the last glyph handed out, kRowBytes per row

  TextMetrics Metrics() override { return {16, 13, 3}; }
  u32 GlyphSize(u32, GlyphFormat, const GlyphTransform&, GlyphMetrics& m) override {
    m = {kBox, kBox, 0, 13, 16, 0};
    return kRowBytes * kBox;
  }
  u32 GlyphBitmap(u32 code, GlyphFormat format, const GlyphTransform& t, GlyphMetrics& m,
                  std::span<u8> buffer) override {
    const u32 levels = format == GlyphFormat::Grey5 ? 4 : format == GlyphFormat::Grey17 ? 16 : 64;
    values.assign(kRowBytes * kBox, 0);
    for (u32 y = 0; y < kBox; ++y)
      for (u32 x = 0; x < kBox; ++x) {
        // A third empty, a third full, the rest in between: every path of the blend.
        u32 pick = m_rng() % 3;
        values[y * kRowBytes + x] = static_cast<u8>(pick == 0   ? 0
                                                    : pick == 1 ? levels
                                                                : 1 + m_rng() % levels);
      }
    std::memcpy(buffer.data(), values.data(), values.size());
    return GlyphSize(code, format, t, m);
  }
  TextExtent Extent(std::string_view) override { return {}; }
  bool DrawText(const TextTarget&, s32, s32, std::string_view, const TextOutput&) override {
    return false;
  }

 private:
  std::mt19937 m_rng;
};

TEST(GlyphBlendTest, GreyLevelsMatchTheFormulaOnRandomInput) {
  std::mt19937 rng(7);
  for (u32 level : {1u, 2u, 3u}) {
    for (u32 bits : {32u, 8u}) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", " << bits << " bits");
      const u32 L = level == 1 ? 4 : level == 2 ? 16 : 64;
      const u32 s = level == 1 ? 2 : level == 2 ? 4 : 6;
      auto platform = std::make_unique<RandomGreyFont>(level * 100 + bits);
      RandomGreyFont& glyphs = *platform;
      TextFont font;
      font.platformFont = std::move(platform);
      font.description.textColour = {static_cast<u8>(rng()), static_cast<u8>(rng()),
                                     static_cast<u8>(rng())};
      Surface surface;
      ASSERT_EQ(surface.Create(kBox, kBox, bits, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
      for (s32 y = 0; y < surface.height; ++y)
        for (u32 i = 0; i < surface.pitch; ++i) surface.Row(y)[i] = static_cast<u8>(rng());
      std::vector<u8> before(surface.pixels, surface.pixels + surface.pitch * kBox);

      ASSERT_EQ(DrawGlyphText(font, surface, 0, 0, "\x82\xA0", level), 0u);
      const Rgb& c = font.description.textColour;
      const u8 colour[3] = {c.b, c.g, c.r};
      for (u32 y = 0; y < kBox; ++y) {
        for (u32 x = 0; x < kBox; ++x) {
          const u32 a = glyphs.values[y * kRowBytes + x];
          const u32 bytes = bits / 8;
          for (u32 k = 0; k < bytes; ++k) {
            const u8 old = before[y * surface.pitch + x * bytes + k];
            u32 expected = old;
            if (a != 0 && k < 3) {
              const u32 component = bits == 32 ? colour[k] : c.r;
              expected = (a * component + (L - a) * old) >> s;
            }
            ASSERT_EQ(surface.Row(static_cast<s32>(y))[x * bytes + k], expected)
                << "x " << x << " y " << y << " byte " << k << " a " << a;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace orb
