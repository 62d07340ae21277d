#include <algorithm>
#include <string>
#include <vector>

#include "TextTestSupport.h"

namespace orb::test {
namespace {

TEST(Downsample4x4Test, SumsBlocksInPlaceAndReadsNothingBeyond) {
  // Two by two blocks of 4 x 4 in a 12 x 12 buffer whose ninth row and column must not be read.
  constexpr u32 kPitch = 12;
  std::vector<u8> mask(kPitch * 12, 0);
  for (u32 y = 0; y < 12; ++y) mask[y * kPitch + 8] = 0xFF;
  for (u32 x = 0; x < kPitch; ++x) mask[8 * kPitch + x] = 0xFF;
  for (u32 y = 0; y < 4; ++y)
    for (u32 x = 0; x < 4; ++x) mask[y * kPitch + x] = 15;              // full block
  mask[2 * kPitch + 5] = 15;                                            // one lit pixel
  for (u32 i = 0; i < 8; ++i) mask[(4 + i / 4) * kPitch + i % 4] = 15;  // eight lit pixels

  Downsample4x4(mask.data(), kPitch, 2, 2);
  EXPECT_EQ(mask[0], 246);  // 240 | 30 & 7
  EXPECT_EQ(mask[1], 15);
  EXPECT_EQ(mask[kPitch], 127);  // 120 | 15 & 7
  EXPECT_EQ(mask[kPitch + 1], 0);
}

class MaskedTextTest : public GlyphTest {
 protected:
  // A zero-width text, for masks and surfaces that cannot be made.
  void AddZeroWidthGlyph() { Face().glyphs['z'] = FakeGlyph::Box({}, 0, 0, 0); }
};

TEST_F(MaskedTextTest, MeasuresLinesWithShadowItalicAndSpacing) {
  struct Case {
    std::string text;
    u8 flags;
    TextSize expected;
  };
  const std::string longLine(300, 'A');
  const Case cases[] = {
      {"A", 0, {8, 16}},
      {"AA\nA", 0, {16, 16 + 2 + 16}},
      {"A\n", 0, {8, 16 + 2 + 16}},
      {"A\nA", font_flag::kShadow, {9, 16 + 2 + 17}},
      {"A", font_flag::kItalic, {8 + 4, 16}},
      // Lines are cut at 255 bytes, and never inside a two-byte character.
      {longLine, 0, {255 * 8, 16}},
      {std::string(254, 'A') + kWideAText, 0, {254 * 8, 16}},
      {std::string(253, 'A') + kWideAText, 0, {253 * 8 + 16, 16}},
      {"A\x82", 0, {8, 16}},
  };
  font.description.lineSpacing = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    font.description.flags = c.flags;
    TextSize size;
    ASSERT_TRUE(MeasureText(font, c.text, size));
    EXPECT_EQ(size.width, c.expected.width);
    EXPECT_EQ(size.height, c.expected.height);
  }
  size_t longest = 0;
  for (const std::string& line : fonts.log->extents) longest = std::max(longest, line.size());
  EXPECT_EQ(longest, 255u);

  TextSize size;
  EXPECT_FALSE(MeasureText(font, std::nullopt, size));
  font.platformFont.reset();
  EXPECT_FALSE(MeasureText(font, "A", size));
}

TEST_F(MaskedTextTest, PlatformTextDrawsShadowFirstAndNeverItsBackgroundOverIt) {
  Surface section;
  ASSERT_EQ(section.Create(64, 64, 32, SurfaceStorage::Section), SurfaceCreateResult::Ok);
  font.description.Set(font_flag::kShadow, true);
  font.description.Set(font_flag::kTransparentBackground, false);
  font.description.shadowColour = {1, 2, 3};
  font.description.backgroundColour = {4, 5, 6};
  font.description.lineSpacing = 2;
  ASSERT_TRUE(DrawTextOnSurface(font, section, 3, 4, "A\nA"));
  const auto& draws = fonts.log->draws;
  ASSERT_EQ(draws.size(), 4u);
  EXPECT_EQ(draws[0].x, 4);
  EXPECT_EQ(draws[0].y, 5);
  EXPECT_EQ(draws[0].output.colour, 0x010203u);
  EXPECT_TRUE(draws[0].output.opaqueBackground);
  EXPECT_EQ(draws[0].output.backgroundColour, 0x040506u);
  EXPECT_EQ(draws[1].x, 3);
  EXPECT_EQ(draws[1].output.colour, 0xFFFFFFu);
  EXPECT_FALSE(draws[1].output.opaqueBackground);
  EXPECT_EQ(draws[3].y, 4 + 16 + 2);
  EXPECT_EQ(LastDrawnRect, (Rect{3, 4, 3 + 9, 4 + 18 + 17}));

  // Only sections can be drawn on; empty texts and platform failures are refusals.
  EXPECT_FALSE(DrawTextOnSurface(font, surface, 0, 0, "A"));
  EXPECT_FALSE(DrawTextOnSurface(font, section, 0, 0, ""));
  EXPECT_FALSE(DrawTextOnSurface(font, section, 0, 0, std::nullopt));
  fonts.log->drawTextFails = true;
  EXPECT_FALSE(DrawTextOnSurface(font, section, 0, 0, "A"));
}

TEST_F(MaskedTextTest, SupersampledTextBlendsCoverageWithShadowUnderneath) {
  ASSERT_EQ(DrawTextMasked(fonts, font, surface, 5, 6, "A", true), 0u);
  EXPECT_EQ(fonts.log->created.back().height, 64);
  // The 2 x 2 block at 4 x came back as coverage 246 over black.
  EXPECT_EQ(Pixel(6, 6), 0x00F6F6F6u);
  EXPECT_EQ(Pixel(7, 7), 0x00F6F6F6u);
  EXPECT_EQ(Pixel(5, 6), 0u);
  EXPECT_EQ(LastDrawnRect, (Rect{5, 6, 5 + 8, 6 + 16}));

  surface.Fill(0, 0, 0, std::nullopt);
  font.description.Set(font_flag::kShadow, true);
  font.description.shadowColour = {255, 0, 0};
  ASSERT_EQ(DrawTextMasked(fonts, font, surface, 5, 6, "A", true), 0u);
  EXPECT_EQ(Pixel(8, 8), 0x00F60000u);  // shadow alone
  // Text over shadow: B = MulTable[255][246] = 246, R = 246 + MulTable[246][9] = 255.
  EXPECT_EQ(Pixel(7, 7), 0x00FFF6F6u);
  EXPECT_EQ(LastDrawnRect, (Rect{5, 6, 5 + 9, 6 + 17}));
}

TEST_F(MaskedTextTest, PlainMaskedTextPaintsLikeTwoLevelGlyphs) {
  surface.SetAlphaAll(0x80);
  ASSERT_EQ(DrawTextMasked(fonts, font, surface, 5, 6, "A", false), 0u);
  EXPECT_EQ(fonts.log->created.back().height, 16);
  EXPECT_EQ(Pixel(6, 6), 0x00FFFFFFu);
  EXPECT_EQ(Pixel(5, 6), 0x80000000u);
}

TEST_F(MaskedTextTest, MaskedCodesNameTheFailingStep) {
  Surface empty;
  EXPECT_EQ(DrawTextMasked(fonts, font, empty, 0, 0, "A", true), 1u);
  EXPECT_EQ(DrawTextMasked(fonts, font, surface, 0, 0, std::nullopt, true), 1u);
  EXPECT_EQ(DrawTextMasked(fonts, font, surface, 0, 0, "", true), 1u);
  AddZeroWidthGlyph();
  EXPECT_EQ(DrawTextMasked(fonts, font, surface, 0, 0, "z", false), 3u);
  fonts.log->drawTextFails = true;
  EXPECT_EQ(DrawTextMasked(fonts, font, surface, 0, 0, "A", true), 4u);
  fonts.refuseCreate = true;
  EXPECT_EQ(DrawTextMasked(fonts, font, surface, 0, 0, "A", true), 2u);
  // The current font is not touched by its temporary copies.
  EXPECT_NE(font.platformFont, nullptr);
}

TEST_F(MaskedTextTest, AntiAliasedTextSurfaceHoldsCoverageInItsFourthByte) {
  Surface text;
  font.description.textColour = {10, 20, 30};
  ASSERT_EQ(CreateTextSurface(fonts, font, text, "A", true, SurfaceStorage::Section), 0u);
  EXPECT_EQ(text.width, 8);
  EXPECT_EQ(text.height, 16);
  EXPECT_EQ(text.bitsPerPixel, 32);
  EXPECT_EQ(Pixel(1, 0, text), 0xF60A141Eu);
  EXPECT_EQ(Pixel(2, 1, text), 0xF60A141Eu);
  EXPECT_EQ(Pixel(0, 0, text), 0x000A141Eu);
}

TEST_F(MaskedTextTest, AntiAliasedTextSurfaceWithShadowStaysInsideItsSurface) {
  Surface text;
  font.description.textColour = {0, 0, 255};
  font.description.shadowColour = {200, 0, 0};
  font.description.Set(font_flag::kShadow, true);
  ASSERT_EQ(CreateTextSurface(fonts, font, text, "A", true, SurfaceStorage::Memory), 0u);
  // (32 + 1 + 3) / 4 x (64 + 1 + 3) / 4: the extra block for the shadow is cut at the surface's
  // edge instead of reaching past the surface and the mask.
  EXPECT_EQ(text.width, 9);
  EXPECT_EQ(text.height, 17);
  // Text blended over the shadow colour: R = MulTable[200][9] = 7, B = 246.
  EXPECT_EQ(Pixel(1, 0, text), 0xF60700F6u);
  EXPECT_EQ(Pixel(3, 2, text), 0xF6C80000u);  // the shadow alone, 4 mask pixels down and right
  EXPECT_EQ(Pixel(3, 0, text) >> 24, 0u);
  EXPECT_EQ(Pixel(1, 2, text) >> 24, 0u);
  EXPECT_TRUE(font.description.Has(font_flag::kShadow));  // given back
}

TEST_F(MaskedTextTest, PlainTextSurfaceUsesAColourKeyOnEitherStorage) {
  font.description.textColour = {10, 20, 30};
  font.description.shadowColour = {0, 99, 0};
  font.description.Set(font_flag::kTransparentBackground, false);
  font.description.backgroundColour = {1, 2, 3};
  for (SurfaceStorage storage : {SurfaceStorage::Section, SurfaceStorage::Memory}) {
    SCOPED_TRACE(static_cast<int>(storage));
    Surface text;
    ASSERT_EQ(CreateTextSurface(fonts, font, text, "A", false, storage), 0u);
    EXPECT_EQ(text.width, 8);
    EXPECT_EQ(text.height, 16);
    EXPECT_EQ(text.colourKey, PackColour(245, 156, 0));
    EXPECT_EQ(Pixel(0, 0, text), 0x00F59C00u);
    EXPECT_EQ(Pixel(1, 0, text), 0x000A141Eu);
    EXPECT_FALSE(fonts.log->draws.back().output.opaqueBackground);
    EXPECT_FALSE(font.description.Has(font_flag::kTransparentBackground));
    EXPECT_EQ(font.description.backgroundColour, (Rgb{1, 2, 3}));
  }
}

TEST_F(MaskedTextTest, TextSurfaceCodesNameTheFailingStep) {
  Surface text;
  EXPECT_EQ(CreateTextSurface(fonts, font, text, std::nullopt, true, SurfaceStorage::Memory), 4u);
  EXPECT_EQ(CreateTextSurface(fonts, font, text, "", false, SurfaceStorage::Memory), 4u);
  AddZeroWidthGlyph();
  EXPECT_EQ(CreateTextSurface(fonts, font, text, "z", true, SurfaceStorage::Memory), 2u);
  EXPECT_EQ(CreateTextSurface(fonts, font, text, "z", false, SurfaceStorage::Memory), 2u);
  fonts.log->drawTextFails = true;
  EXPECT_EQ(CreateTextSurface(fonts, font, text, "A", true, SurfaceStorage::Memory), 4u);
  EXPECT_EQ(CreateTextSurface(fonts, font, text, "A", false, SurfaceStorage::Section), 4u);
  EXPECT_EQ(CreateTextSurface(fonts, font, text, "A", false, SurfaceStorage::Memory), 4u);
  fonts.refuseCreate = true;
  EXPECT_EQ(CreateTextSurface(fonts, font, text, "A", true, SurfaceStorage::Memory), 1u);
}

}  // namespace
}  // namespace orb::test
