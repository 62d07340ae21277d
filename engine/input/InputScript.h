#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Types.h"
#include "input/InputSource.h"

namespace orb {

// One timed event of an input script (docs/input.md).
struct InputEvent {
  enum class Kind : u8 {
    KeyDown, KeyUp, MouseMove, MouseLeave, ButtonDown, ButtonUp, Wheel, FocusLost, FocusGained,
    // a dialog's answer: code bit 0 yes/OK, bit 1 ticked; x the screen choice (0-3); y the
    // environment dialog's boxes (-1: not given); text the font's face or the typed text (UTF-8)
    Answer,
    ScreenSwitch,  // the switch between window and full screen (menu command or Alt+Enter)
    MenuCommand    // a menu command that opens a settings dialog; x its id
  };
  // Events are written {frame, kind, code, x, y}; the constructor keeps that form while the
  // answer's state below stays out of it.
  InputEvent(u64 frame = 0, Kind kind = Kind::KeyDown, u8 code = 0, s32 x = 0, s32 y = 0)
      : frame(frame), kind(kind), code(code), x(x), y(y) {}

  u64 frame = 0;
  Kind kind = Kind::KeyDown;
  u8 code = 0;  // scan code or button (0 left, 1 right, 2 middle)
  s32 x = 0;    // position, or wheel notches (positive: up)
  s32 y = 0;
  // An answer of the volume dialog: the state it closed with (kVolumeAnswerValues values: the
  // four levels, kNoVolumeLevel for a channel without a line; the mutes as bits 0-3; the MIDI
  // and CD list items). Empty for every other event.
  std::vector<u32> volume;
  // An answer's face or typed text (UTF-8); nullopt for every other event.
  std::optional<std::string> text = std::nullopt;
};
inline constexpr size_t kVolumeAnswerValues = 7;
inline constexpr u32 kNoVolumeLevel = 0xFFFFFFFF;

struct InputScriptResult {
  std::vector<InputEvent> events;  // in frame order; events of one frame in file order
  u32 errorLine = 0;               // 0: parsed; otherwise the first bad line (from 1)
  std::string error;
};

// Parses the text of an input script. A bad line stops the parse with its number and the reason.
[[nodiscard]] InputScriptResult ParseInputScript(std::string_view text);

// The line of an input script that stands for event, without the line end; ParseInputScript reads
// it back as the same event.
std::string FormatInputEvent(const InputEvent& event);

// Devices played from an input script, for headless runs: the state after every event up to a
// frame. The cursor starts outside the game area until the first move.
class ScriptedInput final : public InputSource {
 public:
  ScriptedInput(std::vector<InputEvent> events, s32 gameWidth, s32 gameHeight);

  // Applies every event of frames up to and including frame. A key or button that went down reads
  // as down until the next sample was taken even when it went up again in the same frame.
  void AdvanceTo(u64 frame);
  // Applies one event now, as AdvanceTo does for the script's own.
  void Apply(const InputEvent& event);
  // The script's dialog answers in their order: dialogs take them one by one, whatever the frame.
  std::vector<InputEvent> Answers() const;

  // What the events so far left held (bit 7), without the latches of this sample.
  const std::array<u8, 256>& HeldKeys() const { return m_keys; }
  const std::array<u8, 4>& HeldButtons() const { return m_buttons; }

  DeviceRead ReadKeys(std::array<u8, 256>& keys) override;
  DeviceRead ReadMouse(MouseReading& mouse) override;
  void Acquire(bool acquired) override { m_acquired = acquired; }
  void SampleTaken() override;
  u8 VirtualKeyState(u8 virtualKey) override;
  u8 ButtonState(u8 button) override;
  void SetWheelListener(std::function<void(s32 notches)> listener) override {
    m_wheelListener = std::move(listener);
  }
  // Called for the script's focus changes, at the sample that reads them (true: gained).
  void SetFocusListener(std::function<void(bool gained)> listener) {
    m_focusListener = std::move(listener);
  }
  // Whether the window has the focus as far as the events so far tell.
  bool Focused() const { return m_focused; }
  // Called for the script's screen switches, at the sample that reads them.
  void SetSwitchListener(std::function<void()> listener) { m_switchListener = std::move(listener); }
  // Called for the script's menu commands, at the sample that reads them.
  void SetMenuListener(std::function<void(u32 command)> listener) {
    m_menuListener = std::move(listener);
  }
  bool CursorPosition(s32& x, s32& y) override;
  void MoveCursor(s32 x, s32 y) override;

 private:
  // The keys as read: down, or pressed since the last sample.
  std::array<u8, 256> Keys() const;

  std::vector<InputEvent> m_events;
  size_t m_next = 0;
  s32 m_gameWidth;
  s32 m_gameHeight;
  bool m_acquired = false;
  std::array<u8, 256> m_keys{};
  std::array<u8, 4> m_buttons{};
  std::array<u8, 256> m_keyLatch{};
  std::array<u8, 4> m_buttonLatch{};
  bool m_inside = false;
  s32 m_x = 0;
  s32 m_y = 0;
  s32 m_dx = 0;
  s32 m_dy = 0;
  s32 m_wheel = 0;
  std::function<void(s32)> m_wheelListener;
  std::function<void(bool)> m_focusListener;
  std::function<void()> m_switchListener;
  std::function<void(u32)> m_menuListener;
  bool m_focused = true;
};

}  // namespace orb
