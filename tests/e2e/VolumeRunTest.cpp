// The volume mixer in whole runs: the levels stored with the settings are the program's own
// output lines from the first frame, so the --audio-out mix carries the WAVE and Main gains; the
// volume dialog opened by a script shows as a headless dialog line.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Assembler.h"
#include "OrbRun.h"
#include "settings/Config.h"

namespace orb {
namespace {

namespace fs = std::filesystem;
using namespace e2e;

constexpr s16 kAmplitude = 16000;

class VolumeRunTest : public ::testing::Test {
 protected:
  VolumeRunTest() {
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
  ~VolumeRunTest() override {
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
  // 50 ms of 44.1 kHz 16-bit stereo at one amplitude.
  void WriteEffect() {
    constexpr u32 kFrames = 2205;
    const u32 dataBytes = kFrames * 4;
    std::vector<u8> wave(44 + dataBytes);
    std::memcpy(&wave[0], "RIFF", 4);
    WriteLe32(&wave[4], 36 + dataBytes);
    std::memcpy(&wave[8], "WAVEfmt ", 8);
    WriteLe32(&wave[16], 16);
    WriteLe16(&wave[20], 1);
    WriteLe16(&wave[22], 2);
    WriteLe32(&wave[24], 44100);
    WriteLe32(&wave[28], 44100 * 4);
    WriteLe16(&wave[32], 4);
    WriteLe16(&wave[34], 16);
    std::memcpy(&wave[36], "data", 4);
    WriteLe32(&wave[40], dataBytes);
    for (u32 i = 0; i < 2 * kFrames; ++i) WriteLe16(&wave[44 + 2 * i], static_cast<u16>(kAmplitude));
    std::ofstream(m_root / "game" / "SE.WAV", std::ios::binary)
        .write(reinterpret_cast<const char*>(wave.data()), static_cast<std::streamsize>(wave.size()));
  }
  RunOutput Run(const fs::path& settings, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--headless", "--settings-dir", settings.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back((m_root / "game").string());
    return RunOrb(args, m_root);
  }

  fs::path m_root;
};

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
    std::ifstream in(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 44u);
    s32 peak = 0;
    for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
      s32 sample = static_cast<s16>(static_cast<u8>(bytes[at]) | (static_cast<u8>(bytes[at + 1]) << 8));
      peak = std::max(peak, std::abs(sample));
    }
    EXPECT_NEAR(peak, c.peak, 2);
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
  std::vector<u8> bytes = SerializeConfig(config);
  std::ofstream(m_root / "game" / "SCRIPT" / "ORB.CFG", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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
  std::ifstream mix(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(mix)), {});
  s32 peak = 0;
  for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
    s32 sample = static_cast<s16>(static_cast<u8>(bytes[at]) | (static_cast<u8>(bytes[at + 1]) << 8));
    peak = std::max(peak, std::abs(sample));
  }
  EXPECT_NEAR(peak, kAmplitude / 8, 2);
  std::ifstream saved(m_root / "settings-b" / "settings.txt");
  std::string store((std::istreambuf_iterator<char>(saved)), {});
  EXPECT_NE(store.find("\"WaveVol\"=hex:ff,7f,00,00"), std::string::npos) << store;
}

}  // namespace
}  // namespace orb
