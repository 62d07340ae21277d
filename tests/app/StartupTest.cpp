/*
 * Checks the decisions made while the program starts: whether the desktop meets the screen
 * requirements, how the screen-mode dialog is prepared and stored, which process holds the
 * instance lock, and how failures are reported. The screen tests call free functions on a config,
 * settings and made-up desktop facts, with a lambda in place of the dialog. The lock tests point
 * XDG_RUNTIME_DIR at a fresh temporary folder before a lock path is computed. Whole GameApp
 * objects are used where two starts have to meet or a message has to reach a dialog host.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "app/GameApp.h"
#include "common/Encoding.h"
#include "settings/Config.h"

namespace orb {
namespace {

namespace fs = std::filesystem;

// One row of the table: the stored state going in, the answer the dialog would give, and what must
// come out. Screen mode 0 is not chosen, 1 is full screen and 2 is a window.
struct ScreenCase {
  const char* what;
  u16 featureFlags;
  u8 setupFlags;
  u8 screenModeBefore;
  ScreenFacts screen;
  bool dialogConfirms;
  ScreenCheck result;
  // A cancelled dialog leaves 0 here even where a mode was stored: the shallow-screen row goes in
  // with 2 and comes out with 0.
  u8 screenModeAfter;
  bool dialogShown;
};

TEST(StartupTest, ScreenRequirements) {
  constexpr u16 kChoice = 0x0006;  // FeatureFlags bits 1-2: window and full screen offered
  constexpr u8 kSwitcher = 0x02;   // SetupFlags bit 1
  const ScreenFacts big{1920, 1080, 32, false};
  // The desktop has to be larger than this. A size of exactly 640 x 480 already counts as too
  // small for a window.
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
    // Differs from the 24 the dialog writes, so the depth afterwards tells whether the dialog's
    // edit was kept.
    settings.FullScreenDepth = 16;
    bool shown = false;
    // Edits the settings before giving its answer, even when that answer is no, so the cancelled
    // rows show that the edited depth is not kept.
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

TEST(StartupTest, ScreenModeDialogOpensOnTheStoredChoice) {
  struct Case {
    const char* what;
    u16 featureFlags;
    // The rows differ in this stored depth while the screen mode stays at its default. Depth 3
    // stands for the window, the others for full screen at that many bits.
    u8 depth;
    ScreenFacts screen;
    ScreenChoice initial;
    bool windowDisabled;
  };
  const ScreenFacts big{1920, 1080, 32, false};
  const std::vector<Case> cases = {
      {"16 bits", 0x06, 16, big, ScreenChoice::HighColor16, false},
      {"24 bits", 0x06, 24, big, ScreenChoice::TrueColor24, false},
      {"32 bits", 0x06, 32, big, ScreenChoice::TrueColor32, false},
      {"the window", 0x06, 3, big, ScreenChoice::Window, false},
      {"a window on 640 x 480 turns into 16 bits", 0x06, 3, {640, 480, 32, false},
       ScreenChoice::HighColor16, true},
      {"a window on 256 colours turns into 16 bits", 0x06, 3, {1920, 1080, 8, false},
       ScreenChoice::HighColor16, true},
      {"full screen only", 0x02, 3, big, ScreenChoice::HighColor16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineConfig config;
    config.FeatureFlags = c.featureFlags;
    config.InfoLine1 = "v1";
    GameSettings settings;
    settings.FullScreenDepth = c.depth;
    DialogRequest request = ScreenModeRequest(config, settings, c.screen);
    EXPECT_EQ(request.kind, DialogKind::ScreenMode);
    // The caption ends with InfoLine1 as set above, after a space.
    EXPECT_EQ(request.captionSjis, "-\x89\xe6\x96\xca\x90\xdd\x92\xe8- v1");
    EXPECT_EQ(request.initialChoice, c.initial);
    // disabledChoices is a bit mask with one bit per choice, at the position given by the value of
    // the ScreenChoice.
    EXPECT_EQ((request.disabledChoices & (1u << static_cast<u8>(ScreenChoice::Window))) != 0,
              c.windowDisabled);
  }
  GameSettings settings;
  ApplyScreenChoice(settings, ScreenChoice::TrueColor24);
  EXPECT_EQ(settings.ScreenMode(), 1);
  EXPECT_EQ(settings.FullScreenDepth, 24);
  // Choosing the window stores depth 3 along with mode 2, the same depth that makes the dialog
  // open on the window next time.
  ApplyScreenChoice(settings, ScreenChoice::Window);
  EXPECT_EQ(settings.ScreenMode(), 2);
  EXPECT_EQ(settings.FullScreenDepth, 3);
}

TEST(StartupTest, OneInstanceHoldsTheLock) {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string that
  // ends with them.
  std::string pattern = (fs::temp_directory_path() / "orb-lock-XXXXXX").string();
  fs::path root = mkdtemp(pattern.data());
  setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  EXPECT_EQ(InstanceLockPath(kInstanceMutexName),
            (root / "VELDARIN_Quillet_MainGameSystem.lock").string());
  // Separators, colon and space each become an underscore, so the name stays a single file inside
  // the runtime folder.
  EXPECT_EQ(InstanceLockPath("a/b\\c:d e"), (root / "a_b_c_d_e.lock").string());
  {
    InstanceLock first;
    ASSERT_EQ(first.Acquire(kInstanceMutexName), InstanceLock::Result::Acquired);
    // A failed Acquire leaves the object unheld but usable: the same object gets the lock below
    // once the first has released it.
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
  // With an error code, a clean-up that fails does not throw out of the test.
  std::error_code ec;
  fs::remove_all(root, ec);
}

TEST(StartupTest, ASecondStartBringsTheFirstWindowToTheFront) {
  std::string pattern = (fs::temp_directory_path() / "orb-raise-XXXXXX").string();
  fs::path root = mkdtemp(pattern.data());
  setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  fs::create_directories(root / "game" / "SCRIPT");
  EngineConfig config;
  config.FeatureFlags &= ~0x0006;  // window only: no screen-mode question
  std::vector<u8> bytes = SerializeConfig(config);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // an app starts.
  std::ofstream(root / "game" / "SCRIPT" / "ORB.CFG", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  CommandLine commandLine;
  commandLine.gameFolder = (root / "game").string();
  commandLine.settingsFolder = (root / "settings").string();
  HeadlessDialogHost dialogs;
  std::atomic<int> raised{0};
  {
    GameApp first(commandLine, dialogs);
    ASSERT_EQ(first.Init(ScreenFacts{}), StartupResult::Started);
    first.SetRaiseTarget([&raised] { ++raised; });
    // A lock is held per open file, so a second app in this process counts as a second start.
    GameApp second(commandLine, dialogs);
    EXPECT_EQ(second.Init(ScreenFacts{}), StartupResult::AlreadyRunning);
    // Read right after Init without waiting, so the request must have arrived by the time the
    // second start returns.
    EXPECT_EQ(raised.load(), 1);
    // The second start never saves: only the first one's settings exist afterwards.
    second.Exit();
    // The first app is still running and has not saved yet, so the folder must be missing
    // altogether.
    EXPECT_FALSE(fs::exists(root / "settings"));
    // A headless run neither gives way to the window nor asks it to come forward.
    CommandLine batch = commandLine;
    batch.headless = true;
    // A folder of its own keeps this run's settings out of the check above.
    batch.settingsFolder = (root / "batch-settings").string();
    GameApp headless(batch, dialogs);
    EXPECT_EQ(headless.Init(ScreenFacts{}), StartupResult::Started);
    EXPECT_EQ(raised.load(), 1);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

// Dialogs that are recorded and answered yes.
class RecordingDialogs final : public DialogHost {
 public:
  DialogAnswer Run(const DialogRequest& request) override {
    requests.push_back(request);
    DialogAnswer answer;
    answer.accepted = true;
    return answer;
  }
  std::vector<DialogRequest> requests;
};

// The window and display failures reach the player as message boxes, not only standard error.
TEST(StartupTest, WindowAndDisplayFailuresAreShownAsMessages) {
  RecordingDialogs dialogs;
  CommandLine commandLine;
  // Init is not called: failures have to be reportable without a completed start.
  GameApp app(commandLine, dialogs);
  app.ReportFailure(ShellFailure::WindowNotCreated, "no window");
  app.ReportFailure(ShellFailure::DisplayNotInitialised, "no renderer");
  // Stops the test here if a message is missing, before the list is indexed.
  ASSERT_EQ(dialogs.requests.size(), 2u);
  EXPECT_EQ(dialogs.requests[0].textSjis, *Utf8ToCp932("ウィンドウの作成に失敗"));
  EXPECT_EQ(dialogs.requests[0].icon, MessageKind::Warning);
  EXPECT_EQ(dialogs.requests[1].textSjis, *Utf8ToCp932("画面の初期化に失敗"));
  EXPECT_EQ(dialogs.requests[1].icon, MessageKind::Error);
  for (const DialogRequest& request : dialogs.requests) {
    EXPECT_EQ(request.kind, DialogKind::Message);
    EXPECT_EQ(request.captionSjis, app.CaptionSjis());
  }
}

}  // namespace
}  // namespace orb
