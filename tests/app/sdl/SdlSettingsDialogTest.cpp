#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../XvfbServer.h"
#include "app/CommandChannel.h"
#include "app/MainWindow.h"
#include "common/Encoding.h"
#include "common/Threads.h"
#include "platform/Display.h"
#include "settings/Settings.h"

namespace orb {
namespace {

namespace fs = std::filesystem;

void PushKey(SDL_Keycode key, Uint16 mod = KMOD_NONE) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = key;
  event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  event.key.keysym.mod = mod;
  SDL_PushEvent(&event);
  event.type = SDL_KEYUP;
  event.key.state = SDL_RELEASED;
  SDL_PushEvent(&event);
}

// The player: Shift+C opens the environment dialog, Space ticks the box with the focus (the
// first, "文章の表示を速く"), Enter confirms. Each step is repeated until the shell shows it took
// effect, since a loaded machine may take a few passes to show the dialog.
class Player final : public DisplayEvents {
 public:
  Player(Display& display, WindowShell& shell, ShellSettings& settings)
      : m_display(display), m_shell(shell), m_settings(settings) {}
  void CloseRequested() override {}
  void QuitRequested() override {}
  void MenuCommand(u32 command) override {
    if (command == kCommandEnvironment) ++opened;
    m_shell.MenuCommand(command);
  }
  void ServiceCommands() override {
    ++m_pass;
    if (m_pass % 10 != 0) return;
    bool ticked = false;
    {
      ScopedLock hold(m_settings.Lock());
      ticked = (m_settings.settings.OptionFlags & 0x01) != 0;
    }
    if (opened == 0) {
      PushKey(SDLK_c, KMOD_LSHIFT);
    } else if (!ticked) {
      PushKey(SDLK_SPACE);
    } else if (!answered) {
      PushKey(SDLK_RETURN);
    }
    if (answered || m_pass > 2000) m_display.NotifyThreadEnded();
  }

  int opened = 0;
  bool answered = false;

 private:
  Display& m_display;
  WindowShell& m_shell;
  ShellSettings& m_settings;
  int m_pass = 0;
};

TEST(SdlSettingsDialogTest, TheEnvironmentDialogFromTheMenuTicksABoxThatIsSaved) {
  fs::path xvfb = FindXvfb();
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start";
  setenv("DISPLAY", server.Display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);

  ShellSettings shell;
  shell.config.Title = "Game";
  shell.settings.OptionFlags = 0xB8;  // the first box clear
  MenuConditions conditions;
  conditions.featureFlags = shell.config.FeatureFlags;  // menu bar and every dialog
  std::unique_ptr<Display> display = CreateSdlDisplay();
  DisplayOptions options;
  options.titleUtf8 = "settings";
  options.menuBar = true;
  options.menu = MainMenu(conditions);
  DisplayOpenResult opened = display->Open(options);
  for (int attempt = 0; attempt < 50 && opened == DisplayOpenResult::NoDisplay; ++attempt) {
    SDL_Delay(100);
    opened = display->Open(options);
  }
  ASSERT_EQ(opened, DisplayOpenResult::Ok) << display->LastError();
  CommandChannel channel(ChannelMode::Queued, [&display] { display->Wake(); });
  WorkerThread thread;
  WindowShell window(*display, shell, channel, thread, conditions, ScreenFacts{});
  Player player(*display, window, shell);
  window.SetAnswerRecorder([&player](const DialogAnswer& answer) {
    player.answered = answer.accepted;
  });
  display->RunEventLoop(player);
  EXPECT_EQ(player.opened, 1);
  ASSERT_TRUE(player.answered);
  EXPECT_TRUE(shell.TakeChange(kChangedSettings));

  // The store keeps the ticked box.
  std::string pattern = (fs::temp_directory_path() / "orb-settings-XXXXXX").string();
  fs::path folder = mkdtemp(pattern.data());
  ASSERT_EQ(SaveSettings(shell.settings, folder.string()), SettingsSaveResult::Saved);
  GameSettings saved;
  saved.OptionFlags = 0;
  ASSERT_TRUE(LoadSettings(saved, folder.string()));
  EXPECT_EQ(saved.OptionFlags, 0xB9);
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace orb

namespace orb {
namespace {

void PushText(const char* utf8) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  std::snprintf(event.text.text, sizeof event.text.text, "%s", utf8);
  SDL_PushEvent(&event);
}

// The input method's results arrive as text events: what Shift-JIS holds goes into the box, the
// rest is refused with the hint, and Enter gives the box's text in Shift-JIS. The initial text is
// selected when the box takes the focus, so what is typed replaces it.
class Typist final : public DisplayEvents {
 public:
  explicit Typist(Display& display) : m_display(display) {}
  void CloseRequested() override {}
  void QuitRequested() override {}
  void MenuCommand(u32) override {}
  void ServiceCommands() override {
    ++m_pass;
    if (m_pass == 1) {
      DialogRequest request;
      request.kind = DialogKind::TextInput;
      request.captionSjis = *Utf8ToCp932("データ入力");
      request.textInput.initialSjis = *Utf8ToCp932("山田");
      m_display.OpenDialog(request, [this](const DialogAnswer& got) { answer = got; });
    } else if (m_pass == 40) {
      PushText("太郎");
      PushText("😀");
    } else if (m_pass == 80) {
      PushKey(SDLK_RETURN);
    } else if (answer || m_pass > 400) {
      m_display.NotifyThreadEnded();
    }
  }
  std::optional<DialogAnswer> answer;

 private:
  Display& m_display;
  int m_pass = 0;
};

TEST(SdlSettingsDialogTest, TheTextInputTakesWhatShiftJisHolds) {
  fs::path xvfb = FindXvfb();
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start";
  setenv("DISPLAY", server.Display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  std::unique_ptr<Display> display = CreateSdlDisplay();
  DisplayOptions options;
  DisplayOpenResult opened = display->Open(options);
  for (int attempt = 0; attempt < 50 && opened == DisplayOpenResult::NoDisplay; ++attempt) {
    SDL_Delay(100);
    opened = display->Open(options);
  }
  ASSERT_EQ(opened, DisplayOpenResult::Ok) << display->LastError();
  Typist typist(*display);
  display->RunEventLoop(typist);
  ASSERT_TRUE(typist.answer);
  EXPECT_TRUE(typist.answer->accepted);
  EXPECT_EQ(typist.answer->edited.textSjis, Utf8ToCp932("太郎"));
}

}  // namespace
}  // namespace orb

namespace orb {
namespace {

// Keys at given loop passes, then the dialog's answer.
class KeyScript final : public DisplayEvents {
 public:
  KeyScript(Display& display, DialogRequest request, std::vector<std::pair<int, SDL_Keycode>> keys)
      : m_display(display), m_request(std::move(request)), m_keys(std::move(keys)) {}
  void CloseRequested() override {}
  void QuitRequested() override {}
  void MenuCommand(u32) override {}
  void ServiceCommands() override {
    ++m_pass;
    if (m_pass == 1) m_display.OpenDialog(m_request, [this](const DialogAnswer& got) { answer = got; });
    for (const auto& [pass, key] : m_keys) {
      if (pass == m_pass) PushKey(key);
    }
    if (answer || m_pass > 600) m_display.NotifyThreadEnded();
  }
  std::optional<DialogAnswer> answer;

 private:
  Display& m_display;
  DialogRequest m_request;
  std::vector<std::pair<int, SDL_Keycode>> m_keys;
  int m_pass = 0;
};

// The font dialog by keyboard: Enter does nothing while no face is chosen, the arrows choose one
// (which offers the anti-alias box), Tab reaches the box and Space clears it.
TEST(SdlSettingsDialogTest, TheFontDialogIsKeyboardOperable) {
  fs::path xvfb = FindXvfb();
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start";
  setenv("DISPLAY", server.Display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  std::unique_ptr<Display> display = CreateSdlDisplay();
  DisplayOptions options;
  DisplayOpenResult opened = display->Open(options);
  for (int attempt = 0; attempt < 50 && opened == DisplayOpenResult::NoDisplay; ++attempt) {
    SDL_Delay(100);
    opened = display->Open(options);
  }
  ASSERT_EQ(opened, DisplayOpenResult::Ok) << display->LastError();
  DialogRequest request;
  request.kind = DialogKind::Font;
  request.captionSjis = *Utf8ToCp932("フォント設定");
  request.font.facesSjis = {*Utf8ToCp932("ゴシック"), *Utf8ToCp932("明朝"), *Utf8ToCp932("丸ゴ")};
  request.font.antiAliasOffered = true;
  request.font.antiAlias = true;
  KeyScript keys(*display, request,
                 {{40, SDLK_RETURN}, {60, SDLK_DOWN}, {80, SDLK_DOWN}, {100, SDLK_TAB},
                  {120, SDLK_SPACE}, {140, SDLK_RETURN}});
  display->RunEventLoop(keys);
  ASSERT_TRUE(keys.answer);
  EXPECT_TRUE(keys.answer->accepted);
  EXPECT_EQ(keys.answer->edited.textSjis, Utf8ToCp932("明朝"));
  EXPECT_FALSE(keys.answer->checked);
}

}  // namespace
}  // namespace orb
