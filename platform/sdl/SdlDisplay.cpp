#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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
#include "platform/sdl/SdlRenderers.h"

namespace orb {
namespace {

// While ImGui is in use (a menu or a dialog is open, input just arrived), its frames are run at
// this pace; otherwise the loop sleeps until an event or a presented frame arrives. An ImGui frame
// is only computed then: it is drawn when its draw data differs from the last one drawn.
constexpr u32 kActiveWaitMs = 16;
constexpr u32 kIdleWaitMs = 250;
// ImGui frames run after an input event or a change of the ImGui layer (layout settles over a
// frame or two), and again after each frame whose draw data changed.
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

// Either may be empty.
Rect Union(const Rect& a, const Rect& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

Rect Intersect(const Rect& a, const Rect& b) {
  Rect out{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
  return out.Empty() ? Rect{} : out;
}

// A 64-bit FNV-1a over bytes, for telling one ImGui frame's draw data from the last one.
u64 HashBytes(u64 hash, const void* data, size_t size) {
  const u8* bytes = static_cast<const u8*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
  return hash;
}

u64 HashDrawData(const ImDrawData* data) {
  u64 hash = 0xCBF29CE484222325ull;
  if (!data || !data->Valid) return hash;
  hash = HashBytes(hash, &data->DisplaySize, sizeof(data->DisplaySize));
  for (int list = 0; list < data->CmdListsCount; ++list) {
    const ImDrawList* draw = data->CmdLists[list];
    hash = HashBytes(hash, draw->VtxBuffer.Data,
                     static_cast<size_t>(draw->VtxBuffer.Size) * sizeof(ImDrawVert));
    hash = HashBytes(hash, draw->IdxBuffer.Data,
                     static_cast<size_t>(draw->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : draw->CmdBuffer) {
      hash = HashBytes(hash, &cmd.ClipRect, sizeof(cmd.ClipRect));
      hash = HashBytes(hash, &cmd.TextureId, sizeof(cmd.TextureId));
      hash = HashBytes(hash, &cmd.VtxOffset, sizeof(cmd.VtxOffset));
      hash = HashBytes(hash, &cmd.IdxOffset, sizeof(cmd.IdxOffset));
      hash = HashBytes(hash, &cmd.ElemCount, sizeof(cmd.ElemCount));
    }
  }
  return hash;
}

// The window pixels the draw data can touch: the union of its clip rectangles.
Rect DrawDataExtent(const ImDrawData* data, s32 width, s32 height) {
  Rect extent;
  if (!data || !data->Valid) return extent;
  for (int list = 0; list < data->CmdListsCount; ++list) {
    for (const ImDrawCmd& cmd : data->CmdLists[list]->CmdBuffer) {
      if (cmd.ElemCount == 0) continue;
      Rect clip{static_cast<s32>(cmd.ClipRect.x - data->DisplayPos.x),
                static_cast<s32>(cmd.ClipRect.y - data->DisplayPos.y),
                static_cast<s32>(cmd.ClipRect.z - data->DisplayPos.x + 1.0f),
                static_cast<s32>(cmd.ClipRect.w - data->DisplayPos.y + 1.0f)};
      clip.left = std::max(clip.left, 0);
      clip.top = std::max(clip.top, 0);
      clip.right = std::min(clip.right, width);
      clip.bottom = std::min(clip.bottom, height);
      if (clip.Empty()) continue;
      extent = extent.Empty() ? clip : Union(extent, clip);
    }
  }
  return extent;
}

void AddMenuText(DialogFont& font, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    font.AddText(item.text);
    AddMenuText(font, item.children);
  }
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
    m_imguiFrames = kFramesAfterInput;
  }
  void SetMenuItemText(u32 command, const std::string& textUtf8) override {
    if (MenuItem* item = FindItem(m_options.menu, command)) item->text = textUtf8;
    m_font.AddText(textUtf8);
    m_imguiFrames = kFramesAfterInput;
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
  // The game area's place in output pixels, the menu's reserved height, and the mouse's mapping.
  struct Layout {
    s32 reserved = 0;
    Viewport view;
  };
  Layout ComputeLayout(s32 outputWidth, s32 outputHeight);
  void Upload();
  void UploadAll();
  // One ImGui frame (menu bar, dialogs); true when its draw data differs from the last frame's.
  bool RunImGuiFrame();
  void RebuildFont();
  // Shows what changed since the last pass: the game's changes, the ImGui layer when it changed,
  // the whole window when m_needRender says so. Nothing is drawn when nothing changed.
  void Show(bool imguiChanged);
  // The accelerated renderer: the whole window, from the texture and the last ImGui draw data.
  void Render(GameCapture* capture);
  // The window surface: the region (window pixels; all of it when whole) under the game's
  // pixels and the ImGui layer, then only that region is sent to the display.
  void ShowSurface(bool imguiChanged, bool whole, GameCapture* capture);
  void PaintGame(SDL_Surface* surface, const Rect& region, const Viewport& view, const u32* pixels,
                 s32 pitch, s32 width, s32 height);
  void ReportFirstFrame();
  void DrawMenuItems(const std::vector<MenuItem>& items);
  void DrawDialog();
  // The screen saver and the input method around one dialog.
  void StartDialog(const DialogRequest& request);
  void EndDialog();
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
  SDL_Texture* m_texture = nullptr;  // the accelerated renderer's game area
  // The window surface is drawn into directly; m_renderer is then the window's software
  // renderer, used only for the ImGui layer.
  bool m_surfaceMode = false;
  DialogFont m_font;
  u64 m_imguiHash = 0;
  bool m_haveDrawData = false;
  bool m_imguiOpen = false;  // a popup or dialog was up in the last ImGui frame
  Rect m_imguiExtent;        // the window pixels the ImGui layer covers as last drawn
  GameAreaScaler m_scaler;   // surface mode
  std::vector<u32> m_row;  // surface mode: one row before conversion to another pixel format
  bool m_report = false;   // ORB_WINDOW_REPORT: the first frame's time and the counts below
  u64 m_shownCount = 0;    // passes that sent something to the window
  u64 m_imguiFrameCount = 0;
  bool m_gameTaken = false;  // a presented frame reached the window's texture or surface
  bool m_firstFrameShown = false;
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
  int m_imguiFrames = kFramesAfterInput;
  std::vector<std::string> m_drop;
  std::deque<PendingDialog> m_dialogs;  // the front one is up
  std::vector<ClosedDialog> m_closedDialogs;
  std::vector<u32> m_menuCommands;
  std::deque<DialogKey> m_dialogKeys;  // keys for the dialog that is up, one taken per frame
  u32 m_dialogSerial = 0;
  // The dialog up now has had its start (screen saver, text input) made.
  bool m_dialogStarted = false;
  bool m_screenSaverSuspended = false;  // switched off by the dialog that is up
  bool m_textInputOn = false;           // SDL text input runs for the text input dialog
  Viewport m_gameInWindow{};            // the game area in window units, as last laid out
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
  // The input method draws its own candidate list beside the text input's edit box.
  SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
  // A window surface is a shared-memory image sent to the X server, not a texture of an OpenGL
  // renderer made for it (SDL's default on X11, which would bring the GL threads back).
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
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
  // The atlas starts with the characters of the menu; each dialog adds its own when it opens.
  AddMenuText(m_font, options.menu);
  m_font.Build();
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
  // SDL starts text input with the video system; the game's keys must not reach an input method.
  SDL_StopTextInput();
  SDL_SetWindowMinimumSize(m_window, options.gameWidth / 4, options.gameHeight / 4);
  if (options.fullScreen) m_fullScreen = EnterFullScreen();
  // Without a graphics device OpenGL is only a software rasteriser, which is not even tried.
  m_surfaceMode = options.renderer == RendererChoice::Software ||
                  (options.renderer == RendererChoice::Auto && !GraphicsDevicePresent());
  if (!m_surfaceMode) {
    m_renderer =
        SDL_CreateRenderer(m_window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (m_renderer && options.renderer == RendererChoice::Auto &&
        IsSoftwareRasteriser(m_renderer)) {
      SDL_DestroyRenderer(m_renderer);
      m_renderer = nullptr;
    }
    // No accelerated renderer (or only a rasterising one): the window surface serves.
    m_surfaceMode = m_renderer == nullptr;
  }
  if (m_surfaceMode) {
    m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
    if (!m_renderer) return DisplayOpenResult::WindowFailed;
  } else {
    m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                  options.gameWidth, options.gameHeight);
    if (!m_texture) return DisplayOpenResult::WindowFailed;
  }
  m_report = [] {
    const char* report = SDL_getenv("ORB_WINDOW_REPORT");
    return report && *report && SDL_strcmp(report, "0") != 0;
  }();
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
  m_font.AddRequest(request);
  m_dialogs.push_back(PendingDialog{std::move(view), std::move(done)});
  m_imguiFrames = kFramesAfterInput;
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
  m_imguiFrames = kFramesAfterInput;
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
  // The window surface takes its changes as it shows them.
  if (!m_texture) return;
  bool changed = m_frame.TakeChanges([this](const u32* pixels, s32 pitch, const Rect& rect) {
    m_gameTaken = true;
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
  m_needRender = true;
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
    case SDL_TEXTEDITING:
      // The input method's composition, shown by the text input while the player types.
      m_font.AddText(event.edit.text);
      if (dialogUp) m_dialogs.front().view.SetComposition(event.edit.text);
      break;
    case SDL_TEXTINPUT:
      // The typed text itself reaches the edit box through ImGui; its characters need the atlas.
      m_font.AddText(event.text.text);
      if (dialogUp) m_dialogs.front().view.SetComposition(std::string());
      break;
    default:
      break;
  }
  m_imguiFrames = kFramesAfterInput;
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
    DialogKey dialogKey = altF4 ? DialogKey::Cancel
                                : DialogKeyFromSdl(key.keysym.sym, key.keysym.mod);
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
  placement.menuHeight = static_cast<float>(m_menuHeight);
  placement.fullScreenMenu = m_fullScreen && m_options.menuBar ? static_cast<float>(m_menuHeight)
                                                               : 0.0f;
  // A text input placed by the script is placed from the game area's corner.
  placement.clientLeft = static_cast<float>(m_gameInWindow.x);
  placement.clientTop = static_cast<float>(m_gameInWindow.y);
  if (!m_dialogStarted) StartDialog(front.view.Request());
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
  s32 editX = 0, editY = 0, editWidth = 0, editHeight = 0;
  if (m_textInputOn && front.view.TextInputRect(editX, editY, editWidth, editHeight)) {
    SDL_Rect rect{editX, editY, editWidth, editHeight};
    SDL_SetTextInputRect(&rect);
  }
  if (answer) {
    EndDialog();
    m_closedDialogs.push_back(ClosedDialog{std::move(front.done), *answer});
    m_dialogs.pop_front();
    // Keys meant for this dialog must not answer the next one.
    m_dialogKeys.clear();
    // The next dialog in line opens on the next pass.
    m_imguiFrames = kFramesAfterInput;
  }
}

void SdlDisplay::StartDialog(const DialogRequest& request) {
  m_dialogStarted = true;
  // In full screen the settings dialogs keep the screen saver off while they are up. SDL keeps it
  // off for a window of its own anyway unless the desktop was told otherwise.
  bool suspends = request.kind != DialogKind::Message && request.kind != DialogKind::Warning;
  if (suspends && m_fullScreen && SDL_IsScreenSaverEnabled()) {
    SDL_DisableScreenSaver();
    m_screenSaverSuspended = true;
  }
  // The desktop's input method serves the text input alone: the game's keys never go to it.
  if (request.kind == DialogKind::TextInput) {
    SDL_StartTextInput();
    m_textInputOn = true;
  }
}

void SdlDisplay::EndDialog() {
  m_dialogStarted = false;
  if (m_screenSaverSuspended) SDL_EnableScreenSaver();
  m_screenSaverSuspended = false;
  if (m_textInputOn) SDL_StopTextInput();
  m_textInputOn = false;
}

SdlDisplay::Layout SdlDisplay::ComputeLayout(s32 outputWidth, s32 outputHeight) {
  int windowWidth = 0, windowHeight = 0;
  SDL_GetWindowSize(m_window, &windowWidth, &windowHeight);
  Layout layout;
  // The menu height is in window units; on high-density outputs the renderer has more pixels.
  layout.reserved = windowHeight > 0 ? ReservedMenuHeight() * outputHeight / windowHeight : 0;
  layout.view = FitGameArea(outputWidth, outputHeight - layout.reserved, m_options.gameWidth,
                            m_options.gameHeight, m_options.filter);
  layout.view.y += layout.reserved;
  // Mouse events come in window units, the game area is placed in output pixels.
  if (outputWidth > 0 && outputHeight > 0) {
    const Viewport& view = layout.view;
    Viewport inWindow{view.x * windowWidth / outputWidth, view.y * windowHeight / outputHeight,
                      view.width * windowWidth / outputWidth,
                      view.height * windowHeight / outputHeight};
    m_input.SetGameArea(inWindow, m_options.gameWidth, m_options.gameHeight);
    m_gameInWindow = inWindow;
  }
  return layout;
}

void SdlDisplay::RebuildFont() {
  m_font.Build();
  // The backend makes the texture again at its next frame; the old draw data names the old one.
  ImGui_ImplSDLRenderer_DestroyFontsTexture();
  m_haveDrawData = false;
  m_imguiFrames = kFramesAfterInput;
}

bool SdlDisplay::RunImGuiFrame() {
  ++m_imguiFrameCount;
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
  m_inFrame = false;
  m_imguiOpen = !m_dialogs.empty() ||
                ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  u64 hash = HashDrawData(ImGui::GetDrawData());
  bool changed = !m_haveDrawData || hash != m_imguiHash;
  m_imguiHash = hash;
  m_haveDrawData = true;
  // A change may still be settling (a window sizing itself, a popup opening).
  if (changed) m_imguiFrames = kFramesAfterInput;
  return changed;
}

void SdlDisplay::Show(bool imguiChanged) {
  if (m_surfaceMode) {
    bool whole = m_needRender;
    m_needRender = false;
    ShowSurface(imguiChanged, whole, nullptr);
    return;
  }
  Upload();
  if (m_needRender || imguiChanged) {
    // Cleared first: a command handled while drawing (full screen) asks for another pass.
    m_needRender = false;
    Render(nullptr);
  }
}

void SdlDisplay::Render(GameCapture* capture) {
  int outputWidth = 0, outputHeight = 0;
  SDL_GetRendererOutputSize(m_renderer, &outputWidth, &outputHeight);
  Viewport view = ComputeLayout(outputWidth, outputHeight).view;

  SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
  SDL_RenderClear(m_renderer);
  if (view.width > 0) {
    SDL_Rect target{view.x, view.y, view.width, view.height};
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
  // The draw data of the last ImGui frame stays valid until the next one begins.
  if (m_haveDrawData) ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
  SDL_RenderPresent(m_renderer);
  ++m_shownCount;
  ReportFirstFrame();
}

void SdlDisplay::ShowSurface(bool imguiChanged, bool whole, GameCapture* capture) {
  SDL_Surface* surface = SDL_GetWindowSurface(m_window);
  if (!surface) return;
  Rect all{0, 0, surface->w, surface->h};
  Layout layout = ComputeLayout(surface->w, surface->h);
  const Viewport& view = layout.view;
  Rect extent =
      m_haveDrawData ? DrawDataExtent(ImGui::GetDrawData(), surface->w, surface->h) : Rect{};
  // The ImGui layer's old and new place are drawn again when it changed.
  Rect region = whole ? all : Rect{};
  if (imguiChanged) region = Union(region, Union(m_imguiExtent, extent));
  m_imguiExtent = extent;
  s32 gameWidth = m_options.gameWidth, gameHeight = m_options.gameHeight;
  // The ImGui layer is drawn whole over whatever it covers, so a region that reaches it grows to
  // all of it: nothing of it is blended twice.
  auto settle = [&](Rect wanted) {
    if (!Intersect(wanted, extent).Empty()) wanted = Union(wanted, extent);
    return Intersect(wanted, all);
  };
  bool painted = false;
  if (!whole) {
    m_frame.TakeChanges([&](const u32* pixels, s32 pitch, const Rect& changed) {
      m_gameTaken = true;
      region = settle(Union(region, PlacedRect(changed, view, gameWidth, gameHeight)));
      PaintGame(surface, region, view, pixels, pitch, m_frame.Width(), m_frame.Height());
      painted = true;
    });
  }
  region = settle(region);
  if (region.Empty()) return;
  if (!painted) {
    auto paint = [&](const u32* pixels, s32 pitch, s32 width, s32 height) {
      PaintGame(surface, region, view, pixels, pitch, width, height);
      painted = true;
    };
    if (whole) {
      m_frame.ReadAll(paint);
      if (painted) m_gameTaken = true;
    } else {
      m_frame.Peek(paint);
    }
    // Nothing presented yet: the game area is black, as the screen surface starts.
    if (!painted) PaintGame(surface, region, view, nullptr, 0, 0, 0);
  }
  if (capture && view.width > 0) {
    capture->width = view.width;
    capture->height = view.height;
    capture->pixels.assign(static_cast<size_t>(view.width) * static_cast<size_t>(view.height), 0);
    capture->ok =
        SDL_ConvertPixels(
            view.width, view.height, surface->format->format,
            static_cast<const u8*>(surface->pixels) + static_cast<size_t>(view.y) * surface->pitch +
                static_cast<size_t>(view.x) * surface->format->BytesPerPixel,
            surface->pitch, SDL_PIXELFORMAT_ARGB8888, capture->pixels.data(), view.width * 4) == 0;
  }
  if (m_haveDrawData && !Intersect(region, extent).Empty()) {
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    SDL_RenderFlush(m_renderer);
  }
  SDL_Rect rect{region.left, region.top, region.Width(), region.Height()};
  SDL_UpdateWindowSurfaceRects(m_window, &rect, 1);
  ++m_shownCount;
  ReportFirstFrame();
}

void SdlDisplay::PaintGame(SDL_Surface* surface, const Rect& region, const Viewport& view,
                           const u32* pixels, s32 pitch, s32 width, s32 height) {
  // A frame of another size than the game area is not shown (the texture path skips it too).
  if (pixels && (width != m_options.gameWidth || height != m_options.gameHeight)) pixels = nullptr;
  GameFrame game{pixels, pitch, m_options.gameWidth, m_options.gameHeight};
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  if (surface->format->format == SDL_PIXELFORMAT_RGB888) {
    m_scaler.Paint(game, view, m_options.filter, region, static_cast<u32*>(surface->pixels),
                   surface->pitch / 4);
  } else {
    // Another pixel format: row by row through a buffer that SDL converts.
    s32 regionWidth = region.Width();
    m_row.resize(static_cast<size_t>(regionWidth));
    for (s32 y = region.top; y < region.bottom; ++y) {
      Rect row{region.left, y, region.right, y + 1};
      m_scaler.Paint(game, view, m_options.filter, row, m_row.data(), regionWidth, region.left, y);
      SDL_ConvertPixels(regionWidth, 1, SDL_PIXELFORMAT_RGB888, m_row.data(), regionWidth * 4,
                        surface->format->format,
                        static_cast<u8*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch +
                            static_cast<size_t>(region.left) * surface->format->BytesPerPixel,
                        surface->pitch);
    }
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
}

void SdlDisplay::ReportFirstFrame() {
  if (m_firstFrameShown || !m_gameTaken) return;
  m_firstFrameShown = true;
  if (!m_report) return;
  // Wall-clock time, so a script that noted when it started orb can subtract.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::fprintf(
      stderr, "orb: first frame shown at %lld ns\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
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
  if (m_dialogStarted) EndDialog();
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
  if (!m_window || !m_renderer || (!m_texture && !m_surfaceMode)) {
    *error = "the window is not open";
    return false;
  }
  if (m_inFrame) {
    *error = "the window is drawing a frame";
    return false;
  }
  GameCapture capture;
  if (m_surfaceMode) {
    ShowSurface(false, true, &capture);
  } else {
    Upload();
    Render(&capture);
  }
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
  m_imguiFrames = kFramesAfterInput;
  while (!m_threadEnded.load(std::memory_order_acquire)) {
    SDL_Event event;
    bool active = m_imguiFrames > 0 || m_imguiOpen || !m_dialogs.empty();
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
    if (m_font.NeedsBuild()) RebuildFont();
    bool imguiChanged = false;
    if (m_imguiFrames > 0 || m_imguiOpen || !m_dialogs.empty()) {
      if (m_imguiFrames > 0) --m_imguiFrames;
      imguiChanged = RunImGuiFrame();
    }
    Show(imguiChanged);
    DispatchAfterFrame(events);
  }
  m_loopEnded = true;
  if (m_report) {
    std::fprintf(stderr, "orb: the window was drawn %llu times, through %s; %llu ImGui frames\n",
                 static_cast<unsigned long long>(m_shownCount),
                 m_surfaceMode ? "its surface" : "an accelerated renderer",
                 static_cast<unsigned long long>(m_imguiFrameCount));
  }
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
