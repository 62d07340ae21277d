#include <string>

#include "TextTestSupport.h"

namespace orb::test {
namespace {

constexpr u32 kWhite = 0x00FFFFFF;
constexpr u32 kRed = 0x00FF0000;

TEST_F(GlyphTest, PenAdvancesByCellIncrementOrFixedPitch) {
  struct Case {
    std::string text;
    bool fixedPitch;
    s32 secondGlyphX;  // where the "A" after the first character lands (its box starts at pen + 1)
  };
  const std::string wideThenA = std::string(kWideAText) + "A";
  const Case cases[] = {
      {" A", false, 5 + 1},  // an empty glyph draws nothing but moves the pen
      {wideThenA, false, 16 + 1},
      {" A", true, 8 + 1},        // fixed pitch: a one-byte character is half the cell height
      {wideThenA, true, 16 + 1},  // and a two-byte one the whole of it
      {"AA", true, 8 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    surface.Fill(0, 0, 0, std::nullopt);
    font.description.Set(font_flag::kFixedPitch, c.fixedPitch);
    ASSERT_EQ(DrawGlyphText(font, surface, 0, 0, c.text, 0), 0u);
    EXPECT_EQ(Pixel(c.secondGlyphX, 0), kWhite);
    EXPECT_EQ(Pixel(c.secondGlyphX + 1, 1), kWhite);
    EXPECT_EQ(Pixel(c.secondGlyphX + 2, 0), 0u);
    EXPECT_EQ(Pixel(c.secondGlyphX - 1, 0), 0u);
  }
}

TEST_F(GlyphTest, ChangedRectangleCoversLinesSpacingAndShadow) {
  struct Case {
    const char* text;
    s32 characterSpacing;
    s32 lineSpacing;
    bool shadow;
    bool italic;
    Rect expected;  // drawn at (2, 3)
  };
  const Case cases[] = {
      {"A", 0, 0, false, false, {2, 3, 10, 19}},
      // A trailing line feed leaves a whole line (cell height + line spacing) below.
      {"A\n", 0, 2, false, false, {2, 3, 10, 3 + 18 + 16}},
      {"A\nAA", 0, 2, false, false, {2, 3, 18, 3 + 18 + 16}},
      // Spacing follows every glyph but is taken off again at the end of each line.
      {"AA", 3, 0, false, false, {2, 3, 2 + 8 + 3 + 8, 19}},
      {"AAA\nA", 3, 0, false, false, {2, 3, 2 + 3 * 8 + 2 * 3, 3 + 16 + 16}},
      {"A", 0, 0, true, false, {2, 3, 11, 20}},
      {"A", 0, 0, false, true, {2, 3, 10 + 16 / 4, 19}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    font.description.characterSpacing = c.characterSpacing;
    font.description.lineSpacing = c.lineSpacing;
    font.description.Set(font_flag::kShadow, c.shadow);
    font.description.Set(font_flag::kItalic, c.italic);
    surface.dirty = 0;
    ASSERT_EQ(DrawGlyphText(font, surface, 2, 3, c.text, 0), 0u);
    EXPECT_EQ(LastDrawnRect, c.expected);
    EXPECT_EQ(surface.dirtyRect, c.expected);
  }
}

TEST_F(GlyphTest, ShadowIsDrawnFirstOnePixelRightAndDown) {
  font.description.Set(font_flag::kShadow, true);
  font.description.shadowColour = {255, 0, 0};
  ASSERT_EQ(DrawGlyphText(font, surface, 0, 0, "A", 0), 0u);
  // Text covers (1..2, 0..1), the shadow (2..3, 1..2); where they meet the text wins.
  EXPECT_EQ(Pixel(1, 0), kWhite);
  EXPECT_EQ(Pixel(2, 1), kWhite);
  EXPECT_EQ(Pixel(3, 2), kRed);
  EXPECT_EQ(Pixel(2, 2), kRed);
  EXPECT_EQ(Pixel(3, 0), 0u);
}

TEST_F(GlyphTest, TwoLevelClearsTheFourthByteAndGreyKeepsIt) {
  for (u32 level : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(level);
    surface.Fill(0, 0, 0, std::nullopt);
    surface.SetAlphaAll(0x80);
    ASSERT_EQ(DrawGlyphText(font, surface, 0, 0, "A", level), 0u);
    EXPECT_EQ(Pixel(1, 0), level == 0 ? kWhite : 0x80FFFFFFu);
    EXPECT_EQ(Pixel(0, 0), 0x80000000u);
  }
}

TEST_F(GlyphTest, GreyLevelsBlendByHand) {
  // "g" is 3/8 coverage: 2 of 4, 6 of 16, 24 of 64. Colour (200, 100, 0) over (40, 40, 40).
  struct Case {
    u32 level;
    u32 expected;  // 0x00RRGGBB
  };
  const Case cases[] = {
      {0, 0x00C86400},  // two-level: the whole colour
      {1, 0x00784614},  // R (2*200 + 2*40) >> 2 = 120, G (2*100 + 80) >> 2 = 70, B 80 >> 2 = 20
      {2, 0x00643E19},  // R (6*200 + 10*40) >> 4 = 100, G (600 + 400) >> 4 = 62, B 400 >> 4 = 25
      {3, 0x00643E19},  // R (24*200 + 40*40) >> 6 = 100, G (2400 + 1600) >> 6 = 62, B 25
      {7, 0x00643E19},  // above 3 is 65 levels
  };
  font.description.textColour = {200, 100, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    surface.Fill(40, 40, 40, std::nullopt);
    ASSERT_EQ(DrawGlyphText(font, surface, 0, 0, "g", c.level), 0u);
    EXPECT_EQ(Pixel(0, 0), c.expected);
  }
  const std::array<u32, 4> requestsByFormat{1, 1, 1, 2};  // two-level, 5, 17, 65 levels
  EXPECT_EQ(fonts.log->glyphRequests, requestsByFormat);

  // On an 8-bit surface the byte blends with the red component.
  Surface grey;
  ASSERT_EQ(grey.Create(8, 8, 8, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  grey.Fill(40, 40, 40, std::nullopt);
  ASSERT_EQ(DrawGlyphText(font, grey, 0, 0, "g", 1), 0u);
  EXPECT_EQ(grey.Row(0)[0], 120);
  ASSERT_EQ(DrawGlyphText(font, grey, 2, 0, "A", 0), 0u);
  EXPECT_EQ(grey.Row(0)[3], 200);
}

TEST_F(GlyphTest, GreyRefusalSwitchesToTwoLevelForTheRestOfTheCall) {
  Face().glyphs['A'].refusesGrey = true;
  surface.SetAlphaAll(0x80);
  ASSERT_EQ(DrawGlyphText(font, surface, 0, 0, "gAg", 2), 0u);
  // g in grey, A refused in grey and asked again two-level, the last g two-level.
  EXPECT_EQ(fonts.log->glyphRequests[static_cast<size_t>(GlyphFormat::Grey17)], 2u);
  EXPECT_EQ(fonts.log->glyphRequests[static_cast<size_t>(GlyphFormat::Bitmap)], 2u);
  EXPECT_EQ(Pixel(0, 0) >> 24, 0x80u);
  EXPECT_EQ(Pixel(5, 0), kWhite);   // A at pen 4 + 1, the 4th byte cleared
  EXPECT_EQ(Pixel(12, 0), kWhite);  // g at pen 12, two-level: whole colour
}

TEST_F(GlyphTest, GlyphsThatCannotBeHadEndTheCallWithTwo) {
  struct Case {
    const char* what;
    bool refusesAll;
    bool refusesGrey;
    std::optional<u32> claimedSize;
    u32 level;
    u32 expected;
  };
  const Case cases[] = {
      {"refused two-level", true, false, std::nullopt, 0, 2},
      {"refused in grey and two-level", true, false, std::nullopt, 2, 2},
      {"grey too large without the error value", false, false, 16385, 2, 2},
      {"two-level too large", false, false, 16385, 0, 2},
      {"exactly the buffer", false, false, 16384, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGlyph& glyph = Face().glyphs['A'];
    glyph.refusesAll = c.refusesAll;
    glyph.refusesGrey = c.refusesGrey;
    glyph.claimedSize = c.claimedSize;
    surface.Fill(0, 0, 0, std::nullopt);
    surface.dirty = 0;
    EXPECT_EQ(DrawGlyphText(font, surface, 0, 0, "gA", c.level), c.expected);
    // Glyphs before the failure stay, but nothing is added to the changed area.
    EXPECT_NE(Pixel(0, 0) & 0xFFFFFF, 0u);
    EXPECT_EQ(surface.dirty != 0, c.expected == 0);
  }
}

TEST_F(GlyphTest, BadInputGivesClearCodes) {
  Surface empty;
  EXPECT_EQ(DrawGlyphText(font, empty, 0, 0, "A", 0), 1u);
  EXPECT_EQ(DrawGlyphText(font, surface, 0, 0, "", 0), 1u);
  EXPECT_EQ(DrawGlyphText(font, surface, 0, 0, std::string_view("\0A", 2), 0), 1u);
  // A lead byte without its second byte ends the text.
  surface.dirty = 0;
  EXPECT_EQ(DrawGlyphText(font, surface, 0, 0, "A\x82", 0), 0u);
  EXPECT_EQ(LastDrawnRect.right, 8);
  // Glyphs partly or wholly off the surface are clipped, far coordinates and spacings included.
  font.description.characterSpacing = 0x7FFFFFFF;
  EXPECT_EQ(DrawGlyphText(font, surface, 62, -1, "AAA", 3), 0u);
  EXPECT_EQ(Pixel(63, 0), kWhite);
  EXPECT_EQ(DrawGlyphText(font, surface, 0x7FFFFFF0, 0x7FFFFFF0, "A\nA", 0), 0u);
  EXPECT_EQ(LastDrawnRect.left, -1);
  // Without a platform font nothing can be drawn.
  font.platformFont.reset();
  EXPECT_EQ(DrawGlyphText(font, surface, 0, 0, "A", 0), 2u);
}

// Metrics that claim a larger box than the bitmap holds are refused rather than read past.
TEST_F(GlyphTest, BitmapSmallerThanItsBoxIsRefused) {
  Face().glyphs['A'].claimedSize = 4;  // two rows of 4 bytes claimed as one
  EXPECT_EQ(DrawGlyphText(font, surface, 0, 0, "A", 0), 2u);
}

class MessageSpanTest : public GlyphTest {
 protected:
  // Draws span with the pen at (penX, penY) and gives the pen after it.
  u32 Span(std::string_view span, s32 lineStartX = 4) {
    return DrawMessageSpan(font, surface, lineStartX, penX, penY, span, false);
  }
  s32 penX = 10;
  s32 penY = 2;
};

TEST_F(MessageSpanTest, MarkupIsSkippedAndThePenKept) {
  struct Case {
    const char* span;
    s32 penX;  // after the span, from 10
    s32 penY;  // from 2
  };
  const Case cases[] = {
      {"A", 18, 2},
      {"$A@", 18, 2},
      {"<voice 12>A", 18, 2},
      // The second byte of a two-byte character is never the end of an item.
      {"<\x81>A>A", 18, 2},
      {"<unterminated A", 10, 2},
      {"A\\A", 4 + 8, 2 + 16},
      // A line break right after an item belongs to it.
      {"A<tag>\\A", 26, 2},
      {"A<tag>x\\A", 4 + 8, 2 + 16},
      {"\x82\x60", 26, 2},
      {"A\x82", 18, 2},  // a lead byte at the end of the span
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span);
    penX = 10;
    penY = 2;
    EXPECT_EQ(Span(c.span), 0u);
    EXPECT_EQ(penX, c.penX);
    EXPECT_EQ(penY, c.penY);
  }
}

TEST_F(MessageSpanTest, ChangedRectangleStartsAtThePenOrTheLineStart) {
  font.description.lineSpacing = 2;
  ASSERT_EQ(Span("AA"), 0u);
  EXPECT_EQ(LastDrawnRect, (Rect{10, 2, 26, 18}));
  ASSERT_EQ(Span("A\\A"), 0u);
  EXPECT_EQ(LastDrawnRect, (Rect{4, 2, 34, 2 + 18 + 16}));
  EXPECT_EQ(Pixel(4 + 1, 2 + 18), kWhite);
  EXPECT_EQ(penY, 20);
}

TEST_F(MessageSpanTest, AntiAliasSwitchPicksSeventeenLevels) {
  ASSERT_EQ(DrawMessageSpan(font, surface, 0, penX, penY, "g", true), 0u);
  EXPECT_EQ(fonts.log->glyphRequests[static_cast<size_t>(GlyphFormat::Grey17)], 1u);
  EXPECT_EQ(Span(""), 1u);
  Surface empty;
  EXPECT_EQ(DrawMessageSpan(font, empty, 0, penX, penY, "A", false), 1u);
}

}  // namespace
}  // namespace orb::test
