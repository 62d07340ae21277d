#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Threads.h"
#include "common/Types.h"
#include "graphics/AnimationPlayer.h"
#include "graphics/Surface.h"
#include "input/InputSource.h"
#include "platform/Dialogs.h"

namespace orb {

class GraphicsSystem;

// How the game area is scaled to the window. Sharp keeps pixels square (whole multiples when they
// fit); smooth fills as much of the window as the aspect allows and filters.
enum class ScaleFilter : u8 { Sharp, Smooth };

// Where the game area lands in the window, in window pixels.
struct Viewport {
  s32 x = 0;
  s32 y = 0;
  s32 width = 0;
  s32 height = 0;
  bool operator==(const Viewport&) const = default;
};

// The largest placement of a gameWidth x gameHeight area inside the window that keeps its aspect,
// centred with black bars (letterbox or pillarbox). Sharp scaling uses the largest whole factor
// when the window holds at least one full-size copy. Empty when either size is not positive.
Viewport FitGameArea(s32 windowWidth, s32 windowHeight, s32 gameWidth, s32 gameHeight,
                     ScaleFilter filter);

// The window point (x, y) in game-area coordinates; false when it lies outside the area.
bool WindowToGame(const Viewport& viewport, s32 gameWidth, s32 gameHeight, s32 x, s32 y, s32& gameX,
                  s32& gameY);

// The game's pixels as the presented frame holds them (0x00RRGGBB, pitch in pixels); null pixels
// stand for a game area that is still black.
struct GameFrame {
  const u32* pixels = nullptr;
  s32 pitch = 0;
  s32 width = 0;
  s32 height = 0;
};

// Scales the game area into window pixels for a window drawn in memory (the SDL window surface).
// Any part of the window can be painted alone and comes out as a paint of the whole window would:
// every window pixel depends only on its own place, the view and the game's pixels.
class GameAreaScaler {
 public:
  // Writes the window pixels of region: black outside view, inside it the game scaled to the
  // view's size (sharp: the game pixel under the window pixel's centre; smooth: bilinear between
  // the centres). target is window pixel (originX, originY), targetPitch in pixels.
  void Paint(const GameFrame& game, const Viewport& view, ScaleFilter filter, const Rect& region,
             u32* target, s32 targetPitch, s32 originX = 0, s32 originY = 0);

 private:
  // Where each column (or row) of the view samples the game: the first and second game pixel and
  // the second one's weight (0..256; sharp scaling uses first only).
  struct SampleMap {
    std::vector<s32> first;
    std::vector<s32> second;
    std::vector<u32> weight;
  };
  static SampleMap MakeSampleMap(s32 placed, s32 game, ScaleFilter filter);

  SampleMap m_columns;
  SampleMap m_rows;
  Viewport m_view;  // what the maps were made for
  ScaleFilter m_filter = ScaleFilter::Sharp;
  s32 m_gameWidth = 0;
  s32 m_gameHeight = 0;
};

// The window pixels (inside the view) whose samples read the changed game rectangle: what must be
// painted again after it changed. It may hold a little more than that, never less.
Rect PlacedRect(const Rect& changed, const Viewport& view, s32 gameWidth, s32 gameHeight);

// The frame the main thread shows: 0x00RRGGBB pixels the size of the screen surface. Present
// (script thread) copies the changed cells of the screen into it; the main thread takes what
// changed and uploads it. Both sides hold the frame's lock while they touch the pixels, so the
// screen surface is never read by the main thread at all.
//
// It is also the window the animation player copies its pictures to: the player's changes reach
// the window without passing through the screen surface.
class PresentedFrame final : public AnimationWindow {
 public:
  PresentedFrame() = default;
  PresentedFrame(const PresentedFrame&) = delete;
  PresentedFrame& operator=(const PresentedFrame&) = delete;

  // Called (on the presenting thread, outside the lock) when the frame goes from unchanged to
  // changed, so the main thread can be woken once per batch rather than once per frame.
  void SetChangedNotice(std::function<void()> notice) { m_notice = std::move(notice); }

  // Copies every cell marked in the screen's grid (the whole surface when it has no grid), then
  // clears the grid and the dirty flag. Returns the number of 24 x 24 cells copied; a frame that
  // drew nothing returns 0 without taking the lock. Surfaces of other sizes resize the frame and
  // copy in full. With keepOut, the parts of cells inside it are left as they are (the animation
  // area, which its player paints).
  u32 Present(Surface& screen, const Rect* keepOut = nullptr);

  // Copies rect of source (8-bit through its section colours, or 32-bit) to (x, y) of the frame,
  // clipped to both. Any thread. Nothing happens before the frame has its size.
  void CopyToWindow(const Surface& source, const Rect& rect, s32 x, s32 y) override;

  // Copies rows [0, rows) of the screen to rows [top, top + rows) of the frame, clipped to it, as
  // the full-screen effects do with the strip they build in the screen's top rows. The screen's
  // grid is left alone. A screen of another size resizes the frame and is copied whole first.
  void PresentStrip(const Surface& screen, s32 top, s32 rows);

  // Main thread: when something changed since the last call, calls upload with the pixels, their
  // pitch in pixels and the bounding rectangle of the changes (all under the lock) and returns
  // true.
  bool TakeChanges(
      const std::function<void(const u32* pixels, s32 pitch, const Rect& changed)>& upload);

  // Main thread: the whole frame, for a repaint after the window was exposed or resized; what
  // changed counts as taken.
  void ReadAll(
      const std::function<void(const u32* pixels, s32 pitch, s32 width, s32 height)>& read);
  // Main thread: the whole frame, leaving its changes to the next TakeChanges (a repaint of part
  // of the window must not swallow changes elsewhere). Not called when nothing was presented.
  void Peek(const std::function<void(const u32* pixels, s32 pitch, s32 width, s32 height)>& read);

  s32 Width() const { return m_width; }
  s32 Height() const { return m_height; }

 private:
  void Resize(s32 width, s32 height);
  void CopyRect(const Surface& screen, const Rect& rect);
  // Copies rect of the screen to the frame with its top at row top.
  void CopyRectTo(const Surface& screen, const Rect& rect, s32 top);
  // Copies rect of source to (x, y); the rectangle lies inside both.
  void CopyRectAt(const Surface& source, const Rect& rect, s32 x, s32 y);
  void Noticed();

  CriticalSection m_lock;
  std::vector<u32> m_pixels;
  s32 m_width = 0;
  s32 m_height = 0;
  Rect m_changed;  // empty when nothing changed since TakeChanges
  std::atomic<bool> m_pending{false};
  std::function<void()> m_notice;
};

// Presents the screen of graphics into frame and clears the dirty flag of every surface slot, as a
// frame's presentation does; the animation area is left to its player, and a window invalidated
// since the last frame is painted whole (GraphicsSystem::Paint). Returns the number of cells
// copied.
u32 PresentScreen(GraphicsSystem& graphics, PresentedFrame& frame);

// One entry of the menu bar. A popup has children and no command; a separator has neither.
struct MenuItem {
  std::string text;  // UTF-8, "&" before the access key and "\t" before the shortcut, as in menus
  u32 command = 0;
  bool enabled = true;
  bool separator = false;
  std::vector<MenuItem> children;
};

using MenuModel = std::vector<MenuItem>;

// The label as a menu shows it: without the "&" marks ("&&" is a literal "&") and without the
// shortcut after "\t"; the shortcut is returned apart.
std::string MenuLabel(const std::string& text, std::string* shortcut);

// How the window is drawn. A GPU renderer costs a whole redraw per shown frame and, where the only
// OpenGL is a software rasteriser, several threads of it; without a graphics device the window
// surface is cheaper: only the changed rectangles are written and sent to the display.
enum class RendererChoice : u8 {
  Auto,      // the window surface when the OpenGL there is only a software rasteriser
  Software,  // the window surface, always
  Gpu,       // an accelerated SDL renderer, whatever kind it turns out to be
};

enum class DisplayOpenResult : u8 {
  Ok = 0,
  NoDisplay = 1,     // the video system could not be started (no display to connect to)
  WindowFailed = 2,  // the window, the renderer or the texture could not be created
};

// The desktop the window opens on, as start-up's screen check sees it.
struct DesktopInfo {
  s32 width = 1920;
  s32 height = 1080;
  u32 depth = 32;         // bits per pixel
  bool ctrlHeld = false;  // a Ctrl key is down right now (asks for the screen mode again)
};

struct DisplayOptions {
  std::string titleUtf8;
  // The window's top-left corner on the desktop; -1 (or a place where the window does not fit
  // whole) centres it.
  s32 windowX = -1;
  s32 windowY = -1;
  // The window offers a maximise button (which asks for full screen through command 40004).
  bool maximizable = true;
  s32 gameWidth = 640;
  s32 gameHeight = 480;
  bool fullScreen = false;
  ScaleFilter filter = ScaleFilter::Sharp;
  bool menuBar = false;
  MenuModel menu;
  RendererChoice renderer = RendererChoice::Auto;
};

// The main thread's side of the window: what the loop reports to the application.
class DisplayEvents {
 public:
  // The player asked to close (window close button, Alt+F4, RequestClose): the application asks
  // its exit question and decides.
  virtual void CloseRequested() = 0;
  // The session or a termination signal ends the program: close without asking.
  virtual void QuitRequested() = 0;
  // A menu command that the display does not handle itself; also the accelerators, and 40004
  // when the player maximises the window.
  virtual void MenuCommand(u32 command) = 0;
  // Once per loop pass and soon after Wake: work other threads queued for the main thread.
  virtual void ServiceCommands() {}
  // Files dropped on the window (host paths, UTF-8), all of one drop; only while drops are
  // accepted.
  virtual void FilesDropped(const std::vector<std::string>& pathsUtf8) { (void)pathsUtf8; }
  // The window gained (true) or lost the keyboard focus.
  virtual void FocusChanged(bool active) { (void)active; }
  // A key went down; on is the Scroll Lock toggle state after it.
  virtual void ScrollLockSeen(bool on) { (void)on; }
  // Whether the game lets the system have its keys now (RuntimeFlags bit 3). While it does not,
  // the display keeps task-switching keys (Alt+Tab, Alt+Esc, Ctrl+Esc, the Windows keys) in full
  // screen for the game, by grabbing the keyboard; Alt+F4 still closes. Asked on every loop pass.
  virtual bool SystemKeysAllowed() { return true; }

 protected:
  ~DisplayEvents() = default;
};

// The window, or its headless stand-in. Open, RunEventLoop and the setters belong to the main
// thread; Frame and NotifyThreadEnded may be used from any thread. The headless display takes every
// call but RunEventLoop on any thread, since a headless run handles commands on the sender's.
class Display {
 public:
  virtual ~Display() = default;

  // Before Open (main thread): starts the video system and reads the desktop; false when there is
  // no display to read.
  virtual bool QueryDesktop(DesktopInfo& desktop) = 0;
  [[nodiscard]] virtual DisplayOpenResult Open(const DisplayOptions& options) = 0;
  // Why Open failed, in the platform's words.
  virtual std::string LastError() const = 0;
  // The frame Present writes into; valid from construction.
  virtual PresentedFrame& Frame() = 0;
  // Runs the event loop until NotifyThreadEnded was called and its notice handled. Never blocks on
  // another thread: the end of the script thread is learned from the notice.
  virtual void RunEventLoop(DisplayEvents& events) = 0;
  // Any thread: as the window's close button (CloseRequested on the main thread, soon).
  virtual void RequestClose() = 0;
  // Any thread, a signal watcher's too: a termination request (QuitRequested on the main thread,
  // soon), which closes without asking.
  virtual void RequestQuit() = 0;
  // The window's keyboard, mouse and joystick, read by the script thread's input sample.
  virtual InputSource* Input() { return nullptr; }
  // Any thread: the worker the loop waits for has ended; the loop ends once it has seen this.
  virtual void NotifyThreadEnded() = 0;
  virtual void SetFullScreen(bool fullScreen) = 0;
  virtual bool IsFullScreen() const = 0;
  virtual void SetScaleFilter(ScaleFilter filter) = 0;
  virtual void SetMenuItemEnabled(u32 command, bool enabled) = 0;
  virtual void SetMenuItemText(u32 command, const std::string& textUtf8) = 0;

  // Any thread: the loop runs a pass soon and calls ServiceCommands.
  virtual void Wake() = 0;
  // Any thread: bring the window to the front and restore it (a second start asked for it).
  virtual void Raise() = 0;
  // Main thread: the window's top-left corner on the desktop, for saving; false in full screen.
  virtual bool WindowPosition(s32& x, s32& y) const = 0;
  // Main thread: whether the window offers its maximise button.
  virtual void SetMaximizable(bool maximizable) = 0;
  // Main thread: whether dropped files are reported (FilesDropped).
  virtual void SetAcceptDrops(bool accept) = 0;
  // Main thread: the script has ended and the window goes out of sight while the run winds down.
  virtual void HideWindow() {}
  // Main thread: shows a modal dialog over the game without blocking the loop; done runs on the
  // main thread when the player closes it. A dialog opened while another is up waits its turn. The
  // headless display answers by rule before returning.
  virtual void OpenDialog(const DialogRequest& request,
                          std::function<void(const DialogAnswer&)> done) = 0;
  // Main thread: takes in the frame's pending changes, draws, and writes the game area as the
  // window shows it, read back at the game's own size, to a PNG file. The headless display writes
  // the presented frame (black before anything was presented), which is the same picture.
  [[nodiscard]] virtual bool CaptureGameArea(const std::string& pngPath, std::string* error) = 0;
};

// Message boxes and dialogs for start-up, before the window exists: each in a small window of its
// own, drawn as the game window's dialogs are, run to its end on the calling thread. Falls back to
// the rule's answers (printing each dialog, as HeadlessDialogHost does) when no window can be
// shown.
std::unique_ptr<DialogHost> CreateSdlStartupDialogs(const HeadlessAnswers& fallback);

// The SDL window with an SDL_Renderer and the menu bar drawn with Dear ImGui.
std::unique_ptr<Display> CreateSdlDisplay();

// The display of headless runs: the presented frame in memory (captures write it), a fixed
// 1920 x 1080 x 32 desktop, no input source, and dialogs printed and answered by answers as
// HeadlessDialogHost does, at once on the calling thread. Its event loop only serves Wake,
// RequestClose, RequestQuit and NotifyThreadEnded.
std::unique_ptr<Display> CreateHeadlessDisplay(const HeadlessAnswers& answers);

}  // namespace orb
