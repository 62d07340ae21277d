/*
 * Calls the script-facing surface functions through Call and checks both the code each returns and
 * the state it leaves in a GraphicsSystem. The fixture attaches its own graphics object to the run
 * and gives it a 640x480 screen, so a test can use the screen at once but needs CreateImageSlots
 * before other surfaces. Calls within a test build on each other, so moving one changes the codes
 * expected after it. The meaning of 0 and 1 differs by function: the creating calls answer 0 for
 * success, the filling calls 1.
 */
#include "SystemCallFixture.h"
#include "graphics/SurfaceTable.h"

namespace orb::test {
namespace {

constexpr u32 kScreen = 0xFFFFFFFF;  // slot -1
constexpr u32 kAbsent = 65535;

class SurfaceFunctionsTest : public SystemCallTest {
 protected:
  // EXPECT rather than ASSERT, because ASSERT returns from the function it is in and a constructor
  // can't do that.
  SurfaceFunctionsTest() {
    run.graphics = &graphics;
    EXPECT_EQ(graphics.CreateScreen(640, 480), SurfaceCreateResult::Ok);
  }
  // This body runs before the member graphics is destroyed, so run is not left pointing at a dead
  // object.
  ~SurfaceFunctionsTest() override { run.graphics = nullptr; }
  GraphicsSystem graphics;
};

TEST_F(SurfaceFunctionsTest, SlotNumbersAreCheckedEverywhere) {
  EXPECT_EQ(Call(Fn::CreateImageSlots, {4}), 0u);
  EXPECT_EQ(graphics.SlotCount(), 4);
  // Four slots are numbered 0 to 3, so 4 is the first number refused.
  EXPECT_EQ(Call(Fn::CreateImage32, {4, 8, 8, 0}), 3u);        // CreateImage32 beyond the count
  EXPECT_EQ(Call(Fn::CreateImage8, {0xFFFF, 8, 8, 0}), 3u);   // u16 slots: -1 is 65535, out of range
  EXPECT_EQ(Call(Fn::CreateImage32, {0x10001, 8, 8, 0}), 0u);  // only the low 16 bits count: slot 1
  EXPECT_EQ(Call(Fn::IsImageLoaded, {1}), 1u);
  EXPECT_EQ(Call(Fn::CreateImage32, {2, 0, 8, 0}), 1u);  // Create's own code
  EXPECT_EQ(Call(Fn::FreeImage, {9}), 0u);
  // Slot 1 is empty from here on, and the convert and duplicate checks below depend on that.
  EXPECT_EQ(Call(Fn::FreeImage, {1}), 1u);
  EXPECT_EQ(Call(Fn::IsImageLoaded, {1}), 0u);
  EXPECT_EQ(Call(Fn::ConvertImage, {7, 8}), 4u);
  EXPECT_EQ(Call(Fn::ConvertImage, {1, 8}), 1u);     // empty
  // The target comes first, then the source. Slot 1 is empty here, yet using it as both gives 1
  // and not the 2 of an empty source, so the slot numbers are checked before the contents.
  EXPECT_EQ(Call(Fn::DuplicateImage, {1, 1, 0}), 1u);  // equal slots
  EXPECT_EQ(Call(Fn::DuplicateImage, {1, 5, 0}), 1u);
  EXPECT_EQ(Call(Fn::DuplicateImage, {1, 2, 0}), 2u);  // empty source
  EXPECT_EQ(Call(Fn::ClearColorKey, {4}), 0u);
  // Slot 0 was never filled, but it lies within the table, and that is enough for this call.
  EXPECT_EQ(Call(Fn::ClearColorKey, {0}), 1u);
  EXPECT_EQ(Call(Fn::FillImage, {4, 1, 2, 3}), 0u);
  EXPECT_EQ(Call(Fn::GetPixel, {4, 0, 0}), kScreen);  // GetPixel: -1

  EXPECT_EQ(Call(Fn::GetImageWidth, {kScreen}), 640u);
  EXPECT_EQ(Call(Fn::GetImageHeight, {0x80000000}), 480u);  // any negative number is the screen
  EXPECT_EQ(Call(Fn::GetImageWidth, {4}), 0u);
  EXPECT_EQ(Call(Fn::SetColorKeyFromPixel, {kScreen, 0, 0}), 0u);  // u16 slot: the screen is not reachable

  // Replacing the table releases every surface.
  ASSERT_EQ(Call(Fn::CreateImage32, {0, 8, 8, 0}), 0u);
  // A count of 0 is accepted and leaves a table without slots, so slot 0, loaded just above, has
  // width 0 afterwards.
  EXPECT_EQ(Call(Fn::CreateImageSlots, {0}), 0u);
  EXPECT_EQ(graphics.SlotCount(), 0);
  EXPECT_EQ(Call(Fn::GetImageWidth, {0}), 0u);
}

TEST_F(SurfaceFunctionsTest, ScreenDepthRecreatesTheScreenAtItsSize) {
  graphics.Composition().CreateSprites(1);
  // Puts non-zero pixels on the screen, so that the zero read after the depth changes shows they
  // were not carried over.
  ASSERT_EQ(Call(Fn::FillImage, {kScreen, 1, 2, 3}), 1u);
  // The argument is a choice, not a depth: 0 gives 8 bits and 1 gives 32.
  EXPECT_EQ(Call(Fn::SetScreenDepth, {0}), 0u);
  ASSERT_NE(graphics.Screen(), nullptr);
  EXPECT_EQ(graphics.Screen()->bitsPerPixel, 8u);
  EXPECT_EQ(graphics.Screen()->width, 640);
  EXPECT_EQ(graphics.Screen()->height, 480);
  EXPECT_FALSE(graphics.Composition().Grid().needsComposition);
  EXPECT_EQ(Call(Fn::SetScreenDepth, {1}), 0u);
  EXPECT_EQ(graphics.Screen()->bitsPerPixel, 32u);
  EXPECT_EQ(Call(Fn::GetPixel, {kScreen, 0, 0}), 0u);  // a new, cleared surface
  graphics.ReleaseScreen();
  // With no screen there is no size to recreate, and the call answers 1.
  EXPECT_EQ(Call(Fn::SetScreenDepth, {1}), 1u);
}

TEST_F(SurfaceFunctionsTest, FillsAndPixelsOnTheScreen) {
  ASSERT_EQ(Call(Fn::FillImage, {kScreen, 1, 2, 3}), 1u);
  EXPECT_EQ(Call(Fn::GetPixel, {kScreen, 639, 479}), 0x00010203u);
  ASSERT_EQ(Call(Fn::FillImageRect, {kScreen, 10, 20, 30, 40, 0xAA, 0xBB, 0xCC}), 1u);
  // Rectangles leave out their right and bottom edges: 10, 20, 30, 40 colours x 10 to 29 and y 20
  // to 39. So (29, 39) is the last pixel changed and (30, 39) keeps the earlier fill.
  EXPECT_EQ(Call(Fn::GetPixel, {kScreen, 29, 39}), 0x00AABBCCu);
  EXPECT_EQ(Call(Fn::GetPixel, {kScreen, 30, 39}), 0x00010203u);

  // Room for four 32-bit results: left, top, right and bottom at offsets 0, 4, 8 and 12.
  u32 rect = Buffer(16);
  EXPECT_EQ(Call(Fn::GetLastDrawnRect, {rect, rect + 4, rect + 8, rect + 12}), 0u);
  EXPECT_EQ(Word(rect), 10u);
  EXPECT_EQ(Word(rect + 12), 40u);

  // 65535 as left means the whole clip.
  ASSERT_EQ(Call(Fn::SetImageAlpha, {kScreen, 0x7F}), 1u);
  ASSERT_EQ(Call(Fn::FillImageKeepAlpha, {kScreen, 5, 6, 7, kAbsent, 0, 0, 0}), 1u);
  EXPECT_EQ(Call(Fn::GetPixel, {kScreen, 100, 100}), 0x7F050607u);
  ASSERT_EQ(Call(Fn::FillImageRect, {kScreen, kAbsent, 0, 0, 0, 9, 9, 9}), 1u);
  // Unlike the fill that keeps alpha, a plain fill also writes the top byte, so the 0x7F is gone.
  EXPECT_EQ(Call(Fn::GetPixel, {kScreen, 0, 0}), 0x00090909u);

  ASSERT_EQ(Call(Fn::SetPixel, {kScreen, 5, 6, 0x11, 0x22, 0x33}), 1u);
  EXPECT_EQ(Call(Fn::GetPixel, {kScreen, 5, 6}), 0x00112233u);
  EXPECT_EQ(Call(Fn::SetPixel, {kScreen, 640, 0, 1, 1, 1}), 0u);

  EXPECT_EQ(Call(Fn::GetImageDirtyRect, {kScreen, rect, rect + 4, rect + 8, rect + 12}), 1u);
  EXPECT_EQ(Word(rect + 8), 640u);
  EXPECT_EQ(Call(Fn::GetImageDirtyRect, {3, rect, rect + 4, rect + 8, rect + 12}), 0u);
}

TEST_F(SurfaceFunctionsTest, ColourKeysAndPalettes) {
  ASSERT_EQ(Call(Fn::CreateImageSlots, {3}), 0u);
  ASSERT_EQ(Call(Fn::CreateImage8, {0, 4, 4, 1}), 0u);
  ASSERT_EQ(Call(Fn::CreateImage8, {1, 4, 4, 0}), 0u);
  ASSERT_EQ(Call(Fn::SetPaletteEntry, {0, 9, 10, 20, 30, 1}), 1u);
  // The starting palette is grey, with equal components in every entry, so only entry 9 can match
  // 10, 20, 30.
  EXPECT_EQ(Call(Fn::FindPaletteIndex, {0, 10, 20, 30}), 9u);
  EXPECT_EQ(Call(Fn::FindPaletteIndex, {kScreen, 10, 20, 30}), kScreen);  // a 32-bit screen has no palette
  EXPECT_EQ(Call(Fn::SetColorKey, {0, 10, 20, 30}), 1u);
  EXPECT_EQ(graphics.Slot(0)->colourKey, 9u);
  EXPECT_EQ(Call(Fn::SetColorKey, {0, 1, 2, 3}), 0u);  // not in the palette: no key
  // On an 8-bit surface the first colour argument is the palette index, so the pixel becomes 9.
  ASSERT_EQ(Call(Fn::SetPixel, {0, 1, 1, 9, 0, 0}), 1u);
  EXPECT_EQ(Call(Fn::SetColorKeyFromPixel, {0, 1, 1}), 1u);
  EXPECT_EQ(Call(Fn::SetColorKeyFromPixel, {0, 9, 9}), 0u);  // outside: no key

  EXPECT_EQ(Call(Fn::CopyPalette, {1, 0}), 1u);
  // 10, 20 and 30 are 0x0A, 0x14 and 0x1E.
  EXPECT_EQ((*graphics.Slot(1)->palette)[9], 0x000A141Eu);
  EXPECT_EQ(Call(Fn::CopyPalette, {kScreen, 0}), 0u);
  EXPECT_EQ(Call(Fn::FillPalette, {1, 4, 5, 6, 0}), 1u);
  EXPECT_EQ((*graphics.Slot(1)->palette)[255], 0x00040506u);
  EXPECT_EQ(Call(Fn::FillPalette, {2, 4, 5, 6, 0}), 0u);  // empty slot

  ASSERT_EQ(Call(Fn::DuplicateImage, {2, 0, 2}), 0u);
  EXPECT_EQ(graphics.Slot(2)->GetPixel(1, 1), 9);
  EXPECT_TRUE(graphics.Slot(2)->HasSection());
  EXPECT_EQ(Call(Fn::ConvertImage, {2, 32}), 0u);
  // Conversion looks each index up in the palette that came along with the duplicate, so index 9
  // turns into that entry's colour.
  EXPECT_EQ(static_cast<u32>(graphics.Slot(2)->GetPixel(1, 1)), 0x000A141Eu);
}

TEST_F(SurfaceFunctionsTest, WithoutAScreenTheScreenIsRefused) {
  graphics.ReleaseScreen();
  EXPECT_EQ(Call(Fn::GetImageWidth, {kScreen}), 0u);
  EXPECT_EQ(Call(Fn::FillImage, {kScreen, 1, 2, 3}), 0u);
  u32 rect = Buffer(16);
  EXPECT_EQ(Call(Fn::GetImageDirtyRect, {kScreen, rect, rect + 4, rect + 8, rect + 12}), 0u);
  // A result cell outside script memory stops the script instead of writing anywhere.
  ASSERT_EQ(graphics.CreateScreen(8, 8), SurfaceCreateResult::Ok);
  // The screen exists again, so the call gets past the refusal above and reaches the check of the
  // result addresses, of which only the first is bad.
  Call(Fn::GetImageDirtyRect, {kScreen, 0xFFFFFF00, rect + 4, rect + 8, rect + 12});
  EXPECT_EQ(TakeFault(), FaultKind::BadArgument);
}

}  // namespace
}  // namespace orb::test
