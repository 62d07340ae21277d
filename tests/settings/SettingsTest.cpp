#include <gtest/gtest.h>

#include <filesystem>

#include "SettingsTestSupport.h"
#include "common/Encoding.h"
#include "graphics/BlitTables.h"
#include "resource/Archive.h"
#include "resource/FileAccess.h"
#include "bindings/SettingsFunctions.h"
#include "settings/Settings.h"
#include "settings/SettingsStore.h"

namespace orb {
namespace {

using test::FakeMixer;

class SettingsTest : public ::testing::Test {
 protected:
  // The store as LoadSettings will find it.
  SettingsStore Stored() {
    SettingsStore store(temp.Store());
    // EXPECT is used because ASSERT returns without a value, which a function returning a store
    // cannot do.
    EXPECT_EQ(store.Open(), StoreOpenResult::Opened);
    return store;
  }
  std::vector<u8> StoredBytes(const char* name) {
    SettingsStore store = Stored();
    const StoreValue* value = store.Find(name);
    // A missing value comes back as DE AD, so it cannot pass for one that is present but empty.
    return value ? value->data : std::vector<u8>{0xDE, 0xAD};
  }

  test::TempFolder temp;
};

TEST_F(SettingsTest, FirstRunKeepsTheDefaults) {
  GameSettings settings;
  // False means that nothing was loaded, here because the file is missing and below because the
  // folder name is empty.
  EXPECT_FALSE(LoadSettings(settings, temp.Store()));
  EXPECT_FALSE(LoadSettings(settings, ""));
  EXPECT_EQ(settings.SetupFlags, 0xE7);
  EXPECT_EQ(settings.SetupFlags2, 0x01);
  EXPECT_EQ(settings.ArchiveCacheSize, 8);
  EXPECT_EQ(settings.OptionFlags, 0xB8);
  EXPECT_EQ(settings.OptionFlags2, 0x13);
  EXPECT_EQ(settings.ScreenMode(), 0);
  EXPECT_EQ(settings.FullScreenDepth, 32);
  EXPECT_EQ(settings.WindowX, -1);
  EXPECT_EQ(settings.WindowY, -1);
  EXPECT_EQ(settings.WarningFlags, 0);
  EXPECT_TRUE(settings.FontName.empty());
  EXPECT_EQ(settings.InstallerByte, 0);
  // FontName holds code page 932 bytes, not UTF-8, so the default name has to convert to exactly
  // these 13 bytes.
  EXPECT_EQ(Utf8ToCp932(kDefaultFontName),
            std::string("\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e"));
}

TEST_F(SettingsTest, SavedValuesComeBackAndHaveTheirExactSizes) {
  GameSettings settings;
  settings.OptionFlags = 0x5A;
  settings.SetScreenMode(2);
  settings.FullScreenDepth = 16;
  settings.Reserved = 0x77;
  settings.WindowX = 123;
  settings.WindowY = -40;
  settings.WarningFlags = 0x05;
  settings.FontName = *Utf8ToCp932("ＭＳ 明朝");
  settings.SetupFlags = 0x00;  // never written: the installer's switches stay the installer's
  ASSERT_EQ(SaveSettings(settings, temp.Store()), SettingsSaveResult::Saved);

  // The layout is OptionFlags, OptionFlags2, depth, Reserved, then WindowX and WindowY as four
  // bytes each, lowest first. Screen mode 2 in bits 2 and 3 turns 0x13 into 0x1B, and -40 is
  // 0xFFFFFFD8.
  EXPECT_EQ(StoredBytes("Custum"),
            (std::vector<u8>{0x5A, 0x1B, 16, 0x77, 123, 0, 0, 0, 0xD8, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(StoredBytes("Warning"), std::vector<u8>{5});
  std::vector<u8> font(settings.FontName.begin(), settings.FontName.end());
  // The closing NUL belongs to the stored value but not to FontName in memory.
  font.push_back(0);
  EXPECT_EQ(StoredBytes("FontName"), font);
  EXPECT_EQ(Stored().Find("FontName")->type, StoreValueType::String);
  EXPECT_EQ(Stored().Find("Setup"), nullptr);
  EXPECT_EQ(Stored().Find("SetupProg"), nullptr);
  // The file is readable text.
  EXPECT_NE(temp.ReadStoreFile().find("\"FontName\"=\"ＭＳ 明朝\""), std::string::npos);

  GameSettings loaded;
  ASSERT_TRUE(LoadSettings(loaded, temp.Store()));
  EXPECT_EQ(loaded.OptionFlags, 0x5A);
  EXPECT_EQ(loaded.ScreenMode(), 2);
  EXPECT_EQ(loaded.OptionFlags2, 0x1B);
  EXPECT_EQ(loaded.FullScreenDepth, 16);
  EXPECT_EQ(loaded.Reserved, 0x77);
  EXPECT_EQ(loaded.WindowX, 123);
  EXPECT_EQ(loaded.WindowY, -40);
  EXPECT_EQ(loaded.WarningFlags, 5);
  EXPECT_EQ(loaded.FontName, settings.FontName);
  // The saved object had 0 here, so the default 0xE7 shows that the save left this field out.
  EXPECT_EQ(loaded.SetupFlags, 0xE7);
}

TEST_F(SettingsTest, NoFontNameIsWrittenUntilOneIsSet) {
  GameSettings settings;
  // An empty FontName counts as none chosen and is skipped. Writing it as an empty string would
  // make the load below wipe "kept".
  ASSERT_EQ(SaveSettings(settings, temp.Store()), SettingsSaveResult::Saved);
  EXPECT_EQ(Stored().Find("FontName"), nullptr);
  GameSettings loaded;
  loaded.FontName = "kept";
  ASSERT_TRUE(LoadSettings(loaded, temp.Store()));
  EXPECT_EQ(loaded.FontName, "kept");
}

TEST_F(SettingsTest, TheCdFolderIsReadAndNeverRewritten) {
  temp.WriteStoreFile("\"CdFolder\"=\"/home/me/ゲーム CD\"\n");
  GameSettings settings;
  ASSERT_TRUE(LoadSettings(settings, temp.Store()));
  EXPECT_EQ(settings.CdFolder, *Utf8ToCp932("/home/me/ゲーム CD"));
  settings.CdFolder = "elsewhere";
  ASSERT_EQ(SaveSettings(settings, temp.Store()), SettingsSaveResult::Saved);
  EXPECT_NE(temp.ReadStoreFile().find("\"CdFolder\"=\"/home/me/ゲーム CD\""), std::string::npos);
}

TEST_F(SettingsTest, FontAliasesAreReadKeptAndNeverRewritten) {
  temp.WriteStoreFile("\"FontAliases\"=\"ＭＳ ゴシック=VL Gothic\"\n");
  GameSettings settings;
  ASSERT_TRUE(LoadSettings(settings, temp.Store()));
  EXPECT_EQ(settings.FontAliases, *Utf8ToCp932("ＭＳ ゴシック=VL Gothic"));
  settings.FontAliases = "changed in memory";
  ASSERT_EQ(SaveSettings(settings, temp.Store()), SettingsSaveResult::Saved);
  EXPECT_NE(temp.ReadStoreFile().find("\"FontAliases\"=\"ＭＳ ゴシック=VL Gothic\""),
            std::string::npos);

  // A binary value, or one too long to be settings, is passed over.
  std::string huge(kMaxFontAliasesBytes + 1, 'a');
  temp.WriteStoreFile("\"FontAliases\"=\"" + huge + "\"\n");
  GameSettings tooLong;
  ASSERT_TRUE(LoadSettings(tooLong, temp.Store()));
  EXPECT_TRUE(tooLong.FontAliases.empty());
  temp.WriteStoreFile("\"FontAliases\"=hex:41,3d,42\n");
  GameSettings binary;
  ASSERT_TRUE(LoadSettings(binary, temp.Store()));
  EXPECT_TRUE(binary.FontAliases.empty());
}

TEST_F(SettingsTest, InstallerValuesAreReadAndNeverWritten) {
  temp.WriteStoreFile(
      "\"Setup\"=hex:01,00,03\n"
      "\"SetupProg\"=hex:00,00,00,00,00,00,00,00,2a,00,00,00\n"
      "\"Unknown\"=\"kept too\"\n");
  GameSettings settings;
  ASSERT_TRUE(LoadSettings(settings, temp.Store()));
  // The three bytes of Setup are SetupFlags, SetupFlags2 and the cache size, in that order. The
  // installer byte is byte 8 of SetupProg, counted from 0.
  EXPECT_EQ(settings.SetupFlags, 0x01);
  EXPECT_EQ(settings.SetupFlags2, 0x00);
  EXPECT_EQ(settings.ArchiveCacheSize, 3);
  EXPECT_EQ(settings.InstallerByte, 0x2A);

  // Changed in memory so that a save which did write Setup would be noticed below.
  settings.SetupFlags = 0xFF;
  ASSERT_EQ(SaveSettings(settings, temp.Store()), SettingsSaveResult::Saved);
  EXPECT_EQ(StoredBytes("Setup"), (std::vector<u8>{1, 0, 3}));
  EXPECT_EQ(StoredBytes("SetupProg").size(), 12u);
  EXPECT_EQ(Stored().Find("Unknown")->type, StoreValueType::String);
}

TEST_F(SettingsTest, ValuesOfOtherSizesAreReadAsFarAsTheyFit) {
  struct Case {
    const char* file;
    u8 optionFlags;
    u8 optionFlags2;
    s32 windowX;
    u8 installerByte;
  };
  // In the first case two bytes of Custum set the two flag bytes and leave WindowX at its default
  // of -1. In the second, bytes 4 to 7 are 05,00,00,00, so WindowX becomes 5 and the two surplus
  // bytes are ignored.
  const Case cases[] = {
      // Shorter: only the bytes it has.
      {"\"Custum\"=hex:01,02\n\"SetupProg\"=hex:00,00,00,00,00,00,00,00,09\n", 1, 2, -1, 9},
      // Longer: the first 12 bytes.
      {"\"Custum\"=hex:01,02,03,04,05,00,00,00,06,00,00,00,ff,ff\n"
       "\"SetupProg\"=hex:00,00,00,00,00,00,00,00,07,00,00,00,00\n",
       1, 2, 5, 7},
      // Too short for byte 8, or of another type: no installer byte.
      {"\"SetupProg\"=hex:01,01,01,01,01,01,01,01\n", 0xB8, 0x13, -1, 0},
      {"\"Custum\"=\"text\"\n\"SetupProg\"=hex(1):01,01,01,01,01,01,01,01,01\n", 0xB8, 0x13, -1, 0},
      {"\"Custum\"=hex:\n", 0xB8, 0x13, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    temp.WriteStoreFile(c.file);
    GameSettings settings;
    // 0x55 is none of the expected results, so a case expecting 0 shows that the load resets the
    // byte rather than leaving it alone.
    settings.InstallerByte = 0x55;
    ASSERT_TRUE(LoadSettings(settings, temp.Store()));
    EXPECT_EQ(settings.OptionFlags, c.optionFlags);
    EXPECT_EQ(settings.OptionFlags2, c.optionFlags2);
    EXPECT_EQ(settings.WindowX, c.windowX);
    EXPECT_EQ(settings.InstallerByte, c.installerByte);
  }
}

TEST_F(SettingsTest, FontNamesUpToThirtyOneBytesAreRead) {
  struct Case {
    std::string line;
    bool read;
  };
  // With its NUL this name fills 32 bytes, the largest value accepted. One more letter makes 33
  // and the name is refused.
  const std::string name31(31, 'F');
  std::string thirtyTwoNuls;
  // Together with the leading 41 this makes 33 bytes.
  for (int i = 0; i < 32; ++i) thirtyTwoNuls += ",00";
  const Case cases[] = {
      {"\"FontName\"=\"" + name31 + "\"", true},
      {"\"FontName\"=\"" + name31 + "G\"", false},
      {"\"FontName\"=hex(1):41,42", true},        // without its NUL
      {"\"FontName\"=hex(1):41,00,42,43", true},  // cut at the NUL
      {"\"FontName\"=hex:41,42,00", false},       // binary, not a string
      {"\"FontName\"=\"\"", true},
      // A value over 32 bytes is refused even when its text is short.
      {"\"FontName\"=hex(1):41" + thirtyTwoNuls, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    temp.WriteStoreFile(c.line + "\n");
    GameSettings settings;
    // Marks a refused value: a name that is read replaces it, even an empty one.
    settings.FontName = "before";
    ASSERT_TRUE(LoadSettings(settings, temp.Store()));
    EXPECT_EQ(settings.FontName != "before", c.read) << settings.FontName;
  }
  // The loop checks only that the name changed; this checks that it was cut to "A" at the NUL.
  temp.WriteStoreFile("\"FontName\"=hex(1):41,00,42,43\n");
  GameSettings settings;
  ASSERT_TRUE(LoadSettings(settings, temp.Store()));
  EXPECT_EQ(settings.FontName, "A");
}

TEST_F(SettingsTest, DamagedFilesLoadWhatIsValidAndKeepTheRest) {
  temp.WriteStoreFile(
      "\"Custum\"=hex:01,02,03,00,0a,00,00,00,0b,00,00\n"  // one byte short
      "garbage \x01\x02\xff line\n"
      "\"Warning\"=hex:0\n"       // damaged
      "\"FontName\"=\"Face\n"     // unterminated
      "\"Setup\"=hex:00,00,10");  // no line end at the end of the file
  GameSettings settings;
  ASSERT_TRUE(LoadSettings(settings, temp.Store()));
  EXPECT_EQ(settings.OptionFlags, 1);
  EXPECT_EQ(settings.FullScreenDepth, 3);
  EXPECT_EQ(settings.WindowX, 10);
  // WindowY starts as -1, or 0xFFFFFFFF. The three bytes 0b,00,00 replace the low ones and give
  // 0xFF00000B.
  EXPECT_EQ(settings.WindowY, 0x0B | static_cast<s32>(0xFF000000));  // its top byte kept
  EXPECT_EQ(settings.WarningFlags, 0);
  EXPECT_TRUE(settings.FontName.empty());
  // The last line is complete apart from its line end, so it is read: 0x10 is 16.
  EXPECT_EQ(settings.ArchiveCacheSize, 16);

  // Saving keeps the damaged lines as comments rather than dropping them.
  ASSERT_EQ(SaveSettings(settings, temp.Store()), SettingsSaveResult::Saved);
  std::string text = temp.ReadStoreFile();
  EXPECT_NE(text.find("; unreadable: \"Warning\"=hex:0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("; unreadable: \"FontName\"=\"Face\n"), std::string::npos) << text;
  // The damaged line is now a comment, so this 0 is the value the save wrote from WarningFlags.
  EXPECT_EQ(StoredBytes("Warning"), std::vector<u8>{0});
}

TEST_F(SettingsTest, AnUnreadableStoreIsNeitherLoadedNorReplaced) {
  // A folder at the file's path cannot be opened as a store, yet it exists, which sets this case
  // apart from a first run.
  std::filesystem::create_directories(temp.StoreFile());
  GameSettings settings;
  settings.OptionFlags = 1;
  EXPECT_FALSE(LoadSettings(settings, temp.Store()));
  EXPECT_EQ(settings.OptionFlags, 1);
  // Writing over a store that could not be read would lose its installer and unknown values, so
  // the save stops instead.
  EXPECT_EQ(SaveSettings(settings, temp.Store()), SettingsSaveResult::StoreUnreadable);
  EXPECT_TRUE(std::filesystem::is_directory(temp.StoreFile()));
  EXPECT_EQ(SaveSettings(settings, ""), SettingsSaveResult::CannotCreate);
}

TEST_F(SettingsTest, MixerLevelsAreStoredOnlyWithSetupBit6) {
  GameSettings settings;  // bit 6 set by default
  FakeMixer mixer;
  mixer.lines[0] = 2;
  mixer.lines[1] = 3;
  for (u32 channel = 0; channel < 4; ++channel) {
    // Volumes differ between channels and need more than 16 bits, so swapped or shortened values
    // show. Channel 1 gets 0x21234, stored as 34,12,02,00.
    mixer.volumes[channel] = 0x10000 * (channel + 1) + 0x1234;
    mixer.mutes[channel] = static_cast<u8>(channel & 1);
  }
  ASSERT_EQ(SaveSettings(settings, temp.Store(), &mixer), SettingsSaveResult::Saved);
  EXPECT_EQ(StoredBytes("MidiMixer"), std::vector<u8>{2});
  EXPECT_EQ(StoredBytes("CdMixer"), std::vector<u8>{3});
  EXPECT_EQ(StoredBytes("WaveVol"), (std::vector<u8>{0x34, 0x12, 2, 0}));
  EXPECT_EQ(StoredBytes("CdMute"), std::vector<u8>{1});

  FakeMixer restored;
  GameSettings loaded;
  ASSERT_TRUE(LoadSettings(loaded, temp.Store(), &restored));
  EXPECT_EQ(restored.lines[0], 2);
  EXPECT_EQ(restored.lines[1], 3);
  // The channels have to be handed over in the order 0 to 3, each with its volume and mute in one
  // step.
  std::vector<FakeMixer::Restored> expected;
  for (u32 channel = 0; channel < 4; ++channel)
    expected.push_back({channel, mixer.volumes[channel], mixer.mutes[channel]});
  EXPECT_EQ(restored.restored, expected);

  // With the bit clear nothing is read, and the next save deletes all ten values.
  loaded.SetupFlags &= ~0x40;
  FakeMixer untouched;
  // The file holds no Setup value, so loading does not set the cleared bit again.
  GameSettings again = loaded;
  ASSERT_TRUE(LoadSettings(again, temp.Store(), &untouched));
  EXPECT_TRUE(untouched.restored.empty());
  EXPECT_EQ(untouched.lines[0], 0);
  // The mixer with its levels is passed again, so the cleared bit alone causes the deletion.
  ASSERT_EQ(SaveSettings(loaded, temp.Store(), &mixer), SettingsSaveResult::Saved);
  for (const char* name : {"MidiMixer", "CdMixer", "MainVol", "WaveVol", "MidiVol", "CdVol",
                           "MainMute", "WaveMute", "MidiMute", "CdMute"}) {
    EXPECT_EQ(Stored().Find(name), nullptr) << name;
  }
  // The deletion must stop at the mixer values.
  EXPECT_NE(Stored().Find("Custum"), nullptr);
}

TEST_F(SettingsTest, StoredMixerValuesAreDeletedOnlyWhenMidiMixerExists) {
  temp.WriteStoreFile("\"CdMixer\"=hex:01\n\"MainVol\"=hex:01,00,00,00\n");
  GameSettings settings;
  // Bit 6 is clear, so the save would delete mixer values. It looks for MidiMixer first, and as
  // the file has none, the other two stay.
  settings.SetupFlags = 0;
  FakeMixer mixer;
  ASSERT_EQ(SaveSettings(settings, temp.Store(), &mixer), SettingsSaveResult::Saved);
  EXPECT_NE(Stored().Find("CdMixer"), nullptr);
  EXPECT_NE(Stored().Find("MainVol"), nullptr);
  // Without a mixer the values are neither written nor deleted.
  temp.WriteStoreFile("\"MidiMixer\"=hex:01\n");
  ASSERT_EQ(SaveSettings(settings, temp.Store()), SettingsSaveResult::Saved);
  EXPECT_NE(Stored().Find("MidiMixer"), nullptr);
}

TEST_F(SettingsTest, AChannelWithoutAVolumeReusesThePreviousOne) {
  temp.WriteStoreFile(
      "\"MainMute\"=hex:01\n"  // channel 0 without a volume keeps the mixer's level
      "\"WaveVol\"=hex:20,00,00,00\n\"WaveMute\"=hex:00\n"
      "\"MidiMute\"=hex:01\n"          // no volume: the wave channel's
      "\"CdVol\"=hex:30,00,00,00\n");  // no mute: not handed over
  FakeMixer mixer;
  // The file has no MainVol, so channel 0 has to take this level from the mixer itself.
  mixer.volumes[0] = 0x99;
  GameSettings settings;
  ASSERT_TRUE(LoadSettings(settings, temp.Store(), &mixer));
  // A channel is handed over when it has a mute value. Channel 2 has no volume and takes 0x20 from
  // channel 1; channel 3 has a volume but no mute and is left out.
  EXPECT_EQ(mixer.restored,
            (std::vector<FakeMixer::Restored>{{0, 0x99, 1}, {1, 0x20, 0}, {2, 0x20, 1}}));
}

TEST(SettingsApplyTest, DisplayAndArchiveCache) {
  test::TempFolder temp;
  GameSettings settings;
  // 0xE6 is the default without bit 0, and 0x01 below is bit 0 alone, so that bit by itself
  // decides UseMmx.
  settings.SetupFlags = 0xE6;
  ApplyDisplaySettings(settings);
  EXPECT_EQ(UseMmx, 0);
  settings.SetupFlags = 0x01;
  ApplyDisplaySettings(settings);
  EXPECT_EQ(UseMmx, 1);

  FileAccess files(temp.Root());
  settings.ArchiveCacheSize = 3;
  // Hands the stored cache size on to the archive cache that belongs to files.
  ApplyLoadedSettings(settings, files);
  EXPECT_EQ(files.ArchiveCache().Capacity(), 3);
}

TEST(SettingsCustumTest, BytesAndScreenMode) {
  GameSettings settings;
  // The mode sits in bits 2 and 3, so mode 1 adds 4 to the default 0x13.
  settings.SetScreenMode(1);
  EXPECT_EQ(settings.OptionFlags2, 0x17);
  // 6 is binary 110, and its low two bits give 2. The old mode's bit must be cleared as well, or
  // the result would be 0x1F instead of 0x1B.
  settings.SetScreenMode(6);  // two bits only
  EXPECT_EQ(settings.ScreenMode(), 2);
  EXPECT_EQ(settings.OptionFlags2, 0x1B);

  std::array<u8, kCustumBytes> saved = CustumBytes(settings);
  GameSettings changed = settings;
  // One field from each end of the byte image is changed, so applying the saved bytes has to
  // restore the first byte and the last four.
  changed.OptionFlags = 0;
  changed.WindowY = 77;
  ApplyCustumBytes(changed, saved);
  EXPECT_EQ(CustumBytes(changed), saved);
  EXPECT_EQ(changed.WindowY, -1);
}

}  // namespace
}  // namespace orb
