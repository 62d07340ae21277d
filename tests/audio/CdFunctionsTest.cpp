#include <gtest/gtest.h>

#include <vector>

#include "FakeCdDevice.h"
#include "SystemCallFixture.h"
#include "audio/CdPlayer.h"
#include "settings/ShellSettings.h"

namespace orb::test {
namespace {

class WarningWindow final : public WindowServices {
 public:
  u32 SetWindowOption(u8, u8) override { return 0; }
  u32 SetScreenMode(u8) override { return 0; }
  u32 CloseMainWindow(u32) override { return 0; }
  u32 AcceptDroppedFiles(u32) override { return 0; }
  std::optional<std::string> TakeDroppedFileName() override { return std::nullopt; }
  u32 OpenDocument(std::string_view) override { return 0; }
  bool ShowMessage(u8, std::optional<std::string_view>, std::string_view, u8) override {
    return false;
  }
  void ShowCdWarning() override { ++cdWarnings; }
  int cdWarnings = 0;
};

// Counts the commands sent and carries them out at once, as a headless run does.
class CountingCdCommands final : public CdCommands {
 public:
  explicit CountingCdCommands(CdPlayer& player) : m_player(player) {}
  void SendCdCommand(u32 id, CdCommandBlock& block) override {
    sent.push_back(id);
    RunCdCommand(m_player, id, block);
  }
  std::vector<u32> sent;

 private:
  CdPlayer& m_player;
};

class CdFunctionsTest : public SystemCallTest {
 protected:
  CdFunctionsTest() {
    run.cd = &player;
    run.cdCommands = &commands;
    run.settings = &shell;
    run.window = &window;
  }
  void MusicOption(bool on) {
    ScopedLock hold(shell.Lock());
    u8& flags = shell.settings.OptionFlags;
    flags = static_cast<u8>(on ? flags | 0x80 : flags & ~0x80);
  }
  u8 RuntimeFlags() {
    ScopedLock hold(shell.Lock());
    return shell.RuntimeFlags;
  }

  FakeCdDevice device;
  CdPlayer player{device, nullptr, nullptr};
  CountingCdCommands commands{player};
  ShellSettings shell;
  WarningWindow window;
};

TEST_F(CdFunctionsTest, InitCdAudioSetsTheCdFlagAndWarnsOnlyWhenNoDeviceCanBeHad) {
  struct Case {
    const char* what;
    std::vector<std::string> roots;
    bool check;
    u32 findOnly;
    u8 warningFlags;
    u32 result;
    bool cdFlag;
    int warnings;
  };
  const Case cases[] = {
      {"opened", {"Z:\\d\\"}, false, 0, 0, 0, true, 0},
      {"found only", {"Z:\\d\\"}, false, 1, 0, 0, false, 0},
      {"no drive holds the check file", {"Z:\\d\\"}, true, 0, 0, 1, false, 0},
      {"no drive", {}, false, 0, 0, 2, false, 1},
      {"no drive, warning not wanted", {}, false, 0, 0x04, 2, false, 0},
      {"no drive, find only", {}, false, 1, 0, 2, false, 0},
      {"no drive, a check file named", {}, true, 0, 0, 2, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device.roots = c.roots;
    window.cdWarnings = 0;
    {
      ScopedLock hold(shell.Lock());
      shell.settings.WarningFlags = c.warningFlags;
      shell.RuntimeFlags = static_cast<u8>(shell.RuntimeFlags | kRuntimeCdUsable);
      if (c.findOnly) shell.RuntimeFlags = static_cast<u8>(shell.RuntimeFlags & ~kRuntimeCdUsable);
    }
    player.SetCurrentTrack(5);
    const u32 name = c.check ? Put("DISC.ID") : 0;
    EXPECT_EQ(Call(Fn::InitCdAudio, {name, c.findOnly, 0}), c.result);
    EXPECT_EQ((RuntimeFlags() & kRuntimeCdUsable) != 0, c.cdFlag);
    EXPECT_EQ(window.cdWarnings, c.warnings);
    EXPECT_EQ(player.CurrentTrack(), 0u);
  }
}

TEST_F(CdFunctionsTest, WithTheMusicOptionOffNothingIsSentButTheTrackIsKept) {
  ASSERT_EQ(Call(Fn::InitCdAudio, {0, 0, 0}), 0u);
  ASSERT_EQ(Call(Fn::PlayCdTrack, {2}), 0u);
  device.position = PackTmsf(3, 0, 4, 0);
  ASSERT_EQ(Call(Fn::PlayCdTrack, {3}), 0u);
  ASSERT_EQ(Call(Fn::StopCd), 0u);  // saves 3:0:4:0
  MusicOption(false);
  commands.sent.clear();
  EXPECT_EQ(Call(Fn::PlayCdTrackLoop, {2}), 0u);
  EXPECT_EQ(player.CurrentTrack(), 2u);
  EXPECT_TRUE(player.Loop());
  EXPECT_EQ(Call(Fn::PlayCdTrack, {2}), 0u);
  EXPECT_FALSE(player.Loop());
  EXPECT_EQ(Call(Fn::PlayCdFrom, {2, 0, 1, 0, 100, 1}), 0u);
  EXPECT_EQ(Call(Fn::FadeOutCd, {100}), 0u);
  EXPECT_EQ(player.CurrentTrack(), 0u);
  EXPECT_EQ(Call(Fn::StopCd), 0u);
  EXPECT_EQ(Call(Fn::ResumeCdWithFade, {100, 0}), 0u);
  EXPECT_EQ(player.CurrentTrack(), 3u);  // the track of the saved position
  EXPECT_TRUE(commands.sent.empty());
  // Pause, resume and the queries act whatever the option.
  EXPECT_EQ(Call(Fn::GetCdTrackCount), 3u);
  EXPECT_EQ(commands.sent, std::vector<u32>{kCdCommandTrackCount});
}

TEST_F(CdFunctionsTest, TheTrackAndLoopAreSetEvenWhenThePlayIsRefused) {
  ASSERT_EQ(Call(Fn::InitCdAudio, {0, 0, 0}), 0u);
  EXPECT_EQ(Call(Fn::PlayCdTrackLoop, {0}), 2u);
  EXPECT_EQ(Call(Fn::PlayCdTrack, {9}), 2u);
  EXPECT_EQ(player.CurrentTrack(), 9u);
  EXPECT_FALSE(player.Loop());
  EXPECT_EQ(Call(Fn::PlayCdFrom, {0, 0, 0, 0, 0, 1}), 2u);
  EXPECT_TRUE(player.Loop());
  EXPECT_TRUE(device.plays.empty());
  EXPECT_EQ(Call(Fn::PlayCdFrom, {2, 0, 3, 10, 0, 0}), static_cast<u32>(-1));
  ASSERT_EQ(device.plays.size(), 1u);
  EXPECT_EQ(device.plays[0].from, PackTmsf(2, 0, 3, 10));
  EXPECT_EQ(Call(Fn::GetCdState), 1u);
  EXPECT_EQ(Call(Fn::GetCdTrackLength, {2}), FramesToTmsf(2, 1999));
  EXPECT_EQ(Call(Fn::ToggleCdDoor), 1u);
  EXPECT_EQ(Call(Fn::GetCdState), 0u);
}

}  // namespace
}  // namespace orb::test
