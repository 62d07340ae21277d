#include <gtest/gtest.h>

#include <optional>

#include "input/InputScript.h"
#include "input/InputState.h"

namespace orb {
namespace {

TEST(InputScriptTest, ParsesEveryEventKindInFrameOrder) {
  // The text also holds the forms the parser must put up with: a carriage return, a blank line, a
  // trailing comment, a hexadecimal key code, capitals, and a last line without a line break.
  InputScriptResult result = ParseInputScript(
      "# a comment line\n"
      "30 mouse move 320 240\r\n"
      "12 key down RETURN   # trailing comment\n"
      "\n"
      "12 key up 0x2c\n"
      "31 mouse down left\n"
      "32 MOUSE UP middle\n"
      "40 wheel -1\n"
      "41 mouse leave\n"
      "50 key down numenter");
  ASSERT_EQ(result.errorLine, 0u) << result.error;
  using Kind = InputEvent::Kind;
  struct Expected {
    u64 frame;
    Kind kind;
    u8 code;
    s32 x;
  };
  // Events are sorted by frame and keep their written order within one: the line for frame 30
  // comes first in the text but third here, and frame 12 keeps its press before its release. The
  // code is a scan code for keys and a button number for the mouse, while x also carries the wheel
  // notches.
  const Expected expected[] = {
      {12, Kind::KeyDown, scan::kEnter, 0}, {12, Kind::KeyUp, scan::kZ, 0},
      {30, Kind::MouseMove, 0, 320},        {31, Kind::ButtonDown, 0, 0},
      {32, Kind::ButtonUp, 2, 0},           {40, Kind::Wheel, 0, -1},
      {41, Kind::MouseLeave, 0, 0},         {50, Kind::KeyDown, scan::kNumEnter, 0},
  };
  ASSERT_EQ(result.events.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(result.events[i].frame, expected[i].frame);
    EXPECT_EQ(result.events[i].kind, expected[i].kind);
    EXPECT_EQ(result.events[i].code, expected[i].code);
    EXPECT_EQ(result.events[i].x, expected[i].x);
  }
  EXPECT_EQ(result.events[2].y, 240);
}

TEST(InputScriptTest, BadLinesAreReportedByNumber) {
  const char* bad[] = {
      "key down RETURN",       "12",
      "12 key down NOSUCHKEY", "12 key press Z",
      "12 key down 0x100",     "12 mouse move 1",
      "12 mouse down thumb",   "12 wheel 0",
      "12 wheel up",           "12 joystick up",
      "-3 key down Z",         "99999999999999999999 wheel 1",
      "12 focus",              "12 focus away",
      "12 answer",             "12 answer maybe",
      "12 answer yes 8bit",    "12 answer yes window checked",
      "12 answer no checked window 16bit",
      "12 answer yes boxes",   "12 answer yes boxes 0x400",
      "12 answer yes boxes 12", "12 answer yes text abc",
      "12 answer yes text \"open", "12 answer yes text \"a\" boxes 0x1",
      "12 screen",             "12 screen flip",
      "12 answer yes volume 0 0 0 0 0000 0",         "12 answer yes volume 0 0 0 70000 0000 0 0",
      "12 answer yes volume 0 0 0 0 0200 0 0",       "12 answer yes volume 0 0 0 0 000 0 0",
      "12 answer yes volume 0 0 0 0 0000 0 255",     "12 answer yes checked volume 0 0 0 0 0000 0 0",
      "12 menu",               "12 menu 0",
      "12 menu open",          "12 menu 40001 40002",
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    InputScriptResult result = ParseInputScript(std::string("1 key down Z\n") + line + "\n");
    EXPECT_EQ(result.errorLine, 2u);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(result.events.empty());
  }
}

// The volume dialog's answer keeps its state: levels ("-" for a channel without a line), mutes
// and the two list items, read back as written.
TEST(InputScriptTest, VolumeAnswersKeepTheDialogsState) {
  const char* line = "7 answer yes volume 0 1200 - 65535 0101 2 0";
  InputScriptResult result = ParseInputScript(line);
  ASSERT_EQ(result.errorLine, 0u) << result.error;
  ASSERT_EQ(result.events.size(), 1u);
  const InputEvent& answer = result.events[0];
  EXPECT_EQ(answer.kind, InputEvent::Kind::Answer);
  EXPECT_EQ(answer.code, 1);
  EXPECT_EQ(answer.volume, (std::vector<u32>{0, 1200, kNoVolumeLevel, 65535, 0b1010, 2, 0}));
  EXPECT_EQ(FormatInputEvent(answer), line);
  // Other answers have none.
  EXPECT_TRUE(ParseInputScript("7 answer yes checked").events[0].volume.empty());
}

// The settings dialogs' answers: the environment dialog's boxes, and a quoted text that may hold
// spaces, quotes and the comment sign.
TEST(InputScriptTest, AnswersKeepBoxesAndTexts) {
  struct Case {
    const char* line;
    s32 boxes;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"5 answer yes", -1, std::nullopt},
      {"5 answer yes boxes 0x3FF", 0x3FF, std::nullopt},
      {"5 answer no checked boxes 0x001 # a comment", 1, std::nullopt},
      {"5 answer yes text \"\"", -1, ""},
      {"5 answer yes checked text \"IPA ゴシック\"", -1, "IPA ゴシック"},
      {"5 answer yes text \"say \\\"hi\\\" #1\\\\\" # comment", -1, "say \"hi\" #1\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    InputScriptResult parsed = ParseInputScript(c.line);
    ASSERT_EQ(parsed.errorLine, 0u) << parsed.error;
    ASSERT_EQ(parsed.events.size(), 1u);
    EXPECT_EQ(parsed.events[0].y, c.boxes);
    EXPECT_EQ(parsed.events[0].text, c.text);
    // Written back, the line reads as the same answer.
    InputScriptResult again = ParseInputScript(FormatInputEvent(parsed.events[0]));
    ASSERT_EQ(again.errorLine, 0u) << again.error;
    EXPECT_EQ(again.events[0].y, c.boxes);
    EXPECT_EQ(again.events[0].text, c.text);
    EXPECT_EQ(again.events[0].code, parsed.events[0].code);
  }
}

TEST(InputScriptTest, PlayedThroughInputStateFrameByFrame) {
  InputScriptResult parsed = ParseInputScript(
      "2 key down Enter\n3 key up Enter\n4 mouse move 10 20\n5 mouse down right\n6 wheel 1\n"
      "7 mouse move 700 20\n");
  ASSERT_EQ(parsed.errorLine, 0u);
  ScriptedInput scripted(parsed.events, 640, 480);
  InputState input;
  input.SetSource(&scripted, InputMode::Devices);
  input.Activate();
  // AdvanceTo must come first, since it makes the frame's events visible to the sample that
  // follows.
  auto frame = [&](u64 number) {
    scripted.AdvanceTo(number);
    EXPECT_TRUE(input.Sample());
    input.UpdateCursor();
  };
  frame(1);
  EXPECT_FALSE(input.KeyDown(scan::kEnter));
  EXPECT_EQ(input.CursorX(), -1);  // no move yet: outside
  frame(2);
  EXPECT_TRUE(input.KeyPressed(scan::kEnter));
  frame(3);
  EXPECT_FALSE(input.KeyDown(scan::kEnter));
  frame(4);
  EXPECT_EQ(input.CursorX(), 10);
  EXPECT_EQ(input.CursorY(), 20);
  frame(5);
  EXPECT_TRUE(input.ButtonPressed(1));
  frame(6);
  EXPECT_TRUE(input.WheelUp());
  EXPECT_TRUE(input.ButtonDown(1));
  frame(7);
  EXPECT_FALSE(input.WheelUp());
  EXPECT_EQ(input.CursorX(), -1);  // moved off the game area
  // The script never releases the right button; it reads as up because x = 700 lies outside the
  // 640-pixel area.
  EXPECT_FALSE(input.ButtonDown(1));
}

// Without the input devices the same file reads through virtual key states: both Shift keys are
// one key, and the wheel arrives as messages that show for exactly one sample.
TEST(InputScriptTest, PlayedInKeyStateMode) {
  // The move in frame 1 puts the cursor inside the game area, without which the button and the
  // wheel would read as nothing.
  InputScriptResult parsed =
      ParseInputScript("1 mouse move 10 20\n2 key down LeftShift\n2 mouse down left\n3 wheel -1\n");
  ASSERT_EQ(parsed.errorLine, 0u);
  ScriptedInput scripted(parsed.events, 640, 480);
  InputState input;
  input.SetSource(&scripted, InputMode::KeyState);
  // In this mode the wheel does not come with the sample, so the listener has to be set before
  // frame 3 is reached.
  scripted.SetWheelListener([&input](s32 notches) { input.Wheel(notches); });
  input.Activate();
  auto frame = [&](u64 number) {
    scripted.AdvanceTo(number);
    EXPECT_TRUE(input.Sample());
    input.UpdateCursor();
  };
  frame(1);
  EXPECT_FALSE(input.KeyDown(scan::kLeftShift));
  frame(2);
  EXPECT_TRUE(input.KeyDown(scan::kLeftShift));
  EXPECT_TRUE(input.KeyDown(scan::kRightShift));
  EXPECT_TRUE(input.ButtonPressed(0));
  frame(3);
  EXPECT_TRUE(input.WheelDown());
  EXPECT_FALSE(input.WheelUp());
  EXPECT_TRUE(input.ButtonDown(0));
  frame(4);
  EXPECT_FALSE(input.WheelDown());
}

}  // namespace
}  // namespace orb
