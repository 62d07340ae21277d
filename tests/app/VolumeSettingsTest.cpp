#include "app/VolumeSettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "settings/SettingsStore.h"

namespace orb {
namespace {

class VolumeSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = (std::filesystem::temp_directory_path() /
                ("orb-volume-settings-" + std::to_string(::getpid())))
                   .string();
    std::filesystem::remove_all(m_folder);
    std::filesystem::create_directories(m_folder);
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }

  std::string m_folder;
};

TEST_F(VolumeSettingsTest, ChannelsAndChoicesRoundTripThroughTheStore) {
  GameSettings settings;  // SetupFlags 0xE7: bit 6 set
  {
    ProcessMixer process = MakeProcessMixer(m_folder);
    VolumeMixer& mixer = *process.mixer;
    ASSERT_TRUE(mixer.HaveMixer());
    mixer.SetMidiChoice(kNoMixerLine);
    mixer.SetCdChoice(kNoMixerLine);
    EXPECT_TRUE(mixer.SetChannel(0, 100, 0));
    EXPECT_TRUE(mixer.SetChannel(1, 20000, 1));
    EXPECT_TRUE(mixer.SetChannel(2, 30000, 0));
    EXPECT_TRUE(mixer.SetChannel(3, 65535, 1));
    VolumeMixerSettings store(mixer);
    ASSERT_EQ(SaveSettings(settings, m_folder, &store), SettingsSaveResult::Saved);
    // The levels found at start go back, as the settings ask: the next run starts from full.
  }
  ProcessMixer next = MakeProcessMixer(m_folder);
  MixerLevel level = 1;
  u8 mute = 1;
  ASSERT_TRUE(next.mixer->GetChannel(1, level, mute));
  EXPECT_EQ(level, 0u);
  EXPECT_EQ(mute, 0);

  VolumeMixerSettings store(*next.mixer);
  GameSettings loaded;
  ASSERT_TRUE(LoadSettings(loaded, m_folder, &store));
  const std::pair<MixerLevel, u8> expected[] = {{100, 0}, {20000, 1}, {30000, 0}, {65535, 1}};
  for (u32 channel = 0; channel < 4; ++channel) {
    SCOPED_TRACE(channel);
    ASSERT_TRUE(next.mixer->GetChannel(channel, level, mute));
    EXPECT_EQ(level, expected[channel].first);
    EXPECT_EQ(mute, expected[channel].second);
  }
  EXPECT_EQ(next.mixer->MidiChoice(), kNoMixerLine);

  // A stored choice the program's lines do not have leaves that channel without a line.
  SettingsStore raw(m_folder);
  ASSERT_EQ(raw.Open(), StoreOpenResult::Opened);
  u8 choice = 9;
  raw.Set("MidiMixer", StoreValueType::Binary, {&choice, 1});
  ASSERT_EQ(raw.Write(kSettingsKeyPath), StoreWriteResult::Written);
  ProcessMixer third = MakeProcessMixer(m_folder);
  VolumeMixerSettings thirdStore(*third.mixer);
  ASSERT_TRUE(LoadSettings(loaded, m_folder, &thirdStore));
  EXPECT_FALSE(third.mixer->GetChannel(2, level, mute));
  EXPECT_TRUE(third.mixer->GetChannel(3, level, mute));
  EXPECT_EQ(level, 65535u);
}

}  // namespace
}  // namespace orb
