// Movies in whole headless runs of small games: where they are found, the pictures each frame
// shows (against the decoder's own output at that time), their sound in the --audio-out file,
// skipping from an input file, and files that are missing, damaged or absurd. The movies are made
// with the ffmpeg command at test time; without it the tests are skipped.

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SmallGame.h"

namespace orb {
namespace {

namespace fs = std::filesystem;
using namespace e2e;

bool HaveFfmpeg() {
  static const bool have = std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0;
  return have;
}

// Two seconds of a test picture whose hue turns once a second (so every picture differs from
// the next) and a 440 Hz tone.
const std::string kPictures = "-f lavfi -i testsrc=size=320x240:rate=30:duration=2,hue=h=t*360";
const std::string kTone = "-f lavfi -i sine=frequency=440:duration=2";

bool Ffmpeg(const std::string& arguments) {
  std::string command = "ffmpeg -hide_banner -loglevel error -y " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The picture the decoder itself gives for video frame index, scaled to 640 x 480 as the game
// area shows it, as 0xRRGGBB.
std::vector<u32> DecoderPicture(const fs::path& movie, int index, const fs::path& scratch) {
  fs::path raw = scratch / ("ref-" + std::to_string(index) + ".rgb");
  bool made = Ffmpeg("-i " + movie.string() + " -vf 'select=eq(n\\," + std::to_string(index) +
                     "),scale=640:480:flags=bilinear' -frames:v 1 -f rawvideo -pix_fmt rgb24 " +
                     raw.string());
  std::vector<u32> pixels;
  if (!made) return pixels;
  std::string bytes = ReadAll(raw);
  if (bytes.size() != 640u * 480 * 3) return pixels;
  pixels.resize(640 * 480);
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = (u32{static_cast<u8>(bytes[3 * i])} << 16) |
                (u32{static_cast<u8>(bytes[3 * i + 1])} << 8) | static_cast<u8>(bytes[3 * i + 2]);
  }
  return pixels;
}

std::vector<u32> ReadShot(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<u32> pixels;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return pixels;
  image.format = PNG_FORMAT_RGB;
  std::vector<u8> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return pixels;
  if (image.width != 640 || image.height != 480) return pixels;
  pixels.resize(640 * 480);
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = (u32{rgb[3 * i]} << 16) | (u32{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
  }
  return pixels;
}

// Mean absolute difference per colour channel.
double MeanDifference(const std::vector<u32>& a, const std::vector<u32>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      sum += std::abs(static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF));
    }
  }
  return sum / (3.0 * static_cast<double>(a.size()));
}

// RMS of the 16-bit samples of a WAVE file between two times.
double Rms(const fs::path& wave, double fromSeconds, double toSeconds) {
  std::vector<s16> mix = ReadMix(wave);
  size_t samples = mix.size();
  size_t from = static_cast<size_t>(fromSeconds * 44100) * 2, to = static_cast<size_t>(toSeconds * 44100) * 2;
  to = std::min(to, samples);
  if (from >= to) return 0;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(mix[i]) * mix[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

u64 FramesRun(const std::string& err) {
  for (const char* lead : {"the script ended after ", "stopped after "}) {
    size_t at = err.find(lead);
    if (at != std::string::npos) return std::stoull(err.substr(at + std::strlen(lead)));
  }
  return 0;
}

// PlayMovie with the result told in a message, then a few frames.
std::string PlayScript(const std::string& name) {
  return R"(.main
.module MAIN
.var r value temporary
    sys PlayMovie ")" + name + R"(" -> r
    if r goto failed
    sys ShowMessage 0, "played", 2
    ret
failed:
    sys ShowMessage 0, "failed", 2
    ret
)";
}

class MovieRunTest : public SmallGame {
 protected:
  MovieRunTest() {
    fs::create_directories(Game() / "Data");
    EngineConfig config = WindowOnlyConfig();
    config.Title = "T";
    WriteConfig(config);
  }
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "the ffmpeg command is not installed";
  }
  // The test movie as MPEG-1 with MPEG audio layer II, at path.
  fs::path MakeMpeg(const fs::path& path) {
    EXPECT_TRUE(Ffmpeg(kPictures + " " + kTone +
                       " -c:v mpeg1video -q:v 2 -c:a mp2 -b:a 128k -f mpeg " + path.string()));
    return path;
  }
};

// Frame k of the movie shows the picture due k x 20 ms after it started; k = 16 and 31 fall between
// pictures 9 and 10 and 18 and 19 of the 30 fps movie.
struct DueCase {
  u64 frame;
  int picture;
};
constexpr DueCase kDue[] = {{16, 9}, {31, 18}};

TEST_F(MovieRunTest, EachFrameShowsThePictureDueAndTheSoundIsMixed) {
  struct Format {
    const char* what;
    const char* file;
    std::string encode;
  };
  const std::vector<Format> formats = {
      {"MPEG-1 and MP2", "OPEN.MPG", "-c:v mpeg1video -q:v 2 -c:a mp2 -b:a 128k -f mpeg"},
      {"Motion JPEG and PCM", "OPEN.AVI", "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p -c:a pcm_s16le -ar 22050"},
      {"Microsoft Video 1 and IMA ADPCM", "OPEN.AVI",
       "-c:v msvideo1 -pix_fmt rgb555le -c:a adpcm_ima_wav -ar 22050"},
      // Cinepak encodes slowly: a quarter of the size keeps the test quick.
      {"Cinepak and IMA ADPCM", "OPEN.AVI",
       "-c:v cinepak -s 160x120 -max_extra_cb_iterations 0 -c:a adpcm_ima_wav -ar 22050"},
  };
  for (const Format& format : formats) {
    SCOPED_TRACE(format.what);
    fs::path movie = Game() / format.file;
    fs::remove(Game() / "OPEN.MPG");
    fs::remove(Game() / "OPEN.AVI");
    ASSERT_TRUE(Ffmpeg(kPictures + " " + kTone + " " + format.encode + " " + movie.string()));
    Script(PlayScript(format.file));
    fs::path mix = m_root / "mix.wav";
    std::vector<std::string> args = {"--audio-out", mix.string()};
    for (const DueCase& due : kDue) {
      args.push_back("--screenshot");
      args.push_back(std::to_string(due.frame) + ":" + (m_root / ("shot" + std::to_string(due.frame) + ".png")).string());
    }
    RunOutput run = Run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(MessageLines(run.out), "[message] T: played\n");
    // Two seconds at 20 ms a frame, and the frame that saw the end.
    EXPECT_NEAR(static_cast<double>(FramesRun(run.err)), 101.0, 3.0) << run.err;
    for (const DueCase& due : kDue) {
      SCOPED_TRACE(due.frame);
      std::vector<u32> shot = ReadShot(m_root / ("shot" + std::to_string(due.frame) + ".png"));
      std::vector<u32> expected = DecoderPicture(movie, due.picture, m_root);
      std::vector<u32> later = DecoderPicture(movie, due.picture + 3, m_root);
      ASSERT_FALSE(expected.empty());
      double error = MeanDifference(shot, expected);
      EXPECT_LT(error, 6.0);
      // The comparison tells pictures apart: a tenth of a second later is far off.
      EXPECT_LT(error * 2, MeanDifference(shot, later));
    }
    // The tone plays with the movie and ends with it.
    EXPECT_GT(Rms(mix, 0.2, 1.8), 1000.0);
    EXPECT_LT(Rms(mix, 2.2, 2.4), 10.0);
  }
}

TEST_F(MovieRunTest, AMovieOnlyInTheAlternativeFolderPlaysFromThere) {
  MakeMpeg(Game() / "Data" / "OPEN.MPG");
  Script(PlayScript("OPEN.MPG"));
  fs::path shot = m_root / "shot.png";
  RunOutput run = Run({"--screenshot", "16:" + shot.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(MessageLines(run.out), "[message] T: played\n");
  EXPECT_LT(MeanDifference(ReadShot(shot), DecoderPicture(Game() / "Data" / "OPEN.MPG", 9, m_root)),
            6.0);
}

// The sound device is closed for any movie that gets past the exit check, played or not; once the
// exit is confirmed nothing is started and the device is left open.
TEST_F(MovieRunTest, TheSoundDeviceIsClosedForAMovieUnlessTheExitWasConfirmed) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=440:duration=0.1 -c:a pcm_s16le -ar 44100 -ac 2 " +
                     (Game() / "SE.WAV").string()));
  auto script = [](bool closeFirst) {
    return std::string(R"(.main
.module MAIN
.var r value temporary
.var s value temporary
    sys InitSound 1, 2, 44, 16 -> r
    sys CreateChannels 1
)") + (closeFirst ? "    sys CloseMainWindow 1\n" : "") +
           R"(    sys PlayMovie "NONE.MPG" -> r
    if r goto failed
    sys ShowMessage 0, "played", 2
failed:
    sys LoadChannel 0, "SE.WAV" -> s
    if s goto closed
    sys ShowMessage 0, "sound open", 2
    ret
closed:
    sys ShowMessage 0, "sound closed", 2
    ret
)";
  };
  Script(script(false));
  RunOutput missing = Run();
  ASSERT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(MessageLines(missing.out), "[message] T: sound closed\n");
  EXPECT_NE(missing.err.find("orb: the movie NONE.MPG cannot be played: it is in neither"),
            std::string::npos)
      << missing.err;

  Script(script(true));
  RunOutput closing = Run({"--answer", "yes"});
  ASSERT_EQ(closing.status, 0) << closing.err;
  EXPECT_EQ(MessageLines(closing.out), "[message] T: sound open\n");
  EXPECT_EQ(closing.err.find("cannot be played"), std::string::npos) << closing.err;
}

// The skip test every 100 ms: Enter, or the left button with the cursor over the game area, and
// only while the window has the focus.
TEST_F(MovieRunTest, EnterOrAClickInsideTheGameAreaSkipsTheMovie) {
  MakeMpeg(Game() / "OPEN.MPG");
  Script(PlayScript("OPEN.MPG"));
  struct Case {
    const char* what;
    const char* input;
    bool skipped;
  };
  const Case cases[] = {
      {"Enter", "10 key down Enter\n20 key up Enter\n", true},
      {"a click inside", "5 mouse move 639 479\n10 mouse down left\n20 mouse up left\n", true},
      {"a click above the area", "5 mouse move 320 -5\n10 mouse down left\n20 mouse up left\n", false},
      {"the right button", "5 mouse move 320 240\n10 mouse down right\n20 mouse up right\n", false},
      {"Enter without the focus", "5 focus lost\n10 key down Enter\n20 key up Enter\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path input = m_root / "input.txt";
    std::ofstream(input) << c.input;
    RunOutput run = Run({"--input", input.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(MessageLines(run.out), "[message] T: played\n");
    u64 frames = FramesRun(run.err);
    if (c.skipped) {
      // Seen by the first skip test after the press: within 100 ms (5 frames).
      EXPECT_GE(frames, 11u) << run.err;
      EXPECT_LE(frames, 16u) << run.err;
    } else {
      EXPECT_GE(frames, 99u) << run.err;
    }
  }
}

// After the movie the script goes on, and its next frame paints the whole screen again.
TEST_F(MovieRunTest, TheEndWakesTheScriptAndTheNextFrameCoversTheWholeScreen) {
  MakeMpeg(Game() / "OPEN.MPG");
  Script(R"(.main
.module MAIN
.var r value temporary
    sys CreateImageSlots 1
    sys FillImageRect -1, 0, 0, 640, 480, 200, 0, 0
    yield
    sys PlayMovie "OPEN.MPG" -> r
    yield
    yield
    ret
)");
  RunOutput first = Run();
  ASSERT_EQ(first.status, 0) << first.err;
  u64 frames = FramesRun(first.err);
  ASSERT_GT(frames, 100u) << first.err;
  fs::path during = m_root / "during.png", after = m_root / "after.png";
  RunOutput second = Run({"--screenshot", "20:" + during.string(), "--screenshot",
                          std::to_string(frames - 1) + ":" + after.string()});
  ASSERT_EQ(second.status, 0) << second.err;
  std::vector<u32> shot = ReadShot(after);
  ASSERT_EQ(shot.size(), 640u * 480u);
  EXPECT_EQ(std::count(shot.begin(), shot.end(), 0xC80000u), 640 * 480);
  std::vector<u32> movie = ReadShot(during);
  ASSERT_EQ(movie.size(), 640u * 480u);
  EXPECT_LT(std::count(movie.begin(), movie.end(), 0xC80000u), 640 * 480 / 10);
}

TEST_F(MovieRunTest, DamagedTruncatedAndAbsurdFilesNeverHangOrCrash) {
  fs::path movie = MakeMpeg(m_root / "whole.mpg");
  std::string whole = ReadAll(movie);
  std::ofstream(Game() / "HALF.MPG", std::ios::binary).write(whole.data(), static_cast<std::streamsize>(whole.size() / 2));
  // Garbage where the pictures should be, the headers left as they are.
  std::string damaged = whole;
  for (size_t i = 4096; i < damaged.size(); i += 7) damaged[i] = static_cast<char>(i * 131);
  std::ofstream(Game() / "BAD.MPG", std::ios::binary).write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
  std::ofstream(Game() / "TEXT.MPG") << "not a movie at all\n";
  // An AVI whose header claims pictures 100000 pixels wide.
  ASSERT_TRUE(Ffmpeg(kPictures + " -t 0.5 -c:v mjpeg -pix_fmt yuvj420p " + (m_root / "big.avi").string()));
  std::string big = ReadAll(m_root / "big.avi");
  size_t strf = big.find("strf");
  ASSERT_NE(strf, std::string::npos);
  const u32 wide = 100000;
  std::memcpy(&big[strf + 12], &wide, 4);
  size_t avih = big.find("avih");
  if (avih != std::string::npos) std::memcpy(&big[avih + 8 + 32], &wide, 4);
  std::ofstream(Game() / "BIG.AVI", std::ios::binary).write(big.data(), static_cast<std::streamsize>(big.size()));

  struct Case {
    const char* file;
    const char* message;
    u64 maxFrames;
  };
  const Case cases[] = {
      {"HALF.MPG", "[message] T: played\n", 80},
      {"BAD.MPG", "[message] T: played\n", 110},
      {"TEXT.MPG", "[message] T: failed\n", 2},
      {"BIG.AVI", "[message] T: failed\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Script(PlayScript(c.file));
    RunOutput run = Run();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(MessageLines(run.out), c.message);
    EXPECT_LE(FramesRun(run.err), c.maxFrames) << run.err;
    if (std::string(c.message).find("failed") != std::string::npos) {
      EXPECT_NE(run.err.find(std::string("orb: the movie ") + c.file + " cannot be played: "),
                std::string::npos)
          << run.err;
    }
  }
}

TEST_F(MovieRunTest, TheFrameLimitEndsARunInAMovie) {
  MakeMpeg(Game() / "OPEN.MPG");
  Script(PlayScript("OPEN.MPG"));
  RunOutput run = Run({"--max-frames", "30"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FramesRun(run.err), 30u) << run.err;
}

}  // namespace
}  // namespace orb
