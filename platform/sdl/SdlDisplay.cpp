#include <SDL.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "imgui.h"
#include "imgui_impl_sdl.h"
#include "imgui_impl_sdlrenderer.h"
#include "platform/Display.h"
#include "platform/sdl/SdlInput.h"

namespace orb {
namespace {

// Menu texts are Japanese; the default ImGui font has Latin only, so a CJK face is used when the
// system has one of the usual ones.
constexpr const char* kMenuFonts[] = {
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
    "/usr/share/fonts/truetype/fonts-japanese-gothic.ttf",
    "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf",
    "/usr/share/fonts/truetype/takao-gothic/TakaoGothic.ttf",
};
constexpr float kMenuFontSize = 15.0f;

// While ImGui is in use (a menu or the close question is open, the mouse moves over it), frames are
// drawn at this pace; otherwise the loop sleeps until an event or a presented frame arrives.
constexpr u32 kActiveWaitMs = 16;
constexpr u32 kIdleWaitMs = 250;
constexpr int kFramesAfterInput = 3;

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

  DisplayOpenResult Open(const DisplayOptions& options) override {
    DisplayOpenResult result = OpenWindow(options);
    if (result != DisplayOpenResult::Ok) {
      m_error = SDL_GetError();
      Close();
    }
    return result;
  }
  std::string LastError() const override { return m_error; }
  PresentedFrame& Frame() override { return m_frame; }
  void RunEventLoop(DisplayEvents& events) override;
  void RequestClose() override { m_askClose = true; }
  void NotifyThreadEnded() override {
    m_threadEnded.store(true, std::memory_order_release);
    PushUserEvent(kThreadEndedCode);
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

 private:
  static constexpr s32 kFrameReadyCode = 1;
  static constexpr s32 kThreadEndedCode = 2;

  DisplayOpenResult OpenWindow(const DisplayOptions& options);
  void Close();
  void PushUserEvent(s32 code);
  void HandleEvent(const SDL_Event& event, DisplayEvents& events);
  void Upload();
  void UploadAll();
  void Render(DisplayEvents& events);
  void DrawMenuItems(const std::vector<MenuItem>& items, DisplayEvents& events);
  // The height the menu bar takes from the window; in full screen it floats over the game.
  s32 ReservedMenuHeight() const { return m_options.menuBar && !m_fullScreen ? m_menuHeight : 0; }

  DisplayOptions m_options;
  std::string m_error;
  SdlInput m_input;
  PresentedFrame m_frame;
  SDL_Window* m_window = nullptr;
  SDL_Renderer* m_renderer = nullptr;
  SDL_Texture* m_texture = nullptr;
  bool m_videoStarted = false;
  bool m_imguiStarted = false;
  u32 m_userEvent = static_cast<u32>(-1);
  s32 m_menuHeight = 0;
  bool m_fullScreen = false;
  bool m_askClose = false;
  bool m_closeOpen = false;
  bool m_closing = false;
  bool m_needRender = true;
  int m_activeFrames = 0;
  std::atomic<bool> m_threadEnded{false};
};

DisplayOpenResult SdlDisplay::OpenWindow(const DisplayOptions& options) {
  m_options = options;
  // The close button asks the player first; SDL_QUIT is then left to a termination signal or the
  // session ending, which close without asking.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return DisplayOpenResult::NoDisplay;
  m_videoStarted = true;
  // Without a display SDL falls back to drivers that draw nowhere; a window nobody can see is not
  // what the player asked for, unless the driver was chosen on purpose (SDL_VIDEODRIVER).
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* requested = SDL_getenv("SDL_VIDEODRIVER");
  if (driver && (!requested || !*requested) &&
      (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
    SDL_SetError("no display found (only the %s video driver is available)", driver);
    return DisplayOpenResult::NoDisplay;
  }
  m_userEvent = SDL_RegisterEvents(1);
  if (m_userEvent == static_cast<u32>(-1)) return DisplayOpenResult::WindowFailed;

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  m_imguiStarted = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the window keeps no layout file in the game folder
  io.LogFilename = nullptr;
  std::error_code ec;
  for (const char* path : kMenuFonts) {
    if (std::filesystem::is_regular_file(path, ec) &&
        io.Fonts->AddFontFromFileTTF(path, kMenuFontSize, nullptr,
                                     io.Fonts->GetGlyphRangesJapanese())) {
      break;
    }
  }
  if (io.Fonts->Fonts.empty()) io.Fonts->AddFontDefault();
  m_menuHeight =
      options.menuBar
          ? static_cast<s32>(io.Fonts->Fonts[0]->FontSize + ImGui::GetStyle().FramePadding.y * 2.0f)
          : 0;

  m_fullScreen = options.fullScreen;
  // Hidden until the event loop runs, so the player never sees a window that does not answer.
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
  if (m_fullScreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  m_window = SDL_CreateWindow(options.titleUtf8.c_str(), SDL_WINDOWPOS_CENTERED,
                              SDL_WINDOWPOS_CENTERED, options.gameWidth,
                              options.gameHeight + (options.menuBar ? m_menuHeight : 0), flags);
  if (!m_window) return DisplayOpenResult::WindowFailed;
  SDL_SetWindowMinimumSize(m_window, options.gameWidth / 4, options.gameHeight / 4);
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
  m_frame.SetChangedNotice([this] { PushUserEvent(kFrameReadyCode); });
  return DisplayOpenResult::Ok;
}

void SdlDisplay::Close() {
  m_frame.SetChangedNotice(nullptr);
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
  if (m_videoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  m_videoStarted = false;
}

void SdlDisplay::PushUserEvent(s32 code) {
  if (m_userEvent == static_cast<u32>(-1)) return;
  SDL_Event event{};
  event.type = m_userEvent;
  event.user.code = code;
  // A full queue drops the notice; the loop's timed wait and the flags it checks cover that.
  SDL_PushEvent(&event);
}

void SdlDisplay::SetFullScreen(bool fullScreen) {
  if (!m_window || fullScreen == m_fullScreen) return;
  if (SDL_SetWindowFullscreen(m_window, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
    return;
  m_fullScreen = fullScreen;
  m_needRender = true;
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
  if (event.type == m_userEvent) {
    // Frame notices need no handling here: every loop pass takes the frame's changes.
    return;
  }
  ImGui_ImplSDL2_ProcessEvent(&event);
  m_input.HandleEvent(event);
  switch (event.type) {
    case SDL_QUIT:
      if (!m_closing) {
        m_closing = true;
        events.CloseConfirmed();
      }
      break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          m_askClose = true;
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
    case SDL_KEYDOWN: {
      if (ImGui::GetIO().WantCaptureKeyboard || event.key.repeat) break;
      SDL_Keymod mod = static_cast<SDL_Keymod>(event.key.keysym.mod);
      bool shiftOnly = (mod & KMOD_SHIFT) && !(mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI));
      if (event.key.keysym.sym == SDLK_F4 && (mod & KMOD_ALT)) {
        m_askClose = true;
      } else if (shiftOnly) {
        // The accelerator table: Shift+C, F, V, D. The handler decides whether they apply.
        switch (event.key.keysym.sym) {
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
            events.MenuCommand(40004);
            break;
          default:
            break;
        }
      }
      break;
    }
    default:
      break;
  }
  m_activeFrames = kFramesAfterInput;
}

void SdlDisplay::DrawMenuItems(const std::vector<MenuItem>& items, DisplayEvents& events) {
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
        DrawMenuItems(item.children, events);
        ImGui::EndMenu();
      }
    } else if (ImGui::MenuItem(label.c_str(), shortcut.empty() ? nullptr : shortcut.c_str(), false,
                               item.enabled)) {
      events.MenuCommand(item.command);
    }
  }
}

void SdlDisplay::Render(DisplayEvents& events) {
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
  }
  // Mouse events come in window units, the game area is placed in output pixels.
  if (outputWidth > 0 && outputHeight > 0) {
    Viewport inWindow{view.x * windowWidth / outputWidth,
                      (view.y + reserved) * windowHeight / outputHeight,
                      view.width * windowWidth / outputWidth,
                      view.height * windowHeight / outputHeight};
    m_input.SetGameArea(inWindow, m_options.gameWidth, m_options.gameHeight);
  }

  ImGui_ImplSDLRenderer_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  if (m_options.menuBar) {
    bool popupOpen =
        ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    bool show = !m_fullScreen || popupOpen || ImGui::GetIO().MousePos.y < m_menuHeight;
    if (show && ImGui::BeginMainMenuBar()) {
      DrawMenuItems(m_options.menu, events);
      ImGui::EndMainMenuBar();
    }
  }
  // The menu and the close question keep the cursor away from the game.
  m_input.SetCursorTaken(ImGui::GetIO().WantCaptureMouse || m_closeOpen);
  if (m_askClose && !m_closeOpen && !m_closing) {
    ImGui::OpenPopup("close###close");
    m_closeOpen = true;
  }
  m_askClose = false;
  if (m_closeOpen) {
    std::string title = m_options.titleUtf8 + "###close";
    // The backend's key map uses SDL scancodes as ImGui key indexes.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal(title.c_str(), nullptr,
                               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) {
      ImGui::TextUnformatted(m_options.closeQuestion.c_str());
      ImGui::Spacing();
      bool yes = ImGui::Button("はい(Y)") || ImGui::IsKeyPressed(SDL_SCANCODE_RETURN, false) ||
                 ImGui::IsKeyPressed(SDL_SCANCODE_Y, false);
      ImGui::SameLine();
      bool no = ImGui::Button("いいえ(N)") || ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false) ||
                ImGui::IsKeyPressed(SDL_SCANCODE_N, false);
      if (yes || no) {
        ImGui::CloseCurrentPopup();
        m_closeOpen = false;
        if (yes) {
          m_closing = true;
          events.CloseConfirmed();
        }
      }
      ImGui::EndPopup();
    } else {
      m_closeOpen = false;
    }
  }
  ImGui::Render();
  ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
  SDL_RenderPresent(m_renderer);
  if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
    m_activeFrames = kFramesAfterInput;
  }
}

void SdlDisplay::RunEventLoop(DisplayEvents& events) {
  if (!m_window) return;
  SDL_ShowWindow(m_window);
  m_needRender = true;
  while (!m_threadEnded.load(std::memory_order_acquire)) {
    SDL_Event event;
    u32 waitMs = m_activeFrames > 0 || m_askClose ? kActiveWaitMs : kIdleWaitMs;
    if (m_needRender) waitMs = 0;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(waitMs))) {
      HandleEvent(event, events);
      while (SDL_PollEvent(&event)) HandleEvent(event, events);
    }
    if (m_threadEnded.load(std::memory_order_acquire)) break;
    Upload();
    if (m_needRender || m_activeFrames > 0 || m_askClose) {
      // Cleared first: a command handled while drawing (full screen) asks for another pass.
      m_needRender = false;
      Render(events);
      if (m_activeFrames > 0) --m_activeFrames;
    }
  }
  // The end of the run: leave full screen before the window goes, as the desktop expects.
  SetFullScreen(false);
  SDL_HideWindow(m_window);
}

}  // namespace

std::unique_ptr<Display> CreateSdlDisplay() {
  return std::make_unique<SdlDisplay>();
}

}  // namespace orb
