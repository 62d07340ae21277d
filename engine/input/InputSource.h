#pragma once

#include <array>
#include <functional>

#include "common/Types.h"

namespace orb {

// How a device read came out. Lost means the device gave up its input (focus went elsewhere) and
// wants acquiring again before the next read.
enum class DeviceRead : u8 { Ok, Lost, Failed };

// One read of the mouse device: movement since the last read, wheel notches (positive: up) and
// buttons 0-3 (bit 7 = down).
struct MouseReading {
  s32 dx = 0;
  s32 dy = 0;
  s32 wheel = 0;
  std::array<u8, 4> buttons{};
};

// A joystick's axis ranges and the number of buttons it can have.
struct JoystickCaps {
  u32 xMin = 0;
  u32 xMax = 0;
  u32 yMin = 0;
  u32 yMax = 0;
  u32 buttonCount = 0;
};

struct JoystickPosition {
  u32 x = 0;
  u32 y = 0;
  u32 buttons = 0;  // bit i = button i + 1
};

// The raw devices behind InputState: a window system backend, or the scripted input of headless
// runs. Keys are indexed by keyboard scan code, so the engine never sees a backend's key names. The
// device reads serve the device mode, the asynchronous states the key-state mode; a backend
// implements what it has and leaves the rest reading nothing.
class InputSource {
 public:
  virtual ~InputSource() = default;

  // Device mode: the 256-byte scan-code state (bit 7 = down) and the mouse.
  virtual DeviceRead ReadKeys(std::array<u8, 256>& keys) = 0;
  virtual DeviceRead ReadMouse(MouseReading& mouse) = 0;
  // Takes or gives up the devices' input; reads after giving it up report Lost.
  virtual void Acquire(bool acquired) = 0;
  // A sample has read the devices. A key or button that went down since the sample before reads
  // as down until then even if it went up again, so a tap between two samples is not lost; from
  // here on it reads as it is.
  virtual void SampleTaken() {}

  // Key-state mode: bit 7 set while the virtual key or mouse button (0 left, 1 right, 2 middle) is
  // down.
  virtual u8 VirtualKeyState(u8 /*virtualKey*/) { return 0; }
  virtual u8 ButtonState(u8 /*button*/) { return 0; }
  // Key-state mode: wheel notches (positive: up) as they happen, the way the window's wheel
  // message reaches the input object. Device mode reads them from ReadMouse instead.
  virtual void SetWheelListener(std::function<void(s32 notches)> /*listener*/) {}

  // Joysticks, by device id 0 or 1. An extended position read reports all buttons, the basic one
  // only the first four.
  virtual u32 JoystickCount() { return 0; }
  virtual bool ReadJoystickCaps(u32 /*device*/, JoystickCaps& /*caps*/) { return false; }
  virtual bool ReadJoystickPosition(u32 /*device*/, bool /*extended*/,
                                    JoystickPosition& /*position*/) {
    return false;
  }

  // The cursor in game-area coordinates; false when it lies outside the game area or a menu or
  // dialog has taken it over.
  virtual bool CursorPosition(s32& x, s32& y) = 0;
  virtual void MoveCursor(s32 /*x*/, s32 /*y*/) {}
  virtual void SetCursorShape(u32 /*kind*/) {}
  // Whether the game wants the system cursor shown over the game area.
  virtual void ShowCursor(bool /*wanted*/) {}
};

}  // namespace orb
