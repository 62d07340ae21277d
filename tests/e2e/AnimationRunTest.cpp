// An animation in a headless run: its pictures reach the screenshots inside the area while the
// screen shows around it, and the run repeats exactly in virtual time.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "SmallGame.h"
#include "graphics/AnimationFile.h"
#include "graphics/ImageFiles.h"
#include "graphics/OlgEncoder.h"

namespace orb {
namespace {

namespace fs = std::filesystem;
using namespace e2e;

// A red screen; an area (100, 100)-(300, 200) whose animation alternates two grey pictures every
// 100 ms; the script yields 180 frames and halts it.
constexpr const char* kAnimationGame = R"(.main
.module MAIN
.var n value temporary = 0
.var result value temporary
    sys CreateImageSlots 1
    sys CreateImage32 0, 640, 480, 1
    sys FillImageRect 0, 0, 0, 640, 480, 200, 0, 0
    sys DrawImage -1, 0, 0, 0, 65535, 0, 0, 0
    yield
    sys CreateAnimationArea 100, 100, 300, 200 -> result
    sys LoadAnimation "ANIM\\A.OANM", "ANIM" -> result
    sys StartAnimation 0 -> result
wait:
    yield
    n = n + 1
    if n < 180 goto wait
    sys HaltAnimation -> result
    ret
)";

std::vector<u8> GreyOlg(u8 level) {
  Picture picture;
  picture.width = 200;
  picture.height = 100;
  picture.indexed = true;
  picture.paletteCount = 256;
  for (u32 i = 0; i < 256; ++i) picture.palette[i] = 0x010101u * i;
  picture.indices.assign(200 * 100, level);
  return *EncodeOlg(picture, 8);
}

class AnimationRunTest : public SmallGame {
 protected:
  AnimationRunTest() : SmallGame("orb-anim") {
    fs::create_directories(Game() / "ANIM");
    WriteConfig(WindowOnlyConfig());
    Write("ANIM/P0.OLG", GreyOlg(80));
    Write("ANIM/P1.OLG", GreyOlg(160));
    AnimationData data;
    data.slotsPerHalf = 2;
    AnimationSequence s;
    s.files = {"P0.OLG", "P1.OLG"};
    s.entries = {AnimationEntry{0, 100, 0, 0}, AnimationEntry{1, 100, 0, 0},
                 AnimationEntry{-1, 0, 0, 0}};
    AnimationCommand loop;
    loop.code = 6;
    loop.p[0] = 2;
    s.commands = {loop};
    data.sequences = {s};
    Write("ANIM/A.OANM", WriteAnimation(data));
    Script(kAnimationGame);
  }
  void Write(const std::string& name, const std::vector<u8>& bytes) {
    std::ofstream(Game() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  static u32 PixelAt(const fs::path& png, unsigned x, unsigned y) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) return 0xFFFFFFFF;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return 0xFFFFFFFF;
    size_t i = 3 * (static_cast<size_t>(y) * image.width + x);
    return static_cast<u32>((rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]);
  }
};

TEST_F(AnimationRunTest, TheAnimationPlaysInItsAreaAndRepeatsExactly) {
  std::vector<std::string> args;
  std::vector<fs::path> shots;
  for (int frame = 8; frame <= 38; frame += 3) {
    shots.push_back(m_root / std::string("f").append(std::to_string(frame)).append(".png"));
    args.insert(args.end(), {"--screenshot", std::to_string(frame) + ":" + shots.back().string()});
  }
  RunOutput run = Run(args);
  ASSERT_EQ(run.status, 0) << run.err;
  std::set<u32> inside;
  std::vector<u32> sequence;
  for (const fs::path& shot : shots) {
    EXPECT_EQ(PixelAt(shot, 50, 50), 0xC80000u);    // the screen around the area
    EXPECT_EQ(PixelAt(shot, 320, 150), 0xC80000u);  // right of it
    u32 pixel = PixelAt(shot, 150, 150);
    inside.insert(pixel);
    sequence.push_back(pixel);
  }
  EXPECT_EQ(inside, (std::set<u32>{0x505050u, 0xA0A0A0u}));
  // Again: the same pictures at the same frames.
  RunOutput second = Run(args);
  ASSERT_EQ(second.status, 0) << second.err;
  for (size_t k = 0; k < shots.size(); ++k) EXPECT_EQ(PixelAt(shots[k], 150, 150), sequence[k]);
}

// A held pan across a 1000 x 100 picture (column x has grey level x / 4) in the same area: it
// reaches the end position 560 after 140 steps of 4 px, then the Left key steers it back.
TEST_F(AnimationRunTest, AHeldPanIsSteeredWithTheArrowKeys) {
  Picture wide;
  wide.width = 1000;
  wide.height = 100;
  wide.indexed = true;
  wide.paletteCount = 256;
  for (u32 i = 0; i < 256; ++i) wide.palette[i] = 0x010101u * i;
  wide.indices.resize(1000 * 100);
  for (size_t i = 0; i < wide.indices.size(); ++i)
    wide.indices[i] = static_cast<u8>((i % 1000) / 4);
  Write("ANIM/WIDE.OLG", *EncodeOlg(wide, 8));
  AnimationData data;
  data.slotsPerHalf = 1;
  AnimationSequence s;
  s.files = {"WIDE.OLG"};
  AnimationCommand pan;
  pan.code = 1;
  pan.p = {1, 4, 0, 0, 0, 560, 0, 0, 0, 200, 100};
  AnimationCommand hold;
  hold.code = 6;
  s.commands = {pan, hold};
  s.entries = {AnimationEntry{-1, 0, 0, 0}, AnimationEntry{-1, 1, 0, 0},
               AnimationEntry{0, 0, 0, 0}};
  data.sequences = {s};
  Write("ANIM/A.OANM", WriteAnimation(data));
  fs::path input = m_root / "input.txt";
  std::ofstream(input) << "150 key down LEFT\n160 key up LEFT\n";
  fs::path end = m_root / "end.png", steered = m_root / "steered.png";
  RunOutput run = Run({"--input", input.string(), "--screenshot", "140:" + end.string(),
                       "--screenshot", "170:" + steered.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // At the end the area's left column shows column 560 of the picture.
  EXPECT_EQ(PixelAt(end, 100, 150), 0x8C8C8Cu);
  // Ten frames of Left (200 ms, 13 passes of 15 ms) moved the view back by 4 px a pass.
  u32 left = PixelAt(steered, 100, 150) & 0xFF;
  EXPECT_LT(left, 0x8Cu);
  EXPECT_GE(left, 0x8Cu - 16);
  EXPECT_EQ(PixelAt(steered, 50, 50), 0xC80000u);
}

// A movie over a running animation: the player is kept (the area's player is not replaced) but
// waits, so none of its pictures land on the movie; the movie's end deletes it with the area.
TEST_F(AnimationRunTest, AMovieOverARunningAnimationIsNotPaintedOver) {
  if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "the ffmpeg command is not installed";
  }
  std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=blue:s=320x240:r=25:d=1"
                     " -c:v mpeg1video -q:v 2 -f mpeg " + (Game() / "M.MPG").string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  AssembleResult result = Assemble(R"(.main
.module MAIN
.var n value temporary = 0
.var result value temporary
    sys CreateImageSlots 1
    sys CreateImage32 0, 640, 480, 1
    sys FillImageRect 0, 0, 0, 640, 480, 200, 0, 0
    sys DrawImage -1, 0, 0, 0, 65535, 0, 0, 0
    yield
    sys CreateAnimationArea 100, 100, 300, 200 -> result
    sys LoadAnimation "ANIM\\A.OANM", "ANIM" -> result
    sys StartAnimation 0 -> result
wait:
    yield
    n = n + 1
    if n < 20 goto wait
    sys PlayMovie "M.MPG" -> result
    yield
    yield
    ret
)", "MAIN.orbasm", {});
  ASSERT_TRUE(result.Ok()) << (result.errors.empty() ? "" : result.errors.front());
  Write("SCRIPT/MAIN.SOB", result.bytes);
  std::vector<std::string> args;
  // The animation changes its picture at these frames (every 100 ms).
  const int frames[] = {24, 34, 44, 54};
  for (int frame : frames) {
    args.push_back("--screenshot");
    args.push_back(std::to_string(frame) + ":" + (m_root / (std::to_string(frame) + ".png")).string());
  }
  RunOutput run = Run(args);
  ASSERT_EQ(run.status, 0) << run.err;
  for (int frame : frames) {
    SCOPED_TRACE(frame);
    u32 pixel = PixelAt(m_root / (std::to_string(frame) + ".png"), 200, 150);
    EXPECT_GT(pixel & 0xFF, 180u);
    EXPECT_LT(pixel >> 16, 60u);
  }
}

}  // namespace
}  // namespace orb
