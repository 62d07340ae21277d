/*
 * Checks the BMP reader, the two image loaders and the BMP encoder against files built in memory.
 * Layouts() pairs each file with the pixels it must give. One test loads these files onto 32-bit
 * and 8-bit surfaces, and another cuts the same files short at successive lengths. The refusal
 * test runs the reader and the loader on one file side by side, since a file can pass the first
 * and still fail the second. The saving test mostly feeds encoded files back through the loaders,
 * so the encoder and the loaders have to agree.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ImageTestSupport.h"
#include "graphics/ImageFiles.h"

namespace orb::test {
namespace {

// The low byte goes first, as BMP stores it, so 0x7C00 becomes 00 7C.
std::vector<u8> Words16(std::initializer_list<u16> values) {
  std::vector<u8> bytes;
  for (u16 v : values) bytes.insert(bytes.end(), {static_cast<u8>(v), static_cast<u8>(v >> 8)});
  return bytes;
}
std::vector<u8> Words32(std::initializer_list<u32> values) {
  std::vector<u8> bytes(values.size() * 4);
  size_t k = 0;
  for (u32 v : values) WriteLe32(&bytes[4 * k++], v);
  return bytes;
}
std::vector<u8> Concat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Every accepted layout as a 3 x 2 picture, with the pixels a 32-bit surface gets (top row first).
struct Layout {
  const char* name;
  std::vector<u8> file;
  std::vector<u32> expected;
  std::vector<u8> indices;  // what an 8-bit surface gets, for palette pictures
  size_t slack = 0;         // padding of the last row, which the reader does not insist on
};

// File rows run bottom-up while expected and indices run top-down, so the second half of each row
// list matches the first three expected values.
std::vector<Layout> Layouts() {
  const u32 alpha = 0x11000000;  // the palette's fourth byte becomes alpha
  auto entry = [&](u32 i) { return PaletteColour(i) | alpha; };
  std::vector<Layout> layouts;
  // Pixels come from the high bit down. 0xA0 is 1010 0000 and gives 1, 0, 1 for the top row, and
  // 0x60 gives 0, 1, 1 for the bottom one. A row needs one byte and is padded to four, hence the
  // slack of 3.
  layouts.push_back({"1 bit",
                     MakeBmp(3, 2, 1, 0, PaletteBytes(2, 0x11), {0x60, 0, 0, 0, 0xA0, 0, 0, 0}),
                     {entry(1), entry(0), entry(1), entry(0), entry(1), entry(1)},
                     {1, 0, 1, 0, 1, 1},
                     3});
  // The high nibble is the left pixel: 0x45 0x60 reads as 4, 5, 6. Two bytes per row are data and
  // two are padding.
  layouts.push_back(
      {"4 bit",
       MakeBmp(3, 2, 4, 0, PaletteBytes(16, 0x11), {0x45, 0x60, 0, 0, 0x12, 0x30, 0, 0}),
       {entry(1), entry(2), entry(3), entry(4), entry(5), entry(6)},
       {1, 2, 3, 4, 5, 6},
       2});
  // The header names 7 colours, so the table is 28 bytes and the pixels start at 54 + 28 = 82
  // instead of after 256 entries.
  layouts.push_back({"8 bit, 7 colours",
                     MakeBmp(3, 2, 8, 0, PaletteBytes(7, 0x11), {4, 5, 6, 0, 1, 2, 3, 0}, 40, 7),
                     {entry(1), entry(2), entry(3), entry(4), entry(5), entry(6)},
                     {1, 2, 3, 4, 5, 6},
                     1});
  // The bottom row is a run of two 4s and a run of one 5, then 0 0 ends the line. 0 3 introduces
  // three literal indices, padded with a zero to an even length, and 0 1 ends the picture. That
  // end code is required, so there is no slack.
  layouts.push_back(
      {"RLE8",
       MakeBmp(3, 2, 8, 1, PaletteBytes(256, 0x11), {2, 4, 1, 5, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1}),
       {entry(1), entry(2), entry(3), entry(4), entry(4), entry(5)},
       {1, 2, 3, 4, 4, 5}});
  // 0 2 1 1 moves one pixel right and one row up, so the single 7 lands in the middle of the top
  // row. The pixels passed over must read as index 0.
  layouts.push_back({"RLE8 with a move",
                     MakeBmp(3, 2, 8, 1, PaletteBytes(256, 0x11), {0, 2, 1, 1, 1, 7, 0, 1}),
                     {entry(0), entry(7), entry(0), entry(0), entry(0), entry(0)},
                     {0, 7, 0, 0, 0, 0}});
  // A run alternates the two nibbles of its byte, so 3 0x45 gives 4, 5, 4. The three literal
  // nibbles fill two bytes, which is already even and takes no padding.
  layouts.push_back(
      {"RLE4",
       MakeBmp(3, 2, 4, 2, PaletteBytes(16, 0x11), {3, 0x45, 0, 0, 0, 3, 0x12, 0x30, 0, 1}),
       {entry(1), entry(2), entry(3), entry(4), entry(5), entry(4)},
       {1, 2, 3, 4, 5, 4}});
  // Five-bit channels are shifted up by three without filling the low bits, so 31 becomes 0xF8 and
  // not 0xFF. 0x4210 holds 16 in each channel and gives 0x80 three times.
  layouts.push_back({"16 bit 5-5-5",
                     MakeBmp(3, 2, 16, 0, {},
                             Concat({Words16({0x001F, 0x0000, 0x4210, 0}),
                                     Words16({0x7FFF, 0x7C00, 0x03E0, 0})})),
                     {0x00F8F8F8, 0x00F80000, 0x0000F800, 0x000000F8, 0, 0x00808080},
                     {},
                     2});
  // Green has six bits here and is shifted by two, so 63 becomes 0xFC while red and blue still
  // stop at 0xF8.
  layouts.push_back({"16 bit fields 5-6-5",
                     MakeBmp(3, 2, 16, 3, Words32({0xF800, 0x07E0, 0x001F}),
                             Concat({Words16({0, 0, 0, 0}), Words16({0xFFFF, 0xF800, 0x07E0, 0})})),
                     {0x00F8FCF8, 0x00F80000, 0x0000FC00, 0, 0, 0},
                     {},
                     2});
  // The masks leave out the top byte, so 0xAA123456 loses its 0xAA. The plain 32-bit layout at the
  // end of the list keeps it as alpha.
  layouts.push_back({"32 bit fields",
                     MakeBmp(3, 2, 32, 3, Words32({0x00FF0000, 0x0000FF00, 0x000000FF}),
                             Words32({1, 2, 3, 0xAA123456, 0xBB000001, 0xCC0000FF})),
                     {0x00123456, 0x00000001, 0x000000FF, 1, 2, 3},
                     {}});
  // Bytes are blue, green, red: 0x30 0x20 0x10 reads as 0x00102030. Nine bytes of pixels are
  // padded to twelve.
  layouts.push_back(
      {"24 bit",
       MakeBmp(3, 2, 24, 0, {}, {1,    2,    3,    4, 5, 6, 7,    8,    9,    0, 0, 0,
                                 0x30, 0x20, 0x10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0}),
       {0x00102030, 0, 0x00FFFFFF, 0x00030201, 0x00060504, 0x00090807},
       {},
       3});
  layouts.push_back({"32 bit",
                     MakeBmp(3, 2, 32, 0, {}, Words32({1, 2, 3, 0xAA123456, 5, 6})),
                     {0xAA123456, 5, 6, 1, 2, 3},
                     {}});
  return layouts;
}

TEST(BmpTest, EveryLayoutLoadsIntoBothSurfaceFormats) {
  for (const Layout& layout : Layouts()) {
    SCOPED_TRACE(layout.name);
    Surface wide;
    ASSERT_EQ(LoadImage32(wide, layout.file, SurfaceStorage::Memory), ImageLoadResult::Ok);
    ASSERT_EQ(wide.width, 3);
    ASSERT_EQ(wide.height, 2);
    for (s32 k = 0; k < 6; ++k)
      EXPECT_EQ(static_cast<u32>(wide.GetPixel(k % 3, k / 3)), layout.expected[k]) << k;

    Surface eight;
    ASSERT_EQ(LoadImage8(eight, layout.file, SurfaceStorage::Section), ImageLoadResult::Ok);
    for (s32 k = 0; k < 6; ++k) {
      const u32 colour = layout.expected[k];
      // Without a palette the 8-bit value is a weighted grey. The weights add up to 256, so white
      // stays 255, and 0x00102030 gives (1232 + 4800 + 1392) >> 8 = 29.
      const s32 want =
          layout.indices.empty()
              ? static_cast<s32>((77 * ((colour >> 16) & 0xFF) + 150 * ((colour >> 8) & 0xFF) +
                                  29 * (colour & 0xFF)) >>
                                 8)
              : layout.indices[k];
      EXPECT_EQ(eight.GetPixel(k % 3, k / 3), want) << k;
    }
    if (!layout.indices.empty()) {
      EXPECT_EQ((*eight.palette)[1], PaletteColour(1) | 0x11000000);
      // The section has a colour table of its own, which must match the surface's palette after a
      // load.
      EXPECT_EQ(*eight.sectionColours, *eight.palette);
    }
  }
}

TEST(BmpTest, PaletteOfFewerColoursKeepsTheRestGrey) {
  Surface eight;
  ASSERT_EQ(LoadImage8(eight, MakeBmp(3, 2, 8, 0, PaletteBytes(7), {4, 5, 6, 0, 1, 2, 3, 0}, 40, 7),
                       SurfaceStorage::Memory),
            ImageLoadResult::Ok);
  EXPECT_EQ((*eight.palette)[6], PaletteColour(6));
  // Entry 7 is the first one the file does not supply, so it keeps the grey of its own index.
  EXPECT_EQ((*eight.palette)[7], 0x00070707u);
}

TEST(BmpTest, RefusalsHaveTheLoadersCodes) {
  const std::vector<u8> rows = {1, 2, 3, 0, 4, 5, 6, 0};
  struct Case {
    const char* name;
    std::vector<u8> file;
    ImageLoadResult result;
    BmpReadResult reader;
  };
  std::vector<u8> notBm = MakeBmp(3, 2, 8, 0, PaletteBytes(256), rows);
  notBm[1] = 'A';
  // Two rows of 12 bytes would be 24. With 20 even the last row's ninth pixel byte is lacking, so
  // the slack for padding does not save it.
  std::vector<u8> shortRows = MakeBmp(3, 2, 24, 0, {}, std::vector<u8>(20));
  // The last three cases get past ReadBmp. Zero rows are turned down by the loader before Create,
  // a negative height makes Create fail, and short rows show up only during conversion.
  const Case cases[] = {
      {"empty", {}, ImageLoadResult::NotReadable, BmpReadResult::NoData},
      {"not BM", notBm, ImageLoadResult::NotReadable, BmpReadResult::NotBitmap},
      {"108-byte header", MakeBmp(3, 2, 8, 0, PaletteBytes(256), rows, 108),
       ImageLoadResult::NotReadable, BmpReadResult::BadHeader},
      {"RLE8 on 4 bits", MakeBmp(3, 2, 4, 1, PaletteBytes(16), rows), ImageLoadResult::NotReadable,
       BmpReadResult::BadHeader},
      {"2 bits", MakeBmp(3, 2, 2, 0, PaletteBytes(4), rows), ImageLoadResult::NotReadable,
       BmpReadResult::BadHeader},
      {"unknown compression", MakeBmp(3, 2, 24, 4, {}, rows), ImageLoadResult::NotReadable,
       BmpReadResult::BadHeader},
      {"RLE without an end", MakeBmp(3, 2, 8, 1, PaletteBytes(256), {2, 4, 0, 0}),
       ImageLoadResult::NotReadable, BmpReadResult::BadHeader},
      {"palette past the end", MakeBmp(3, 2, 8, 0, PaletteBytes(3), {}, 40, 200),
       ImageLoadResult::NotReadable, BmpReadResult::BadHeader},
      {"no rows", MakeBmp(3, 0, 24, 0, {}, {}), ImageLoadResult::NotReadable, BmpReadResult::Ok},
      {"top-down", MakeBmp(3, -2, 24, 0, {}, std::vector<u8>(24)), ImageLoadResult::CreateFailed,
       BmpReadResult::Ok},
      {"rows cut short", shortRows, ImageLoadResult::ConvertFailed, BmpReadResult::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpInfo info;
    EXPECT_EQ(ReadBmp(c.file, info), c.reader);
    Surface surface;
    // The surface starts out filled, so IsEmpty can tell a load that never touched it from one
    // that released it.
    ASSERT_EQ(surface.Create(2, 2, 32, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
    EXPECT_EQ(LoadImage32(surface, c.file, SurfaceStorage::Memory), c.result);
    // Failures before Create leave the surface as it was; later ones release it.
    EXPECT_EQ(surface.IsEmpty(), c.result != ImageLoadResult::NotReadable);
  }
}

TEST(BmpTest, EveryTruncationIsRefusedCleanly) {
  for (const Layout& layout : Layouts()) {
    SCOPED_TRACE(layout.name);
    // Only the padding of the file's last row may be absent. The 24-bit file has 54 + 24 = 78
    // bytes and a slack of 3, so lengths 0 to 74 must fail.
    for (size_t length = 0; length < layout.file.size() - layout.slack; ++length) {
      std::vector<u8> cut(layout.file.begin(),
                          layout.file.begin() + static_cast<std::ptrdiff_t>(length));
      Surface surface;
      EXPECT_NE(LoadImage32(surface, cut, SurfaceStorage::Memory), ImageLoadResult::Ok) << length;
    }
  }
}

TEST(BmpTest, SaveImageWritesEachMode) {
  Surface wide;
  ASSERT_EQ(wide.Create(5, 3, 32, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  for (s32 y = 0; y < 3; ++y)
    for (s32 x = 0; x < 5; ++x) {
      // Alpha is x * 40 and differs from the colour channels, so a mode that writes the wrong
      // channel is noticed.
      const u32 pixel = (static_cast<u32>(x * 40) << 24) | PackColour(x * 50, y * 80, x + y);
      std::memcpy(wide.Row(y) + 4 * x, &pixel, 4);
    }
  std::vector<u8> file;
  ASSERT_EQ(EncodeBmp(wide, 2, file), SaveImageResult::Ok);
  // Mode 2 writes alpha as an 8-bit picture: 54 bytes of headers and 1024 of palette, then three
  // rows of 5 bytes padded to 8.
  EXPECT_EQ(file.size(), 1078u + 3 * 8);
  EXPECT_EQ(ReadLe32(&file[10]), 1078u);
  Surface alpha;
  ASSERT_EQ(LoadImage8(alpha, file, SurfaceStorage::Memory), ImageLoadResult::Ok);
  EXPECT_EQ(alpha.GetPixel(4, 2), 160);
  EXPECT_EQ((*alpha.palette)[160], 0x00A0A0A0u);

  ASSERT_EQ(EncodeBmp(wide, 0, file), SaveImageResult::Ok);
  EXPECT_EQ(file[28], 24);
  // Mode 0 writes 24 bits for a 32-bit surface, with no palette and 15-byte rows padded to 16.
  EXPECT_EQ(file.size(), 54u + 3 * 16);
  Surface back;
  ASSERT_EQ(LoadImage32(back, file, SurfaceStorage::Memory), ImageLoadResult::Ok);
  EXPECT_EQ(static_cast<u32>(back.GetPixel(3, 1)), PackColour(150, 80, 4));  // alpha dropped

  ASSERT_EQ(EncodeBmp(wide, 1, file), SaveImageResult::Ok);
  ASSERT_EQ(LoadImage32(back, file, SurfaceStorage::Memory), ImageLoadResult::Ok);
  EXPECT_EQ(back.GetPixel(3, 1), wide.GetPixel(3, 1));  // all four bytes

  Surface eight;
  ASSERT_EQ(eight.Create(3, 2, 8, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  ASSERT_TRUE(eight.SetPaletteEntry(9, 1, 2, 3, 1));
  // The fill colour is exactly that of entry 9, so the surface is expected to hold index 9
  // throughout.
  ASSERT_TRUE(eight.Fill(1, 2, 3, std::nullopt));
  ASSERT_EQ(EncodeBmp(eight, 0, file), SaveImageResult::Ok);
  ASSERT_EQ(LoadImage8(back, file, SurfaceStorage::Memory), ImageLoadResult::Ok);
  EXPECT_EQ(back.GetPixel(2, 1), 9);
  EXPECT_EQ((*back.palette)[9], PackColour(1, 2, 3));

  // An 8-bit surface takes mode 0 but neither 1 nor 2, and 3 is refused even for a 32-bit surface.
  EXPECT_EQ(EncodeBmp(eight, 1, file), SaveImageResult::BadMode);
  EXPECT_EQ(EncodeBmp(eight, 2, file), SaveImageResult::BadMode);
  EXPECT_EQ(EncodeBmp(wide, 3, file), SaveImageResult::BadMode);
  EXPECT_EQ(EncodeBmp(Surface{}, 0, file), SaveImageResult::SurfaceEmpty);
}

}  // namespace
}  // namespace orb::test
