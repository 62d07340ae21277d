#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/GameApp.h"

namespace orb {
namespace {

namespace fs = std::filesystem;

struct ScreenCase {
  const char* what;
  u16 featureFlags;
  u8 setupFlags;
  u8 screenModeBefore;
  ScreenFacts screen;
  bool dialogConfirms;
  ScreenCheck result;
  u8 screenModeAfter;
  bool dialogShown;
};

TEST(StartupTest, ScreenRequirements) {
  constexpr u16 kChoice = 0x0006;  // FeatureFlags bits 1-2: window and full screen offered
  constexpr u8 kSwitcher = 0x02;   // SetupFlags bit 1
  const ScreenFacts big{1920, 1080, 32, false};
  const ScreenFacts exact{640, 480, 32, false};
  const ScreenFacts shallow{1920, 1080, 8, false};
  const ScreenFacts ctrl{1920, 1080, 32, true};
  const std::vector<ScreenCase> cases = {
      {"no choice: always a window", 0, kSwitcher, 1, big, true, ScreenCheck::Go, 2, false},
      {"no choice, desktop of exactly 640 x 480", 0, kSwitcher, 0, exact, true,
       ScreenCheck::DesktopTooSmall, 2, false},
      {"no choice, 8-bit colour", 0, 0, 0, shallow, true, ScreenCheck::DepthTooLow, 2, false},
      {"mode chosen before", kChoice, kSwitcher, 1, big, true, ScreenCheck::Go, 1, false},
      {"not chosen yet: the dialog", kChoice, kSwitcher, 0, big, true, ScreenCheck::Go, 2, true},
      {"dialog cancelled", kChoice, kSwitcher, 0, big, false, ScreenCheck::NotChosen, 0, true},
      {"Ctrl asks again", kChoice, kSwitcher, 1, ctrl, true, ScreenCheck::Go, 2, true},
      {"window on a shallow screen asks again", kChoice, kSwitcher, 2, shallow, false,
       ScreenCheck::NotChosen, 0, true},
      {"small desktop counts as shallow", kChoice, kSwitcher, 2, exact, true, ScreenCheck::Go, 2,
       true},
      {"no switcher, small desktop: full screen", kChoice, 0, 0, exact, true, ScreenCheck::Go, 1,
       false},
      {"no switcher, large desktop", kChoice, 0, 2, big, true, ScreenCheck::Go, 2, false},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.what);
    EngineConfig config;
    config.FeatureFlags = c.featureFlags;
    GameSettings settings;
    settings.SetupFlags = c.setupFlags;
    settings.SetScreenMode(c.screenModeBefore);
    settings.FullScreenDepth = 16;
    bool shown = false;
    ScreenModeDialog dialog = [&](GameSettings& s) {
      shown = true;
      s.FullScreenDepth = 24;
      s.SetScreenMode(2);
      return c.dialogConfirms;
    };
    EXPECT_EQ(CheckScreenRequirements(config, settings, c.screen, dialog), c.result);
    EXPECT_EQ(shown, c.dialogShown);
    EXPECT_EQ(settings.ScreenMode(), c.screenModeAfter);
    // A cancelled dialog leaves the depth as it was.
    EXPECT_EQ(settings.FullScreenDepth, shown && c.dialogConfirms ? 24 : 16);
  }
}

TEST(StartupTest, OneInstanceHoldsTheLock) {
  std::string pattern = (fs::temp_directory_path() / "orb-lock-XXXXXX").string();
  fs::path root = mkdtemp(pattern.data());
  setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  EXPECT_EQ(InstanceLockPath(kInstanceMutexName),
            (root / "VELDARIN_Quillet_MainGameSystem.lock").string());
  EXPECT_EQ(InstanceLockPath("a/b\\c:d e"), (root / "a_b_c_d_e.lock").string());
  {
    InstanceLock first;
    ASSERT_EQ(first.Acquire(kInstanceMutexName), InstanceLock::Result::Acquired);
    InstanceLock second;
    EXPECT_EQ(second.Acquire(kInstanceMutexName), InstanceLock::Result::HeldByAnother);
    EXPECT_FALSE(second.Held());
    first.Release();
    EXPECT_EQ(second.Acquire(kInstanceMutexName), InstanceLock::Result::Acquired);
  }
  // A relative or missing runtime folder falls back to /tmp.
  setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(InstanceLockPath("x"), "/tmp/x.lock");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(InstanceLockPath("x"), "/tmp/x.lock");
  // An ordinary folder is no disc.
  EXPECT_FALSE(IsOnDisc(root.string()));
  EXPECT_FALSE(IsOnDisc((root / "missing").string()));
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace orb
