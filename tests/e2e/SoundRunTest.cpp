// Sound in whole runs of small games: a run without a sound device warns once, honours the
// player's "do not show again" and plays on silently; a run with the headless device mixes what
// the game played into the --audio-out file, sample for sample.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "SmallGame.h"

namespace orb {
namespace {

namespace fs = std::filesystem;
using namespace e2e;

class SoundRunTest : public SmallGame {
 protected:
  SoundRunTest() { WriteConfig(WindowOnlyConfig()); }
  // A headless run without a sound device: where orb has a way to turn audio off, it is used.
  RunOutput Run(std::vector<std::string> extra = {}, bool device = false) {
    if (!device && RunOrb({"--help"}, m_root).out.find("--no-audio") != std::string::npos) {
      extra.insert(extra.begin(), "--no-audio");
    }
    return RunIn(SettingsFolder(), std::move(extra));
  }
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
  WriteWave16(Game() / "SE.WAV", effect);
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
  std::string bytes = ReadAll(out);
  ASSERT_GT(bytes.size(), 44u);
  std::vector<s16> mix = MixSamples(bytes);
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
