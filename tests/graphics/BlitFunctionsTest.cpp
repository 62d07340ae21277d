// The blitter family's system functions as scripts call them: argument layouts, the absent markers,
// slot checks and the result codes handed back.
#include "BlitTestSupport.h"
#include "SystemCallFixture.h"
#include "graphics/SurfaceTable.h"

namespace orb::test {
namespace {

// Runs script-level drawing calls against a small in-memory graphics system and checks the
// returned code, the recorded drawn rectangle and single screen pixels. The fixture prepares a 16
// x 8 screen and slots of differing formats; the tests then pass raw argument lists through Call,
// with run.graphics as the link to those surfaces. LastDrawnRect carries the rectangle of the
// latest draw out to the test. Calls within a test share one screen, so later expectations build
// on earlier pixels unless the screen is refilled.
constexpr u32 kScreen = 0xFFFFFFFF;  // slot -1
constexpr u32 kAbsent = 65535;
constexpr u32 kNoRect[4] = {kAbsent, 0, 0, 0};

class BlitFunctionsTest : public SystemCallTest {
 protected:
  // Slot 0 is 32-bit with alpha 255, slot 1 is 32-bit zero, slot 2 is 8-bit and slot 3 stays
  // empty. The tests pick slots for these properties, and slot 9 lies beyond the four created.
  // run.graphics has to be set before the first Call.
  BlitFunctionsTest() {
    run.graphics = &graphics;
    EXPECT_EQ(graphics.CreateScreen(16, 8), SurfaceCreateResult::Ok);
    graphics.CreateSlots(4);
    Fill32(*graphics.Slot(0), 4, 2, 0xFF112233);
    Fill32(*graphics.Slot(1), 4, 2, 0x00000000);
    std::mt19937 rng(1);
    MakeSurface(*graphics.Slot(2), 4, 2, 8, rng);
    Fill32(*graphics.Screen(), 16, 8, 0);
  }
  // The graphics member is destroyed after this body, so the pointer is cleared while it still
  // refers to a live object.
  ~BlitFunctionsTest() override { run.graphics = nullptr; }
  u32 ScreenPixel(s32 x, s32 y) { return Pixel32(*graphics.Screen(), x, y); }
  GraphicsSystem graphics;
};

TEST_F(BlitFunctionsTest, DrawImagePlacesAndTakesTheAbsentMarkers) {
  EXPECT_EQ(Call(Fn::DrawImage, {kScreen, 0, 3, 2, kAbsent, 0, 0, 0}), 0u);
  EXPECT_EQ(ScreenPixel(3, 2), 0xFF112233u);
  EXPECT_EQ(ScreenPixel(2, 2), 0u);
  EXPECT_EQ(LastDrawnRect, (Rect{3, 2, 7, 4}));
  // x absent: the whole source clip at (0, 0); a source rectangle picks part of it.
  EXPECT_EQ(Call(Fn::DrawImage, {kScreen, 0, kAbsent, 5, 1, 0, 2, 1}), 0u);
  EXPECT_EQ(LastDrawnRect, (Rect{0, 0, 4, 2}));
  // The last four arguments are edges, with right and bottom exclusive: 1, 0, 2, 1 selects a
  // single pixel, so the drawn rectangle runs from (10, 6) to (11, 7).
  EXPECT_EQ(Call(Fn::DrawImage, {kScreen, 0, 10, 6, 1, 0, 2, 1}), 0u);
  EXPECT_EQ(LastDrawnRect, (Rect{10, 6, 11, 7}));
  // Stretch with width absent fills the destination.
  EXPECT_EQ(Call(Fn::DrawImageStretch, {kScreen, 0, kAbsent, 0, 0, 0, kAbsent, 0, 0, 0}), 0u);
  EXPECT_EQ(LastDrawnRect, (Rect{0, 0, 16, 8}));
  EXPECT_EQ(ScreenPixel(15, 7), 0xFF112233u);
}

TEST_F(BlitFunctionsTest, SlotsAreCheckedAndSameSlotsRefusedWhereMarked) {
  EXPECT_EQ(Call(Fn::DrawImage, {kScreen, 9, 0, 0, kAbsent, 0, 0, 0}), 3u);   // unknown source
  EXPECT_EQ(Call(Fn::DrawImage, {0, 0, 0, 0, kAbsent, 0, 0, 0}), 0u);         // copy onto itself is allowed
  EXPECT_EQ(Call(Fn::DrawImageAlpha, {0, 0, 0, 0, kAbsent, 0, 0, 0}), 3u);        // alpha copy is not
  EXPECT_EQ(Call(Fn::DrawImageAlpha, {kScreen, 2, 0, 0, kAbsent, 0, 0, 0}), 2u);  // 8-bit source
  EXPECT_EQ(Call(Fn::DrawImageAlpha, {1, 3, 0, 0, kAbsent, 0, 0, 0}), 1u);        // empty source
  // Without a screen, slot -1 answers like an unknown slot. This step comes last because the
  // kScreen calls above need the screen.
  graphics.ReleaseScreen();
  EXPECT_EQ(Call(Fn::DrawImage, {kScreen, 0, 0, 0, kAbsent, 0, 0, 0}), 3u);
}

TEST_F(BlitFunctionsTest, ModeAndLevelComeBeforeTheSurfaces) {
  Fill32(*graphics.Screen(), 16, 8, 0x00101010);
  // Per channel 0x10 + 0x11 = 0x21, 0x10 + 0x22 = 0x32 and 0x10 + 0x33 = 0x43. The three draws
  // start at x = 0, 4 and 8 with a source 4 wide, so each meets the untouched 0x101010.
  EXPECT_EQ(Call(Fn::DrawImageBlend, {1, kScreen, 0, 0, 0, kAbsent, 0, 0, 0}), 0u);  // add
  EXPECT_EQ(ScreenPixel(0, 0), 0xFF213243u);
  EXPECT_EQ(Call(Fn::DrawImageAlphaLevel, {0, kScreen, 0, 255, 4, 0, kAbsent, 0, 0, 0}), 0u);  // alpha level, lerp
  EXPECT_EQ(ScreenPixel(4, 0), 0x00112233u);
  // Destination weights come before source weights: 0 and then 255 leave just the source colour,
  // under the destination's alpha of 0.
  EXPECT_EQ(Call(Fn::DrawImageWeighted, {kScreen, 0, 0, 0, 0, 255, 255, 255, 8, 0, kAbsent, 0, 0, 0}), 0u);
  EXPECT_EQ(ScreenPixel(8, 0), 0x00112233u);
}

TEST_F(BlitFunctionsTest, RuleFunctionsTakeTheirRuleSlot) {
  // Differs from the next call only in 600 against 100, so the 3 comes from that value and not
  // from passing -1 as the rule.
  EXPECT_EQ(Call(Fn::DrawImageRule, {kScreen, 0, kScreen, 255, 600, 4, 0, 0, kAbsent, 0, 0, 0}), 3u);
  EXPECT_EQ(Call(Fn::DrawImageRule, {kScreen, 0, kScreen, 255, 100, 4, 0, 0, kAbsent, 0, 0, 0}), 0u);
  EXPECT_EQ(Call(Fn::DrawImageRuleAlpha, {kScreen, 0, 1, 255, 100, 4, 0, 0, kAbsent, 0, 0, 0}), 2u);  // rule 32-bit
  EXPECT_EQ(Call(Fn::DrawImageRuleAlpha, {kScreen, 0, 2, 255, 100, 4, 0, 0, kAbsent, 0, 0, 0}), 0u);
  EXPECT_EQ(Call(Fn::DrawImageRuleAlpha, {kScreen, 0, 9, 255, 100, 4, 0, 0, kAbsent, 0, 0, 0}), 3u);
}

TEST_F(BlitFunctionsTest, InPlaceResultsFollowEachFunctionsCodes) {
  // Success is 1 here but 0 for SubtractColor, so the codes cannot be shared between functions.
  // The pixel at (0, 0) carries its value through the whole test, which makes the order of the
  // calls part of the expectations.
  EXPECT_EQ(Call(Fn::SetBrightness, {kScreen, 510, kNoRect[0], 0, 0, 0}), 1u);
  EXPECT_EQ(ScreenPixel(0, 0), 0x00FFFFFFu);
  EXPECT_EQ(Call(Fn::SetBrightness, {9, 100, kAbsent, 0, 0, 0}), 0u);
  EXPECT_EQ(Call(Fn::BlendToColor, {9, 1, 2, 3, 4, kAbsent, 0, 0, 0}), 2u);
  EXPECT_EQ(Call(Fn::AddColor, {2, 1, 2, 3, kAbsent, 0, 0, 0}), 1u);  // 8-bit
  EXPECT_EQ(Call(Fn::SubtractColor, {kScreen, 0x0F, 0, 0, 0, 0, 1, 1}), 0u);
  EXPECT_EQ(ScreenPixel(0, 0), 0x00F0FFFFu);
  EXPECT_EQ(Call(Fn::GreyscaleImage, {9, kAbsent, 0, 0, 0}), 4u);
  EXPECT_EQ(Call(Fn::GreyscaleImage, {2, 0, 0, 1, 1}), 3u);
  // 128 is the neutral factor, so red goes from 0xF0 to 0xEF. As an offset 0xFFFF is read as
  // signed 16-bit; the same number means absent only as a rectangle's left edge.
  EXPECT_EQ(Call(Fn::ColorBalanceImage, {kScreen, 128, 128, 128, 0xFFFF, 0, 0, kAbsent, 0, 0, 0}), 0u);  // -1 offset
  EXPECT_EQ(ScreenPixel(0, 0), 0x00EFFFFFu);
  EXPECT_EQ(Call(Fn::ColorBalanceImage, {kScreen, 300, 128, 128, 0, 0, 0, kAbsent, 0, 0, 0}), 3u);
  EXPECT_EQ(Call(Fn::NegativeImage, {9, 0, kAbsent, 0, 0, 0}), 3u);
  EXPECT_EQ(Call(Fn::SmoothImage, {kScreen, 2, 0, 0, 3, 3}), 2u);
  EXPECT_EQ(Call(Fn::MosaicImage, {kScreen, 1, 0, kAbsent, 0, 0, 0}), 0u);
  EXPECT_EQ(Call(Fn::SetAlphaLevel, {kScreen, 600, kAbsent, 0, 0, 0}), 0u);
  EXPECT_EQ(Call(Fn::SetAlphaLevel, {kScreen, 511, kAbsent, 0, 0, 0}), 1u);
  EXPECT_EQ(ScreenPixel(0, 0), 0xFFEFFFFFu);
  // Relies on the alpha of 255 set by the 511 call: 255 * 64 / 128 = 127.
  EXPECT_EQ(Call(Fn::SetAlphaContrast, {kScreen, 64, 0, kAbsent, 0, 0, 0}), 1u);
  EXPECT_EQ(ScreenPixel(0, 0) >> 24, 127u);
}

TEST_F(BlitFunctionsTest, MaskTintTakesAnUnsignedMaskSlot) {
  // -1 is refused as a mask, although DrawImageRule accepts it as a rule.
  EXPECT_EQ(Call(Fn::BlendColorMasked, {0, kScreen, kScreen, 255, 1, 2, 3, 0, 0, kAbsent, 0, 0, 0}), 3u);
  // Slot 2 was filled from the random generator, so the one mask pixel used by the 1 x 1 rectangle
  // is set to full strength.
  graphics.Slot(2)->Row(0)[0] = 255;
  EXPECT_EQ(Call(Fn::BlendColorMasked, {0, kScreen, 2, 255, 0xFF, 0, 0, 0, 0, 0, 0, 1, 1}), 0u);
  EXPECT_EQ(ScreenPixel(0, 0), 0x00FF0000u);
  EXPECT_EQ(Call(Fn::BlendColorMasked, {0, kScreen, 0, 255, 0xFF, 0, 0, 0, 0, kAbsent, 0, 0, 0}), 2u);
}

TEST_F(BlitFunctionsTest, QuadFunctionsHonourTheClipOnlyWithASourceRectangle) {
  // Unrotated, scale 1: the source lands on its own size at (2, 2).
  EXPECT_EQ(Call(Fn::DrawImageRotate, {kScreen, 0, 0, 2, 2, 0, 65536, kAbsent, 0, 0, 0, 0, 0, 1, 1}), 0u);
  // The clip 0, 0, 1, 1 ending the call does not contain this pixel, yet the image is drawn whole
  // over columns 2 to 5 and rows 2 to 3.
  EXPECT_EQ(ScreenPixel(2, 2), 0xFF112233u);
  EXPECT_EQ(ScreenPixel(5, 3), 0xFF112233u);
  EXPECT_EQ(ScreenPixel(6, 2), 0u);
  // A pixel left at (3, 2) by the first draw would hide whether the clip held.
  Fill32(*graphics.Screen(), 16, 8, 0);
  // With a source rectangle the clip limits the pixels written.
  EXPECT_EQ(Call(Fn::DrawImageRotate, {kScreen, 0, 0, 2, 2, 0, 65536, 0, 0, 4, 2, 0, 0, 3, 3}), 0u);
  EXPECT_EQ(ScreenPixel(2, 2), 0xFF112233u);
  // The clip's right edge of 3 is exclusive, so column 2 is the last one written.
  EXPECT_EQ(ScreenPixel(3, 2), 0u);
  EXPECT_EQ(Call(Fn::DrawImageToQuad, {kScreen, 2, 0, 0, 3, 0, 0, 1, 3, 1, kAbsent, 0, 0, 0, 0, 0, 0, 0}), 2u);
}

}  // namespace
}  // namespace orb::test
