#include <gtest/gtest.h>

#include <set>
#include <string>

#include "SystemCallFixture.h"
#include "graphics/SurfaceTable.h"
#include "input/InputState.h"
#include "settings/ShellSettings.h"
#include "text/TextSystem.h"

namespace orb {
namespace {

using test::Fn;

constexpr u32 kMinusOne = 0xFFFFFFFF;

class MessageFunctionsTest : public test::SystemCallTest {
 protected:
  MessageFunctionsTest() {
    EXPECT_EQ(graphics.CreateScreen(64, 48), SurfaceCreateResult::Ok);
    graphics.CreateSlots(4);
    run.graphics = &graphics;
    run.text = &text;
  }
  // The engine outlives these members and forgets its messages as it goes.
  ~MessageFunctionsTest() override { run.text = nullptr; }

  u32 Record(std::string_view text) { return Put(std::string("\0\0\0", 3) + std::string(text)); }

  GraphicsSystem graphics;
  TextSystem text;
};

TEST_F(MessageFunctionsTest, TheWindowMustBeASurfaceThatExists) {
  struct Case {
    s32 slot;
    u32 result;
  };
  for (const Case& c : {Case{0, 1}, Case{3, 1}, Case{4, 0}, Case{-1, 1}, Case{-5, 1}}) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(Call(Fn::SetMessageWindow, {static_cast<u32>(c.slot), 7, 9}), c.result);
  }
  EXPECT_EQ(text.messages.WindowSurface(), -5);
  graphics.ReleaseScreen();
  EXPECT_EQ(Call(Fn::SetMessageWindow, {kMinusOne, 1, 1}), 0u);
  EXPECT_EQ(text.messages.OriginX(), 7);
  u32 cells = Buffer(8);
  EXPECT_EQ(Call(Fn::GetMessageCursor, {cells, cells + 4}), 0u);
  EXPECT_EQ(Word(cells), 7u);
  EXPECT_EQ(Word(cells + 4), 9u);
  // Without a surface a step fails and the redraw says so.
  ASSERT_EQ(Call(Fn::BeginMessage, {Record("ab")}), 0u);
  EXPECT_EQ(Call(Fn::StepMessage), kMinusOne);
  EXPECT_EQ(Call(Fn::RedrawMessage), 0u);
  EXPECT_EQ(Call(Fn::ShowMessageAll), 0u);
}

TEST_F(MessageFunctionsTest, NameLinesAreCopiedAndDrawnOnlyWhenTheyExist) {
  ASSERT_EQ(Call(Fn::SetMessageWindow, {1, 0, 0}), 1u);
  u32 record = Record("#Anna\\Lee$Hello");
  ASSERT_EQ(Call(Fn::BeginMessage, {record}), 0u);
  u32 buffer = Buffer(32);
  EXPECT_EQ(Call(Fn::GetNameLine, {buffer, 2}), 1u);
  EXPECT_EQ(Text(buffer), "Lee");
  EXPECT_EQ(Call(Fn::GetNameLine, {buffer, 0}), 1u);
  EXPECT_EQ(Text(buffer), "Anna\\Lee");
  EXPECT_EQ(Call(Fn::GetNameLine, {buffer, 3}), 0u);
  EXPECT_EQ(Call(Fn::DrawNameLine, {0, 0, 3}), kMinusOne);
  // The window's slot is gone once the table shrinks.
  graphics.CreateSlots(1);
  EXPECT_EQ(Call(Fn::DrawNameLine, {0, 0, 1}), 3u);
  // The separator reads as the end of the name in the script's data until the next message.
  EXPECT_EQ(Text(record + 3), "#Anna\\Lee");
  ASSERT_EQ(Call(Fn::ResetMessages), 0u);
  EXPECT_EQ(Text(record + 3), "#Anna\\Lee$Hello");
  EXPECT_EQ(Call(Fn::GetNameLine, {buffer, 0}), 0u);
}

TEST_F(MessageFunctionsTest, BacklogQueriesOnAnEmptyAndAFullBacklog) {
  EXPECT_EQ(Call(Fn::HasBacklogNext), 0u);
  EXPECT_EQ(Call(Fn::HasBacklogPrev), 0u);
  EXPECT_EQ(Call(Fn::GetBacklogIndex), kMinusOne);
  EXPECT_EQ(Call(Fn::BacklogLast), kMinusOne);
  for (const char* t : {"a", "b", "c"}) ASSERT_EQ(Call(Fn::BeginMessage, {Record(t)}), 0u);
  EXPECT_EQ(Call(Fn::GetBacklogCount), 3u);
  EXPECT_EQ(Call(Fn::BacklogNext), kMinusOne);
  EXPECT_EQ(Call(Fn::BacklogMove, {static_cast<u32>(-10)}), 0u);
  EXPECT_EQ(Call(Fn::GetBacklogIndex), 0u);
  EXPECT_EQ(Call(Fn::BacklogGoTo, {7}), 0u);
  EXPECT_EQ(Call(Fn::GetBacklogIndex), 2u);
  EXPECT_EQ(Call(Fn::HasBacklogPrev), 1u);
  EXPECT_EQ(Call(Fn::SaveMessagePosition), 1u);
  EXPECT_EQ(Call(Fn::BacklogPrev), 0u);
  EXPECT_EQ(Call(Fn::RestoreMessagePosition), 0u);
}

TEST_F(MessageFunctionsTest, TagsReachTheScript) {
  ASSERT_EQ(Call(Fn::BeginMessage, {Record("<\"go\">x<-3>")}), 0u);
  ASSERT_EQ(Call(Fn::SetMessageWindow, {0, 0, 0}), 1u);
  EXPECT_EQ(Call(Fn::StepMessage), 6u);
  u32 buffer = Buffer(8);
  EXPECT_EQ(Call(Fn::GetTagText, {buffer}), 1u);
  EXPECT_EQ(Text(buffer), "go");
  EXPECT_EQ(Call(Fn::ShowMessageToTag, {1, 0}), 4u);
  EXPECT_EQ(Call(Fn::GetTagValue), static_cast<u32>(-3));
  EXPECT_EQ(Call(Fn::ShowMessageAll), 1u);
  EXPECT_EQ(Call(Fn::WasMessageRead), 0u);
}

TEST_F(MessageFunctionsTest, ChoicesByNumberAndTheirLimits) {
  EXPECT_EQ(Call(Fn::AddChoice, {0}), 1u);
  EXPECT_EQ(Call(Fn::AddChoice, {Put(std::string(254, 'x'))}), 2u);
  EXPECT_EQ(Call(Fn::AddChoice, {Put(std::string(253, 'x'))}), 0u);
  EXPECT_EQ(Call(Fn::AddChoice, {Put("yes")}), 0u);
  EXPECT_EQ(Call(Fn::GetChoiceCount), 2u);
  u32 buffer = Buffer(8);
  EXPECT_EQ(Call(Fn::GetChoiceText, {1, buffer, 8}), 0u);
  EXPECT_EQ(Text(buffer), "yes");
  EXPECT_EQ(Call(Fn::GetChoiceText, {1, buffer, 4}), 2u);
  // The choice number equal to the count names no choice.
  EXPECT_EQ(Call(Fn::GetChoiceText, {2, buffer, 8}), 1u);
  EXPECT_EQ(Call(Fn::DrawChoice, {2, 0, 0, 0}), 4u);
  EXPECT_EQ(Call(Fn::DrawChoice, {1, 9, 0, 0}), 3u);
  // Numbers are one byte: 257 is choice 1.
  EXPECT_EQ(Call(Fn::GetChoiceText, {257, buffer, 8}), 0u);
  ASSERT_EQ(Call(Fn::SetChoices, {Put(std::string("\x01\x04\x00" "a", 4))}), 0u);
  EXPECT_EQ(Call(Fn::GetChoiceCount), 1u);
  EXPECT_EQ(Call(Fn::ResetMessages), 0u);
  EXPECT_EQ(Call(Fn::GetChoiceCount), 0u);
}

TEST_F(MessageFunctionsTest, AddressesOutsideMemoryStopTheScript) {
  struct Case {
    const char* what;
    Fn function;
    std::vector<u32> words;
  };
  const Case cases[] = {
      {"message record", Fn::BeginMessage, {8}},
      {"choice list", Fn::SetChoices, {0xFFFFFFF0}},
      {"choice text", Fn::AddChoice, {8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Call(c.function, c.words);
    EXPECT_EQ(TakeFault(), FaultKind::BadArgument);
  }
  // A buffer outside memory for a text that exists.
  ASSERT_EQ(Call(Fn::BeginMessage, {Record("#N$x")}), 0u);
  Call(Fn::GetNameLine, {8, 1});
  EXPECT_EQ(TakeFault(), FaultKind::BadArgument);
}

// Keys by virtual key, as the key-state mode reads them.
class HeldKeys final : public InputSource {
 public:
  DeviceRead ReadKeys(std::array<u8, 256>&) override { return DeviceRead::Failed; }
  DeviceRead ReadMouse(MouseReading&) override { return DeviceRead::Failed; }
  void Acquire(bool) override {}
  u8 VirtualKeyState(u8 virtualKey) override { return down.count(virtualKey) ? 0x80 : 0; }
  bool CursorPosition(s32& x, s32& y) override {
    x = y = 0;
    return true;
  }
  std::set<u8> down;
};

TEST_F(MessageFunctionsTest, TheStepReadsTheNewlyPressedKeysCtrlNowAndTheSettings) {
  HeldKeys keys;
  InputState input;
  input.SetSource(&keys, InputMode::KeyState);
  input.Activate();
  ShellSettings settings;
  settings.settings.OptionFlags = 0;
  run.input = &input;
  run.settings = &settings;
  ASSERT_EQ(Call(Fn::SetMessageWindow, {0, 0, 0}), 1u);
  constexpr u8 kControl = 0x11, kReturn = 0x0D;
  auto step = [&](const char* why) {
    SCOPED_TRACE(why);
    EXPECT_EQ(Call(Fn::BeginMessage, {Record("abc$d")}), 0u);
    return Call(Fn::StepMessage);
  };
  ASSERT_TRUE(input.Sample());
  EXPECT_EQ(step("nothing"), 0u);
  // Ctrl counts as it is now, before any sample has seen it.
  keys.down = {kControl};
  EXPECT_EQ(step("Ctrl held"), 1u);
  keys.down = {kReturn};
  ASSERT_TRUE(input.Sample());
  EXPECT_EQ(step("Enter newly pressed"), 1u);
  ASSERT_TRUE(input.Sample());
  EXPECT_EQ(step("Enter held since the frame before"), 0u);
  keys.down.clear();
  settings.settings.OptionFlags = 0x01;
  EXPECT_EQ(step("fast text"), 1u);
  settings.settings.OptionFlags = 0;
  settings.RuntimeFlags = static_cast<u8>((settings.RuntimeFlags & ~kFastForwardModeMask) | 2);
  EXPECT_EQ(step("fast forward"), 1u);
  run.input = nullptr;
  run.settings = nullptr;
}

TEST_F(MessageFunctionsTest, AnEngineGoingAwayTakesItsMessagesWithIt) {
  u32 record = Record("#N$x");
  {
    ScriptEngine other(memory, files, run, SystemFunctionTable());
    ASSERT_EQ(other.CallSystemFunction(SystemFunctionId::BeginMessage, Block({record})), 0u);
    EXPECT_EQ(text.messages.BacklogCount(), 1);
  }
  EXPECT_EQ(text.messages.BacklogCount(), 0);
  EXPECT_EQ(Text(record + 3), "#N$x");
}

}  // namespace
}  // namespace orb
