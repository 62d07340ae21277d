#include <SDL.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <vector>

#include "imgui.h"
#include "imgui_impl_sdl.h"
#include "imgui_impl_sdlrenderer.h"
#include "platform/Display.h"
#include "platform/PngFile.h"
#include "platform/sdl/SdlDialogs.h"
#include "platform/sdl/SdlInput.h"

namespace orb {
namespace {

// While ImGui is in use (a menu or a dialog is open, the mouse moves over it), frames are drawn at
// this pace; otherwise the loop sleeps until an event or a presented frame arrives.
constexpr u32 kActiveWaitMs = 16;
constexpr u32 kIdleWaitMs = 250;
constexpr int kFramesAfterInput = 3;

constexpr u32 kNoUserEvent = static_cast<u32>(-1);
constexpr u32 kCommandScreenMode = 40004;

// The game area read back from the renderer, in output pixels.
struct GameCapture {
  bool ok = false;
  s32 width = 0;
  s32 height = 0;
  std::vector<u32> pixels;  // 0xAARRGGBB, width pixels a row
};

// Whether the rectangle lies whole on one of the displays.
bool FitsOnADisplay(int x, int y, int width, int height) {
  int count = SDL_GetNumVideoDisplays();
  for (int index = 0; index < count; ++index) {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(index, &bounds) != 0) continue;
    if (x >= bounds.x && y >= bounds.y && x + width <= bounds.x + bounds.w &&
        y + height <= bounds.y + bounds.h) {
      return true;
    }
  }
  return false;
}

MenuItem* FindItem(MenuModel& items, u32 command) {
  for (MenuItem& item : items) {
    if (!item.children.empty()) {
      if (MenuItem* found = FindItem(item.children, command)) return found;
    } else if (item.command == command && !item.separator) {
      return &item;
    }
  }
  return nullptr;
}

class SdlDisplay final : public Display {
 public:
  SdlDisplay() = default;
  ~SdlDisplay() override { Close(); }

  bool QueryDesktop(DesktopInfo& desktop) override;
  DisplayOpenResult Open(const DisplayOptions& options) override {
    DisplayOpenResult result = OpenWindow(options);
    if (result != DisplayOpenResult::Ok) {
      if (m_error.empty()) m_error = SDL_GetError();
      Close();
    }
    return result;
  }
  std::string LastError() const override { return m_error; }
  PresentedFrame& Frame() override { return m_frame; }
  void RunEventLoop(DisplayEvents& events) override;
  void RequestClose() override {
    m_closeRequested.store(true, std::memory_order_release);
    PushUserEvent();
  }
  void RequestQuit() override {
    m_quitRequested.store(true, std::memory_order_release);
    PushUserEvent();
  }
  void NotifyThreadEnded() override {
    m_threadEnded.store(true, std::memory_order_release);
    PushUserEvent();
  }
  void HideWindow() override {
    m_hideRequested.store(true, std::memory_order_release);
    PushUserEvent();
  }
  void SetFullScreen(bool fullScreen) override;
  bool IsFullScreen() const override { return m_fullScreen; }
  void SetScaleFilter(ScaleFilter filter) override;
  void SetMenuItemEnabled(u32 command, bool enabled) override {
    if (MenuItem* item = FindItem(m_options.menu, command)) item->enabled = enabled;
  }
  void SetMenuItemText(u32 command, const std::string& textUtf8) override {
    if (MenuItem* item = FindItem(m_options.menu, command)) item->text = textUtf8;
  }
  InputSource* Input() override { return &m_input; }

  void Wake() override { PushUserEvent(); }
  void Raise() override {
    m_raiseRequested.store(true, std::memory_order_release);
    PushUserEvent();
  }
  bool WindowPosition(s32& x, s32& y) const override;
  void SetMaximizable(bool maximizable) override { m_options.maximizable = maximizable; }
  void SetAcceptDrops(bool accept) override;
  void OpenDialog(const DialogRequest& request,
                  std::function<void(const DialogAnswer&)> done) override;
  bool CaptureGameArea(const std::string& pngPath, std::string* error) override;

 private:
  // One dialog waiting its turn or up, with what to do when it closes.
  struct PendingDialog {
    ImGuiDialog view;
    std::function<void(const DialogAnswer&)> done;
  };
  // A dialog closed during a frame, answered once the frame is over.
  struct ClosedDialog {
    std::function<void(const DialogAnswer&)> done;
    DialogAnswer answer;
  };

  enum class VideoState : u8 { NotStarted, Ready, NoDisplay };

  DisplayOpenResult StartVideo();
  DisplayOpenResult OpenWindow(const DisplayOptions& options);
  void Close();
  void PushUserEvent();
  void HandleEvent(const SDL_Event& event, DisplayEvents& events);
  void HandleKeyDown(const SDL_KeyboardEvent& key, DisplayEvents& events);
  void HandleDrop(const SDL_DropEvent& drop, DisplayEvents& events);
  // The session's end or a termination signal: QuitRequested once.
  void Quit(DisplayEvents& events);
  bool EnterFullScreen();
  void LeaveFullScreen();
  void Upload();
  void UploadAll();
  void Render(GameCapture* capture);
  void DrawMenuItems(const std::vector<MenuItem>& items);
  void DrawDialog();
  // Menu commands and dialog answers reach the application only between frames, so what they
  // do (a capture, a dialog, a mode switch) never runs inside an ImGui frame.
  void DispatchAfterFrame(DisplayEvents& events);
  void AnswerRemainingDialogs();
  // The height the menu bar takes from the window; in full screen it floats over the game.
  s32 ReservedMenuHeight() const { return m_options.menuBar && !m_fullScreen ? m_menuHeight : 0; }

  DisplayOptions m_options;
  std::string m_error;
  SdlInput m_input;
  PresentedFrame m_frame;
  SDL_Window* m_window = nullptr;
  SDL_Renderer* m_renderer = nullptr;
  SDL_Texture* m_texture = nullptr;
  VideoState m_video = VideoState::NotStarted;
  bool m_imguiStarted = false;
  bool m_inputStarted = false;
  std::atomic<u32> m_userEvent{kNoUserEvent};
  s32 m_menuHeight = 0;
  bool m_menuInView = false;
  bool m_fullScreen = false;
  SDL_Rect m_windowed{};  // the window's place and size before full screen
  bool m_quitSent = false;
  bool m_acceptDrops = false;
  bool m_inFrame = false;
  bool m_loopRunning = false;
  bool m_loopEnded = false;
  bool m_needRender = true;
  int m_activeFrames = 0;
  std::vector<std::string> m_drop;
  std::deque<PendingDialog> m_dialogs;  // the front one is up
  std::vector<ClosedDialog> m_closedDialogs;
  std::vector<u32> m_menuCommands;
  std::deque<DialogKey> m_dialogKeys;  // keys for the dialog that is up, one taken per frame
  u32 m_dialogSerial = 0;
  std::atomic<bool> m_threadEnded{false};
  std::atomic<bool> m_closeRequested{false};
  std::atomic<bool> m_quitRequested{false};
  std::atomic<bool> m_hideRequested{false};
  bool m_keyboardGrabbed = false;
  std::atomic<bool> m_raiseRequested{false};
};

DisplayOpenResult SdlDisplay::StartVideo() {
  if (m_video == VideoState::Ready) return DisplayOpenResult::Ok;
  if (m_video == VideoState::NoDisplay) return DisplayOpenResult::NoDisplay;
  // The close button asks the player first; SDL_QUIT is then left to the session ending, which
  // closes without asking. Termination signals belong to the program's own watcher, which asks
  // through RequestQuit: SDL must not install handlers of its own for them.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    m_error = SDL_GetError();
    return DisplayOpenResult::NoDisplay;
  }
  // From here on Close quits the subsystem again, whatever is decided below.
  m_video = VideoState::NoDisplay;
  // Without a display SDL falls back to drivers that draw nowhere; a window nobody can see is not
  // what the player asked for, unless the driver was chosen on purpose (SDL_VIDEODRIVER).
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* requested = SDL_getenv("SDL_VIDEODRIVER");
  if (driver && (!requested || !*requested) &&
      (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
    m_error = std::string("no display found (only the ") + driver +
              " video driver is available)";
    return DisplayOpenResult::NoDisplay;
  }
  u32 userEvent = SDL_RegisterEvents(1);
  if (userEvent == kNoUserEvent) {
    m_error = "no user event is left";
    return DisplayOpenResult::NoDisplay;
  }
  m_userEvent.store(userEvent, std::memory_order_release);
  m_video = VideoState::Ready;
  return DisplayOpenResult::Ok;
}

bool SdlDisplay::QueryDesktop(DesktopInfo& desktop) {
  if (StartVideo() != DisplayOpenResult::Ok) return false;
  int index = m_window ? SDL_GetWindowDisplayIndex(m_window) : 0;
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(index < 0 ? 0 : index, &mode) != 0) return false;
  desktop.width = mode.w;
  desktop.height = mode.h;
  desktop.depth = SDL_BITSPERPIXEL(mode.format);
  // SDL knows the keys from its events only; before a window has the focus it reads nothing held.
  SDL_PumpEvents();
  int count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&count);
  desktop.ctrlHeld = keys && count > SDL_SCANCODE_RCTRL &&
                     (keys[SDL_SCANCODE_LCTRL] || keys[SDL_SCANCODE_RCTRL]);
  return true;
}

DisplayOpenResult SdlDisplay::OpenWindow(const DisplayOptions& options) {
  m_options = options;
  m_error.clear();
  if (DisplayOpenResult started = StartVideo(); started != DisplayOpenResult::Ok) return started;
  SDL_EventState(SDL_DROPFILE, m_acceptDrops ? SDL_ENABLE : SDL_DISABLE);
  // Dropped text is nothing the game can take.
  SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  m_imguiStarted = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the window keeps no layout file in the game folder
  io.LogFilename = nullptr;
  // The cursor belongs to the game's input (shape and visibility); ImGui would show the arrow
  // again on every frame.
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  AddDialogFont();
  m_menuHeight =
      options.menuBar
          ? static_cast<s32>(io.Fonts->Fonts[0]->FontSize + ImGui::GetStyle().FramePadding.y * 2.0f)
          : 0;

  m_fullScreen = false;
  // Hidden until the event loop runs, so the player never sees a window that does not answer.
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
  int width = options.gameWidth;
  int height = options.gameHeight + (options.menuBar ? m_menuHeight : 0);
  // The saved place only when the whole window lies on a display there; otherwise centred.
  int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
  if (options.windowX >= 0 && options.windowY >= 0 &&
      FitsOnADisplay(options.windowX, options.windowY, width, height)) {
    x = options.windowX;
    y = options.windowY;
  }
  m_window = SDL_CreateWindow(options.titleUtf8.c_str(), x, y, width, height, flags);
  if (!m_window) return DisplayOpenResult::WindowFailed;
  SDL_SetWindowMinimumSize(m_window, options.gameWidth / 4, options.gameHeight / 4);
  if (options.fullScreen) m_fullScreen = EnterFullScreen();
  m_renderer =
      SDL_CreateRenderer(m_window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (!m_renderer) m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
  if (!m_renderer) return DisplayOpenResult::WindowFailed;
  m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                options.gameWidth, options.gameHeight);
  if (!m_texture) return DisplayOpenResult::WindowFailed;
  SetScaleFilter(options.filter);
  // The game area starts black, as the screen surface does, until the first frame arrives.
  UploadAll();

  if (!ImGui_ImplSDL2_InitForSDLRenderer(m_window) || !ImGui_ImplSDLRenderer_Init(m_renderer)) {
    return DisplayOpenResult::WindowFailed;
  }
  m_frame.SetChangedNotice([this] { PushUserEvent(); });
  // Without a joystick system the game just has no joystick; the window is still fine.
  (void)m_input.Start();
  m_inputStarted = true;
  m_input.SetWake([this] { Wake(); });
  return DisplayOpenResult::Ok;
}

void SdlDisplay::Close() {
  m_frame.SetChangedNotice(nullptr);
  if (m_inputStarted) {
    m_input.SetWake(nullptr);
    m_input.Stop();
    m_inputStarted = false;
  }
  if (m_imguiStarted) {
    if (ImGui::GetIO().BackendRendererUserData) ImGui_ImplSDLRenderer_Shutdown();
    if (ImGui::GetIO().BackendPlatformUserData) ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    m_imguiStarted = false;
  }
  if (m_texture) SDL_DestroyTexture(m_texture);
  if (m_renderer) SDL_DestroyRenderer(m_renderer);
  if (m_window) SDL_DestroyWindow(m_window);
  m_texture = nullptr;
  m_renderer = nullptr;
  m_window = nullptr;
  m_userEvent.store(kNoUserEvent, std::memory_order_release);
  if (m_video != VideoState::NotStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  m_video = VideoState::NotStarted;
}

void SdlDisplay::PushUserEvent() {
  u32 type = m_userEvent.load(std::memory_order_acquire);
  if (type == kNoUserEvent) return;
  SDL_Event event{};
  event.type = type;
  // A full queue drops the notice; the loop's timed wait and the flags it checks cover that.
  SDL_PushEvent(&event);
}

bool SdlDisplay::WindowPosition(s32& x, s32& y) const {
  if (!m_window || m_fullScreen) return false;
  int left = 0, top = 0;
  // The place SDL_CreateWindow takes back: a saved position reopens the window where it was.
  SDL_GetWindowPosition(m_window, &left, &top);
  x = left;
  y = top;
  return true;
}

void SdlDisplay::SetAcceptDrops(bool accept) {
  m_acceptDrops = accept;
  if (m_video == VideoState::Ready) {
    SDL_EventState(SDL_DROPFILE, accept ? SDL_ENABLE : SDL_DISABLE);
  }
  if (!accept) m_drop.clear();
}

void SdlDisplay::OpenDialog(const DialogRequest& request,
                            std::function<void(const DialogAnswer&)> done) {
  ImGuiDialog view(request, ++m_dialogSerial);
  if (m_loopEnded || !m_window) {
    // No window to show it in, or it is going: nobody can answer, so it closes as Escape would.
    if (done) done(view.CancelAnswer());
    return;
  }
  m_dialogs.push_back(PendingDialog{std::move(view), std::move(done)});
  m_needRender = true;
}

void SdlDisplay::SetFullScreen(bool fullScreen) {
  if (!m_window || fullScreen == m_fullScreen) return;
  if (fullScreen) {
    if (!EnterFullScreen()) return;
  } else {
    LeaveFullScreen();
  }
  m_fullScreen = fullScreen;
  m_needRender = true;
}

// The window is first made borderless and placed over its whole display by hand, then handed to
// the desktop full screen. A window manager turns that into its full-screen state; without one
// nobody else would move or size the window, and SDL would draw for a size the window never got.
bool SdlDisplay::EnterFullScreen() {
  int index = SDL_GetWindowDisplayIndex(m_window);
  SDL_Rect bounds;
  if (SDL_GetDisplayBounds(index < 0 ? 0 : index, &bounds) != 0) return false;
  SDL_GetWindowPosition(m_window, &m_windowed.x, &m_windowed.y);
  SDL_GetWindowSize(m_window, &m_windowed.w, &m_windowed.h);
  SDL_SetWindowBordered(m_window, SDL_FALSE);
  SDL_SetWindowResizable(m_window, SDL_FALSE);
  SDL_SetWindowPosition(m_window, bounds.x, bounds.y);
  SDL_SetWindowSize(m_window, bounds.w, bounds.h);
  if (SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
    LeaveFullScreen();
    return false;
  }
  return true;
}

void SdlDisplay::LeaveFullScreen() {
  SDL_SetWindowFullscreen(m_window, 0);
  SDL_SetWindowBordered(m_window, SDL_TRUE);
  SDL_SetWindowResizable(m_window, SDL_TRUE);
  SDL_SetWindowSize(m_window, m_windowed.w, m_windowed.h);
  SDL_SetWindowPosition(m_window, m_windowed.x, m_windowed.y);
}

void SdlDisplay::SetScaleFilter(ScaleFilter filter) {
  m_options.filter = filter;
  if (m_texture) {
    SDL_SetTextureScaleMode(
        m_texture, filter == ScaleFilter::Smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  }
  m_needRender = true;
}

void SdlDisplay::Upload() {
  if (!m_texture) return;
  bool changed = m_frame.TakeChanges([this](const u32* pixels, s32 pitch, const Rect& rect) {
    if (rect.right > m_options.gameWidth || rect.bottom > m_options.gameHeight) return;
    SDL_Rect area{rect.left, rect.top, rect.Width(), rect.Height()};
    SDL_UpdateTexture(m_texture, &area,
                      pixels + static_cast<size_t>(rect.top) * static_cast<size_t>(pitch) +
                          static_cast<size_t>(rect.left),
                      pitch * 4);
  });
  if (changed) m_needRender = true;
}

void SdlDisplay::UploadAll() {
  if (!m_texture) return;
  bool any = false;
  m_frame.ReadAll([&](const u32* pixels, s32 pitch, s32 width, s32 height) {
    if (width != m_options.gameWidth || height != m_options.gameHeight) return;
    SDL_UpdateTexture(m_texture, nullptr, pixels, pitch * 4);
    any = true;
  });
  if (!any) {
    // Nothing presented yet: clear the texture so no stale video memory shows.
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(m_texture, nullptr, &pixels, &pitch) == 0) {
      std::memset(pixels, 0,
                  static_cast<size_t>(pitch) * static_cast<size_t>(m_options.gameHeight));
      SDL_UnlockTexture(m_texture);
    }
  }
  m_needRender = true;
}

void SdlDisplay::HandleEvent(const SDL_Event& event, DisplayEvents& events) {
  if (event.type == m_userEvent.load(std::memory_order_relaxed)) {
    // Wakes, frame notices and the end notice need no handling here: every loop pass checks the
    // flags, services the commands and takes the frame's changes.
    return;
  }
  bool dialogUp = !m_dialogs.empty();
  // While a modal dialog is up, new presses belong to it and not to the game; releases still go
  // through, so nothing stays held behind the dialog.
  bool press = event.type == SDL_KEYDOWN || event.type == SDL_MOUSEBUTTONDOWN ||
               event.type == SDL_MOUSEWHEEL;
  // Alt+Enter switches the screen mode; the game must not see it as an Enter press.
  bool altEnter = event.type == SDL_KEYDOWN && (event.key.keysym.mod & KMOD_ALT) &&
                  (event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER);
  ImGui_ImplSDL2_ProcessEvent(&event);
  if (!(dialogUp && press) && !altEnter) m_input.HandleEvent(event);
  switch (event.type) {
    case SDL_QUIT:
      Quit(events);
      break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          // The window's own controls are out of reach while a modal dialog is up.
          if (!dialogUp) events.CloseRequested();
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          events.FocusChanged(true);
          // The keyboard's lock states are known once the window has the keyboard: this is the
          // start-up record of Scroll Lock, and it catches a toggle made in another program.
          events.ScrollLockSeen((SDL_GetModState() & KMOD_SCROLL) != 0);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          events.FocusChanged(false);
          break;
        case SDL_WINDOWEVENT_MAXIMIZED:
          // The maximise button asks for full screen; the window itself keeps its size.
          if (m_options.maximizable && !m_fullScreen) {
            SDL_RestoreWindow(m_window);
            events.MenuCommand(kCommandScreenMode);
          }
          m_needRender = true;
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
          m_needRender = true;
          break;
        default:
          break;
      }
      break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
      UploadAll();
      break;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE:
      HandleDrop(event.drop, events);
      break;
    case SDL_KEYDOWN:
      HandleKeyDown(event.key, events);
      break;
    default:
      break;
  }
  m_activeFrames = kFramesAfterInput;
}

void SdlDisplay::HandleKeyDown(const SDL_KeyboardEvent& key, DisplayEvents& events) {
  events.ScrollLockSeen((SDL_GetModState() & KMOD_SCROLL) != 0);
  SDL_Keymod mod = static_cast<SDL_Keymod>(key.keysym.mod);
  bool altF4 = key.keysym.sym == SDLK_F4 && (mod & KMOD_ALT);
  bool altEnter =
      (mod & KMOD_ALT) && (key.keysym.sym == SDLK_RETURN || key.keysym.sym == SDLK_KP_ENTER);
  if (!m_dialogs.empty()) {
    // Alt+Enter neither answers a dialog nor switches the mode under it.
    if (key.repeat || altEnter) return;
    // Alt+F4 closes the dialog that has the keyboard, as Escape does.
    DialogKey dialogKey = altF4 ? DialogKey::Cancel : DialogKeyFromSdl(key.keysym.sym);
    if (dialogKey != DialogKey::None && m_dialogs.front().view.TakesKeys()) {
      m_dialogKeys.push_back(dialogKey);
    }
    return;
  }
  if (ImGui::GetIO().WantCaptureKeyboard || key.repeat) return;
  bool shiftOnly = (mod & KMOD_SHIFT) && !(mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI));
  if (altF4) {
    events.CloseRequested();
  } else if (altEnter) {
    // As the menu's screen-mode command: the handler toggles or asks, as the game allows.
    events.MenuCommand(kCommandScreenMode);
  } else if (shiftOnly) {
    // The accelerator table: Shift+C, F, V, D. The handler decides whether they apply.
    switch (key.keysym.sym) {
      case SDLK_c:
        events.MenuCommand(40001);
        break;
      case SDLK_f:
        events.MenuCommand(40002);
        break;
      case SDLK_v:
        events.MenuCommand(40003);
        break;
      case SDLK_d:
        events.MenuCommand(kCommandScreenMode);
        break;
      default:
        break;
    }
  }
}

void SdlDisplay::HandleDrop(const SDL_DropEvent& drop, DisplayEvents& events) {
  switch (drop.type) {
    case SDL_DROPBEGIN:
      m_drop.clear();
      break;
    case SDL_DROPFILE:
      if (m_acceptDrops && drop.file) m_drop.emplace_back(drop.file);
      break;
    case SDL_DROPCOMPLETE:
      if (m_acceptDrops && !m_drop.empty()) {
        // A drop brings the window to the front, as the player's eyes are on it now.
        SDL_RaiseWindow(m_window);
        std::vector<std::string> paths;
        paths.swap(m_drop);
        events.FilesDropped(paths);
      }
      m_drop.clear();
      break;
    default:
      break;
  }
  // The event owns its text.
  if (drop.file) SDL_free(drop.file);
}

void SdlDisplay::DrawMenuItems(const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    if (item.separator) {
      ImGui::Separator();
      continue;
    }
    std::string shortcut;
    // ImGui ids come from the label; the command keeps equal labels (two quit items) apart.
    std::string label = MenuLabel(item.text, &shortcut) + "##" + std::to_string(item.command);
    if (!item.children.empty()) {
      if (ImGui::BeginMenu(label.c_str(), item.enabled)) {
        DrawMenuItems(item.children);
        ImGui::EndMenu();
      }
    } else if (ImGui::MenuItem(label.c_str(), shortcut.empty() ? nullptr : shortcut.c_str(), false,
                               item.enabled)) {
      m_menuCommands.push_back(item.command);
    }
  }
}

void SdlDisplay::DrawDialog() {
  if (m_dialogs.empty()) return;
  PendingDialog& front = m_dialogs.front();
  DialogPlacement placement;
  ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  placement.centreX = centre.x;
  placement.centreY = centre.y;
  placement.menuInView = m_fullScreen && m_menuInView ? static_cast<float>(m_menuHeight) : 0.0f;
  DialogKey key = DialogKey::None;
  if (!m_dialogKeys.empty()) {
    key = m_dialogKeys.front();
    m_dialogKeys.pop_front();
  }
  std::optional<DialogAnswer> answer = front.view.Draw(key, placement);
  s32 cursorX = 0, cursorY = 0;
  if (front.view.TakeCursorTarget(cursorX, cursorY)) {
    SDL_WarpMouseInWindow(m_window, cursorX, cursorY);
  }
  if (answer) {
    m_closedDialogs.push_back(ClosedDialog{std::move(front.done), *answer});
    m_dialogs.pop_front();
    // Keys meant for this dialog must not answer the next one.
    m_dialogKeys.clear();
    // The next dialog in line opens on the next pass.
    m_needRender = true;
  }
}

void SdlDisplay::Render(GameCapture* capture) {
  int outputWidth = 0, outputHeight = 0;
  SDL_GetRendererOutputSize(m_renderer, &outputWidth, &outputHeight);
  int windowWidth = 0, windowHeight = 0;
  SDL_GetWindowSize(m_window, &windowWidth, &windowHeight);
  // The menu height is in window units; on high-density outputs the renderer has more pixels.
  s32 reserved = windowHeight > 0 ? ReservedMenuHeight() * outputHeight / windowHeight : 0;
  Viewport view = FitGameArea(outputWidth, outputHeight - reserved, m_options.gameWidth,
                              m_options.gameHeight, m_options.filter);

  SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
  SDL_RenderClear(m_renderer);
  if (view.width > 0) {
    SDL_Rect target{view.x, view.y + reserved, view.width, view.height};
    SDL_RenderCopy(m_renderer, m_texture, nullptr, &target);
    // Read before the menu and dialogs are drawn over it: the picture is the game's alone.
    if (capture) {
      capture->width = view.width;
      capture->height = view.height;
      capture->pixels.assign(static_cast<size_t>(view.width) * static_cast<size_t>(view.height), 0);
      capture->ok = SDL_RenderReadPixels(m_renderer, &target, SDL_PIXELFORMAT_ARGB8888,
                                         capture->pixels.data(), view.width * 4) == 0;
    }
  }
  // Mouse events come in window units, the game area is placed in output pixels.
  if (outputWidth > 0 && outputHeight > 0) {
    Viewport inWindow{view.x * windowWidth / outputWidth,
                      (view.y + reserved) * windowHeight / outputHeight,
                      view.width * windowWidth / outputWidth,
                      view.height * windowHeight / outputHeight};
    m_input.SetGameArea(inWindow, m_options.gameWidth, m_options.gameHeight);
  }

  m_inFrame = true;
  ImGui_ImplSDLRenderer_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  m_menuInView = false;
  if (m_options.menuBar) {
    // A modal dialog is a popup too, but it does not pull the full-screen menu into view.
    bool menuOpen =
        m_dialogs.empty() &&
        ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    bool show = !m_fullScreen || menuOpen || ImGui::GetIO().MousePos.y < m_menuHeight;
    if (show && ImGui::BeginMainMenuBar()) {
      m_menuInView = true;
      DrawMenuItems(m_options.menu);
      ImGui::EndMainMenuBar();
    }
  }
  DrawDialog();
  // The menu and the dialogs keep the cursor away from the game.
  m_input.SetCursorTaken(ImGui::GetIO().WantCaptureMouse || !m_dialogs.empty());
  ImGui::Render();
  ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
  m_inFrame = false;
  SDL_RenderPresent(m_renderer);
  if (!m_dialogs.empty() ||
      ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
    m_activeFrames = kFramesAfterInput;
  }
}

void SdlDisplay::DispatchAfterFrame(DisplayEvents& events) {
  // Taken out first: a handler may open a dialog or draw a frame, which adds to these lists.
  std::vector<u32> commands;
  commands.swap(m_menuCommands);
  for (u32 command : commands) events.MenuCommand(command);
  std::vector<ClosedDialog> closed;
  closed.swap(m_closedDialogs);
  for (ClosedDialog& dialog : closed) {
    if (dialog.done) dialog.done(dialog.answer);
  }
}

void SdlDisplay::AnswerRemainingDialogs() {
  // Answers given before the end are delivered as given; dialogs still up or waiting close as
  // Escape would, so nobody waits for an answer from a window that is gone.
  std::vector<ClosedDialog> closed;
  closed.swap(m_closedDialogs);
  for (PendingDialog& dialog : m_dialogs) {
    closed.push_back(ClosedDialog{std::move(dialog.done), dialog.view.CancelAnswer()});
  }
  m_dialogs.clear();
  for (ClosedDialog& dialog : closed) {
    if (dialog.done) dialog.done(dialog.answer);
  }
}

bool SdlDisplay::CaptureGameArea(const std::string& pngPath, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!m_window || !m_renderer || !m_texture) {
    *error = "the window is not open";
    return false;
  }
  if (m_inFrame) {
    *error = "the window is drawing a frame";
    return false;
  }
  Upload();
  GameCapture capture;
  Render(&capture);
  if (!capture.ok) {
    *error = std::string("the game area cannot be read back: ") + SDL_GetError();
    return false;
  }
  s32 width = m_options.gameWidth, height = m_options.gameHeight;
  std::vector<u32> pixels;
  if (capture.width == width && capture.height == height) {
    pixels = std::move(capture.pixels);
  } else {
    // A scaled game area is sampled back to the game's own size, nearest pixel.
    pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (s32 y = 0; y < height; ++y) {
      s64 sourceY = (2 * static_cast<s64>(y) + 1) * capture.height / (2 * static_cast<s64>(height));
      const u32* row = capture.pixels.data() + sourceY * capture.width;
      for (s32 x = 0; x < width; ++x) {
        s64 sourceX = (2 * static_cast<s64>(x) + 1) * capture.width / (2 * static_cast<s64>(width));
        pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
            row[sourceX];
      }
    }
  }
  return WriteFramePng(pixels.data(), width, width, height, pngPath, error);
}

void SdlDisplay::Quit(DisplayEvents& events) {
  if (m_quitSent) return;
  m_quitSent = true;
  events.QuitRequested();
}

void SdlDisplay::RunEventLoop(DisplayEvents& events) {
  if (!m_window || m_loopRunning) return;
  m_loopRunning = true;
  m_loopEnded = false;
  SDL_ShowWindow(m_window);
  m_needRender = true;
  while (!m_threadEnded.load(std::memory_order_acquire)) {
    SDL_Event event;
    bool active = m_activeFrames > 0 || !m_dialogs.empty();
    u32 waitMs = active ? kActiveWaitMs : kIdleWaitMs;
    if (m_needRender) waitMs = 0;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(waitMs))) {
      HandleEvent(event, events);
      while (SDL_PollEvent(&event)) HandleEvent(event, events);
    }
    if (m_threadEnded.load(std::memory_order_acquire)) break;
    if (m_quitRequested.exchange(false, std::memory_order_acq_rel)) Quit(events);
    if (m_closeRequested.exchange(false, std::memory_order_acq_rel)) events.CloseRequested();
    if (m_raiseRequested.exchange(false, std::memory_order_acq_rel)) {
      SDL_RestoreWindow(m_window);
      SDL_RaiseWindow(m_window);
    }
    if (m_hideRequested.exchange(false, std::memory_order_acq_rel)) SDL_HideWindow(m_window);
    events.ServiceCommands();
    // A game that takes the system keys away (RuntimeFlags bit 3) keeps Alt+Tab and the like
    // from the desktop while it fills the screen.
    if (const bool grab = m_fullScreen && !events.SystemKeysAllowed(); grab != m_keyboardGrabbed) {
      SDL_SetWindowKeyboardGrab(m_window, grab ? SDL_TRUE : SDL_FALSE);
      m_keyboardGrabbed = grab;
    }
    m_input.ApplyOnMainThread();
    Upload();
    if (m_needRender || m_activeFrames > 0 || !m_dialogs.empty()) {
      // Cleared first: a command handled while drawing (full screen) asks for another pass.
      m_needRender = false;
      Render(nullptr);
      if (m_activeFrames > 0) --m_activeFrames;
    }
    DispatchAfterFrame(events);
  }
  m_loopEnded = true;
  AnswerRemainingDialogs();
  m_loopRunning = false;
  // The end of the run: leave full screen before the window goes, as the desktop expects.
  SetFullScreen(false);
  SDL_HideWindow(m_window);
}

}  // namespace

std::unique_ptr<Display> CreateSdlDisplay() {
  return std::make_unique<SdlDisplay>();
}

}  // namespace orb
