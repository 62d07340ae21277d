#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <string_view>

#include "common/Types.h"
#include "input/InputSource.h"

namespace orb {

class ScriptEngine;

// Scan codes of the keyboard data format that the combined queries look at.
namespace scan {
constexpr u8 kEscape = 0x01;
constexpr u8 kBackspace = 0x0E;
constexpr u8 kEnter = 0x1C;
constexpr u8 kLeftCtrl = 0x1D;
constexpr u8 kLeftShift = 0x2A;
constexpr u8 kZ = 0x2C;
constexpr u8 kX = 0x2D;
constexpr u8 kC = 0x2E;
constexpr u8 kRightShift = 0x36;
constexpr u8 kSpace = 0x39;
constexpr u8 kNum8 = 0x48;
constexpr u8 kNum4 = 0x4B;
constexpr u8 kNum6 = 0x4D;
constexpr u8 kNum2 = 0x50;
constexpr u8 kNumEnter = 0x9C;
constexpr u8 kRightCtrl = 0x9D;
constexpr u8 kUp = 0xC8;
constexpr u8 kPageUp = 0xC9;
constexpr u8 kLeft = 0xCB;
constexpr u8 kRight = 0xCD;
constexpr u8 kDown = 0xD0;
constexpr u8 kPageDown = 0xD1;
}  // namespace scan

// One key of the keyboard: its name, its scan code and the platform virtual key that the
// key-state mode reads it from.
struct ScanCodeEntry {
  std::string_view name;
  u8 scanCode;
  u8 virtualKey;
};

// The keys the key-state mode samples, in the order it scans them.
extern const std::array<ScanCodeEntry, 105> kScanCodeMap;

// The scan code of a key name of the map (any case); nullopt for an unknown name.
std::optional<u8> FindScanCode(std::string_view name);
// The state of a virtual key (bit 7 = down) from scan-code states: down while any key of the map
// that produces it is down, so both Shift keys read as one.
u8 VirtualKeyFromScanCodes(const std::array<u8, 256>& keys, u8 virtualKey);

// Where the key and mouse samples come from. Devices keep left and right modifiers apart; the
// key-state mode reads virtual keys, which do not.
enum class InputMode : u8 { KeyState, Devices };

// Joystick entries: 0-3 the directions, 4 + i button i + 1.
constexpr u32 kJoystickEntries = 36;
constexpr u32 kJoyUp = 0;
constexpr u32 kJoyDown = 1;
constexpr u32 kJoyLeft = 2;
constexpr u32 kJoyRight = 3;
constexpr u32 JoyButton(u32 button) {
  return 3 + button;
}

enum class JoystickOpenResult : u8 {
  Found = 0,
  NoDevices = 1,
  NoCapabilities = 2,
  PositionUnreadable = 3,
};

class Joystick {
 public:
  // which = 1 only the first device, 2 only the second, anything else the first and then the
  // second.
  [[nodiscard]] JoystickOpenResult Open(InputSource& source, u32 which);
  // The 36 entries of one sample; false when absent or unreadable.
  [[nodiscard]] bool Read(InputSource& source, std::array<u8, kJoystickEntries>& entries) const;

  bool Present() const { return m_present; }
  u32 ButtonCount() const { return m_buttonCount; }

 private:
  bool m_present = false;
  u32 m_deviceId = 0;
  // Each axis is cut in thirds; the middle third is the rest position.
  u32 m_leftThreshold = 0;
  u32 m_rightThreshold = 0;
  u32 m_upThreshold = 0;
  u32 m_downThreshold = 0;
  u32 m_buttonCount = 0;
};

// Keyboard, mouse and joystick as states, sampled once per frame. The last two samples are kept: a
// held query looks at the newest, a pressed query compares it with the one before.
//
// Sample, UpdateCursor and the queries run on the script thread; Activate, Deactivate, Wheel and
// SetScrollLock on the main thread. The buffers are touched only by the script thread: deactivation
// asks the next sample to clear them and, until then, the queries read everything released.
class InputState {
 public:
  InputState() = default;
  InputState(const InputState&) = delete;
  InputState& operator=(const InputState&) = delete;

  // The devices to sample; null samples nothing. Set before the script thread starts.
  void SetSource(InputSource* source, InputMode mode);
  InputMode Mode() const { return m_mode; }
  [[nodiscard]] JoystickOpenResult OpenJoystick(u32 which);
  // The player's joystick option: without it the joystick reads nothing.
  void SetUseJoystick(bool use) { m_useJoystick.store(use, std::memory_order_relaxed); }

  void Activate();
  void Deactivate();
  bool Active() const { return m_active.load(std::memory_order_acquire); }
  // A wheel message: positive distances turn up, negative down (key-state mode only).
  void Wheel(s32 distance);
  void SetScrollLock(bool on) { m_scrollLock.store(on, std::memory_order_relaxed); }
  bool ScrollLock() const { return m_scrollLock.load(std::memory_order_relaxed); }

  // Takes one sample; false when nothing could be read (the frame reads as nothing held).
  bool Sample();
  // Reads the cursor position; false when it is outside the game area (position -1, -1).
  bool UpdateCursor();

  bool KeyDown(u8 scanCode) const;
  bool KeyPressed(u8 scanCode) const;
  // Buttons 0 left, 1 right, 2 middle; always false while the cursor is outside the game area.
  bool ButtonDown(u8 button) const;
  bool ButtonPressed(u8 button) const;
  bool WheelUp() const;
  bool WheelDown() const;
  bool JoyDown(u32 entry) const;
  bool JoyPressed(u32 entry) const;
  // The platform's key state at this moment rather than the frame's sample (bit 7 of the virtual
  // key's state); false without a source or while deactivated.
  bool VirtualKeyHeldNow(u8 virtualKey) const;
  u32 JoyButtonCount() const { return m_joystick.ButtonCount(); }

  void SetCursorShape(u32 kind);
  void SetCursorVisible(bool visible);
  void SetCursorPosition(s32 x, s32 y);
  s32 CursorX() const { return m_cursorX; }
  s32 CursorY() const { return m_cursorY; }
  u32 CursorKind() const { return m_cursorKind; }
  bool CursorWanted() const { return m_cursorWanted; }

 private:
  // x movement, y movement, wheel movement and buttons 0-3, as the mouse device reports them.
  struct MouseSample {
    s32 dx = 0;
    s32 dy = 0;
    s32 wheel = 0;
    std::array<u8, 4> buttons{};
  };

  u32 Newest() const { return m_current ^ 1u; }
  // Queries read nothing while inactive or before the buffers were cleared after deactivation.
  bool Readable() const { return Active() && !m_clearPending.load(std::memory_order_acquire); }
  void ClearAll();
  void SampleJoystick();
  bool SampleDevices();
  bool SampleKeyState();

  InputSource* m_source = nullptr;
  InputMode m_mode = InputMode::Devices;
  Joystick m_joystick;
  std::array<std::array<u8, 256>, 2> m_keys{};
  std::array<MouseSample, 2> m_mouse{};
  std::array<std::array<u8, kJoystickEntries>, 2> m_joy{};
  u32 m_current = 0;
  std::atomic<bool> m_scrollLock{false};
  std::atomic<bool> m_active{false};
  std::atomic<bool> m_clearPending{false};
  std::atomic<bool> m_useJoystick{false};
  bool m_cursorWanted = true;
  s32 m_cursorX = -1;
  s32 m_cursorY = -1;
  u32 m_cursorKind = 0;
  // Wheel messages seen since the last sample, written by the main thread.
  std::atomic<bool> m_wheelEvent{false};
  std::atomic<bool> m_wheelUp{false};
  std::atomic<bool> m_wheelDown{false};
};

}  // namespace orb
