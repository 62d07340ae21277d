#pragma once

#include <array>
#include <mutex>

#include "input/InputSource.h"
#include "platform/Display.h"

union SDL_Event;

namespace orb {

// The window's keyboard and mouse as input devices. The main thread feeds it the window's events;
// the script thread reads it through InputSource. Keys are kept by scan code, so left and right
// modifiers stay apart. While the window has no focus the devices report Lost, which the sampler
// reads as nothing held.
class SdlInput final : public InputSource {
 public:
  // Main thread: one window event.
  void HandleEvent(const SDL_Event& event);
  // Main thread: where the game area of gameWidth x gameHeight lies in the window, in window
  // coordinates.
  void SetGameArea(const Viewport& viewport, s32 gameWidth, s32 gameHeight);
  // Main thread: the menu has the cursor, so the game sees it outside its area.
  void SetCursorTaken(bool taken);

  DeviceRead ReadKeys(std::array<u8, 256>& keys) override;
  DeviceRead ReadMouse(MouseReading& mouse) override;
  void Acquire(bool acquired) override;
  bool CursorPosition(s32& x, s32& y) override;

 private:
  DeviceRead Readable() const {
    return m_focused && m_acquired ? DeviceRead::Ok : DeviceRead::Lost;
  }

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
  std::array<u8, 256> m_keys{};
  std::array<u8, 4> m_buttons{};
  s32 m_dx = 0;
  s32 m_dy = 0;
  s32 m_wheel = 0;
};

// The keyboard scan code of an SDL scancode; 0 for keys the keyboard data format does not have.
u8 ScanCodeFromSdl(int sdlScancode);

}  // namespace orb
