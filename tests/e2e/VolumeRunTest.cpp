// The volume mixer in whole runs: the levels stored with the settings are the program's own
// output lines from the first frame, so the --audio-out mix carries the WAVE and Main gains; the
// volume dialog opened by a script shows as a headless dialog line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "SmallGame.h"

namespace orb {
namespace {

namespace fs = std::filesystem;
using namespace e2e;

constexpr s16 kAmplitude = 16000;

class VolumeRunTest : public SmallGame {
 protected:
  VolumeRunTest() { WriteConfig(WindowOnlyConfig()); }
  // 50 ms of 44.1 kHz 16-bit stereo at one amplitude.
  void WriteEffect() {
    constexpr u32 kFrames = 2205;
    WriteWave16(Game() / "SE.WAV", std::vector<s16>(2 * kFrames, kAmplitude));
  }
  RunOutput Run(const fs::path& settings, std::vector<std::string> extra = {}) {
    return RunIn(settings, std::move(extra));
  }
};

// The loudest sample of a mix.
s32 Peak(const std::vector<s16>& mix) {
  s32 peak = 0;
  for (s16 sample : mix) peak = std::max(peak, std::abs(s32{sample}));
  return peak;
}

std::string Hex32(u32 v) {
  char text[32];
  std::snprintf(text, sizeof text, "hex:%02x,%02x,%02x,%02x", v & 0xFF, (v >> 8) & 0xFF,
                (v >> 16) & 0xFF, v >> 24);
  return text;
}

TEST_F(VolumeRunTest, StoredLevelsScaleTheMix) {
  WriteEffect();
  Script(R"(.main
.module MAIN
.var r value temporary 4
.var n value temporary 4
    sys InitSound 1, 2, 44, 16 -> r
    sys CreateChannels 1
    sys LoadChannel 0, "SE.WAV" -> r
    yield
    sys PlayChannel 0 -> r
wait:
    yield
    n++
    if n < 8 goto wait
    ret
)");
  struct Case {
    const char* what;
    const char* setup;  // "Setup" bytes; bit 6 of the first stores the mixer values
    u32 mainLevel, waveLevel;
    u8 mainMute;
    s32 peak;
  };
  // Level 32767 is the control value 32768: a gain of 1/8 on the program's own lines.
  const Case cases[] = {
      {"nothing stored changes", "e7,01,08", 0, 0, 0, kAmplitude},
      {"WAVE at half travel", "e7,01,08", 0, 32767, 0, kAmplitude / 8},
      {"Main scales WAVE", "e7,01,08", 32767, 32767, 0, kAmplitude / 64},
      {"Main muted", "e7,01,08", 0, 0, 1, 0},
      {"not stored without bit 6", "a7,01,08", 32767, 32767, 1, kAmplitude},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path settings = m_root / ("settings" + std::to_string(index++));
    fs::create_directories(settings);
    std::ofstream store(settings / "settings.txt", std::ios::binary);
    store << "[SoftWare\\Halvec\\MIRANTE]\n\"Setup\"=hex:" << c.setup << "\n";
    if (c.peak != kAmplitude || c.setup[0] == 'a') {
      store << "\"MainVol\"=" << Hex32(c.mainLevel) << "\n\"MainMute\"=hex:0" << int{c.mainMute}
            << "\n\"WaveVol\"=" << Hex32(c.waveLevel) << "\n\"WaveMute\"=hex:00\n";
    }
    store.close();
    const fs::path out = m_root / "mix.wav";
    RunOutput run = Run(settings, {"--audio-out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string bytes = ReadAll(out);
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_NEAR(Peak(MixSamples(bytes)), c.peak, 2);
    // The found levels are back at the end (or were never changed): the lines' own file is
    // left unwritten.
    EXPECT_FALSE(fs::exists(settings / "output-lines.txt"));
  }
}

// OpenVolumeDialog opens dialog 107 as menu command 40003 does: only where the game offers the
// command, showing the levels the settings brought.
TEST_F(VolumeRunTest, TheScriptOpensTheVolumeDialog) {
  Script(R"(.main
.module MAIN
.var r value temporary 4
    sys OpenVolumeDialog -> r
    yield
    ret
)");
  fs::path settings = m_root / "settings";
  fs::create_directories(settings);
  std::ofstream(settings / "settings.txt", std::ios::binary)
      << "[SoftWare\\Halvec\\MIRANTE]\n\"WaveVol\"=" << Hex32(1200) << "\n\"WaveMute\"=hex:01\n";
  RunOutput run = Run(settings);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("[dialog] ﾎﾞﾘｭｰﾑ設定: Main 0, WAVE 1200 mute, MIDI 0, CD 0; MIDI 標準, "
                         "CD 標準 -> 設定終了"),
            std::string::npos)
      << run.out;

  // Without FeatureFlags bit 6 the command is not offered, to the script either.
  EngineConfig config;
  config.FeatureFlags &= ~0x0046;
  WriteConfig(config);
  run = Run(settings);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("ﾎﾞﾘｭｰﾑ設定"), std::string::npos) << run.out;
}

// A recording keeps the volume dialog's final state in its answer line; a replay answers the
// dialog with it, so the levels the player left are heard, and saved, as in the recorded run.
TEST_F(VolumeRunTest, ARecordedVolumeAnswerIsReplayed) {
  WriteEffect();
  Script(R"(.main
.module MAIN
.var r value temporary 4
.var n value temporary 4
    sys InitSound 1, 2, 44, 16 -> r
    sys CreateChannels 1
    sys LoadChannel 0, "SE.WAV" -> r
    sys OpenVolumeDialog -> r
    yield
    sys PlayChannel 0 -> r
wait:
    yield
    n++
    if n < 8 goto wait
    ret
)");
  const fs::path recording = m_root / "recorded.txt";
  RunOutput recorded = Run(m_root / "settings-a", {"--record", recording.string()});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  std::ifstream in(recording);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("answer yes volume 0 0 0 0 0000 0 0"), std::string::npos) << text;

  const fs::path input = m_root / "replay.txt";
  std::ofstream(input) << "0 answer yes volume 0 32767 0 0 0000 0 0\n";
  const fs::path out = m_root / "mix.wav";
  RunOutput replay = Run(m_root / "settings-b", {"--input", input.string(), "--audio-out", out.string()});
  ASSERT_EQ(replay.status, 0) << replay.err;
  EXPECT_NE(replay.out.find("ﾎﾞﾘｭｰﾑ設定: Main 0, WAVE 32767, MIDI 0, CD 0"), std::string::npos)
      << replay.out;
  EXPECT_NEAR(Peak(ReadMix(out)), kAmplitude / 8, 2);
  std::ifstream saved(m_root / "settings-b" / "settings.txt");
  std::string store((std::istreambuf_iterator<char>(saved)), {});
  EXPECT_NE(store.find("\"WaveVol\"=hex:ff,7f,00,00"), std::string::npos) << store;
}

}  // namespace
}  // namespace orb
