#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "input/InputRecorder.h"
#include "input/InputScript.h"
#include "input/InputState.h"

namespace orb {
namespace {

// Live devices whose state a test sets between samples, latching taps as the window's do.
class FakeLive final : public InputSource {
 public:
  DeviceRead ReadKeys(std::array<u8, 256>& keys) override {
    if (!focused) return DeviceRead::Lost;
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<u8>(this->keys[i] | latch[i]);
    return DeviceRead::Ok;
  }
  DeviceRead ReadMouse(MouseReading& mouse) override {
    if (!focused) return DeviceRead::Lost;
    mouse.buttons = buttons;
    mouse.wheel = wheel;
    wheel = 0;
    return DeviceRead::Ok;
  }
  void Acquire(bool) override {}
  void SampleTaken() override { latch = {}; }
  bool CursorPosition(s32& x, s32& y) override {
    if (!inside) return false;
    x = cx;
    y = cy;
    return true;
  }
  void Tap(u8 code) { latch[code] = 0x80; }

  bool focused = true;
  std::array<u8, 256> keys{};
  std::array<u8, 256> latch{};
  std::array<u8, 4> buttons{};
  s32 wheel = 0;
  bool inside = false;
  s32 cx = 0;
  s32 cy = 0;
};

// What a run reads from a source in one sample, in both input modes.
struct Reading {
  std::array<u8, 256> keys{};
  MouseReading mouse;
  u8 enter = 0;
  u8 leftButton = 0;
  bool inside = false;
  s32 x = 0, y = 0;
  bool operator==(const Reading& o) const {
    return keys == o.keys && mouse.dx == o.mouse.dx && mouse.dy == o.mouse.dy &&
           mouse.wheel == o.mouse.wheel && mouse.buttons == o.mouse.buttons && enter == o.enter &&
           leftButton == o.leftButton && inside == o.inside && x == o.x && y == o.y;
  }
};

Reading Read(InputSource& source) {
  Reading r;
  EXPECT_EQ(source.ReadKeys(r.keys), DeviceRead::Ok);
  EXPECT_EQ(source.ReadMouse(r.mouse), DeviceRead::Ok);
  r.enter = source.VirtualKeyState(0x0D);
  r.leftButton = source.ButtonState(0);
  r.inside = source.CursorPosition(r.x, r.y);
  source.SampleTaken();
  return r;
}

std::string ReadFile(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

TEST(InputRecorderTest, AReplayReadsWhatTheRecordedRunRead) {
  FakeLive live;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  InputRecorder recorder(&live, out, 640, 480);
  recorder.Acquire(true);
  std::string focusSeen;
  recorder.SetFocusListener([&](bool gained) { focusSeen += gained ? 'G' : 'L'; });
  // Frame by frame: what the player does before the sample after that frame.
  const std::vector<std::function<void()>> frames = {
      [] {},
      [&] { live.keys[scan::kEnter] = 0x80; },
      [&] { live.keys[scan::kEnter] = 0; },
      [&] { live.Tap(scan::kZ); },  // down and up between two samples
      [&] { live.inside = true, live.cx = 100, live.cy = 50; },
      [&] { live.cx = 130; },
      [&] { live.buttons[0] = 0x80, live.wheel = -2; },
      [&] { live.buttons[0] = 0; },
      [&] { live.focused = false, recorder.FocusChanged(false); },  // focus gone: nothing held
      [&] { live.focused = true, recorder.FocusChanged(true), live.keys[scan::kLeftShift] = 0x80; },
      [&] { live.inside = false; },
      [&] { recorder.MoveCursor(10, 20); },  // the game moves the cursor
      [&] { live.keys[scan::kLeftShift] = 0; },
  };
  std::vector<Reading> recorded;
  for (size_t frame = 0; frame < frames.size(); ++frame) {
    frames[frame]();
    recorder.Capture(frame);
    recorded.push_back(Read(recorder));
  }
  EXPECT_FALSE(recorder.WriteFailed());
  std::string text = ReadFile(out);
  std::fclose(out);
  EXPECT_NE(text.find("3 key down Z\n4 key up Z\n"), std::string::npos) << text;
  EXPECT_NE(text.find("6 wheel -2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("8 focus lost\n"), std::string::npos) << text;
  EXPECT_NE(text.find("9 focus gained\n"), std::string::npos) << text;
  EXPECT_EQ(focusSeen, "LG");

  InputScriptResult parsed = ParseInputScript(text);
  ASSERT_EQ(parsed.errorLine, 0u) << parsed.error << "\n" << text;
  ScriptedInput replay(parsed.events, 640, 480);
  replay.Acquire(true);
  std::string focusReplayed;
  replay.SetFocusListener([&](bool gained) { focusReplayed += gained ? 'G' : 'L'; });
  for (size_t frame = 0; frame < frames.size(); ++frame) {
    SCOPED_TRACE(frame);
    if (frame == 11) replay.MoveCursor(10, 20);
    replay.AdvanceTo(frame);
    EXPECT_TRUE(Read(replay) == recorded[frame]);
  }
  EXPECT_EQ(focusReplayed, focusSeen);
  // The recording held what the player did, not a quiet copy of nothing.
  EXPECT_EQ(recorded[1].enter & 0x80, 0x80);
  EXPECT_EQ(recorded[3].keys[scan::kZ], 0x80);
  EXPECT_EQ(recorded[6].mouse.wheel, -2);
  EXPECT_EQ(recorded[8].keys, (std::array<u8, 256>{}));
  EXPECT_FALSE(recorded[10].inside);
}

TEST(InputRecorderTest, EveryEventReadsBackAsItself) {
  using Kind = InputEvent::Kind;
  std::vector<InputEvent> events;
  for (unsigned code = 1; code < 256; ++code) {
    events.push_back({code, Kind::KeyDown, static_cast<u8>(code), 0, 0});
    events.push_back({code, Kind::KeyUp, static_cast<u8>(code), 0, 0});
  }
  for (u8 button = 0; button < 3; ++button) {
    events.push_back({300, Kind::ButtonDown, button, 0, 0});
    events.push_back({300, Kind::ButtonUp, button, 0, 0});
  }
  events.push_back({301, Kind::MouseMove, 0, -5, 700});
  events.push_back({302, Kind::MouseLeave, 0, 0, 0});
  events.push_back({303, Kind::Wheel, 0, -3, 0});
  events.push_back({304, Kind::FocusLost, 0, 0, 0});
  events.push_back({305, Kind::FocusGained, 0, 0, 0});
  for (u8 code = 0; code < 4; ++code) {
    for (s32 choice = 0; choice < 4; ++choice) {
      events.push_back({306, Kind::Answer, code, choice, 0});
    }
  }
  events.push_back({307, Kind::ScreenSwitch, 0, 0, 0});
  events.push_back({307, Kind::MenuCommand, 0, 40001, 0});
  events.push_back({~u64{0}, Kind::Wheel, 0, 7, 0});
  std::string text;
  for (const InputEvent& event : events) text += FormatInputEvent(event) + "\n";
  InputScriptResult parsed = ParseInputScript(text);
  ASSERT_EQ(parsed.errorLine, 0u) << parsed.error;
  ASSERT_EQ(parsed.events.size(), events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(FormatInputEvent(events[i]));
    EXPECT_EQ(parsed.events[i].frame, events[i].frame);
    EXPECT_EQ(parsed.events[i].kind, events[i].kind);
    EXPECT_EQ(parsed.events[i].code, events[i].code);
    EXPECT_EQ(parsed.events[i].x, events[i].x);
    if (events[i].kind == Kind::MouseMove) {
      EXPECT_EQ(parsed.events[i].y, events[i].y);
    }
  }
}

// Answers are written at once, in the frame being played; a switch waits for the next capture,
// which writes it and makes it through the played input.
TEST(InputRecorderTest, AnswersAndSwitchesAreRecordedInTheirFrames) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  InputRecorder recorder(nullptr, out, 640, 480);
  int switches = 0;
  std::vector<u32> menus;
  recorder.SetSwitchListener([&switches] { ++switches; });
  recorder.SetMenuListener([&menus](u32 command) { menus.push_back(command); });
  recorder.Capture(4);
  recorder.DialogAnswered(false, false, 3);
  recorder.ScreenSwitchRequested();
  recorder.MenuCommandRequested(40001);
  recorder.MenuCommandRequested(40006);
  EXPECT_EQ(switches, 0);
  EXPECT_TRUE(menus.empty());
  recorder.DialogAnswered(true, true, 1);
  recorder.Capture(5);
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(menus, (std::vector<u32>{40001, 40006}));
  RecordedFields typed;
  typed.boxes = 0x2B8;
  typed.textUtf8 = "山田";
  recorder.DialogAnswered(true, false, 3, typed);
  recorder.Capture(6);
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(menus.size(), 2u);
  std::rewind(out);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
  std::fclose(out);
  EXPECT_EQ(text,
            "5 answer no\n5 answer yes checked 24bit\n5 screen switch\n5 menu 40001\n5 menu 40006\n"
            "6 answer yes boxes 0x2B8 text \"山田\"\n");
  EXPECT_FALSE(recorder.WriteFailed());
}

TEST(InputRecorderTest, AFailedWriteIsReportedAndTheRunReadsOn) {
  FakeLive live;
  std::FILE* full = std::fopen("/dev/full", "w");
  if (!full) GTEST_SKIP() << "no /dev/full";
  InputRecorder recorder(&live, full, 640, 480);
  recorder.Acquire(true);
  live.keys[scan::kEnter] = 0x80;
  recorder.Capture(1);
  EXPECT_TRUE(recorder.WriteFailed());
  EXPECT_EQ(recorder.VirtualKeyState(0x0D) & 0x80, 0x80);
  std::fclose(full);
}

}  // namespace
}  // namespace orb
