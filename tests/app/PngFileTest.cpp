/*
 * Checks the PNG writer by reading its output back with ReadPngFile. A PngPicture gives the size,
 * the format and either a pixel block with a stride in bytes or a callback that supplies rows,
 * plus a palette for indexed pixels; WriteFramePng takes 32-bit frame pixels with a pitch in
 * pixels. Good pictures are compared pixel by pixel, or byte by byte between file and memory.
 * Refused ones must report an error and leave the target file as it was, with no other file beside
 * it.
 */
#include "platform/PngFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "PngRead.h"

namespace orb {
namespace {

namespace fs = std::filesystem;

class PngFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orb-png-XXXXXX").string();
    m_folder = mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_folder, ec);
  }
  // Whatever is in the folder besides the given file: temporary files must never stay behind.
  std::vector<std::string> Others(const fs::path& keep) const {
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(m_folder)) {
      // Paths compare by their text and not by the file they name, so keep has to be built from
      // m_folder, as the iterator's entries are.
      if (entry.path() != keep) others.push_back(entry.path().filename().string());
    }
    return others;
  }
  fs::path m_folder;
};

TEST_F(PngFileTest, RowsOfEitherFormatReadBackExactly) {
  struct Case {
    PngPixelFormat format;
    size_t bytesPerPixel;
    bool alpha;
  };
  for (const Case& c : {Case{PngPixelFormat::Rgb, 3, false}, Case{PngPixelFormat::Rgba, 4, true}}) {
    SCOPED_TRACE(c.bytesPerPixel);
    // Odd sizes and a stride with padding, so that a row taken from the wrong place shows.
    constexpr s32 kWidth = 7, kHeight = 5;
    // Three spare bytes end each row and keep the 0xEE of the fill: RGB rows take 7 * 3 + 3 = 24
    // bytes, RGBA rows 7 * 4 + 3 = 31. A writer that took the rows as tightly packed would pick
    // them up as colours.
    size_t stride = kWidth * c.bytesPerPixel + 3;
    std::vector<u8> pixels(stride * kHeight, 0xEE);
    for (s32 y = 0; y < kHeight; ++y) {
      for (s32 x = 0; x < kWidth; ++x) {
        u8* p = pixels.data() + y * stride + x * c.bytesPerPixel;
        // Red follows the column and green the row, so a swapped or shifted pixel shows. The
        // largest values are 6 * 30 = 180 and 4 * 50 = 200, and alpha goes down to 255 - 6 * 4 =
        // 231, so no cast wraps.
        p[0] = static_cast<u8>(x * 30);
        p[1] = static_cast<u8>(y * 50);
        p[2] = static_cast<u8>(x + y);
        if (c.alpha) p[3] = static_cast<u8>(255 - x * y);
      }
    }
    fs::path path = m_folder / "picture.png";
    std::string error;
    PngPicture picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.format = c.format;
    picture.pixels = pixels.data();
    picture.stride = stride;
    ASSERT_TRUE(WritePngFile(path.string(), picture, &error)) << error;
    ReadBackPng back;
    ASSERT_TRUE(ReadPngFile(path.string(), back));
    EXPECT_EQ(back.width, static_cast<u32>(kWidth));
    EXPECT_EQ(back.height, static_cast<u32>(kHeight));
    EXPECT_EQ(back.hasAlpha, c.alpha);
    for (s32 y = 0; y < kHeight; ++y) {
      for (s32 x = 0; x < kWidth; ++x) {
        const u8* in = pixels.data() + y * stride + x * c.bytesPerPixel;
        // The reader gives four bytes a pixel without padding for both formats, so the output
        // offset uses kWidth where the input uses the stride. A picture without alpha reads back
        // as 255.
        const u8* out = back.rgba.data() + (y * kWidth + x) * 4;
        ASSERT_EQ(out[0], in[0]) << x << "," << y;
        ASSERT_EQ(out[1], in[1]) << x << "," << y;
        ASSERT_EQ(out[2], in[2]) << x << "," << y;
        ASSERT_EQ(out[3], c.alpha ? in[3] : 255) << x << "," << y;
      }
    }
    EXPECT_TRUE(Others(path).empty());
  }
}

TEST_F(PngFileTest, FramePixelsLoseTheirTopByteAndKeepTheirPitch) {
  // 2 x 2 pixels, 3 apart; the third column and the top bytes are not part of the picture.
  const u32 frame[] = {0xFF102030, 0x00405060, 0xDEADBEEF, 0x7F708090, 0x01A0B0C0, 0xDEADBEEF};
  fs::path path = m_folder / "frame.png";
  std::string error;
  // The numbers are pitch 3, width 2 and height 2, so row 1 starts at frame[3]. Its 0x7F708090
  // reads back as 0x70, 0x80, 0x90 and an alpha of 255.
  ASSERT_TRUE(WriteFramePng(frame, 3, 2, 2, path.string(), &error)) << error;
  ReadBackPng back;
  ASSERT_TRUE(ReadPngFile(path.string(), back));
  ASSERT_EQ(back.width, 2u);
  ASSERT_EQ(back.height, 2u);
  EXPECT_FALSE(back.hasAlpha);
  const u8 expected[] = {0x10, 0x20, 0x30, 255, 0x40, 0x50, 0x60, 255,
                         0x70, 0x80, 0x90, 255, 0xA0, 0xB0, 0xC0, 255};
  EXPECT_EQ(back.rgba, std::vector<u8>(std::begin(expected), std::end(expected)));
}

TEST_F(PngFileTest, AFailedWriteLeavesTheOldFileAndNoTemporaryOne) {
  fs::path path = m_folder / "keep.png";
  // The unnamed stream closes at the end of this statement, so "old" is in the file before the
  // first attempt to write over it.
  std::ofstream(path, std::ios::binary) << "old";
  const u32 pixel = 0;
  struct Case {
    const char* what;
    std::string target;
    const u32* pixels;
    s32 pitch, width, height;
  };
  // The first four aim at keep.png itself, so that damage would show in its content afterwards;
  // the last has valid pixels and fails for want of a folder.
  const Case cases[] = {
      {"no pixels", path.string(), nullptr, 1, 1, 1},
      {"zero width", path.string(), &pixel, 1, 0, 1},
      {"negative height", path.string(), &pixel, 1, 1, -4},
      {"pitch below width", path.string(), &pixel, 0, 1, 1},
      {"no such folder", (m_folder / "missing" / "x.png").string(), &pixel, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(WriteFramePng(c.pixels, c.pitch, c.width, c.height, c.target, &error));
    EXPECT_FALSE(error.empty());
  }
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  EXPECT_TRUE(Others(path).empty());
  // A row source that gives out mid-way is libpng's error, reported, with nothing written.
  static const u8 kRow[12] = {0, 1, 2, 3};
  PngPicture givesOut;
  givesOut.width = 4;
  givesOut.height = 4;
  // Rows 0 and 1 are delivered and row 2 is null, so the failure comes part of the way through the
  // picture. kRow is static, which lets the lambda use it without a capture.
  givesOut.row = [](s32 y) -> const u8* { return y < 2 ? kRow : nullptr; };
  // An index beyond the palette would make a file decoders reject, found on the last row.
  const PngColour twoColours[2] = {};
  PngPicture badIndex;
  badIndex.width = 4;
  badIndex.height = 4;
  badIndex.format = PngPixelFormat::Indexed;
  // Rows 0 to 2 hold index 0, which is valid. Row 3 is kRow with 0, 1, 2, 3, where 2 and 3 lie
  // beyond the two colours.
  badIndex.row = [](s32 y) -> const u8* {
    static const u8 kZeros[4] = {};
    return y < 3 ? kZeros : kRow;
  };
  badIndex.palette = twoColours;
  PngPicture noPalette = badIndex;
  noPalette.palette = {};
  const std::vector<PngColour> tooManyColours(257);
  PngPicture bigPalette = badIndex;
  // With 257 colours the indices 2 and 3 would be in range, so here it is the size of the palette
  // that is refused: a one-byte index reaches 256 entries at most.
  bigPalette.palette = tooManyColours;
  PngPicture shortStride;
  shortStride.width = 4;
  shortStride.height = 1;
  shortStride.format = PngPixelFormat::Rgba;
  shortStride.pixels = kRow;
  // Four RGBA pixels need 16 bytes a row. The refusal has to come before the row is read, since
  // kRow ends after 12.
  shortStride.stride = 12;
  // Holds references to the pictures, so they have to outlive the table.
  const struct {
    const char* what;
    const PngPicture& picture;
  } pictures[] = {{"rows give out", givesOut},
                  {"index beyond the palette", badIndex},
                  {"no palette", noPalette},
                  {"257 colours", bigPalette},
                  {"stride below a row", shortStride}};
  for (const auto& c : pictures) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(WritePngFile(path.string(), c.picture, &error));
    EXPECT_FALSE(error.empty());
    std::vector<u8> bytes = {1};
    // Emptied so that the message checked next comes from EncodePng and not from WritePngFile. The
    // byte put into bytes above serves the same end: a failed encode has to clear the buffer.
    error.clear();
    EXPECT_FALSE(EncodePng(c.picture, bytes, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(bytes.empty());
  }
  std::ifstream again(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "old");
  EXPECT_TRUE(Others(path).empty());
}

// Indexed pictures keep their palette: the file is a paletted PNG, and each index reads back as its
// colour. Fewer than 256 colours, so a palette written at the wrong length shows.
TEST_F(PngFileTest, IndexedPicturesReadBackThroughTheirPalette) {
  const PngColour palette[] = {{0x10, 0x20, 0x30}, {0xFF, 0x00, 0x80}, {0x01, 0x02, 0x03}};
  constexpr s32 kWidth = 5, kHeight = 3;
  // The sixth byte of each row is padding. 0xEE is far beyond the three colours, so a writer that
  // ignored the stride would meet an invalid index.
  const u8 indices[kHeight][kWidth + 1] = {
      {0, 1, 2, 1, 0, 0xEE}, {2, 2, 1, 0, 1, 0xEE}, {1, 0, 0, 2, 2, 0xEE}};
  PngPicture picture;
  picture.width = kWidth;
  picture.height = kHeight;
  picture.format = PngPixelFormat::Indexed;
  picture.pixels = &indices[0][0];
  picture.stride = kWidth + 1;
  picture.palette = palette;
  fs::path path = m_folder / "indexed.png";
  std::string error;
  ASSERT_TRUE(WritePngFile(path.string(), picture, &error)) << error;

  std::ifstream in(path, std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), {}};
  // Bytes 24 and 25 are read next. Before them come the 8-byte signature, 4 bytes of chunk length,
  // 4 of chunk type, 4 of width and 4 of height.
  ASSERT_GT(file.size(), 26u);
  EXPECT_EQ(file[24], 8);  // bit depth
  EXPECT_EQ(file[25], 3);  // colour type: paletted
  // PLTE: the length of the chunk is three bytes a colour.
  const size_t plte = file.find("PLTE");
  ASSERT_NE(plte, std::string::npos);
  // A chunk's length stands in four bytes, high byte first, right before its type, so this is the
  // low byte: three colours make 9.
  EXPECT_EQ(static_cast<u8>(file[plte - 1]), 3 * std::size(palette));

  ReadBackPng back;
  ASSERT_TRUE(ReadPngFile(path.string(), back));
  ASSERT_EQ(back.width, static_cast<u32>(kWidth));
  ASSERT_EQ(back.height, static_cast<u32>(kHeight));
  EXPECT_FALSE(back.hasAlpha);
  for (s32 y = 0; y < kHeight; ++y) {
    for (s32 x = 0; x < kWidth; ++x) {
      const PngColour& c = palette[indices[y][x]];
      const u8* out = back.rgba.data() + (y * kWidth + x) * 4;
      ASSERT_EQ(std::vector<u8>(out, out + 4), (std::vector<u8>{c.red, c.green, c.blue, 255}))
          << x << "," << y;
    }
  }
}

// The file and memory variants are one encoder: the same picture gives the same bytes, in every
// format, and encoding into a buffer that held something replaces it.
TEST_F(PngFileTest, MemoryEncodingEqualsTheFile) {
  const PngColour palette[] = {{1, 2, 3}, {4, 5, 6}};
  std::vector<u8> pixels(6 * 4 * 4);
  // k * 7 % 2 alternates 0 and 1, so each byte is a valid index into the two colours as well as a
  // channel value.
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<u8>(k * 7 % 2);
  for (PngPixelFormat format :
       {PngPixelFormat::Rgb, PngPixelFormat::Rgba, PngPixelFormat::Indexed}) {
    SCOPED_TRACE(static_cast<int>(format));
    PngPicture picture;
    picture.width = 6;
    picture.height = 4;
    picture.format = format;
    picture.pixels = pixels.data();
    // 24 bytes fill an RGBA row exactly and leave 6 spare for RGB and 18 for indexed pixels, so
    // one buffer serves the three formats.
    picture.stride = 6 * 4;
    picture.palette = palette;
    // The same path in each pass, so the second and third writes also have to replace an existing
    // file.
    fs::path path = m_folder / "same.png";
    std::string error;
    ASSERT_TRUE(WritePngFile(path.string(), picture, &error)) << error;
    std::vector<u8> memory = {0xAB, 0xCD};
    ASSERT_TRUE(EncodePng(picture, memory, &error)) << error;
    std::ifstream in(path, std::ios::binary);
    const std::vector<u8> file{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(memory, file);
  }
}

}  // namespace
}  // namespace orb
