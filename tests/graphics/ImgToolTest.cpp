/*
 * Runs the image tool's commands in-process on files in a temporary folder and checks exit codes
 * and results. Pictures go from BMP to OLG to PNG and back to OLG, and the decoded ends are
 * compared with the generated source. Each step reads the file that the one before wrote, so the
 * order of the commands matters. Bad input must give the right exit code and leave no output file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Commands.h"
#include "ImageTestSupport.h"
#include "graphics/ImageFiles.h"
#include "graphics/OlgEncoder.h"

namespace orb::test {
namespace {

class ImgToolTest : public testing::Test {
 protected:
  ImgToolTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orb-img-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards. The name is unique, which keeps parallel runs apart.
    m_folder = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ImgToolTest() override {
    // The error code overload reports a failed removal without throwing, as an exception must not
    // leave a destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
  }
  std::string Path(const char* name) const { return (m_folder / name).string(); }
  // The result is dereferenced unchecked, so call this only for files that must exist by then.
  std::vector<u8> Read(const char* name) const { return *tool::ReadWholeFile(Path(name), nullptr); }
  void Write(const char* name, const std::vector<u8>& bytes) const {
    // A failed ASSERT returns from this helper only, and the calling test goes on.
    ASSERT_TRUE(tool::WriteWholeFile(Path(name), bytes, nullptr));
  }
  std::filesystem::path m_folder;
};

TEST_F(ImgToolTest, PicturesSurviveBmpOlgPngOlg) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "paletted" : "colour");
    // The source picture as a BMP, written by the engine's own SaveImage encoder.
    Picture picture = MixedPicture(37, 21, indexed, 9);
    Surface surface;
    ASSERT_EQ(LoadImage(surface, *EncodeOlg(picture, indexed ? 8 : 24), indexed ? 8 : 32,
                        SurfaceStorage::Memory),
              ImageLoadResult::Ok);
    std::vector<u8> bmp;
    // Mode 0 gives an 8-bit BMP with a palette for the indexed picture and a 24-bit one for the
    // colour picture.
    ASSERT_EQ(EncodeBmp(surface, 0, bmp), SaveImageResult::Ok);
    Write("in.bmp", bmp);

    EXPECT_EQ(tool::RunImg({"encode", Path("in.bmp"), "-o", Path("a.olg")}), tool::kExitOk);
    EXPECT_EQ(tool::RunImg({"decode", Path("a.olg"), "-o", Path("a.png")}), tool::kExitOk);
    EXPECT_EQ(tool::RunImg({"encode", Path("a.png"), "-o", Path("b.olg")}), tool::kExitOk);
    EXPECT_EQ(tool::RunImg({"info", Path("b.olg")}), tool::kExitOk);
    EXPECT_EQ(tool::RunImg({"info", Path("a.png")}), tool::kExitOk);

    Picture first, second;
    ASSERT_TRUE(DecodeOlg(Read("a.olg"), first));
    ASSERT_TRUE(DecodeOlg(Read("b.olg"), second));
    EXPECT_EQ(Read("b.olg")[3], indexed ? 8 : 24);  // the default depth follows the picture
    if (indexed) {
      EXPECT_EQ(second.indices, picture.indices);
      EXPECT_EQ(second.palette, picture.palette);
    } else {
      std::vector<u32> expected = picture.pixels;
      // The 24-bit steps drop the generated alpha, so it is cleared from the expected pixels too.
      for (u32& p : expected) p &= 0x00FFFFFF;
      EXPECT_EQ(first.pixels, expected);
      EXPECT_EQ(second.pixels, expected);
    }
  }
}

TEST_F(ImgToolTest, ThirtyTwoBitsKeepAlphaThroughPng) {
  const Picture picture = MixedPicture(16, 8, false, 4);
  Write("a.olg", *EncodeOlg(picture, 32));
  ASSERT_EQ(tool::RunImg({"decode", Path("a.olg"), "-o", Path("a.png")}), tool::kExitOk);
  ASSERT_EQ(tool::RunImg({"encode", Path("a.png"), "-o", Path("b.olg")}), tool::kExitOk);
  Picture back;
  ASSERT_TRUE(DecodeOlg(Read("b.olg"), back));
  // No depth is given to encode, so 32 has to come from the alpha in the PNG.
  EXPECT_EQ(Read("b.olg")[3], 32);
  EXPECT_EQ(back.pixels, picture.pixels);
}

TEST_F(ImgToolTest, BadInputGivesExitCodes) {
  Write("junk.bin", {1, 2, 3});
  // The header is complete, 24 bits and 2 x 2, but the stream stops after a run command without
  // its colour.
  Write("cut.olg", {'O', 'L', 'G', 24, 2, 0, 2, 0, 0x40});
  EXPECT_EQ(tool::RunImg({"encode", Path("junk.bin"), "-o", Path("x.olg")}), tool::kExitFailure);
  EXPECT_EQ(tool::RunImg({"decode", Path("cut.olg"), "-o", Path("x.png")}), tool::kExitFailure);
  EXPECT_EQ(tool::RunImg({"info", Path("missing.olg")}), tool::kExitFailure);
  // A missing output name, an unsupported depth and an unknown command are usage errors, while
  // unreadable files above are failures.
  EXPECT_EQ(tool::RunImg({"encode", Path("junk.bin")}), tool::kExitUsage);
  EXPECT_EQ(tool::RunImg({"encode", Path("junk.bin"), "-o", Path("x"), "--bits", "16"}),
            tool::kExitUsage);
  EXPECT_EQ(tool::RunImg({"resize"}), tool::kExitUsage);
  EXPECT_FALSE(std::filesystem::exists(Path("x.olg")));
  EXPECT_FALSE(std::filesystem::exists(Path("x.png")));
}

}  // namespace
}  // namespace orb::test
