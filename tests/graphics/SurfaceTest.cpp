/*
 * Exercises Surface directly, without scripts, from creation through clipping, filling and
 * palettes to depth conversion and duplication. Create gives a surface its pixels and a full-size
 * clip, fills are cut to that clip, and MarkChanged then records the area in the dirty rectangle,
 * in LastDrawnRect and in the grid if there is one. LastDrawnRect belongs to no single surface, so
 * it has to be compared right after the call that sets it. An 8-bit surface stores palette indexes
 * and a 32-bit one stores packed colours, which is why colour keys, fills and alpha behave
 * differently on the two.
 */
#include <gtest/gtest.h>

#include "graphics/Surface.h"

namespace orb {
namespace {

TEST(SurfaceTest, CreateRefusesBadSizesAndDepths) {
  struct Case {
    s32 width, height;
    u32 bits;
    SurfaceCreateResult result;
  };
  // The last row has positive sizes and a good depth, so it passes the parameter check and fails
  // on the amount alone: 2^20 rows of 2^22 bytes are 2^42 bytes.
  const Case cases[] = {
      {0, 10, 32, SurfaceCreateResult::BadParameters},
      {10, 0, 8, SurfaceCreateResult::BadParameters},
      {-5, 10, 32, SurfaceCreateResult::BadParameters},
      {10, 10, 16, SurfaceCreateResult::BadParameters},
      {10, 10, 24, SurfaceCreateResult::BadParameters},
      {1 << 20, 1 << 20, 32, SurfaceCreateResult::OutOfMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
    Surface surface;
    // The surface must hold pixels before the refused call, or the check for emptiness below would
    // pass without proving anything.
    ASSERT_EQ(surface.Create(8, 8, 32, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
    EXPECT_EQ(surface.Create(c.width, c.height, c.bits, SurfaceStorage::Memory), c.result);
    // Create releases first, so a failure leaves the surface empty.
    EXPECT_TRUE(surface.IsEmpty());
  }
}

TEST(SurfaceTest, PitchRoundsRowsToFourBytesAndEightBitGetsGreyPalette) {
  Surface eight, wide;
  ASSERT_EQ(eight.Create(3, 2, 8, SurfaceStorage::Section), SurfaceCreateResult::Ok);
  ASSERT_EQ(wide.Create(3, 2, 32, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  // Three one-byte pixels round up to 4, while three four-byte pixels already make 12.
  EXPECT_EQ(eight.pitch, 4u);
  EXPECT_EQ(wide.pitch, 12u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.pixels) % 8, 0u);
  ASSERT_TRUE(eight.palette);
  // In the grey palette entry i has i in all three components, and 200 is 0xC8.
  EXPECT_EQ((*eight.palette)[200], 0x00C8C8C8u);
  ASSERT_TRUE(eight.sectionColours);  // a section's colour table is set too
  EXPECT_EQ(*eight.sectionColours, *eight.palette);
  EXPECT_FALSE(wide.palette);
  EXPECT_EQ(eight.clip, (Rect{0, 0, 3, 2}));
  EXPECT_EQ(eight.colourKey, kNoColourKey);
}

TEST(SurfaceTest, SetClipIgnoresEmptyRectanglesAndLimitsToTheSurface) {
  Surface surface;
  ASSERT_EQ(surface.Create(100, 50, 32, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  surface.SetClip(Rect{10, 10, 20, 20});
  surface.SetClip(Rect{30, 0, 20, 10});  // right < left: kept
  EXPECT_EQ(surface.clip, (Rect{10, 10, 20, 20}));
  surface.SetClip(Rect{0, 5, 10, 5});  // top == bottom: kept
  EXPECT_EQ(surface.clip, (Rect{10, 10, 20, 20}));
  surface.SetClip(Rect{-100, -100, 1000, 1000});
  // A rectangle that is too large is cut at the surface's edges instead of being ignored.
  EXPECT_EQ(surface.clip, (Rect{0, 0, 100, 50}));
  surface.SetClip(Rect{10, 10, 20, 20});
  surface.SetClip(std::nullopt);
  EXPECT_EQ(surface.clip, (Rect{0, 0, 100, 50}));

  surface.SetClip(Rect{10, 10, 20, 20});
  Rect inside{15, 0, 40, 12};
  // The rectangle is narrowed in place, and to the clip, not just to the 100x50 surface: left
  // max(15, 10) = 15, top max(0, 10) = 10, right min(40, 20) = 20, bottom min(12, 20) = 12.
  EXPECT_TRUE(surface.ClipToSurface(inside));
  EXPECT_EQ(inside, (Rect{15, 10, 20, 12}));
  Rect outside{30, 30, 40, 40};
  // False means that nothing is left to draw: the rectangle starts at 30 and the clip ends at 20.
  EXPECT_FALSE(surface.ClipToSurface(outside));
}

TEST(SurfaceTest, MarkChangedGrowsDirtyRectAndSetsGridCells) {
  Surface surface;
  ASSERT_EQ(surface.Create(100, 50, 32, SurfaceStorage::SectionWithGrid), SurfaceCreateResult::Ok);
  ASSERT_TRUE(surface.grid);
  // A partly covered cell counts as a whole one: with rows 24 pixels high, 50 pixels need 3 rows.
  EXPECT_EQ(surface.grid->columns, 5);
  EXPECT_EQ(surface.grid->rows, 3);
  surface.MarkChanged(Rect{20, 10, 30, 30});
  std::vector<u8> expected(15, 0);
  expected[0 * 5 + 0] = expected[0 * 5 + 1] = expected[1 * 5 + 0] = expected[1 * 5 + 1] = 1;
  EXPECT_EQ(surface.grid->cells, expected);
  EXPECT_EQ(LastDrawnRect, (Rect{20, 10, 30, 30}));
  EXPECT_EQ(surface.dirty, 1);
  EXPECT_EQ(surface.dirtyRect, (Rect{20, 10, 30, 30}));

  surface.MarkChanged(Rect{5, 40, 8, 45});
  // The dirty rectangle is the bounding box of both marks, so it also covers pixels that neither
  // touched: left min(20, 5), top min(10, 40), right max(30, 8), bottom max(30, 45).
  EXPECT_EQ(surface.dirtyRect, (Rect{5, 10, 30, 45}));
  EXPECT_EQ(surface.grid->Cell(0, 1), 1);
  EXPECT_EQ(surface.grid->Cell(0, 2), 0);  // row 40 / 24 = 1

  surface.dirty = 0;
  // No rectangle stands for the whole surface, in the grid and in LastDrawnRect as well.
  surface.MarkChanged(std::nullopt);
  EXPECT_EQ(surface.dirtyRect, (Rect{0, 0, 100, 50}));
  EXPECT_EQ(LastDrawnRect, (Rect{0, 0, 100, 50}));
  EXPECT_EQ(surface.grid->cells, std::vector<u8>(15, 1));
}

TEST(SurfaceTest, ConvertDepthCarriesTheColourKeyOneWayOnly) {
  Surface surface;
  ASSERT_EQ(surface.Create(2, 2, 8, SurfaceStorage::SectionWithGrid), SurfaceCreateResult::Ok);
  // Gives entry 7 unequal components, so that a converted pixel can't be mistaken for a grey of
  // the starting palette.
  ASSERT_TRUE(surface.SetPaletteEntry(7, 10, 20, 30, 1));
  surface.Row(0)[0] = 7;
  surface.Row(0)[1] = 1;
  surface.Row(1)[0] = 255;
  surface.Row(1)[1] = 0;
  // On an 8-bit surface the key is a palette index, not a colour.
  surface.colourKey = 7;
  surface.MarkChanged(Rect{0, 0, 1, 1});
  // Converting to the depth the surface already has is refused with the same result as an
  // unsupported depth.
  EXPECT_EQ(surface.ConvertDepth(8), ConvertDepthResult::BadDepth);
  EXPECT_EQ(surface.ConvertDepth(16), ConvertDepthResult::BadDepth);
  ASSERT_EQ(surface.ConvertDepth(32), ConvertDepthResult::Ok);
  // The key is translated like a pixel, index 7 to its palette colour, so the same pixels stay
  // transparent.
  EXPECT_EQ(surface.colourKey, PackColour(10, 20, 30));
  EXPECT_EQ(static_cast<u32>(surface.GetPixel(0, 0)), PackColour(10, 20, 30));
  EXPECT_EQ(static_cast<u32>(surface.GetPixel(0, 1)), 0x00FFFFFFu);
  EXPECT_FALSE(surface.palette);
  EXPECT_EQ(surface.storage, SurfaceStorage::Section);  // the grid is not kept
  EXPECT_FALSE(surface.grid);
  // The pixels are replaced, but the record of what has changed stays.
  EXPECT_EQ(surface.dirtyRect, (Rect{0, 0, 1, 1}));

  ASSERT_EQ(surface.ConvertDepth(8), ConvertDepthResult::Ok);
  EXPECT_EQ(surface.colourKey, kNoColourKey);
  // The way back turns a colour into its brightness: 770 + 3000 + 870 = 4640, and 4640 >> 8 is 18.
  EXPECT_EQ(surface.GetPixel(0, 0), static_cast<s32>((77 * 10 + 150 * 20 + 29 * 30) >> 8));
  // The three weights add up to 256, so white comes out as exactly 255.
  EXPECT_EQ(surface.GetPixel(0, 1), 255);
  EXPECT_EQ(surface.pitch, 4u);

  Surface empty;
  EXPECT_EQ(empty.ConvertDepth(32), ConvertDepthResult::Empty);
}

TEST(SurfaceTest, PaletteLookupsAndFills) {
  Surface surface;
  ASSERT_EQ(surface.Create(4, 4, 8, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  // Overwrites the grey ramp, which would otherwise hold 4, 4, 4 at index 4 and make the failing
  // lookups below succeed.
  ASSERT_TRUE(surface.FillPalette(1, 2, 3, 0));
  ASSERT_TRUE(surface.SetPaletteEntry(5, 9, 9, 9, 0));
  ASSERT_TRUE(surface.SetPaletteEntry(9, 9, 9, 9, 0));
  // Entries 5 and 9 have the same colour, and the lowest index wins.
  EXPECT_EQ(surface.FindPaletteIndex(9, 9, 9), 5);
  EXPECT_EQ(surface.FindPaletteIndex(4, 4, 4), -1);

  // A colour the palette lacks fills with index 0.
  ASSERT_TRUE(surface.Fill(4, 4, 4, std::nullopt));
  EXPECT_EQ(surface.GetPixel(3, 3), 0);
  ASSERT_TRUE(surface.Fill(9, 9, 9, Rect{1, 1, 3, 2}));
  EXPECT_EQ(surface.GetPixel(1, 1), 5);
  // The rectangle covers only (1, 1) and (2, 1), so x = 3 keeps the 0 of the first fill.
  EXPECT_EQ(surface.GetPixel(3, 1), 0);

  surface.SetColourKey(9, 9, 9);
  EXPECT_EQ(surface.colourKey, 5u);
  // A colour missing from the palette removes the key that was set before; it does not leave the
  // old one in force.
  surface.SetColourKey(7, 7, 7);
  EXPECT_FALSE(surface.HasColourKey());
  // There is no key at this point, so the 5 checked next can only come from the pixel.
  surface.SetColourKeyFromPixel(1, 1);
  EXPECT_EQ(surface.colourKey, 5u);
  // Column 4 is one past the last, and reading the key from outside the surface removes it too.
  surface.SetColourKeyFromPixel(4, 0);
  EXPECT_FALSE(surface.HasColourKey());
}

TEST(SurfaceTest, FillClippedAwaySucceedsAndMarksNothing) {
  Surface surface;
  ASSERT_EQ(surface.Create(10, 10, 32, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  surface.SetClip(Rect{0, 0, 5, 5});
  // A recognisable value, to show which fields the next fill changes.
  LastDrawnRect = Rect{1, 2, 3, 4};
  EXPECT_TRUE(surface.Fill(1, 2, 3, Rect{6, 6, 9, 9}));
  // Only left changes, to -1, to say that nothing was drawn. The other three fields keep old
  // values, so left must be looked at first.
  EXPECT_EQ(LastDrawnRect, (Rect{-1, 2, 3, 4}));
  EXPECT_EQ(surface.dirty, 0);
  EXPECT_TRUE(surface.Fill(1, 2, 3, Rect{-5, -5, 100, 100}));
  EXPECT_EQ(LastDrawnRect, (Rect{0, 0, 5, 5}));
  EXPECT_EQ(static_cast<u32>(surface.GetPixel(4, 4)), 0x00010203u);

  Surface empty;
  // An empty surface makes the fill fail, whereas a fill that was clipped away counts as success.
  EXPECT_FALSE(empty.Fill(1, 2, 3, std::nullopt));
}

TEST(SurfaceTest, AlphaOperationsTouchOnlyTheirBytes) {
  Surface surface;
  ASSERT_EQ(surface.Create(3, 3, 32, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  ASSERT_TRUE(surface.Fill(0x10, 0x20, 0x30, std::nullopt));
  // The fill has raised dirty, so it is reset here to measure SetAlphaAll alone.
  surface.dirty = 0;
  ASSERT_TRUE(surface.SetAlphaAll(0x80));
  EXPECT_EQ(surface.dirty, 0);  // no MarkChanged
  ASSERT_TRUE(surface.FillKeepAlpha(1, 2, 3, Rect{1, 1, 2, 2}));
  // The new colour goes into the low three bytes and the 0x80 in the top byte stays. Pixel (0, 0),
  // outside the rectangle, keeps its old colour with the new alpha.
  EXPECT_EQ(static_cast<u32>(surface.GetPixel(1, 1)), 0x80010203u);
  EXPECT_EQ(static_cast<u32>(surface.GetPixel(0, 0)), 0x80102030u);

  Surface eight;
  ASSERT_EQ(eight.Create(3, 3, 8, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  // An 8-bit pixel has no alpha byte, so both alpha operations refuse such a surface.
  EXPECT_FALSE(eight.SetAlphaAll(1));
  EXPECT_FALSE(eight.FillKeepAlpha(1, 2, 3, std::nullopt));
}

TEST(SurfaceTest, PixelsOutsideAreRefusedWhateverTheClip) {
  Surface surface;
  ASSERT_EQ(surface.Create(4, 3, 32, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  surface.SetClip(Rect{0, 0, 1, 1});
  EXPECT_TRUE(surface.SetPixel(3, 2, 0xAA, 0xBB, 0xCC));  // the clip is not consulted
  // A single pixel is marked as a rectangle one pixel wide and high.
  EXPECT_EQ(LastDrawnRect, (Rect{3, 2, 4, 3}));
  EXPECT_EQ(static_cast<u32>(surface.GetPixel(3, 2)), 0x00AABBCCu);
  // One step beyond each of the four edges of the 4x3 surface.
  for (auto [x, y] : {std::pair{-1, 0}, {4, 0}, {0, -1}, {0, 3}}) {
    EXPECT_FALSE(surface.SetPixel(x, y, 1, 1, 1));
    EXPECT_EQ(surface.GetPixel(x, y), -1);
  }
}

TEST(SurfaceTest, DuplicateCopiesPixelsPaletteAndKey) {
  Surface source, copy;
  ASSERT_EQ(source.Create(5, 3, 8, SurfaceStorage::SectionWithGrid), SurfaceCreateResult::Ok);
  ASSERT_TRUE(source.FillPalette(1, 1, 1, 1));
  ASSERT_TRUE(source.SetPaletteEntry(3, 50, 60, 70, 1));
  // The fill looks the colour up and stores index 3 in each pixel, which the copy must then show.
  ASSERT_TRUE(source.Fill(50, 60, 70, std::nullopt));
  source.colourKey = 3;
  EXPECT_EQ(Surface::Duplicate(copy, source, 2), DuplicateResult::Ok);
  EXPECT_EQ(copy.storage, SurfaceStorage::Section);  // a duplicate never has a grid
  EXPECT_EQ(copy.GetPixel(4, 2), 3);
  EXPECT_EQ(*copy.palette, *source.palette);
  EXPECT_EQ(copy.colourKey, 3u);
  // The last argument picks the storage: 0 gives plain memory, 2 and 3 give a section. The target
  // already holds a surface each time and is simply replaced.
  EXPECT_EQ(Surface::Duplicate(copy, source, 0), DuplicateResult::Ok);
  EXPECT_EQ(copy.storage, SurfaceStorage::Memory);
  EXPECT_EQ(Surface::Duplicate(copy, source, 3), DuplicateResult::Ok);
  EXPECT_EQ(copy.storage, SurfaceStorage::Section);
  Surface empty;
  EXPECT_EQ(Surface::Duplicate(copy, empty, 0), DuplicateResult::SourceEmpty);
}

TEST(SurfaceTest, PaletteChangesReachTheSectionOnlyWhenApplied) {
  Surface surface;
  ASSERT_EQ(surface.Create(2, 2, 8, SurfaceStorage::Section), SurfaceCreateResult::Ok);
  ASSERT_TRUE(surface.SetPaletteEntry(1, 255, 0, 0, 0));
  // The last argument of SetPaletteEntry was 0, so the section still has the grey of entry 1 while
  // the palette is already red.
  EXPECT_EQ((*surface.sectionColours)[1], 0x00010101u);
  ASSERT_TRUE(surface.SetPaletteEntry(2, 0, 255, 0, 1));
  // Applying sends the whole palette, not just the entry being set, so the earlier change to entry
  // 1 arrives with this one. Several entries can therefore be set with 0 and applied with the
  // last.
  EXPECT_EQ((*surface.sectionColours)[1], 0x00FF0000u);
  EXPECT_EQ((*surface.sectionColours)[2], 0x0000FF00u);

  Surface other, wide;
  ASSERT_EQ(other.Create(1, 1, 8, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  ASSERT_EQ(wide.Create(1, 1, 32, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  // The target comes first. It needs a palette but no section, so plain memory will do.
  EXPECT_TRUE(Surface::CopyPalette(other, surface));
  EXPECT_EQ((*other.palette)[2], 0x0000FF00u);
  EXPECT_FALSE(Surface::CopyPalette(wide, surface));
  EXPECT_FALSE(wide.SetPaletteEntry(0, 1, 1, 1, 1));
}

}  // namespace
}  // namespace orb
