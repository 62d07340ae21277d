#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "MixerTestSupport.h"
#include "VirtualClockFixture.h"
#include "common/Clock.h"
#include "platform/audio/AudioOutputs.h"
#include "platform/audio/WavFileWriter.h"

namespace orb::test {
namespace {

namespace fs = std::filesystem;

using HeadlessOutputTest = VirtualClockTest;

TEST_F(HeadlessOutputTest, MakesExactlyTheFramesOfTheElapsedVirtualTime) {
  RecordingSink sink;
  HeadlessAudioOutput output(&sink);
  // Frames of the usual 20 ms are 882 frames each; uneven steps never drift from ms × 44.1.
  u64 elapsed = 0;
  for (u32 step : {20u, 20u, 20u, 1u, 1u, 3u, 7u, 13u, 33u, 16u, 17u, 1000u}) {
    SCOPED_TRACE(step);
    Sleep(step);
    elapsed += step;
    output.Mixer().CatchUp();
    EXPECT_EQ(output.Mixer().FramesMixed(), elapsed * 44100 / 1000);
    EXPECT_EQ(sink.samples.size(), 2 * output.Mixer().FramesMixed());
  }
  EXPECT_EQ(HeadlessAudioOutput(nullptr, 22050).Mixer().Rate(), 22050u);
}

TEST_F(HeadlessOutputTest, SoundStartsAtTheFrameOfItsMomentAndCursorsFollowTheClock) {
  RecordingSink sink;
  {
    HeadlessAudioOutput output(&sink);
    Sleep(10);  // no device yet: silence
    std::unique_ptr<AudioDevice> device = output.OpenDevice();
    ASSERT_TRUE(device);
    std::vector<s16> samples(2 * 44100, 0);
    for (size_t i = 0; i < samples.size(); i += 2) {
      samples[i] = static_cast<s16>(i / 2 % 1000);
      samples[i + 1] = -1;
    }
    auto buffer = MakeSound16(*device, 2, 44100, samples);
    Sleep(5);
    ASSERT_EQ(buffer->Play(false), AudioResult::Ok);  // at 15 ms: frame 661
    Sleep(20);
    // Read without any catch-up of our own: the buffer's cursor is where the clock says.
    u32 play = 0, write = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(play, write), AudioResult::Ok);
    EXPECT_EQ(play, (1543u - 661u) * 4);
    EXPECT_EQ(write, play + 441 * 4);
    ASSERT_EQ(buffer->Stop(), AudioResult::Ok);  // at 35 ms: frame 1543
    Sleep(5);
  }  // the output makes the frames up to its end: 40 ms
  ASSERT_EQ(sink.samples.size(), 2u * 1764);
  for (u32 frame = 0; frame < 1764; ++frame) {
    bool playing = frame >= 661 && frame < 1543;
    ASSERT_EQ(sink.samples[2 * frame], playing ? static_cast<s16>((frame - 661) % 1000) : 0)
        << frame;
    ASSERT_EQ(sink.samples[2 * frame + 1], playing ? -1 : 0) << frame;
  }
}

TEST_F(HeadlessOutputTest, NoAudioHasNoDevice) {
  NoAudioOutput output;
  EXPECT_EQ(output.OpenDevice(), nullptr);
}

class WavFileTest : public ::testing::Test {
 protected:
  WavFileTest() {
    std::string pattern = (fs::temp_directory_path() / "orb-wav-XXXXXX").string();
    m_folder = mkdtemp(pattern.data());
  }
  ~WavFileTest() override {
    std::error_code ec;
    fs::remove_all(m_folder, ec);
  }
  static std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path m_folder;
};

TEST_F(WavFileTest, HoldsTheMixedFramesBehindACompleteHeader) {
  fs::path path = m_folder / "out.wav";
  {
    std::ofstream old(path);
    old << "old";
  }
  WavFileWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Begin(path.string(), 44100, error)) << error;
  const s16 frames[] = {1, -1, 0x1234, -32768, 32767, 0};
  writer.Write(frames, 3);
  std::vector<s16> many(2 * 40000, 0x0102);  // more than one flush's worth
  writer.Write(many.data(), 40000);
  // Until the run ends, the old file stands untouched.
  EXPECT_EQ(ReadAll(path), "old");
  ASSERT_TRUE(writer.Finish(error)) << error;

  std::string bytes = ReadAll(path);
  u32 data = 4 * 40003;
  ASSERT_EQ(bytes.size(), 44u + data);
  auto le = [&](size_t at, int n) {
    u32 v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<u8>(bytes[at + i]);
    return v;
  };
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(le(4, 4), 36 + data);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le(16, 4), 16u);
  EXPECT_EQ(le(20, 2), 1u);
  EXPECT_EQ(le(22, 2), 2u);
  EXPECT_EQ(le(24, 4), 44100u);
  EXPECT_EQ(le(28, 4), 176400u);
  EXPECT_EQ(le(32, 2), 4u);
  EXPECT_EQ(le(34, 2), 16u);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(le(40, 4), data);
  EXPECT_EQ(bytes.substr(44, 12),
            std::string("\x01\x00\xFF\xFF\x34\x12\x00\x80\xFF\x7F\x00\x00", 12));
  EXPECT_EQ(le(56, 2), 0x0102u);
  EXPECT_EQ(le(bytes.size() - 2, 2), 0x0102u);
}

TEST_F(WavFileTest, AnUnfinishedFileLeavesNothingBehind) {
  fs::path path = m_folder / "out.wav";
  {
    WavFileWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Begin(path.string(), 44100, error));
    const s16 frames[] = {5, 5};
    writer.Write(frames, 1);
  }  // as if the run died before its end
  EXPECT_TRUE(fs::is_empty(m_folder));

  WavFileWriter nowhere;
  std::string error;
  EXPECT_FALSE(nowhere.Begin((m_folder / "missing" / "out.wav").string(), 44100, error));
  EXPECT_NE(error.find("missing/out.wav"), std::string::npos) << error;
  EXPECT_FALSE(nowhere.Finish(error));
}

}  // namespace
}  // namespace orb::test
