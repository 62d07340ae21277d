// Screen effects and transitions in headless runs: the effects' frames are frames of the run
// (counted, captured, given their input), they repeat exactly, and a skip key cuts them short.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SmallGame.h"

namespace orb {
namespace {

namespace fs = std::filesystem;
using namespace e2e;

// A red picture cross-fades to a blue one over 1000 ms (frames 2 to 53: 50 passes, the ending
// pass and the final frame), then the blue one fades to black over 500 ms with Enter allowed to
// skip it, then a staggered-blinds step draws half of the red picture back.
constexpr const char* kEffectGame = R"(.main
.module MAIN
.var result value temporary
    sys CreateImageSlots 3
    sys CreateImage32 0, 640, 480, 1
    sys CreateImage32 1, 640, 480, 1
    sys FillImageRect 0, 0, 0, 640, 480, 200, 0, 0
    sys FillImageRect 1, 0, 0, 640, 480, 0, 0, 200
    sys DrawImage -1, 0, 0, 0, 65535, 0, 0, 0
    yield
    sys ScreenEffect1 4, 0, 1000, 0, 0, 1 -> result
    yield
    sys ScreenEffect1 0, 1, 500, 0, 1, 0 -> result
    yield
    sys Transition 71, -1, 0, 128, 0, 0, 0 -> result
    yield
    ret
)";

class EffectRunTest : public SmallGame {
 protected:
  EffectRunTest() : SmallGame("orb-effects") {
    WriteConfig(WindowOnlyConfig());
    Script(kEffectGame);
  }
  static std::string Bytes(const fs::path& path) { return ReadAll(path); }
  // The 0xRRGGBB pixels of a 640 x 480 screenshot; empty when it cannot be read.
  static std::vector<u32> PixelsOf(const fs::path& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    if (image.width != 640 || image.height != 480) return {};
    std::vector<u32> pixels(640 * 480);
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<u32>((rgb[3 * i] << 16) | (rgb[3 * i + 1] << 8) | rgb[3 * i + 2]);
    return pixels;
  }
  static u32 PixelAt(const fs::path& png, unsigned x, unsigned y) {
    std::vector<u32> pixels = PixelsOf(png);
    return pixels.empty() ? 0xFFFFFFFF : pixels[y * 640 + x];
  }
};

TEST_F(EffectRunTest, EffectFramesAreFramesOfTheRunAndRepeatExactly) {
  fs::path middle = m_root / "middle.png", dark = m_root / "dark.png",
           blinds = m_root / "blinds.png";
  std::vector<std::string> shots = {"--screenshot", "27:" + middle.string(),
                                    "--screenshot", "68:" + dark.string(),
                                    "--screenshot", "83:" + blinds.string()};
  RunOutput run = Run(shots);
  ASSERT_EQ(run.status, 0) << run.err;
  // 1 frame, 52 of the cross-fade, 1, 27 of the fade, 1, then the transition's frame.
  EXPECT_NE(run.err.find("the script ended after 83 frames"), std::string::npos) << run.err;
  // Halfway through the cross-fade (pass 26 at level 127) both pictures show about equally.
  u32 mid = PixelAt(middle, 320, 240);
  EXPECT_NEAR(static_cast<int>(mid >> 16), 100, 4) << std::hex << mid;
  EXPECT_EQ((mid >> 8) & 0xFF, 0u);
  EXPECT_NEAR(static_cast<int>(mid & 0xFF), 100, 4) << std::hex << mid;
  // Pass 14 of the fade to black (frame 68) draws level 255 - 260 x 255 / 500 = 123.
  u32 darker = PixelAt(dark, 320, 240);
  EXPECT_EQ(darker >> 8, 0u);
  EXPECT_NEAR(static_cast<int>(darker & 0xFF), 200 * 123 / 255, 2) << std::hex << darker;
  // Staggered blinds at 128: stripe 0 fully open, stripe 30 still closed.
  EXPECT_EQ(PixelAt(blinds, 5, 100), 0xC80000u);
  EXPECT_EQ(PixelAt(blinds, 30 * 16 + 5, 100), 0x000000u);
  // A second run shows the same frames.
  fs::path again = m_root / "again.png";
  RunOutput second = Run({"--screenshot", "27:" + again.string()});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(PixelAt(again, 320, 240), mid);
}

TEST_F(EffectRunTest, EnterCutsTheSkippableFadeShort) {
  // Enter goes down in frame 60, during the fade to black: its pass ends the fade at the black
  // final picture, so the run is 22 frames shorter (the fade's remaining passes).
  fs::path input = m_root / "input.txt";
  std::ofstream(input) << "60 key down RETURN\n61 key up RETURN\n";
  fs::path after = m_root / "after.png";
  RunOutput run = Run({"--input", input.string(), "--screenshot", "63:" + after.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("the script ended after 63 frames"), std::string::npos) << run.err;
  EXPECT_EQ(PixelAt(after, 600, 400), 0x000000u);
}

TEST_F(EffectRunTest, AFrameLimitStopsARunInsideAnEffect) {
  // The limit falls on the cross-fade's frame 20; the effect answers 1 at its next frame and the
  // script's own frame that called it ends at its yield, as frame 21.
  RunOutput run = Run({"--max-frames", "20"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("stopped after 21 frames"), std::string::npos) << run.err;
}

TEST_F(EffectRunTest, RandomTransitionsAndShortEffectsRepeatExactly) {
  // A dissolve stepped by the script over 8 frames, then a short effect opening from the centre.
  Script(R"(.main
.module MAIN
.var p value temporary = 0
.var result value temporary
    sys CreateImageSlots 2
    sys CreateImage32 0, 640, 480, 1
    sys FillImageRect 0, 0, 0, 640, 480, 250, 200, 0
    sys FillImageRect 0, 200, 100, 440, 380, 0, 90, 250
step:
    p = p + 32
    sys Transition 6, -1, 0, p, 0, 0, 0 -> result
    yield
    if p < 256 goto step
    sys FillImageRect -1, 0, 0, 640, 480, 0, 0, 0
    sys ScreenEffect3 4, 200, 100, 50, 0, 0, 65535, 0, 0, 0 -> result
    yield
    ret
)");
  fs::path a = m_root / "a.png", b = m_root / "b.png", c = m_root / "c.png", d = m_root / "d.png";
  RunOutput first = Run({"--screenshot", "4:" + a.string(), "--screenshot", "14:" + c.string()});
  ASSERT_EQ(first.status, 0) << first.err;
  RunOutput second = Run({"--screenshot", "4:" + b.string(), "--screenshot", "14:" + d.string()});
  ASSERT_EQ(second.status, 0) << second.err;
  // Step 4 (progress 32, 64, 96, 128 drawn over each other): about 80% of the new picture, the
  // same pieces in both runs.
  EXPECT_FALSE(Bytes(a).empty());
  EXPECT_EQ(Bytes(a), Bytes(b));
  EXPECT_EQ(Bytes(c), Bytes(d));
  std::vector<u32> dissolved = PixelsOf(a);
  ASSERT_FALSE(dissolved.empty());
  size_t shown = 0;
  for (u32 pixel : dissolved) shown += pixel != 0;
  EXPECT_GT(shown, dissolved.size() * 70 / 100);
  EXPECT_LT(shown, dissolved.size() * 90 / 100);
  // Frame 14 is the opening's 6th pass of 10 (120 of 200 ms): a centred box 60% of the picture.
  EXPECT_EQ(PixelAt(c, 320, 240), 0x005AFAu);
  EXPECT_EQ(PixelAt(c, 101, 51), 0x000000u);
}

}  // namespace
}  // namespace orb
