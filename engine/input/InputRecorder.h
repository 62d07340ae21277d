#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Types.h"
#include "input/InputScript.h"
#include "input/InputSource.h"

namespace orb {

// Records what the player does as an input script (docs/input.md) while the run plays it.
//
// The run never reads the live devices directly: once per sample, Capture compares them with what
// the recording has so far, writes the difference as events of that frame and plays those events
// into a ScriptedInput, which is what the run reads. A replay of the file therefore hands the run
// the very same readings at the very same frames, however the live devices changed in between.
// Joysticks are not recorded and read as absent while recording.
// What a settings dialog was left with, as an answer line keeps it.
struct RecordedFields {
  s32 boxes = -1;  // the environment dialog's check boxes; -1: none
  std::optional<std::string> textUtf8;  // the font dialog's face or the typed text
  std::vector<u32> volume;  // the volume dialog's state (InputEvent::volume); empty for others
};

class InputRecorder final : public InputSource {
 public:
  // live: the devices to record (not owned, may be null); out: where the lines go, flushed after
  // every frame that has events (not owned, may be null).
  InputRecorder(InputSource* live, std::FILE* out, s32 gameWidth, s32 gameHeight);

  // Reads the live devices for the sample after frame, records and plays what changed.
  void Capture(u64 frame);
  // Any thread: the window gained or lost the focus. It is recorded and played at the next
  // capture, through the played input's focus listener.
  void FocusChanged(bool gained) { m_liveFocus.store(gained, std::memory_order_release); }
  void SetFocusListener(std::function<void(bool gained)> listener) {
    m_played.SetFocusListener(std::move(listener));
  }
  // Any thread: the player asked for the switch between window and full screen. It is recorded
  // and made at the next capture, through the played input's switch listener.
  void ScreenSwitchRequested() { m_switches.fetch_add(1, std::memory_order_acq_rel); }
  void SetSwitchListener(std::function<void()> listener) {
    m_played.SetSwitchListener(std::move(listener));
  }
  // Any thread: the player gave a menu command that opens a settings dialog. As a switch, it is
  // recorded and given at the next capture, through the played input's menu listener.
  void MenuCommandRequested(u32 command);
  void SetMenuListener(std::function<void(u32 command)> listener) {
    m_played.SetMenuListener(std::move(listener));
  }
  // Any thread: a dialog was answered (choice: the screen-mode dialog's button, 0-3). Written at
  // once, in the frame the script is playing, so the file keeps the answers in their order.
  void DialogAnswered(bool accepted, bool checked, u8 choice,
                      const RecordedFields& fields = RecordedFields());
  // False once a line could not be written; the run goes on, the file is incomplete.
  bool WriteFailed() const { return m_writeFailed; }

  DeviceRead ReadKeys(std::array<u8, 256>& keys) override { return m_played.ReadKeys(keys); }
  DeviceRead ReadMouse(MouseReading& mouse) override { return m_played.ReadMouse(mouse); }
  void Acquire(bool acquired) override { m_played.Acquire(acquired); }
  void SampleTaken() override { m_played.SampleTaken(); }
  u8 VirtualKeyState(u8 virtualKey) override { return m_played.VirtualKeyState(virtualKey); }
  u8 ButtonState(u8 button) override { return m_played.ButtonState(button); }
  void SetWheelListener(std::function<void(s32 notches)> listener) override {
    m_played.SetWheelListener(std::move(listener));
  }
  bool CursorPosition(s32& x, s32& y) override { return m_played.CursorPosition(x, y); }
  // The game's cursor moves reach both: the replay makes the same move at the same point.
  void MoveCursor(s32 x, s32 y) override;
  void SetCursorShape(u32 kind) override;
  void ShowCursor(bool wanted) override;

 private:
  void Record(const InputEvent& event);
  void WriteLine(const InputEvent& event);

  InputSource* m_live;
  std::FILE* m_out;
  ScriptedInput m_played;
  std::atomic<bool> m_liveFocus{true};
  std::atomic<u32> m_switches{0};
  std::vector<u32> m_menuCommands;  // under m_writeLock
  // Answers arrive on the thread that shows the dialogs while the script thread captures.
  std::mutex m_writeLock;
  u64 m_playingFrame = 0;  // the frame after the last capture
  bool m_writeFailed = false;
  bool m_wrote = false;
};

}  // namespace orb
