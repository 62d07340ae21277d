/*
 * Runs the image functions as a script would, through numbered calls with file names or script
 * memory, and checks the returned codes, the pixels and the rectangles they leave. The fixture
 * supplies a 64 x 48 screen and four empty slots. Two tests call DrawImageFile directly, to reach
 * its separate path for full-width pictures and its handling of palettes and alpha. Return codes
 * are compared as plain numbers, and the same number can mean different things in different calls.
 */
#include "ImageTestSupport.h"
#include "SystemCallFixture.h"
#include "graphics/ImageFiles.h"
#include "graphics/OlgEncoder.h"
#include "graphics/SurfaceTable.h"

namespace orb::test {
namespace {

// As an image number this selects the screen instead of a slot. kOutside has the same bits but is
// a return value.
constexpr u32 kScreen = 0xFFFFFFFF;
constexpr u32 kOutside = 0xFFFFFFFF;  // DrawImageFile's -1

class ImageFunctionsTest : public SystemCallTest {
 protected:
  ImageFunctionsTest() {
    run.graphics = &graphics;
    EXPECT_EQ(graphics.CreateScreen(64, 48), SurfaceCreateResult::Ok);
    graphics.CreateSlots(4);
  }
  // The member graphics is destroyed before the base class, so the pointer in run is cleared first
  // and does not dangle during the base teardown.
  ~ImageFunctionsTest() override { run.graphics = nullptr; }
  GraphicsSystem graphics;
};

// A 3 x 2 24-bit BMP: top row red, green, blue; bottom row white, black, grey.
std::vector<u8> SmallBmp() {
  return MakeBmp(3, 2, 24, 0, {}, {0xFF, 0xFF, 0xFF, 0, 0,    0, 0x80, 0x80, 0x80, 0, 0, 0,
                                   0,    0,    0xFF, 0, 0xFF, 0, 0xFF, 0,    0,    0, 0, 0});
}

TEST_F(ImageFunctionsTest, LoadFromFilesAndFromScriptMemory) {
  game.Write("CG/SMALL.BMP", SmallBmp());
  const Picture picture = MixedPicture(20, 10, true);
  game.Write("CG/PAL.OLG", *EncodeOlg(picture, 8));

  // Names are matched with either slash and in either case: this file was written with a forward
  // slash, and the OLG file below is asked for in lower case.
  EXPECT_EQ(Call(Fn::LoadImage32, {0, Put("CG\\SMALL.BMP"), 1}), 0u);
  Surface& slot0 = *graphics.Slot(0);
  EXPECT_EQ(slot0.width, 3);
  EXPECT_TRUE(slot0.HasSection());
  EXPECT_EQ(static_cast<u32>(slot0.GetPixel(2, 0)), 0x000000FFu);
  EXPECT_EQ(slot0.dirtyRect, (Rect{0, 0, 3, 2}));

  EXPECT_EQ(Call(Fn::LoadImage8, {1, Put("cg/pal.olg"), 0}), 0u);
  EXPECT_EQ(graphics.Slot(1)->GetPixel(19, 9), picture.indices[9 * 20 + 19]);
  // A missing file gives 1 and a slot number beyond the four gives 5.
  EXPECT_EQ(Call(Fn::LoadImage32, {2, Put("CG\\NONE.BMP"), 0}), 1u);
  EXPECT_EQ(Call(Fn::LoadImage32, {4, Put("CG\\SMALL.BMP"), 0}), 5u);
  EXPECT_EQ(Call(Fn::LoadImage8, {0xFFFF, Put("CG\\SMALL.BMP"), 0}), 5u);

  const std::vector<u8> bmp = SmallBmp();
  const u32 image = Put(std::string_view(reinterpret_cast<const char*>(bmp.data()), bmp.size()));
  EXPECT_EQ(Call(Fn::LoadImage8FromMemory, {2, image, 0, 0}), 0u);
  EXPECT_EQ(graphics.Slot(2)->bitsPerPixel, 8);
  EXPECT_EQ(Call(Fn::LoadImage32FromMemory, {2, 0, 0, 0}), 1u);  // no memory given
  // Bytes that are no known picture give 2, which keeps them apart from the 1 for a null address.
  EXPECT_EQ(Call(Fn::LoadImage32FromMemory, {2, Put("XX"), 0, 0}), 2u);
}

TEST_F(ImageFunctionsTest, DrawImageFileClipsLikeABlit) {
  game.Write("SMALL.BMP", SmallBmp());
  ASSERT_EQ(Call(Fn::FillImage, {kScreen, 1, 1, 1}), 1u);
  Surface& screen = *graphics.Screen();
  // The clip is smaller than the screen, so what stops the drawing below is the clip and not the
  // edge of the surface.
  screen.SetClip(Rect{0, 0, 10, 10});
  screen.dirty = 0;

  // At (-1, 9) the 3 x 2 picture covers x from -1 to 1 and y from 9 to 10. The clip leaves columns
  // 0 and 1 of row 9, which is the rectangle {0, 9, 2, 10} with right and bottom exclusive.
  EXPECT_EQ(Call(Fn::DrawImageFile, {kScreen, Put("SMALL.BMP"), static_cast<u32>(-1), 9, 0}), 0u);
  EXPECT_EQ(LastDrawnRect, (Rect{0, 9, 2, 10}));
  EXPECT_EQ(static_cast<u32>(screen.GetPixel(0, 9)), 0x0000FF00u);  // skipped the red column
  EXPECT_EQ(static_cast<u32>(screen.GetPixel(0, 10)), 0x00010101u);
  EXPECT_EQ(static_cast<u32>(screen.GetPixel(2, 9)), 0x00010101u);

  // A recognisable value is planted first, to show that a draw entirely outside the clip leaves
  // LastDrawnRect alone.
  LastDrawnRect = Rect{1, 2, 3, 4};
  EXPECT_EQ(Call(Fn::DrawImageFile, {kScreen, Put("SMALL.BMP"), 10, 0, 0}), kOutside);
  EXPECT_EQ(LastDrawnRect, (Rect{1, 2, 3, 4}));
  EXPECT_EQ(Call(Fn::DrawImageFile, {kScreen, Put("NONE.BMP"), 0, 0, 0}), 2u);
  EXPECT_EQ(Call(Fn::DrawImageFile, {7, Put("SMALL.BMP"), 0, 0, 0}), 5u);
  EXPECT_EQ(Call(Fn::DrawImageFile, {0, Put("SMALL.BMP"), 0, 0, 0}), 1u);  // empty slot

  const std::vector<u8> bmp = SmallBmp();
  const u32 image = Put(std::string_view(reinterpret_cast<const char*>(bmp.data()), bmp.size()));
  EXPECT_EQ(Call(Fn::DrawImageFileFromMemory, {kScreen, image, 0, 4, 4, 0}), 0u);
  // Drawn at (4, 4), the picture's bottom right pixel, the grey one, lands on (6, 5).
  EXPECT_EQ(static_cast<u32>(screen.GetPixel(6, 5)), 0x00808080u);
  EXPECT_EQ(Call(Fn::DrawImageFileFromMemory, {kScreen, Put("nonsense"), 0, 4, 4, 0}), 3u);
}

TEST_F(ImageFunctionsTest, DrawImageFileFastPathAndPalettes) {
  // The target is as wide as the picture, and drawing at x = 0 takes the fast path. The later
  // calls with x of 1, 2 or 3 go the general way.
  Surface& target = *graphics.Slot(0);
  ASSERT_EQ(target.Create(20, 12, 8, SurfaceStorage::Section), SurfaceCreateResult::Ok);
  target.basePalette = std::make_unique<Palette>(GreyPalette());
  target.SetClip(Rect{0, 0, 5, 5});  // the fast path decodes whole rows regardless
  const Picture picture = MixedPicture(20, 10, true, 7);
  const std::vector<u8> olg = *EncodeOlg(picture, 8);
  ASSERT_EQ(DrawImageFile(target, olg, 0, 0, 0), DrawImageResult::Ok);
  EXPECT_EQ(target.GetPixel(19, 9), picture.indices[9 * 20 + 19]);
  EXPECT_EQ((*target.palette)[3], picture.palette[3]);  // always replaced on this path
  // Replacing the palette also drops the base palette, which belonged to the old colours.
  EXPECT_FALSE(target.basePalette);
  EXPECT_EQ(LastDrawnRect, (Rect{0, 0, 20, 10}));

  // Elsewhere the palette is replaced only on request, entry by entry from the picture's.
  ASSERT_TRUE(target.FillPalette(0, 0, 0, 1));
  // The general path obeys the clip, so the 5 x 5 one has to go before these draws.
  target.SetClip(std::nullopt);
  ASSERT_EQ(DrawImageFile(target, olg, 1, 1, 0), DrawImageResult::Ok);
  // The last argument is 0, so the black palette set above survives although the indices are
  // drawn.
  EXPECT_EQ((*target.palette)[3], 0u);
  EXPECT_EQ(target.GetPixel(1, 1), picture.indices[0]);
  ASSERT_EQ(DrawImageFile(target, olg, 1, 1, 1), DrawImageResult::Ok);
  EXPECT_EQ((*target.palette)[3], picture.palette[3]);
  EXPECT_EQ(*target.sectionColours, *target.palette);

  // A colour picture on an 8-bit surface becomes grey; a damaged one is a decoding failure.
  const std::vector<u8> colour = *EncodeOlg(MixedPicture(20, 10, false, 3), 24);
  ASSERT_EQ(DrawImageFile(target, colour, 2, 0, 1), DrawImageResult::Ok);
  // Dropping the final byte takes away the end code of the stream. The failure must be the same on
  // both paths.
  std::vector<u8> damaged(colour.begin(), colour.end() - 1);
  EXPECT_EQ(DrawImageFile(target, damaged, 2, 0, 0), DrawImageResult::DecodeFailed);
  EXPECT_EQ(DrawImageFile(target, damaged, 0, 0, 0), DrawImageResult::DecodeFailed);
  std::vector<u8> badDepth = colour;
  // Byte 3 of the header is the depth, and 16 is not one of the depths OLG has.
  badDepth[3] = 16;
  EXPECT_EQ(DrawImageFile(target, badDepth, 0, 0, 0), DrawImageResult::NotReadable);
  EXPECT_EQ(DrawImageFile(target, badDepth, 3, 0, 0), DrawImageResult::NotReadable);
}

TEST_F(ImageFunctionsTest, OlgAlphaReachesThirtyTwoBitSurfaces) {
  Picture picture = MixedPicture(16, 4, false, 5);
  const std::vector<u8> olg32 = *EncodeOlg(picture, 32);
  const std::vector<u8> olg24 = *EncodeOlg(picture, 24);
  Surface& screen = *graphics.Screen();
  ASSERT_EQ(DrawImageFile(screen, olg32, 8, 8, 0), DrawImageResult::Ok);
  // The last column of a MixedPicture has alpha 255, so a lost alpha would show here.
  EXPECT_EQ(static_cast<u32>(screen.GetPixel(8 + 15, 8 + 3)), picture.pixels[3 * 16 + 15]);
  // Drawn over the same place, the 24-bit picture must write alpha 0 and not leave the 255 from
  // before.
  ASSERT_EQ(DrawImageFile(screen, olg24, 8, 8, 0), DrawImageResult::Ok);
  EXPECT_EQ(static_cast<u32>(screen.GetPixel(8 + 15, 8 + 3)),
            picture.pixels[3 * 16 + 15] & 0x00FFFFFF);
}

TEST_F(ImageFunctionsTest, SaveImageGoesThroughTheFileLayer) {
  ASSERT_EQ(Call(Fn::CreateImage32, {0, 7, 3, 0}), 0u);
  ASSERT_EQ(Call(Fn::FillImage, {0, 10, 20, 30}), 1u);
  // One odd pixel in the far corner would reveal flipped rows or a wrong row padding, which a flat
  // picture would hide.
  ASSERT_EQ(Call(Fn::SetPixel, {0, 6, 2, 1, 2, 3}), 1u);
  EXPECT_EQ(Call(Fn::SaveImage, {0, Put("SHOT.BMP"), 0, 0}), 0u);
  EXPECT_EQ(Call(Fn::LoadImage32, {1, Put("shot.bmp"), 0}), 0u);
  EXPECT_EQ(static_cast<u32>(graphics.Slot(1)->GetPixel(6, 2)), 0x00010203u);
  EXPECT_EQ(static_cast<u32>(graphics.Slot(1)->GetPixel(0, 0)), 0x000A141Eu);

  // The codes differ from those for loading: 3 is a bad mode, 5 an empty slot, and 6 a slot out of
  // range or a released screen.
  EXPECT_EQ(Call(Fn::SaveImage, {0, Put("SHOT.BMP"), 0, 9}), 3u);
  EXPECT_EQ(Call(Fn::SaveImage, {2, Put("SHOT.BMP"), 0, 0}), 5u);
  EXPECT_EQ(Call(Fn::SaveImage, {4, Put("SHOT.BMP"), 0, 0}), 6u);
  graphics.ReleaseScreen();
  EXPECT_EQ(Call(Fn::SaveImage, {kScreen, Put("SHOT.BMP"), 0, 0}), 6u);
}

}  // namespace
}  // namespace orb::test
