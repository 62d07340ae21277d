#pragma once

#include <array>
#include <functional>
#include <mutex>

#include "input/InputSource.h"
#include "platform/Display.h"
#include "platform/sdl/SdlCursors.h"

union SDL_Event;
struct _SDL_GameController;
struct _SDL_Joystick;

namespace orb {

// The window's keyboard, mouse, joysticks and cursor as input devices. The main thread feeds it the
// window's events; the script thread reads it through InputSource. Keys are kept by scan code, so
// left and right modifiers stay apart. While the window has no focus the devices report Lost, which
// the sampler reads as nothing held.
//
// Joysticks: up to two game controllers or plain joysticks, as device ids 0 and 1. A device keeps
// its id until it is unplugged, so the one the game opened stays the one it reads. They read as the
// joystick driver reports: axes 0-65535 with the rest position in the middle.
//
// Cursor: every SDL cursor call belongs to the main thread, so the script thread's cursor calls
// only record what is wanted and wake the loop; ApplyOnMainThread carries it out. Over the game
// area the cursor is hidden unless the game wants it; outside the area, and while a menu or dialog
// has it, the system's arrow shows.
class SdlInput final : public InputSource {
 public:
  SdlInput() = default;
  SdlInput(const SdlInput&) = delete;
  SdlInput& operator=(const SdlInput&) = delete;
  ~SdlInput() override;

  // Main thread, after the video system is up: starts the controller and joystick systems and opens
  // what is plugged in. False when they could not be started; the game then has no joystick.
  [[nodiscard]] bool Start();
  // Main thread, before the video system goes: closes the devices, frees the cursors and stops the
  // systems Start started.
  void Stop();
  // Before the script thread starts: what wakes the main loop when a cursor change waits for it.
  void SetWake(std::function<void()> wake) { m_wake = std::move(wake); }

  // Main thread: one event of the window or of a device.
  void HandleEvent(const SDL_Event& event);
  // Main thread: where the game area of gameWidth x gameHeight lies in the window, in window
  // coordinates.
  void SetGameArea(const Viewport& viewport, s32 gameWidth, s32 gameHeight);
  // Main thread: the menu has the cursor, so the game sees it outside its area.
  void SetCursorTaken(bool taken);
  // Main thread, once per loop pass: moves the cursor and sets its shape and visibility as
  // requested and as the pointer's place asks.
  void ApplyOnMainThread();

  DeviceRead ReadKeys(std::array<u8, 256>& keys) override;
  DeviceRead ReadMouse(MouseReading& mouse) override;
  void Acquire(bool acquired) override;
  void SampleTaken() override;
  u8 VirtualKeyState(u8 virtualKey) override;
  u8 ButtonState(u8 button) override;
  void SetWheelListener(std::function<void(s32 notches)> listener) override;
  bool CursorPosition(s32& x, s32& y) override;

  u32 JoystickCount() override;
  bool ReadJoystickCaps(u32 device, JoystickCaps& caps) override;
  bool ReadJoystickPosition(u32 device, bool extended, JoystickPosition& position) override;

  void MoveCursor(s32 x, s32 y) override;
  void SetCursorShape(u32 kind) override;
  void ShowCursor(bool wanted) override;

  // What the cursor calls asked for and the main thread has yet to (or already did) carry out.
  struct CursorRequest {
    u32 kind = 0;
    bool wanted = true;
    bool movePending = false;
    s32 moveX = 0;  // window coordinates
    s32 moveY = 0;
  };
  CursorRequest PendingCursor() const;

  static constexpr u32 kJoystickSlots = 2;

 private:
  // The keys as a sample reads them: down, or pressed since the last sample (under the lock).
  std::array<u8, 256> KeysRead() const;

  // A joystick slot as the script thread reads it, kept under the lock.
  struct JoystickState {
    bool attached = false;
    bool controller = false;  // a known game controller, else a plain joystick
    s32 instance = -1;        // SDL's instance id of the device
    u32 buttonCount = 0;      // the device's own count
    s32 stickX = 0;           // SDL's -32768..32767
    s32 stickY = 0;
    u8 pad = 0;       // the D-pad or first hat, as SDL_HAT_* bits
    u32 buttons = 0;  // bit i = button i + 1, in the reported order
    u32 pressed = 0;  // buttons that went down since the last sample
  };
  // The open SDL handles of a slot; main thread only.
  struct JoystickHandle {
    _SDL_GameController* controller = nullptr;
    _SDL_Joystick* joystick = nullptr;
  };

  DeviceRead Readable() const {
    return m_focused && m_acquired ? DeviceRead::Ok : DeviceRead::Lost;
  }
  void AddDevice(s32 deviceIndex, bool asController);
  void RemoveDevice(s32 instance);
  // Opens devices that are plugged in but have no slot yet, while a slot is free.
  void OpenPresentDevices();
  // The current state of an open device, for a fresh slot and after the window had no focus.
  static JoystickState PollDevice(const JoystickHandle& handle, const JoystickState& base);
  void RefreshDevices();
  // The slot of an SDL instance id, or -1; under the lock.
  int SlotOf(s32 instance) const;
  void HandleJoystickEvent(const SDL_Event& event);
  void Wake();

  mutable std::mutex m_lock;
  s32 m_gameWidth = 640;
  s32 m_gameHeight = 480;
  bool m_cursorTaken = false;
  Viewport m_viewport;
  bool m_focused = true;
  bool m_acquired = false;
  bool m_mouseInWindow = false;
  s32 m_windowX = 0;
  s32 m_windowY = 0;
  u32 m_windowId = 0;  // the window the last window or mouse event came from
  std::array<u8, 256> m_keys{};
  std::array<u8, 4> m_buttons{};
  // Keys and buttons that went down since the last sample, read as down until it was taken.
  std::array<u8, 256> m_keyLatch{};
  std::array<u8, 4> m_buttonLatch{};
  // Called outside m_lock on the main thread, so it may take the listener's own locks.
  std::function<void(s32)> m_wheelListener;
  s32 m_dx = 0;
  s32 m_dy = 0;
  s32 m_wheel = 0;
  std::array<JoystickState, kJoystickSlots> m_joysticks{};
  CursorRequest m_cursor;

  // Main thread only.
  std::array<JoystickHandle, kJoystickSlots> m_handles{};
  bool m_started = false;
  CursorSet m_cursors;
  std::function<void()> m_wake;
};

// The keyboard scan code of an SDL scancode; 0 for keys the keyboard data format does not have.
u8 ScanCodeFromSdl(int sdlScancode);

// The game-area point (x, y) in window coordinates: the first window pixel that WindowToGame reads
// back as that point when the area is at least its own size. False for an empty area.
bool GameToWindow(const Viewport& viewport, s32 gameWidth, s32 gameHeight, s32 x, s32 y,
                  s32& windowX, s32& windowY);

}  // namespace orb
