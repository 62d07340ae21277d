#include "input/InputRecorder.h"

namespace orb {

InputRecorder::InputRecorder(InputSource* live, std::FILE* out, s32 gameWidth, s32 gameHeight)
    : m_live(live), m_out(out), m_played({}, gameWidth, gameHeight) {
  // The live devices are read by the recorder alone; they stay taken for the whole run and read
  // as Lost only while the window has no focus.
  if (m_live) m_live->Acquire(true);
}

void InputRecorder::Record(const InputEvent& event) {
  m_played.Apply(event);
  WriteLine(event);
}

void InputRecorder::WriteLine(const InputEvent& event) {
  if (!m_out || m_writeFailed) return;
  std::string line = FormatInputEvent(event);
  line += '\n';
  if (std::fwrite(line.data(), 1, line.size(), m_out) != line.size()) m_writeFailed = true;
  m_wrote = true;
}

void InputRecorder::Capture(u64 frame) {
  using Kind = InputEvent::Kind;
  std::unique_lock<std::mutex> hold(m_writeLock);
  m_wrote = false;
  bool focused = m_liveFocus.load(std::memory_order_acquire);
  if (focused != m_played.Focused()) {
    Record({frame, focused ? Kind::FocusGained : Kind::FocusLost, 0, 0, 0});
  }
  if (m_live) {
    // Keys and buttons as the live devices read now, taps since the last capture included; an
    // unfocused window holds nothing.
    std::array<u8, 256> keys{};
    if (m_live->ReadKeys(keys) != DeviceRead::Ok) keys = {};
    MouseReading mouse;
    if (m_live->ReadMouse(mouse) != DeviceRead::Ok) mouse = {};
    m_live->SampleTaken();

    const std::array<u8, 256>& held = m_played.HeldKeys();
    for (size_t code = 1; code < keys.size(); ++code) {
      bool down = (keys[code] & 0x80) != 0;
      if (down == ((held[code] & 0x80) != 0)) continue;
      Record({frame, down ? Kind::KeyDown : Kind::KeyUp, static_cast<u8>(code), 0, 0});
    }
    s32 x = 0, y = 0;
    bool inside = m_live->CursorPosition(x, y);
    s32 playedX = 0, playedY = 0;
    bool playedInside = m_played.CursorPosition(playedX, playedY);
    if (inside && (!playedInside || x != playedX || y != playedY)) {
      Record({frame, Kind::MouseMove, 0, x, y});
    } else if (!inside && playedInside) {
      Record({frame, Kind::MouseLeave, 0, 0, 0});
    }
    const std::array<u8, 4>& buttons = m_played.HeldButtons();
    for (u8 button = 0; button < 3; ++button) {
      bool down = (mouse.buttons[button] & 0x80) != 0;
      if (down == ((buttons[button] & 0x80) != 0)) continue;
      Record({frame, down ? Kind::ButtonDown : Kind::ButtonUp, button, 0, 0});
    }
    if (mouse.wheel != 0) Record({frame, Kind::Wheel, 0, mouse.wheel, 0});
  }
  // Last, so a switch made now comes after this frame's input.
  u32 switches = m_switches.exchange(0, std::memory_order_acq_rel);
  for (u32 n = 0; n < switches; ++n) WriteLine({frame, Kind::ScreenSwitch, 0, 0, 0});
  std::vector<u32> commands;
  commands.swap(m_menuCommands);
  for (u32 command : commands) {
    WriteLine({frame, Kind::MenuCommand, 0, static_cast<s32>(command), 0});
  }
  m_playingFrame = frame + 1;
  if (m_wrote && m_out && !m_writeFailed && std::fflush(m_out) != 0) m_writeFailed = true;
  // The switch waits for the window's thread, which may be answering a dialog: not under the lock.
  hold.unlock();
  for (u32 n = 0; n < switches; ++n) m_played.Apply({frame, Kind::ScreenSwitch, 0, 0, 0});
  for (u32 command : commands) {
    m_played.Apply({frame, Kind::MenuCommand, 0, static_cast<s32>(command), 0});
  }
}

void InputRecorder::MenuCommandRequested(u32 command) {
  std::lock_guard<std::mutex> hold(m_writeLock);
  m_menuCommands.push_back(command);
}

void InputRecorder::DialogAnswered(bool accepted, bool checked, u8 choice,
                                   const RecordedFields& fields) {
  std::lock_guard<std::mutex> hold(m_writeLock);
  u8 code = static_cast<u8>((accepted ? 1 : 0) | (checked ? 2 : 0));
  m_wrote = false;
  InputEvent answer{m_playingFrame, InputEvent::Kind::Answer, code, choice < 4 ? choice : 3,
                    fields.boxes};
  answer.text = fields.textUtf8;
  if (fields.volume.size() == kVolumeAnswerValues) answer.volume = fields.volume;
  WriteLine(answer);
  if (m_wrote && m_out && !m_writeFailed && std::fflush(m_out) != 0) m_writeFailed = true;
}

void InputRecorder::MoveCursor(s32 x, s32 y) {
  m_played.MoveCursor(x, y);
  if (m_live) m_live->MoveCursor(x, y);
}

void InputRecorder::SetCursorShape(u32 kind) {
  if (m_live) m_live->SetCursorShape(kind);
}

void InputRecorder::ShowCursor(bool wanted) {
  if (m_live) m_live->ShowCursor(wanted);
}

}  // namespace orb
