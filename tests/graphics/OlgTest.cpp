/*
 * Tests the OLG decoder from hand-written streams and the encoder by decoding what it writes. The
 * stream tests pin single commands and their distances, so a fault that the encoder and decoder
 * share cannot cancel out. The file tests go through the surface loaders, where rows lie at the
 * pitch, and through DecodeOlg, which returns packed rows. Generated pictures of several sizes and
 * depths then pass through both ways. The last test cuts encoded files at each length, and both
 * ways of reading must refuse them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ImageTestSupport.h"
#include "graphics/ImageFiles.h"
#include "graphics/OlgEncoder.h"

namespace orb::test {
namespace {

// The header is eight bytes: the letters, the depth, then width and height with the low byte
// first. An 8-bit file has a palette stream before its index stream.
std::vector<u8> OlgFile(u8 bits, u16 width, u16 height, const std::vector<u8>& streams) {
  std::vector<u8> file = {'O', 'L', 'G', bits, 0, 0, 0, 0};
  WriteLe16(&file[4], width);
  WriteLe16(&file[6], height);
  file.insert(file.end(), streams.begin(), streams.end());
  return file;
}

// The buffer starts as 0xEE so that items the decoder leaves unwritten stand out. On success the
// position must lie just past the end byte, because a second stream may follow there.
std::optional<std::vector<u8>> DecodeBytes(const std::vector<u8>& stream, size_t count) {
  std::vector<u8> out(count, 0xEE);
  size_t position = 0;
  if (!DecodeOlgByteStream(stream, position, out.data(), count)) return std::nullopt;
  EXPECT_EQ(position, stream.size());
  return out;
}

TEST(OlgTest, ByteStreamCommands) {
  struct Case {
    const char* name;
    std::vector<u8> stream;
    std::vector<u8> expected;  // empty: decoding fails
  };
  std::vector<u8> literal33(33);
  for (u8 k = 0; k < 33; ++k) literal33[k] = k;
  // 0x20 0x00 is the shortest long literal, 33 bytes, since the one-byte form ends at 32.
  std::vector<u8> longLiteral = {0x20, 0x00};
  longLiteral.insert(longLiteral.end(), literal33.begin(), literal33.end());
  longLiteral.push_back(0xFF);
  // Run lengths in byte streams start at 3: 0x42 is 3 + 2 = 5 items and 0x60 0x00 is 35. Literals
  // start at 1, so 0x02 means three. A copy may be longer than its distance and then reads items
  // it has just written, as when four items from distance 2 turn 1, 2 into 1, 2, 1, 2, 1, 2.
  const Case cases[] = {
      {"run of five", {0x42, 0x07, 0xFF}, {7, 7, 7, 7, 7}},
      {"literal", {0x02, 1, 2, 3, 0xFF}, {1, 2, 3}},
      {"long literal", longLiteral, literal33},
      {"long run", {0x60, 0x00, 9, 0xFF}, std::vector<u8>(35, 9)},
      {"short copy repeats a pattern", {0x01, 1, 2, 0x82, 0x00, 0xFF}, {1, 2, 1, 2, 1, 2}},
      {"far copy", {0x02, 1, 2, 3, 0x90, 0x00, 0x00, 0xFF}, {1, 2, 3, 1, 2, 3, 1}},
      {"copy three", {0x02, 1, 2, 3, 0xA0, 0x00, 0xFF}, {1, 2, 3, 1, 2, 3}},
      {"copy four", {0x02, 1, 2, 3, 0xB0, 0x00, 0xFF}, {1, 2, 3, 1, 2, 3, 1}},
      {"one from distance one", {0x00, 5, 0xC0, 0xFF}, {5, 5}},
      {"two from distance two", {0x01, 5, 6, 0xE0, 0xFF}, {5, 6, 5, 6}},
      {"empty stream", {0xFF}, {}},
      {"copy before the start", {0x00, 5, 0xC1, 0xFF}, {}},
      {"far copy before the start", {0x90, 0x00, 0x00, 0xFF}, {}},
      {"no end byte", {0x42, 0x07}, {}},
      {"literal runs past the data", {0x05, 1, 2}, {}},
      {"run without its value", {0x42}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty expectation marks a failure, except for the lone end byte, which correctly decodes
    // to nothing.
    const bool fails = c.expected.empty() && c.stream != std::vector<u8>{0xFF};
    std::optional<std::vector<u8>> decoded = DecodeBytes(c.stream, c.expected.size());
    if (fails) {
      // Fails whatever room there is.
      std::vector<u8> out(64);
      size_t position = 0;
      EXPECT_FALSE(DecodeOlgByteStream(c.stream, position, out.data(), out.size()));
      continue;
    }
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, c.expected);
  }
  // More items than the picture holds is damage; fewer leave zeros.
  size_t position = 0;
  // The run of five is one item too many for this buffer.
  u8 small[4];
  const std::vector<u8> five = {0x42, 0x07, 0xFF};
  EXPECT_FALSE(DecodeOlgByteStream(five, position, small, 4));
  EXPECT_EQ(DecodeBytes(five, 7), (std::vector<u8>{7, 7, 7, 7, 7, 0, 0}));
}

TEST(OlgTest, ColourStreamCommandsIncludingRowsAbove) {
  // A 3-wide picture: row 0 literal, then each command of the row forms.
  const std::vector<u8> stream = {0x02, 1,    1, 1, 2, 2, 2, 3, 3, 3,  // row 0: pixels 1, 2, 3
                                  0xD0,                                // directly above: 1
                                  0xF0,                                // above, one to the right: 3
                                  0xE0,                                // above, one to the left: 2
                                  0x41, 9,    9, 9,                    // run of three 9s
                                  0xB0,                                // distance 2: 9
                                  0x80, 0x07,                          // 1 pixel from distance 9: 2
                                  0xFF};
  // The row commands depend on the width of 3. Item 4 with 0xF0 looks back 3 - 1 = 2 items to the
  // 3, and item 5 with 0xE0 looks back 3 + 1 = 4 items to the 2. Counted in colours a run starts
  // at 2, so 0x41 is three pixels.
  std::vector<u32> out(11);
  size_t position = 0;
  ASSERT_TRUE(DecodeOlgColourStream(stream, position, out.data(), out.size(), 3));
  const u32 p1 = 0x010101, p2 = 0x020202, p3 = 0x030303, p9 = 0x090909;
  EXPECT_EQ(out, (std::vector<u32>{p1, p2, p3, p1, p3, p2, p9, p9, p9, p9, p2}));
  EXPECT_EQ(position, stream.size());

  // One column to the right of the pixel above on a 1-wide picture is the pixel itself.
  const std::vector<u8> self = {0x00, 1, 2, 3, 0xF0, 0xFF};
  position = 0;
  EXPECT_FALSE(DecodeOlgColourStream(self, position, out.data(), 2, 1));
  // Only one pixel has been decoded, so a far copy would start before the picture.
  const std::vector<u8> farBack = {0x00, 1, 2, 3, 0xA0, 0, 0, 0, 0xFF};
  position = 0;
  EXPECT_FALSE(DecodeOlgColourStream(farBack, position, out.data(), 2, 1));
}

TEST(OlgTest, ThreeWideIndexPictureKeepsRowsAtThePitch) {
  // Palette stream: entries 0 and 1 (1 is red) as a literal, then 1016 zeros as one run.
  std::vector<u8> streams = {0x07, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0x63, 213, 0, 0xFF};
  // Indices 1 2 3, then a copy of three from distance 3 that reaches into the previous row.
  const std::vector<u8> indices = {0x02, 1, 2, 3, 0xA0, 0x00, 0xFF};
  // The run in the palette stream is 0x63 213: 3 * 256 + 213 + 35 = 1016 bytes, which with the 8
  // literal ones fills the 1024 of the palette.
  streams.insert(streams.end(), indices.begin(), indices.end());
  const std::vector<u8> file = OlgFile(8, 3, 2, streams);

  Surface surface;
  ASSERT_EQ(LoadImage8(surface, file, SurfaceStorage::Memory), ImageLoadResult::Ok);
  // Stream distances count pixels and not the padding byte. Distance 3 from the start of row 1 is
  // the first pixel of row 0; counted at the pitch of 4 it would be the second, and the row would
  // begin with 2.
  EXPECT_EQ(surface.pitch, 4u);
  EXPECT_EQ(std::vector<u8>(surface.Row(1), surface.Row(1) + 3), (std::vector<u8>{1, 2, 3}));
  EXPECT_EQ(std::vector<u8>(surface.Row(0), surface.Row(0) + 3), (std::vector<u8>{1, 2, 3}));
  EXPECT_EQ((*surface.palette)[1], 0x00FF0000u);
  EXPECT_EQ(surface.dirtyRect, (Rect{0, 0, 3, 2}));

  Surface wide;
  ASSERT_EQ(LoadImage32(wide, file, SurfaceStorage::Memory), ImageLoadResult::Ok);
  // On a 32-bit surface the indices are looked up in the palette, so index 1 becomes red.
  EXPECT_EQ(static_cast<u32>(wide.GetPixel(0, 1)), 0x00FF0000u);
}

TEST(OlgTest, TwentyFourBitPicturesHaveAlphaZero) {
  // 0x40 is a run of two pixels, which fills the 2 x 1 picture, and its colour is stored blue
  // first.
  const std::vector<u8> file = OlgFile(24, 2, 1, {0x40, 0x30, 0x20, 0x10, 0xFF});
  Surface surface;
  ASSERT_EQ(LoadImage32(surface, file, SurfaceStorage::Section), ImageLoadResult::Ok);
  EXPECT_EQ(static_cast<u32>(surface.GetPixel(1, 0)), 0x00102030u);
  Surface grey;
  ASSERT_EQ(LoadImage8(grey, file, SurfaceStorage::Section), ImageLoadResult::Ok);
  // This works out as (1232 + 4800 + 1392) >> 8 = 29.
  EXPECT_EQ(grey.GetPixel(0, 0), (77 * 0x10 + 150 * 0x20 + 29 * 0x30) >> 8);
  EXPECT_EQ((*grey.palette)[77], 0x004D4D4Du);  // grey surfaces keep the grey palette
}

TEST(OlgTest, HeaderProblemsHaveTheirCodes) {
  Surface surface;
  // The surface holds an image beforehand, so the IsEmpty check below proves that the failed load
  // released it.
  ASSERT_EQ(surface.Create(4, 4, 32, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  EXPECT_EQ(LoadImage32(surface, OlgFile(16, 2, 2, {0xFF}), SurfaceStorage::Memory),
            ImageLoadResult::NotReadable);
  EXPECT_TRUE(surface.IsEmpty());  // released after Create
  // A width of 0 is caught when the surface is created, so the code differs from that of a bad
  // depth.
  EXPECT_EQ(LoadImage32(surface, OlgFile(24, 0, 2, {0xFF}), SurfaceStorage::Memory),
            ImageLoadResult::CreateFailed);
  // Five bytes stop inside the width field.
  const std::vector<u8> shortHeader = {'O', 'L', 'G', 24, 1};
  EXPECT_EQ(LoadImage32(surface, shortHeader, SurfaceStorage::Memory),
            ImageLoadResult::NotReadable);
}

struct RoundTrip {
  u32 bits;
  s32 width, height;
};

class OlgRoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(OlgRoundTripTest, EncoderOutputDecodesToThePicture) {
  const RoundTrip& c = GetParam();
  // The seed depends on the size, so each case gets its own noise yet repeats exactly from run to
  // run.
  const Picture picture = MixedPicture(c.width, c.height, c.bits == 8, c.width * 31 + c.height);
  std::optional<std::vector<u8>> file = EncodeOlg(picture, c.bits);
  ASSERT_TRUE(file);
  Picture decoded;
  ASSERT_TRUE(DecodeOlg(*file, decoded));
  ASSERT_EQ(decoded.width, c.width);
  ASSERT_EQ(decoded.height, c.height);
  if (c.bits == 8) {
    EXPECT_EQ(decoded.indices, picture.indices);
    EXPECT_EQ(decoded.palette, picture.palette);
  } else {
    std::vector<u32> expected = picture.pixels;
    // A 24-bit file has no room for alpha and decodes it as 0, while a 32-bit file must return it
    // unchanged.
    if (c.bits == 24)
      for (u32& p : expected) p &= 0x00FFFFFF;
    EXPECT_EQ(decoded.pixels, expected);
  }

  // The surface loaders agree with the picture decoder, at the surface's pitch.
  Surface surface;
  ASSERT_EQ(LoadImage(surface, *file, c.bits == 8 ? 8 : 32, SurfaceStorage::Memory),
            ImageLoadResult::Ok);
  // Rows are compared one at a time because an 8-bit row may be padded: 97 pixels take a pitch of
  // 100, but the picture's rows are packed.
  for (s32 y = 0; y < c.height; ++y) {
    const size_t at = static_cast<size_t>(y) * c.width;
    if (c.bits == 8) {
      ASSERT_EQ(std::memcmp(surface.Row(y), picture.indices.data() + at, c.width), 0) << y;
    } else {
      ASSERT_EQ(std::memcmp(surface.Row(y), decoded.pixels.data() + at, 4 * c.width), 0) << y;
    }
  }
}

// Index pictures keep their indices, so only colour pictures load as grey.
class OlgGreyLoadTest : public OlgRoundTripTest {};

TEST_P(OlgGreyLoadTest, ColourPicturesLoadAsGreyAtThePitch) {
  const RoundTrip& c = GetParam();
  const Picture picture = MixedPicture(c.width, c.height, false, c.height);
  std::optional<std::vector<u8>> file = EncodeOlg(picture, c.bits);
  ASSERT_TRUE(file);
  Surface grey;
  ASSERT_EQ(LoadImage8(grey, *file, SurfaceStorage::Memory), ImageLoadResult::Ok);
  for (s32 y = 0; y < c.height; ++y)
    for (s32 x = 0; x < c.width; ++x) {
      const u32 p = picture.pixels[static_cast<size_t>(y) * c.width + x];
      // Alpha plays no part in the grey, so 24-bit and 32-bit files must give the same values.
      const s32 want = static_cast<s32>(
          (77 * ((p >> 16) & 0xFF) + 150 * ((p >> 8) & 0xFF) + 29 * (p & 0xFF)) >> 8);
      ASSERT_EQ(grey.GetPixel(x, y), want) << x << "," << y;
    }
}

// Widths such as 3 and 97 need row padding. Pictures one pixel wide matter because the pixel above
// and to the right is then at distance 0.
constexpr RoundTrip kIndexPictures[] = {{8, 3, 5}, {8, 1, 1}, {8, 97, 61}};
constexpr RoundTrip kColourPictures[] = {{24, 1, 40}, {24, 64, 48}, {24, 203, 17},
                                         {24, 5, 9},  {32, 2, 2},   {32, 160, 120}};
INSTANTIATE_TEST_SUITE_P(IndexPictures, OlgRoundTripTest, testing::ValuesIn(kIndexPictures));
INSTANTIATE_TEST_SUITE_P(ColourPictures, OlgRoundTripTest, testing::ValuesIn(kColourPictures));
INSTANTIATE_TEST_SUITE_P(ColourPictures, OlgGreyLoadTest, testing::ValuesIn(kColourPictures));

TEST(OlgTest, EncoderUsesTheCommandSet) {
  // A flat picture with a band of noise compresses far below its raw size, and a picture whose rows
  // repeat the row above costs about a byte per row beyond the first.
  Picture flat = MixedPicture(320, 240, false);
  // Each pixel now has the flat colour. The raw size would be 320 * 240 * 3 = 230400 bytes,
  // against the limit of 400.
  for (u32& p : flat.pixels) p = (p & 0x00FFFFFF) == 0x00204080 ? p : 0x00204080;
  std::optional<std::vector<u8>> file = EncodeOlg(flat, 24);
  ASSERT_TRUE(file);
  EXPECT_LT(file->size(), 400u);

  Picture rows;
  rows.width = 300;
  rows.height = 100;
  rows.pixels.resize(300 * 100);
  for (s32 y = 0; y < 100; ++y)
    for (s32 x = 0; x < 300; ++x) rows.pixels[y * 300 + x] = PackColour(x * 7, x * 13, x);
  file = EncodeOlg(rows, 24);
  ASSERT_TRUE(file);
  // The limit is the first row stored raw, 900 bytes, plus 8 for each of the 100 rows: 1700 bytes
  // in place of 90000.
  EXPECT_LT(file->size(), 300u * 3 + 100u * 8);

  EXPECT_FALSE(EncodeOlg(flat, 8));  // 8 bits needs a palette
  Picture huge;
  // The header keeps the width in 16 bits, so anything above 65535 cannot be written.
  huge.width = 70000;
  huge.height = 1;
  huge.pixels.resize(70000);
  EXPECT_FALSE(EncodeOlg(huge, 24));
}

TEST(OlgTest, EveryTruncationFailsWithoutReadingPastTheData) {
  for (u32 bits : {8u, 24u, 32u}) {
    SCOPED_TRACE(bits);
    const Picture picture = MixedPicture(23, 9, bits == 8, bits);
    std::optional<std::vector<u8>> file = EncodeOlg(picture, bits);
    ASSERT_TRUE(file);
    // There is no slack as with BMP rows: the file ends with an end code, so losing even the last
    // byte must fail.
    for (size_t length = 0; length < file->size(); ++length) {
      // An exactly sized copy, so the sanitizers see any read beyond it.
      std::vector<u8> cut(file->begin(), file->begin() + static_cast<std::ptrdiff_t>(length));
      Surface surface;
      const ImageLoadResult result = LoadImage32(surface, cut, SurfaceStorage::Memory);
      ASSERT_NE(result, ImageLoadResult::Ok) << length;
      // A load that fails halfway must not leave a partly decoded picture behind.
      ASSERT_TRUE(surface.IsEmpty()) << length;
      Picture decoded;
      ASSERT_FALSE(DecodeOlg(cut, decoded)) << length;
    }
  }
}

}  // namespace
}  // namespace orb::test
