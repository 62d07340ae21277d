#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../XvfbServer.h"
#include "common/Encoding.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "input/InputState.h"
#include "platform/Display.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace orb {
namespace {

// Opens the display; a loaded machine's X server may refuse a connection for a moment right after
// another test's, so a display that is not there yet is asked again for a few seconds.
DisplayOpenResult OpenPatiently(Display& display, const DisplayOptions& options) {
  DisplayOpenResult result = display.Open(options);
  for (int attempt = 0; attempt < 50 && result == DisplayOpenResult::NoDisplay; ++attempt) {
    SDL_Delay(100);
    result = display.Open(options);
  }
  return result;
}


// The window of this process on the X server, as the server has it (not as SDL believes).
struct Geometry {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

bool ServerGeometry(SDL_Window* window, Geometry& out) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  ::Window root = 0, child = 0;
  unsigned border = 0, depth = 0;
  if (!XGetGeometry(info.info.x11.display, info.info.x11.window, &root, &out.x, &out.y, &out.width,
                    &out.height, &border, &depth)) {
    return false;
  }
  // The place on the screen, whatever the window's parent.
  XTranslateCoordinates(info.info.x11.display, info.info.x11.window, root, 0, 0, &out.x, &out.y,
                        &child);
  return true;
}

SDL_Window* TheWindow() {
  for (Uint32 id = 1; id < 64; ++id) {
    if (SDL_Window* window = SDL_GetWindowFromID(id)) return window;
  }
  return nullptr;
}

// Xvfb without a window manager: nothing moves or sizes a window but the program itself.
class SdlWindowDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path xvfb = FindXvfb();
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(m_server.Start(xvfb)) << "Xvfb did not start";
    setenv("DISPLAY", m_server.Display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
  }

  XvfbServer m_server;
};

std::atomic<bool> g_shown{false};

int WatchShown(void*, SDL_Event* event) {
  if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_SHOWN) {
    g_shown.store(true);
  }
  return 0;
}

void PushKey(SDL_Keycode key) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = key;
  event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  SDL_PushEvent(&event);
  event.type = SDL_KEYUP;
  event.key.state = SDL_RELEASED;
  SDL_PushEvent(&event);
}

// The start-up dialogs show in a window of their own and are answered with the keys the game
// window's dialogs take; the headless rule (which would answer yes and the window) never answers.
TEST_F(SdlWindowDialogTest, StartupDialogsAreAnsweredFromTheirOwnWindow) {
  struct Case {
    const char* what;
    DialogRequest request;
    std::vector<SDL_Keycode> keys;
    DialogAnswer expected;
  };
  DialogRequest screenMode;
  screenMode.kind = DialogKind::ScreenMode;
  screenMode.captionSjis = *Utf8ToCp932("-画面設定- テスト");
  screenMode.initialChoice = ScreenChoice::Window;
  DialogRequest question;
  question.captionSjis = *Utf8ToCp932("質問");
  question.textSjis = *Utf8ToCp932("続けますか？");
  question.buttons = MessageButtons::YesNo;
  DialogAnswer window{true, false, ScreenChoice::Window, {}, {}};
  DialogAnswer deep{true, false, ScreenChoice::TrueColor32, {}, {}};
  DialogAnswer no{false, false, ScreenChoice::Window, {}, {}};
  const Case cases[] = {
      {"Enter takes the checked window choice", screenMode, {SDLK_RETURN}, window},
      {"an arrow moves the choice first", screenMode, {SDLK_UP, SDLK_RETURN}, deep},
      {"Escape says no", question, {SDLK_ESCAPE}, no},
  };
  HeadlessAnswers fallback;
  std::unique_ptr<DialogHost> host = CreateSdlStartupDialogs(fallback);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_shown.store(false);
    SDL_AddEventWatch(WatchShown, nullptr);
    // The keys come once the window shows, as the player's would.
    std::thread player([&c] {
      for (int i = 0; i < 2000 && !g_shown.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      for (SDL_Keycode key : c.keys) PushKey(key);
    });
    DialogAnswer answer = host->Run(c.request);
    player.join();
    SDL_DelEventWatch(WatchShown, nullptr);
    EXPECT_TRUE(g_shown.load());
    EXPECT_EQ(answer.accepted, c.expected.accepted);
    EXPECT_EQ(answer.choice, c.expected.choice);
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Dialog 112 takes Escape and ignores it; only OK (Enter) closes it.
TEST_F(SdlWindowDialogTest, SystemInformationClosesOnlyWithOk) {
  DialogRequest request;
  request.kind = DialogKind::SystemInfo;
  request.captionSjis = *Utf8ToCp932(kSystemInfoCaption);
  request.systemInfo.valuesUtf8[0] = "Test OS (1 6.1)";
  std::unique_ptr<DialogHost> host = CreateSdlStartupDialogs(HeadlessAnswers{});
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  g_shown.store(false);
  SDL_AddEventWatch(WatchShown, nullptr);
  std::atomic<bool> returned{false};
  bool closedByEscape = false;
  std::thread player([&] {
    for (int i = 0; i < 2000 && !g_shown.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    PushKey(SDLK_ESCAPE);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    closedByEscape = returned.load();
    PushKey(SDLK_RETURN);
  });
  DialogAnswer answer = host->Run(request);
  returned.store(true);
  player.join();
  SDL_DelEventWatch(WatchShown, nullptr);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  EXPECT_TRUE(g_shown.load());
  EXPECT_FALSE(closedByEscape);
  EXPECT_TRUE(answer.accepted);
}

// Steps the window through full screen and back, one step per loop pass.
class FullScreenSteps final : public DisplayEvents {
 public:
  explicit FullScreenSteps(Display& display) : m_display(display) {}
  void CloseRequested() override {}
  void QuitRequested() override {}
  void MenuCommand(u32) override {}
  void ServiceCommands() override {
    ++m_pass;
    if (m_pass == 1) {
      m_display.SetFullScreen(true);
      DialogRequest message;
      message.captionSjis = *Utf8ToCp932("お知らせ");
      message.textSjis = *Utf8ToCp932("全画面です。");
      m_display.OpenDialog(message, [this](const DialogAnswer&) { m_answered = true; });
    } else if (m_pass == 15) {
      SDL_Window* window = TheWindow();
      m_fullOk = window && ServerGeometry(window, m_full);
      // Where ImGui placed the dialog, in window coordinates.
      for (ImGuiWindow* shown : ImGui::GetCurrentContext()->Windows) {
        if (shown->Active && std::string(shown->Name).find("orb-dialog") != std::string::npos) {
          m_dialogLeft = shown->Pos.x;
          m_dialogTop = shown->Pos.y;
          m_dialogRight = shown->Pos.x + shown->Size.x;
          m_dialogBottom = shown->Pos.y + shown->Size.y;
        }
      }
      m_display.SetFullScreen(false);
    } else if (m_pass == 20) {
      SDL_Window* window = TheWindow();
      m_windowOk = window && ServerGeometry(window, m_window);
      m_display.NotifyThreadEnded();
    }
  }

  Display& m_display;
  int m_pass = 0;
  bool m_answered = false;
  bool m_fullOk = false, m_windowOk = false;
  Geometry m_full, m_window;
  float m_dialogLeft = -1, m_dialogTop = -1, m_dialogRight = -1, m_dialogBottom = -1;
};

TEST_F(SdlWindowDialogTest, FullScreenCoversTheScreenAndKeepsDialogsOnIt) {
  std::unique_ptr<Display> display = CreateSdlDisplay();
  DesktopInfo desktop;
  ASSERT_TRUE(display->QueryDesktop(desktop)) << display->LastError();
  ASSERT_EQ(desktop.width, 800);
  ASSERT_EQ(desktop.height, 600);
  DisplayOptions options;
  options.titleUtf8 = "full screen";
  ASSERT_EQ(OpenPatiently(*display, options), DisplayOpenResult::Ok) << display->LastError();
  FullScreenSteps steps(*display);
  display->RunEventLoop(steps);
  ASSERT_TRUE(steps.m_fullOk);
  EXPECT_EQ(steps.m_full.x, 0);
  EXPECT_EQ(steps.m_full.y, 0);
  EXPECT_EQ(steps.m_full.width, 800u);
  EXPECT_EQ(steps.m_full.height, 600u);
  // The dialog lies whole on the screen, about its middle.
  EXPECT_GE(steps.m_dialogLeft, 0.0f);
  EXPECT_GE(steps.m_dialogTop, 0.0f);
  EXPECT_LE(steps.m_dialogRight, 800.0f);
  EXPECT_LE(steps.m_dialogBottom, 600.0f);
  EXPECT_NEAR((steps.m_dialogLeft + steps.m_dialogRight) / 2.0f, 400.0f, 2.0f);
  EXPECT_NEAR((steps.m_dialogTop + steps.m_dialogBottom) / 2.0f, 300.0f, 2.0f);
  // Back in a window of the game's size; the dialog still up closed as Escape would.
  ASSERT_TRUE(steps.m_windowOk);
  EXPECT_EQ(steps.m_window.width, 640u);
  EXPECT_EQ(steps.m_window.height, 480u);
  EXPECT_TRUE(steps.m_answered);
}

// Opens dialog 112 in full screen with a menu bar and notes where it stands.
class SystemInfoSteps final : public DisplayEvents {
 public:
  explicit SystemInfoSteps(Display& display) : m_display(display) {}
  void CloseRequested() override {}
  void QuitRequested() override {}
  void MenuCommand(u32) override {}
  void ServiceCommands() override {
    ++m_pass;
    if (m_pass == 1) {
      m_display.SetFullScreen(true);
      DialogRequest request;
      request.kind = DialogKind::SystemInfo;
      request.captionSjis = *Utf8ToCp932(kSystemInfoCaption);
      request.fullScreen = true;
      request.moveCursor = true;
      m_display.OpenDialog(request, [](const DialogAnswer&) {});
    } else if (m_pass == 15) {
      for (ImGuiWindow* shown : ImGui::GetCurrentContext()->Windows) {
        if (shown->Active && std::string(shown->Name).find("orb-dialog") != std::string::npos) {
          m_centreX = shown->Pos.x + shown->Size.x / 2.0f;
          m_centreY = shown->Pos.y + shown->Size.y / 2.0f;
          m_bottom = shown->Pos.y + shown->Size.y;
        }
      }
      SDL_GetMouseState(&m_cursorX, &m_cursorY);
      m_menuHeight = ImGui::GetIO().Fonts->Fonts[0]->FontSize + ImGui::GetStyle().FramePadding.y * 2;
      m_display.NotifyThreadEnded();
    }
  }

  Display& m_display;
  int m_pass = 0;
  float m_centreX = -1.0f;
  float m_centreY = -1.0f;
  float m_bottom = -1.0f;
  float m_menuHeight = 0.0f;
  int m_cursorX = -1, m_cursorY = -1;
};

// In full screen dialog 112 stands higher than the screen's middle by the menu bar's height; with
// automatic cursor movement the cursor goes to its OK button, at the bottom in the middle.
TEST_F(SdlWindowDialogTest, SystemInformationInFullScreenSitsAboveTheMiddle) {
  std::unique_ptr<Display> display = CreateSdlDisplay();
  DesktopInfo desktop;
  ASSERT_TRUE(display->QueryDesktop(desktop)) << display->LastError();
  DisplayOptions options;
  options.titleUtf8 = "system information";
  options.menuBar = true;
  MenuItem help;
  help.text = "Help";
  MenuItem info;
  info.text = "Info";
  info.command = 40014;
  help.children.push_back(info);
  options.menu = {help};
  ASSERT_EQ(OpenPatiently(*display, options), DisplayOpenResult::Ok) << display->LastError();
  SystemInfoSteps steps(*display);
  display->RunEventLoop(steps);
  ASSERT_GT(steps.m_menuHeight, 0.0f);
  EXPECT_NEAR(steps.m_centreY, desktop.height / 2.0f - steps.m_menuHeight, 2.0f);
  EXPECT_NEAR(steps.m_cursorX, steps.m_centreX, 2.0f);
  EXPECT_GT(steps.m_cursorY, steps.m_bottom - 3 * steps.m_menuHeight);
  EXPECT_LT(steps.m_cursorY, steps.m_bottom);
}

// Pushes one key press with its modifiers once the loop runs, then reads what the game and the
// application got from it.
class KeySteps final : public DisplayEvents {
 public:
  KeySteps(Display& display, SDL_Keycode key, Uint16 mod)
      : m_display(display), m_key(key), m_mod(mod) {}
  void CloseRequested() override {}
  void QuitRequested() override {}
  void MenuCommand(u32 command) override { m_commands.push_back(command); }
  void ServiceCommands() override {
    if (++m_pass == 1) {
      m_input.SetSource(m_display.Input(), InputMode::Devices);
      m_input.Activate();
      m_input.Sample();
      SDL_Event event{};
      event.type = SDL_KEYDOWN;
      event.key.state = SDL_PRESSED;
      event.key.keysym.sym = m_key;
      event.key.keysym.scancode = SDL_GetScancodeFromKey(m_key);
      event.key.keysym.mod = m_mod;
      SDL_PushEvent(&event);
    } else if (m_pass > 1 && !m_done) {
      // A loaded machine may take several passes to hand the pushed key on; the verdict waits for
      // it (or for plenty of passes) instead of a fixed count.
      m_input.Sample();
      m_enterSeen = m_enterSeen || m_input.KeyPressed(scan::kEnter) || m_input.KeyDown(scan::kEnter);
      if (m_enterSeen || !m_commands.empty() || m_pass >= kPatientPasses) {
        // A few passes more, so a stray Enter after the command would still be seen.
        if (m_settle++ == 3) {
          m_done = true;
          m_display.NotifyThreadEnded();
        }
      }
    }
  }

  Display& m_display;
  SDL_Keycode m_key;
  Uint16 m_mod;
  static constexpr int kPatientPasses = 200;
  InputState m_input;
  int m_pass = 0;
  int m_settle = 0;
  bool m_done = false;
  std::vector<u32> m_commands;
  bool m_enterSeen = false;
};

// Alt+Enter is the screen-mode command and never an Enter for the game; Enter alone is the game's.
TEST_F(SdlWindowDialogTest, AltEnterSwitchesTheScreenModeAndStaysFromTheGame) {
  struct Case {
    const char* what;
    Uint16 mod;
    std::vector<u32> commands;
    bool enterSeen;
  };
  const Case cases[] = {
      {"Alt+Enter", KMOD_LALT, {40004}, false},
      {"Enter", KMOD_NONE, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Display> display = CreateSdlDisplay();
    DisplayOptions options;
    ASSERT_EQ(OpenPatiently(*display, options), DisplayOpenResult::Ok) << display->LastError();
    KeySteps steps(*display, SDLK_RETURN, c.mod);
    display->RunEventLoop(steps);
    EXPECT_EQ(steps.m_commands, c.commands);
    EXPECT_EQ(steps.m_enterSeen, c.enterSeen);
  }
}

}  // namespace
}  // namespace orb

namespace orb {
namespace {

// Dialog 107 is worked from the keyboard alone: arrows and Page Down move the focused slider,
// Tab walks the controls, Space ticks a box, an arrow on a list chooses; each change is reported
// as it is made and the answer carries the state it closed with.
TEST_F(SdlWindowDialogTest, TheVolumeDialogIsKeyboardOperable) {
  DialogRequest request;
  request.kind = DialogKind::Volume;
  request.captionSjis = *Utf8ToCp932(kVolumeDialogCaption);
  request.volume.view.shown = {true, true, true, true};
  request.volume.view.listNames = {"Line 2"};
  request.volume.view.cdItem = 1;
  std::vector<std::string> changes;
  request.volume.changed = [&changes](const VolumeChange& change) -> std::optional<MixerDialogView> {
    changes.push_back(std::to_string(static_cast<int>(change.what)) + ":" +
                      std::to_string(change.channel) + ":" + std::to_string(change.value));
    return std::nullopt;
  };
  std::vector<SDL_Keycode> keys = {SDLK_DOWN, SDLK_PAGEDOWN, SDLK_TAB, SDLK_SPACE};
  for (int i = 0; i < 7; ++i) keys.push_back(SDLK_TAB);
  keys.push_back(SDLK_DOWN);
  keys.push_back(SDLK_RETURN);

  HeadlessAnswers fallback;
  std::unique_ptr<DialogHost> host = CreateSdlStartupDialogs(fallback);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  g_shown.store(false);
  SDL_AddEventWatch(WatchShown, nullptr);
  std::thread player([&keys] {
    for (int i = 0; i < 2000 && !g_shown.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (SDL_Keycode key : keys) PushKey(key);
  });
  DialogAnswer answer = host->Run(request);
  player.join();
  SDL_DelEventWatch(WatchShown, nullptr);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  ASSERT_TRUE(g_shown.load());
  EXPECT_TRUE(answer.accepted);
  EXPECT_EQ(answer.volume.levels[0], 255u + 8191u);
  EXPECT_EQ(answer.volume.mutes[0], 1);
  EXPECT_EQ(answer.volume.midiItem, 1);
  EXPECT_EQ(answer.volume.cdItem, 0) << "the MIDI list took the CD list's line";
  EXPECT_EQ(changes, (std::vector<std::string>{"0:0:255", "0:0:8446", "1:0:1", "2:0:1"}));
}

}  // namespace
}  // namespace orb
