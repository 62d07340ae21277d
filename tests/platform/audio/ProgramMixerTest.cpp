#include "platform/audio/ProgramMixer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audio/VolumeMixer.h"

namespace orb {
namespace {

// An output that only remembers the gains it was given.
class GainRecorder final : public AudioOutput {
 public:
  std::unique_ptr<AudioDevice> OpenDevice() override { return nullptr; }
  void SetLineGain(OutputLine line, u32 gain) override { gains[static_cast<u32>(line)] = gain; }
  std::array<u32, kOutputLineCount> gains{1, 1, 1, 1};
};

class ProgramMixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = std::filesystem::temp_directory_path() /
               ("orb-program-mixer-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_folder);
    std::filesystem::create_directories(m_folder);
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }
  std::string StateFile() const { return (m_folder / kOutputLinesFileName).string(); }
  // A volume mixer over the program's lines, as the process makes it.
  std::unique_ptr<VolumeMixer> Open(ProgramMixer*& lines) {
    auto hardware = std::make_unique<ProgramMixer>(StateFile());
    lines = hardware.get();
    return std::make_unique<VolumeMixer>(std::move(hardware));
  }

  std::filesystem::path m_folder;
};

TEST(LineGainTest, SliderTravelIsACube) {
  struct Case {
    u32 value;
    u32 gain;
  };
  const Case cases[] = {{0, 0}, {65535, 65536}, {32768, 8192}, {6554, 66}, {70000, 65536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(LineGainOfControlValue(c.value), c.gain);
  }
}

TEST_F(ProgramMixerTest, TheFourLinesAndTheirGains) {
  ProgramMixer* lines = nullptr;
  auto mixer = Open(lines);
  ASSERT_TRUE(mixer->HaveMixer());
  ASSERT_EQ(mixer->LineCount(), 4);
  EXPECT_EQ(mixer->MainLine(), 0);
  EXPECT_EQ(mixer->WaveLine(), 1);
  EXPECT_EQ(mixer->SynthesizerLine(), 2);
  EXPECT_EQ(mixer->CdLine(), 3);
  // No second line of a kind: nothing to choose in the dialog's lists.
  EXPECT_TRUE(mixer->OpenDialogView().listNames.empty());

  GainRecorder output;
  lines->Attach(&output);
  EXPECT_EQ(output.gains, (std::array<u32, 4>{65536, 65536, 65536, 65536}));
  EXPECT_TRUE(mixer->SetChannel(1, 32767, 0));
  EXPECT_TRUE(mixer->SetChannel(3, 0, 1));
  EXPECT_EQ(output.gains[1], 8192u);
  EXPECT_EQ(output.gains[3], 0u);  // muted
  mixer->DialogSetMute(3, 0);
  EXPECT_EQ(output.gains[3], 65536u);
  // A CD fade's step changes the Main gain and leaves the player's level alone.
  mixer->SetLevelUnstored(65535);
  EXPECT_EQ(output.gains[0], 0u);
  MixerLevel level = 1;
  u8 mute = 1;
  EXPECT_TRUE(mixer->GetChannel(0, level, mute));
  EXPECT_EQ(level, 0u);
  lines->Attach(nullptr);
  mixer->SetRestoreAtExit(false);
}

TEST_F(ProgramMixerTest, LevelsOutliveTheRunUnlessPutBack) {
  for (bool restore : {false, true}) {
    SCOPED_TRACE(restore);
    std::filesystem::remove(StateFile());
    ProgramMixer* lines = nullptr;
    {
      auto mixer = Open(lines);
      mixer->SetRestoreAtExit(restore);
      EXPECT_TRUE(mixer->SetChannel(1, 40000, 1));
    }
    auto next = Open(lines);
    MixerLevel level = 0;
    u8 mute = 0;
    EXPECT_TRUE(next->GetChannel(1, level, mute));
    EXPECT_EQ(level, restore ? 0u : 40000u);
    EXPECT_EQ(mute, restore ? 0 : 1);
    // The found levels are what this run puts back.
    EXPECT_EQ(next->Line(1)->initialLevel, level);
  }
}

TEST_F(ProgramMixerTest, ADamagedFileGivesFullLevels) {
  const char* damaged[] = {
      "Main 1 0\nWAVE 2 0\nMIDI 3 0\n",                   // a line missing
      "Main 1 0\nWAVE 2 0\nMIDI 3 0\nCD 70000 0\n",       // beyond the scale
      "Main 1 0\nWAVE 2 0\nMIDI 3 0\nCD 4 2\n",           // not a mute
      "Main 1 0\nMain 1 0\nWAVE 2 0\nMIDI 3 0\nCD 4 0\n",  // twice
      "Main x 0\nWAVE 2 0\nMIDI 3 0\nCD 4 0\n",
      "Main 1 0 9\nWAVE 2 0\nMIDI 3 0\nCD 4 0\n",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    ProgramMixer::Lines lines;
    EXPECT_FALSE(ProgramMixer::ParseState(text, lines));
    { std::ofstream(StateFile(), std::ios::binary) << text; }
    ProgramMixer* program = nullptr;
    ::testing::internal::CaptureStderr();
    auto mixer = Open(program);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("damaged"), std::string::npos);
    for (u32 channel = 0; channel < 4; ++channel) {
      MixerLevel level = 1;
      u8 mute = 1;
      EXPECT_TRUE(mixer->GetChannel(channel, level, mute));
      EXPECT_EQ(level, 0u);
      EXPECT_EQ(mute, 0);
    }
  }
  ProgramMixer::Lines lines;
  lines[2] = {123, true};
  ProgramMixer::Lines read;
  ASSERT_TRUE(ProgramMixer::ParseState(ProgramMixer::FormatState(lines), read));
  EXPECT_EQ(read[2].volume, 123u);
  EXPECT_TRUE(read[2].mute);
}

}  // namespace
}  // namespace orb
