#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "FakeCdDevice.h"
#include "TestModules.h"
#include "audio/CdPlayer.h"
#include "common/VirtualClockFixture.h"
#include "resource/FileAccess.h"

namespace orb::test {
namespace {

TEST(CdPositionTest, PacksAndUnpacksTmsfAndMsf) {
  struct Case {
    u32 frames;
    u32 track;
    u32 tmsf;
    u32 msf;
  };
  const Case cases[] = {
      {0, 1, 0x00000001, 0x000000},
      {74, 2, 0x4A000002, 0x4A0000},
      {75, 3, 0x00010003, 0x000100},
      {4653, 4, 0x03020104, 0x030201},  // 1:02:03
      {4500 * 74 + 75 * 59 + 74, 99, 0x4A3B4A63, 0x4A3B4A},
      {4500 * 256 + 1, 5, 0x01000005, 0x010000},  // minutes keep 8 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    EXPECT_EQ(FramesToTmsf(c.track, c.frames), c.tmsf);
    EXPECT_EQ(FramesToMsf(c.frames), c.msf);
    EXPECT_EQ(TmsfTrack(c.tmsf), c.track);
    if (c.frames < 4500 * 256) {
      EXPECT_EQ(TmsfFrames(c.tmsf), c.frames);
      EXPECT_EQ(MsfFrames(c.msf), c.frames);
    }
  }
  EXPECT_EQ(PackTmsf(2, 1, 2, 3), 0x03020102u);
}

class CdPlayerTest : public ::testing::Test {
 protected:
  FakeCdDevice device;
};

TEST_F(CdPlayerTest, TheTrackTableHoldsEachTracksLastFrame) {
  CdPlayer player(device, nullptr, nullptr);
  ASSERT_EQ(player.CdOpen(std::nullopt, false, false), CdOpenResult::Opened);
  ASSERT_EQ(player.TrackCount(), 3u);
  EXPECT_EQ(player.TrackLength(1), FramesToTmsf(1, 999));
  EXPECT_EQ(player.TrackLength(2), FramesToTmsf(2, 1999));
  // The last track runs to the disc's end: first start + length.
  EXPECT_EQ(player.TrackLength(3), FramesToTmsf(3, 150 + 6000 - 3150 - 1));
  EXPECT_EQ(player.TrackLength(0), 0u);
  EXPECT_EQ(player.TrackLength(4), 0u);

  device.audio = {true};
  device.starts = {150};
  device.length = 3000;
  ASSERT_EQ(player.CdReadToc(), CdTocResult::Read);
  EXPECT_EQ(player.TrackLength(1), FramesToTmsf(1, 2999));
}

TEST_F(CdPlayerTest, OpenResults) {
  struct Case {
    const char* what;
    std::vector<std::string> roots;
    std::optional<std::string> check;
    bool findOnly;
    bool openFails;
    std::vector<bool> audio;
    CdOpenResult result;
    int opens;
  };
  const Case cases[] = {
      {"no drive", {}, std::nullopt, false, false, {true}, CdOpenResult::NoDrive, 0},
      {"no drive holds the file",
       {"Z:\\nowhere\\"},
       "DISC.ID",
       false,
       false,
       {true},
       CdOpenResult::CheckFileNotFound,
       0},
      {"find only opens nothing",
       {"Z:\\a\\"},
       std::nullopt,
       true,
       false,
       {true},
       CdOpenResult::Opened,
       0},
      {"the device refuses",
       {"Z:\\a\\"},
       std::nullopt,
       false,
       true,
       {true},
       CdOpenResult::DeviceFailed,
       1},
      {"no audio track",
       {"Z:\\a\\"},
       std::nullopt,
       false,
       false,
       {false},
       CdOpenResult::TocFailed,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCdDevice fake;
    fake.roots = c.roots;
    fake.openFails = c.openFails;
    fake.audio = c.audio;
    fake.starts = {150};
    CdPlayer player(fake, nullptr, nullptr);
    std::optional<std::string_view> check;
    if (c.check) check = *c.check;
    EXPECT_EQ(player.CdOpen(check, c.findOnly, false), c.result);
    EXPECT_EQ(fake.opens, c.opens);
    // A failed table read leaves the device open, without a table.
    if (c.result == CdOpenResult::TocFailed) {
      EXPECT_TRUE(player.IsOpen());
      EXPECT_EQ(player.CdReadToc(), CdTocResult::NoAudioTrack);
      EXPECT_EQ(player.CdPlayTrack(1), 2u);
    }
  }
}

TEST_F(CdPlayerTest, TheCheckFileChoosesTheDriveAndItsRootBecomesTheAltFolder) {
  TempGame game;
  const std::filesystem::path root = game.Root();
  std::filesystem::create_directories(root / "second");
  std::ofstream(root / "second" / "DISC.ID") << "x";
  FileAccess files(game.Root());
  const std::string base = files.BaseFolder();
  device.roots = {base + "first\\", base + "second\\"};
  CdPlayer player(device, &files, nullptr);
  EXPECT_EQ(player.CdOpen("disc.id", true, true), CdOpenResult::Opened);
  EXPECT_EQ(files.AltFolder(), base + "second\\");
  EXPECT_EQ(device.opens, 0);
}

TEST_F(CdPlayerTest, PlayPauseResumeStopFollowTheStateRules) {
  CdPlayer player(device, nullptr, nullptr);
  EXPECT_EQ(player.CdPlayTrack(2), 1u);  // closed
  EXPECT_EQ(player.CdPause(), 1u);
  EXPECT_EQ(player.CdPosition(), 0u);
  EXPECT_EQ(player.CdToggleDoor(), 0u);
  ASSERT_EQ(player.CdOpen(std::nullopt, false, false), CdOpenResult::Opened);

  EXPECT_EQ(player.CdPlayTrack(0), 2u);
  EXPECT_EQ(player.CdPlayTrack(4), 2u);
  EXPECT_TRUE(device.plays.empty());
  EXPECT_EQ(player.CdPause(), 2u);  // not playing
  EXPECT_EQ(player.CdResume(), 2u);

  ASSERT_EQ(player.CdPlayTrack(2), 0u);
  ASSERT_EQ(device.plays.size(), 1u);
  EXPECT_EQ(device.plays[0].from, 2u);
  EXPECT_EQ(device.plays[0].to, FramesToTmsf(2, 1999));
  player.SetLoop(false);
  EXPECT_EQ(player.CdState(), 1u);
  player.SetLoop(true);
  EXPECT_EQ(player.CdState(), 2u);

  EXPECT_EQ(player.CdPause(), 0u);
  EXPECT_EQ(player.CdPause(), 2u);
  for (bool loop : {false, true}) {
    player.SetLoop(loop);
    EXPECT_EQ(player.CdState(), 3u);
  }
  EXPECT_EQ(player.CdResume(), 0u);
  ASSERT_EQ(device.plays.size(), 2u);
  EXPECT_EQ(device.plays[1].from, std::nullopt);
  EXPECT_EQ(device.plays[1].to, FramesToTmsf(2, 1999));

  // A stop keeps where it stopped; a pause before it ends with it.
  EXPECT_EQ(player.CdPause(), 0u);
  device.position = PackTmsf(2, 0, 10, 5);
  EXPECT_EQ(player.CdStop(), 0u);
  EXPECT_EQ(player.SavedPosition(), PackTmsf(2, 0, 10, 5));
  EXPECT_EQ(player.CdState(), 0u);
  EXPECT_EQ(player.CdResume(), 2u);

  device.playFails = true;
  EXPECT_EQ(player.CdPlayTrack(3), 3u);
  EXPECT_FALSE(player.Playing());
}

TEST_F(CdPlayerTest, ResumeWithFadeStartsWhereTheStopWasAndPlaysToTheTracksEnd) {
  CdPlayer player(device, nullptr, nullptr);
  ASSERT_EQ(player.CdOpen(std::nullopt, false, false), CdOpenResult::Opened);
  EXPECT_EQ(player.CdPlayFrom(0, 500), 2);  // nothing saved yet
  ASSERT_EQ(player.CdPlayTrack(3), 0u);
  device.position = PackTmsf(3, 0, 20, 0);
  ASSERT_EQ(player.CdStop(), 0u);
  // No mixer: no fade, so -1.
  EXPECT_EQ(player.CdPlayFrom(0, 500), -1);
  ASSERT_EQ(device.plays.size(), 2u);
  EXPECT_EQ(device.plays[1].from, PackTmsf(3, 0, 20, 0));
  EXPECT_EQ(device.plays[1].to, FramesToTmsf(3, 2999));
}

TEST_F(CdPlayerTest, TheEndOfPlayLoopsFromTheTrackStartOrStops) {
  CdPlayer player(device, nullptr, nullptr);
  ASSERT_EQ(player.CdOpen(std::nullopt, false, false), CdOpenResult::Opened);
  player.SetLoop(true);
  ASSERT_EQ(player.CdPlayFrom(PackTmsf(2, 0, 5, 0), 0), -1);
  ASSERT_TRUE(device.EndPlay());
  ASSERT_EQ(device.plays.size(), 2u);
  EXPECT_EQ(device.plays[1].from, 2u);  // the track's first frame, not the middle
  EXPECT_TRUE(player.Playing());

  // Notices of another device, of another kind, or overtaken by a newer command do nothing.
  EXPECT_FALSE(player.CdOnNotify(static_cast<u32>(CdNoticeCode::Successful), 8));
  EXPECT_FALSE(player.CdOnNotify(static_cast<u32>(CdNoticeCode::Aborted), 7));
  EXPECT_FALSE(player.CdOnNotify(static_cast<u32>(CdNoticeCode::Successful), 7));
  EXPECT_EQ(device.plays.size(), 2u);

  player.SetLoop(false);
  const int stops = device.Stops();
  ASSERT_TRUE(device.EndPlay());
  EXPECT_FALSE(player.Playing());
  EXPECT_EQ(device.Stops(), stops + 1);

  // A loop that cannot play again stops.
  player.SetLoop(true);
  ASSERT_EQ(player.CdPlayTrack(3), 0u);
  device.playFails = true;
  ASSERT_TRUE(device.EndPlay());
  EXPECT_FALSE(player.Playing());
  EXPECT_EQ(player.CdState(), 0u);
}

// A Main line that records what the fades set, and when.
class FakeMainLine final : public MainLineControl {
 public:
  struct Set {
    u32 time;
    u32 level;
  };
  bool FadeableLevel(u32& level) override {
    level = stored;
    return fadeable;
  }
  void SetLevelUnstored(u32 level) override {
    ScopedLock hold(lock);
    sets.push_back({TickCount(), level});
  }
  // What was set so far, copied under the lock (a fade thread may be adding to it).
  std::vector<Set> Sets() {
    ScopedLock hold(lock);
    return sets;
  }
  u32 Last() {
    ScopedLock hold(lock);
    return sets.empty() ? stored : sets.back().level;
  }
  // The level set last at or before time.
  u32 At(u32 time) {
    ScopedLock hold(lock);
    u32 level = stored;
    for (const Set& set : sets) {
      if (set.time <= time) level = set.level;
    }
    return level;
  }
  u32 stored = 1000;
  bool fadeable = true;
  std::vector<Set> sets;
  CriticalSection lock;
};

class CdFadeTest : public VirtualClockTest {
 protected:
  void SetUp() override {
    VirtualClockTest::SetUp();
    player = std::make_unique<CdPlayer>(device, nullptr, &line);
    ASSERT_EQ(player->CdOpen(std::nullopt, false, false), CdOpenResult::Opened);
  }
  void TearDown() override {
    player.reset();
    VirtualClockTest::TearDown();
  }
  FakeCdDevice device;
  FakeMainLine line;
  std::unique_ptr<CdPlayer> player;
};

TEST_F(CdFadeTest, AFadeInRampsTheMainLineFromSilenceToThePlayersLevel) {
  const u32 start = TickCount();
  ASSERT_EQ(player->CdPlayFrom(PackTmsf(2, 0, 0, 0), 1000), 0);
  EXPECT_EQ(line.Sets().front().level, kSilentMixerLevel);
  Sleep(1200);
  EXPECT_EQ(line.Last(), 1000u);
  // Halfway the level is halfway, within a tick's step.
  const u32 half = line.At(start + 500);
  EXPECT_NEAR(static_cast<double>(half), 1000 + (65535 - 1000) / 2.0, 65535 * 0.011);
  // Only falling levels on the way.
  const std::vector<FakeMainLine::Set> sets = line.Sets();
  for (size_t i = 1; i < sets.size(); ++i) EXPECT_LE(sets[i].level, sets[i - 1].level);
}

TEST_F(CdFadeTest, AFadeOfZeroMillisecondsIsAnImmediateChange) {
  ASSERT_EQ(player->CdPlayFrom(PackTmsf(2, 0, 0, 0), 0), 0);
  Sleep(30);
  EXPECT_EQ(line.Last(), 1000u);
  const int stops = device.Stops();
  ASSERT_EQ(player->CdFadeOut(0), 0);
  Sleep(100);
  EXPECT_EQ(device.Stops(), stops + 1);
  EXPECT_FALSE(player->Playing());
  EXPECT_EQ(line.Last(), 1000u);
}

TEST_F(CdFadeTest, AFadeOutThatReachesSilenceStopsOnceAndGivesTheLevelBack) {
  ASSERT_EQ(player->CdPlayTrack(2), 0u);
  const u32 start = TickCount();
  const int stops = device.Stops();
  ASSERT_EQ(player->CdFadeOut(400), 0);
  Sleep(1000);
  EXPECT_EQ(device.Stops(), stops + 1);
  EXPECT_FALSE(player->Playing());
  EXPECT_EQ(line.At(start + 405), kSilentMixerLevel);
  EXPECT_EQ(line.Last(), 1000u);  // back after the CD is silent
}

TEST_F(CdFadeTest, AFadeOutCutShortSendsNoSecondStop) {
  struct Case {
    const char* what;
    bool stopByScript;  // StopCd during the fade; otherwise the CD ends by itself
  };
  for (const Case c : {Case{"StopCd during the fade", true}, Case{"the CD ended", false}}) {
    SCOPED_TRACE(c.what);
    player->SetLoop(false);
    ASSERT_EQ(player->CdPlayTrack(2), 0u);
    const int stops = device.Stops();
    ASSERT_EQ(player->CdFadeOut(1000), 0);
    Sleep(300);
    if (c.stopByScript) {
      ASSERT_EQ(player->CdStop(), 0u);
    } else {
      ASSERT_TRUE(device.EndPlay());
    }
    Sleep(1500);
    EXPECT_EQ(device.Stops(), stops + 1);
    EXPECT_EQ(line.Last(), 1000u);
  }
}

TEST_F(CdFadeTest, APlayDuringAFadeOutIsNotStoppedByIt) {
  for (bool withFade : {false, true}) {
    SCOPED_TRACE(withFade ? "PlayCdFrom with a fade-in" : "PlayCdTrack");
    ASSERT_EQ(player->CdPlayTrack(2), 0u);
    ASSERT_EQ(player->CdFadeOut(1000), 0);
    Sleep(300);
    const int stops = device.Stops();
    if (withFade) {
      ASSERT_EQ(player->CdPlayFrom(PackTmsf(3, 0, 0, 0), 200), 0);
    } else {
      ASSERT_EQ(player->CdPlayTrack(3), 0u);
    }
    Sleep(2000);
    EXPECT_TRUE(player->Playing());
    EXPECT_EQ(device.Stops(), stops);
    EXPECT_EQ(line.Last(), 1000u);
  }
}

TEST_F(CdFadeTest, AFadeOutEndsAFadeInStillRunning) {
  ASSERT_EQ(player->CdPlayFrom(PackTmsf(2, 0, 0, 0), 2000), 0);
  Sleep(300);
  const u32 start = TickCount();
  ASSERT_EQ(player->CdFadeOut(500), 0);
  Sleep(1000);
  EXPECT_FALSE(player->Playing());
  // From the fade-out's start on, the level only rises toward silence until the stop.
  u32 last = 0;
  for (const FakeMainLine::Set& set : line.Sets()) {
    if (set.time <= start || set.level == 1000) continue;
    EXPECT_GE(set.level, last);
    last = set.level;
  }
  EXPECT_EQ(last, kSilentMixerLevel);
  EXPECT_EQ(line.Last(), 1000u);
}

TEST_F(CdFadeTest, WithoutAFadeableMainLineTheFadesAreImmediate) {
  line.fadeable = false;
  ASSERT_EQ(player->CdPlayFrom(PackTmsf(2, 0, 0, 0), 1000), -1);
  EXPECT_TRUE(player->Playing());
  EXPECT_EQ(player->CdFadeOut(1000), -1);
  EXPECT_FALSE(player->Playing());
  EXPECT_EQ(player->CdFadeOut(1000), 2);
  EXPECT_TRUE(line.Sets().empty());
}

TEST_F(CdFadeTest, ClosingDuringAFadeOutJoinsItWithoutWaitingForItsStop) {
  ASSERT_EQ(player->CdPlayTrack(2), 0u);
  ASSERT_EQ(player->CdFadeOut(200), 0);
  Sleep(190);
  player->CdClose();
  EXPECT_FALSE(player->IsOpen());
  EXPECT_EQ(line.Last(), 1000u);
}

}  // namespace
}  // namespace orb::test
