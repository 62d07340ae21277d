// Sound in whole runs of small games: a run without a sound device warns once, honours the
// player's "do not show again" and plays on silently; a run with the headless device mixes what
// the game played into the --audio-out file, sample for sample.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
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

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class SoundRunTest : public ::testing::Test {
 protected:
  SoundRunTest() {
    std::string pattern = (fs::temp_directory_path() / "orb-e2e-XXXXXX").string();
    m_root = mkdtemp(pattern.data());
    fs::create_directories(m_root / "game" / "SCRIPT");
    setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
    EngineConfig config;
    config.FeatureFlags &= ~0x0006;  // window only: no first-run screen-mode question
    std::vector<u8> bytes = SerializeConfig(config);
    std::ofstream(m_root / "game" / "SCRIPT" / "ORB.CFG", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~SoundRunTest() override {
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
  void Script(const std::string& source) {
    AssembleResult result = Assemble(source, "MAIN.orbasm", {});
    ASSERT_TRUE(result.Ok()) << (result.errors.empty() ? "" : result.errors.front());
    std::ofstream(m_root / "game" / "SCRIPT" / "MAIN.SOB", std::ios::binary)
        .write(reinterpret_cast<const char*>(result.bytes.data()),
               static_cast<std::streamsize>(result.bytes.size()));
  }
  // A headless run without a sound device: where orb has a way to turn audio off, it is used.
  RunOutput Run(std::vector<std::string> extra = {}, bool device = false) {
    std::vector<std::string> args = {"--headless", "--settings-dir", (m_root / "settings").string()};
    if (!device && RunOrb({"--help"}, m_root).out.find("--no-audio") != std::string::npos) {
      args.push_back("--no-audio");
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back((m_root / "game").string());
    return RunOrb(args, m_root);
  }

  fs::path m_root;
};

// InitSound twice, then every kind of sound call, which all answer without a device.
constexpr const char* kGame = R"(.main
.module MAIN
.var r value temporary 4
    sys InitSound 1, 2, 22, 16 -> r
    sys InitSound 1, 0, 0, 0 -> r
    sys CreateChannels 4
    sys LoadChannel 0, "SE.WAV"
    sys LoadMusicWithLoop "A.WAV", "B.WAV"
    sys PlayChannelLoop -1
    sys FadeChannelIn 0, 500, 1
    sys SetChannelVolume -2, 100
    yield
    sys StopAllChannels
    ret
)";

TEST_F(SoundRunTest, WithoutADeviceTheWarningComesOnceAndTheGamePlaysOn) {
  Script(kGame);
  const std::string warning = "DirectSound";
  RunOutput first = Run();
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Count(first.out, warning), 2u) << "asked twice, not ticked: " << first.out;
  EXPECT_NE(first.err.find("the script ended"), std::string::npos) << first.err;
  // Ticked: the second InitSound of the run says nothing, nor does the next run.
  RunOutput ticked = Run({"--suppress-warnings"});
  EXPECT_EQ(ticked.status, 0) << ticked.err;
  EXPECT_EQ(Count(ticked.out, warning), 1u) << ticked.out;
  EXPECT_NE(ticked.out.find("-> OK, not again"), std::string::npos) << ticked.out;
  RunOutput after = Run();
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(Count(after.out, warning), 0u) << after.out;
}

// A 44.1 kHz 16-bit stereo effect played at full volume reaches the mix unchanged: the file
// holds silence, then exactly the effect's samples from the moment it was played, then silence.
TEST_F(SoundRunTest, TheAudioOutFileHoldsTheEffectSampleForSample) {
  constexpr u32 kFrames = 2205;  // 50 ms
  std::vector<s16> effect(2 * kFrames);
  for (u32 i = 0; i < kFrames; ++i) {
    effect[2 * i] = static_cast<s16>((i * 37) % 20000 - 10000);
    effect[2 * i + 1] = static_cast<s16>(9000 - (i * 53) % 18000);
  }
  const u32 dataBytes = static_cast<u32>(effect.size() * 2);
  std::vector<u8> wave(44 + dataBytes);
  auto put32 = [&wave](size_t at, u32 v) { WriteLe32(&wave[at], v); };
  auto put16 = [&wave](size_t at, u16 v) { WriteLe16(&wave[at], v); };
  std::memcpy(&wave[0], "RIFF", 4);
  put32(4, 36 + dataBytes);
  std::memcpy(&wave[8], "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 2);
  put32(24, 44100);
  put32(28, 44100 * 4);
  put16(32, 4);
  put16(34, 16);
  std::memcpy(&wave[36], "data", 4);
  put32(40, dataBytes);
  std::memcpy(&wave[44], effect.data(), dataBytes);
  std::ofstream(m_root / "game" / "SE.WAV", std::ios::binary)
      .write(reinterpret_cast<const char*>(wave.data()), static_cast<std::streamsize>(wave.size()));
  Script(R"(.main
.module MAIN
.var r value temporary 4
.var n value temporary 4
    sys InitSound 1, 2, 44, 16 -> r
    sys CreateChannels 1
    sys LoadChannel 0, "SE.WAV" -> r
    yield
    yield
    yield
    sys PlayChannel 0 -> r
wait:
    yield
    n++
    if n < 10 goto wait
    ret
)");
  const fs::path out = m_root / "mix.wav";
  RunOutput run = Run({"--audio-out", out.string()}, true);
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream in(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 44u);
  std::vector<s16> mix((bytes.size() - 44) / 2);
  std::memcpy(mix.data(), bytes.data() + 44, mix.size() * 2);
  size_t start = 0;
  while (start < mix.size() && mix[start] == 0) ++start;
  ASSERT_LT(start + effect.size(), mix.size()) << "the effect is not all in the mix";
  // Played in the fourth frame: after three frames of silence, on a whole sample frame.
  EXPECT_EQ(start % 2, 0u);
  EXPECT_GE(start / 2, 3u * 44100 / 1000 * 16);
  for (size_t i = 0; i < effect.size(); ++i) ASSERT_EQ(mix[start + i], effect[i]) << "sample " << i;
  for (size_t i = start + effect.size(); i < mix.size(); ++i) ASSERT_EQ(mix[i], 0) << "sample " << i;
}

}  // namespace
}  // namespace orb
