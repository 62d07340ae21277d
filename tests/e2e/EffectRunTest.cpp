// Screen effects and transitions in headless runs: the effects' frames are frames of the run
// (counted, captured, given their input), they repeat exactly, and a skip key cuts them short.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Assembler.h"
#include "OrbRun.h"
#include "settings/Config.h"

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

class EffectRunTest : public ::testing::Test {
 protected:
  EffectRunTest() {
    std::string pattern = (fs::temp_directory_path() / "orb-effects-XXXXXX").string();
    m_root = mkdtemp(pattern.data());
    fs::create_directories(Game() / "SCRIPT");
    setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
    EngineConfig config;
    config.FeatureFlags &= ~0x0006;
    std::vector<u8> bytes = SerializeConfig(config);
    std::ofstream(Game() / "SCRIPT" / "ORB.CFG", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    AssembleResult result = Assemble(kEffectGame, "MAIN.orbasm", {});
    EXPECT_TRUE(result.Ok()) << (result.errors.empty() ? "" : result.errors.front());
    std::ofstream(Game() / "SCRIPT" / "MAIN.SOB", std::ios::binary)
        .write(reinterpret_cast<const char*>(result.bytes.data()),
               static_cast<std::streamsize>(result.bytes.size()));
  }
  ~EffectRunTest() override {
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
  fs::path Game() const { return m_root / "game"; }
  RunOutput Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--headless", "--settings-dir", (m_root / "settings").string()});
    args.push_back(Game().string());
    return RunOrb(args, m_root);
  }
  // The 0xRRGGBB pixel of a screenshot.
  static u32 PixelAt(const fs::path& png, unsigned x, unsigned y) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) return 0xFFFFFFFF;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return 0xFFFFFFFF;
    const unsigned char* p = &rgb[3 * (y * image.width + x)];
    return static_cast<u32>((p[0] << 16) | (p[1] << 8) | p[2]);
  }

  fs::path m_root;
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

}  // namespace
}  // namespace orb
