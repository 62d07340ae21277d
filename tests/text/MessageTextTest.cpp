#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "memory/ScriptMemory.h"
#include "text/MessageText.h"

namespace orb {
namespace {

// Records what would be drawn: each span with the pen it started from.
class RecordingCanvas final : public MessageCanvas {
 public:
  struct Span {
    std::string text;
    s32 lineStartX, penX, penY;
  };
  bool HasSurface(s32) override { return surface; }
  void DrawSpan(s32, s32 lineStartX, s32& penX, s32& penY, std::string_view span) override {
    spans.push_back({std::string(span), lineStartX, penX, penY});
    // Ten pixels a byte, so the pen visibly moves.
    penX += static_cast<s32>(span.size()) * 10;
  }
  std::string Drawn() const {
    std::string all;
    for (const Span& s : spans) all += s.text;
    return all;
  }
  bool surface = true;
  std::vector<Span> spans;
};

class SetReadLog final : public ReadTextLog {
 public:
  bool WasRead(u8 base, u16 number) override { return read.count(Key(base, number)) != 0; }
  void MarkRead(u8 base, u16 number) override { read.insert(Key(base, number)); }
  static u32 Key(u8 base, u16 number) { return base << 16 | number; }
  std::set<u32> read;
};

class MessageTextTest : public ::testing::Test {
 protected:
  MessageTextTest() { messages.UseMemory(memory); }

  // Bytes in script memory followed by a zero byte.
  u32 Put(std::string_view bytes) {
    u32 address = memory.Allocate(static_cast<u32>(bytes.size()) + 1);
    std::memcpy(memory.Host(address), bytes.data(), bytes.size());
    memory.Host(address)[bytes.size()] = 0;
    return address;
  }
  // A message record: key byte, 16-bit key, the text.
  u32 Record(u16 number, std::string_view text) {
    std::string record{'\0', static_cast<char>(number & 0xFF), static_cast<char>(number >> 8)};
    return Put(record + std::string(text));
  }
  u32 Begin(std::string_view text, u16 number = 0) {
    return static_cast<u32>(messages.BeginMessage(Record(number, text), readLog));
  }
  static std::string Reference(u8 flag, u32 address) {
    std::string r{'%', static_cast<char>(flag)};
    for (int i = 0; i < 4; ++i) r += static_cast<char>(address >> (8 * i));
    return r;
  }
  std::vector<s32> StepAll(StepInputs inputs = {}) {
    std::vector<s32> codes;
    for (int i = 0; i < 64; ++i) {
      s32 code = static_cast<s32>(messages.StepMessage(inputs, canvas));
      codes.push_back(code);
      if (code == 5 || code < 0) break;
    }
    return codes;
  }

  ScriptMemory memory;
  MessageText messages;
  RecordingCanvas canvas;
  SetReadLog readLog;
};

TEST_F(MessageTextTest, TheSpeakerNameIsSplitOffAndItsSeparatorPatchedUntilTheNextMessage) {
  u32 record = Record(1, "#Anna$$@Hello");
  u32 separator = record + 3 + 5;
  ASSERT_EQ(messages.BeginMessage(record, readLog), SetMessageResult::Ok);
  EXPECT_EQ(messages.Name(), "Anna");
  EXPECT_EQ(messages.Body(), "Hello");
  EXPECT_EQ(memory.Host(separator)[0], 0);
  Begin("next");
  EXPECT_EQ(memory.Host(separator)[0], '$');
  EXPECT_FALSE(messages.Name());
  // ResetMessages writes it back too.
  u32 again = Record(2, "#Bo$x");
  ASSERT_EQ(messages.BeginMessage(again, readLog), SetMessageResult::Ok);
  EXPECT_EQ(memory.Host(again + 6)[0], 0);
  messages.ResetMessages();
  EXPECT_EQ(memory.Host(again + 6)[0], '$');
}

TEST_F(MessageTextTest, ANameWithoutSeparatorSetsNoBodyButIsMarkedRead) {
  EXPECT_EQ(Begin("#Anna", 7), 1u);
  EXPECT_FALSE(messages.HasMessage());
  EXPECT_EQ(messages.BacklogCount(), 0);
  EXPECT_EQ(readLog.read.count(SetReadLog::Key(0, 7)), 1u);
  EXPECT_EQ(static_cast<s32>(messages.MessageStep()), -1);
}

TEST_F(MessageTextTest, TheReadFlagIsTheLogsAnswerBeforeMarking) {
  Begin("a", 3);
  EXPECT_FALSE(messages.AlreadyRead());
  Begin("a", 3);
  EXPECT_TRUE(messages.AlreadyRead());
  // A backlog move keeps the flag of the message last begun.
  Begin("b", 4);
  messages.BacklogFirst();
  EXPECT_FALSE(messages.AlreadyRead());
}

TEST_F(MessageTextTest, SteppingStopsAtEveryMarkupItemAndResetsThePenOnAPage) {
  messages.SetWindow(0, 100, 50);
  Begin("ab$@c");
  EXPECT_EQ(StepAll(), (std::vector<s32>{0, 0, 2, 4, 0, 5}));
  ASSERT_EQ(canvas.spans.size(), 3u);
  EXPECT_EQ(canvas.spans[0].text, "a");
  EXPECT_EQ(canvas.spans[1].text, "b");
  EXPECT_EQ(canvas.spans[1].penX, 110);
  // After the "@" the pen is back at the origin.
  EXPECT_EQ(canvas.spans[2].text, "c");
  EXPECT_EQ(canvas.spans[2].penX, 100);
  EXPECT_EQ(canvas.spans[2].lineStartX, 100);
  EXPECT_EQ(messages.PenX(), 100);
}

TEST_F(MessageTextTest, AnyFastInputShowsTheRestUpToTheNextStopAtOnce) {
  struct Case {
    const char* what;
    StepInputs inputs;
  };
  const Case cases[] = {
      {"Ctrl held", {.ctrlHeld = true}},
      {"confirm pressed", {.confirmNewlyPressed = true}},
      {"fast text", {.fastText = true}},
      {"fast forward on", {.fastForwardMode = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    canvas.spans.clear();
    Begin("abc$def");
    EXPECT_EQ(static_cast<s32>(messages.StepMessage(c.inputs, canvas)), 1);
    ASSERT_EQ(canvas.spans.size(), 1u);
    EXPECT_EQ(canvas.spans[0].text, "abc$");
  }
  // Fast forward off (1) is a plain step.
  canvas.spans.clear();
  Begin("abc$def");
  EXPECT_EQ(static_cast<s32>(messages.StepMessage({.fastForwardMode = 1}, canvas)), 0);
  EXPECT_EQ(canvas.Drawn(), "a");
}

TEST_F(MessageTextTest, TagsGiveTheirValueOrTextAndMalformedOnesGiveMinusOne) {
  struct Case {
    const char* body;
    s32 code;
    s32 value;
    const char* tagText;  // null: none
  };
  const Case cases[] = {
      {"<0x1F>", 7, 31, nullptr},  {"<-12>", 7, -12, nullptr},  {"<12kg>", 7, 12, nullptr},
      {"<x>", 7, 0, nullptr},      {"<0x>", 7, 0, nullptr},     {"<-0xff>", 7, -255, nullptr},
      {"<4294967297>", 7, 1, nullptr},  // 32-bit arithmetic
      {"<12", -1, 12, nullptr},    {"<\"\">", -1, 0, nullptr},  {"<\"ab\">", 6, 0, "ab"},
      {"<\"ab\"x>", -1, 0, nullptr}, {"<\"ab", -1, 0, nullptr},
      // A trail byte that looks like a quote never closes the string.
      {"<\"\x83\x22\">", 6, 0, "\x83\x22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    messages.ResetMessages();
    Begin(c.body);
    EXPECT_EQ(static_cast<s32>(messages.MessageStep()), c.code);
    EXPECT_EQ(messages.TagValue(), c.value);
    EXPECT_EQ(messages.TagText().has_value(), c.tagText != nullptr);
    if (c.tagText) {
      EXPECT_EQ(*messages.TagText(), c.tagText);
    }
  }
}

TEST_F(MessageTextTest, ATagTakesTheBackslashAfterItSoTheLineGoesOn) {
  Begin("ab<5>\\cd");
  EXPECT_EQ(StepAll(), (std::vector<s32>{0, 0, 7, 0, 0, 5}));
  EXPECT_EQ(canvas.Drawn(), "abcd");
  // Without a tag the backslash is a line break, stepped as a character.
  canvas.spans.clear();
  Begin("a\\b");
  EXPECT_EQ(StepAll(), (std::vector<s32>{0, 0, 0, 5}));
  EXPECT_EQ(canvas.spans[1].text, "\\");
}

TEST_F(MessageTextTest, TwoByteCharactersAreSteppedWholeAndALeadByteAtTheEndIsOne) {
  // 0x83 0x40 and 0x95 0x5C: trail bytes that look like "@" and a line break.
  Begin("\x83\x40\x95\x5C$");
  EXPECT_EQ(StepAll(), (std::vector<s32>{0, 0, 3, 5}));
  EXPECT_EQ(canvas.spans[0].text, "\x83\x40");
  EXPECT_EQ(canvas.spans[1].text, "\x95\x5C");
  canvas.spans.clear();
  Begin("a\x83");
  EXPECT_EQ(StepAll(), (std::vector<s32>{0, 0, 5}));
  EXPECT_EQ(messages.ReadOffset(), 2u);
}

TEST_F(MessageTextTest, WithoutASurfaceTheStepFailsButTheCharacterStaysConsumed) {
  Begin("ab");
  canvas.surface = false;
  EXPECT_EQ(static_cast<s32>(messages.StepMessage({.ctrlHeld = true}, canvas)), -1);
  EXPECT_EQ(messages.ReadOffset(), 1u);
  EXPECT_TRUE(canvas.spans.empty());
  EXPECT_FALSE(messages.RedrawMessage(canvas));
  EXPECT_EQ(static_cast<s32>(messages.ShowToTag(kNoTag, MessageText::Draw::Yes, canvas)), -1);
}

TEST_F(MessageTextTest, ShowToTagAndAdvanceToTag) {
  struct Case {
    const char* body;
    u32 n;
    s32 code;
    const char* drawn;
    s32 value;
  };
  const Case cases[] = {
      {"a<1>b<2>c@d", 1, 4, "a<1>b<2>", 2},
      {"a<1>b<2>c@d", kNoTag, 1, "a<1>b<2>c@", 0},
      {"a<1>b<2>c@d", 0, 4, "a<1>", 1},
      {"x<1>@y", 5, 1, "x<1>@", 0},
      {"x<1>", 5, 2, "x<1>", 0},
      {"x<\"s\">", 0, 3, "x<\"s\">", 0},
      {"a$b", kNoTag, 2, "a$b", 0},  // "$" is an ordinary character here
      {"x<1", 1, -1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    messages.ResetMessages();
    canvas.spans.clear();
    Begin(c.body);
    messages.MessageStep();  // ShowToTag starts again from the body start
    EXPECT_EQ(static_cast<s32>(messages.ShowToTag(c.n, MessageText::Draw::Yes, canvas)), c.code);
    EXPECT_EQ(canvas.Drawn(), c.drawn);
    EXPECT_EQ(messages.TagValue(), c.value);
  }
  Begin("ab<1>c");
  EXPECT_EQ(static_cast<s32>(messages.ShowToTag(0, MessageText::Draw::No, canvas)), 4);
  EXPECT_EQ(messages.ReadOffset(), 5u);
}

TEST_F(MessageTextTest, RedrawStartsAtTheOriginAndLeavesThePenAfterTheText) {
  messages.SetWindow(0, 10, 20);
  Begin("abc");
  messages.MessageStep();
  messages.MessageStep();
  ASSERT_TRUE(messages.RedrawMessage(canvas));
  ASSERT_EQ(canvas.spans.size(), 1u);
  EXPECT_EQ(canvas.spans[0].text, "ab");
  EXPECT_EQ(canvas.spans[0].penX, 10);
  EXPECT_EQ(messages.PenX(), 30);
}

TEST_F(MessageTextTest, NameLines) {
  Begin("#Mr\\\x95\x5C\\\\x$body");
  struct Case {
    u32 n;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {0, "Mr\\\x95\x5C\\\\x"}, {1, "Mr"}, {2, "\x95\x5C"}, {3, std::nullopt}, {4, "x"},
      {5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(messages.NameLine(c.n), c.line);
  }
  Begin("no name");
  EXPECT_EQ(messages.NameLine(0), std::nullopt);
}

TEST_F(MessageTextTest, BacklogMovesClampOrRefuse) {
  EXPECT_EQ(messages.BacklogNext(), -1);
  EXPECT_EQ(messages.BacklogGoTo(0), -1);
  EXPECT_FALSE(messages.HasBacklogNext());
  EXPECT_FALSE(messages.HasBacklogPrev());
  Begin("zero");
  Begin("one");
  Begin("two");
  EXPECT_EQ(messages.BacklogPosition(), 2);
  EXPECT_EQ(messages.BacklogNext(), -1);
  EXPECT_EQ(messages.BacklogMove(-10), 0);
  EXPECT_EQ(messages.BacklogPosition(), 0);
  EXPECT_EQ(messages.Body(), "zero");
  EXPECT_EQ(messages.BacklogPrev(), -1);
  EXPECT_EQ(messages.BacklogGoTo(7), 0);
  EXPECT_EQ(messages.BacklogPosition(), 2);
  EXPECT_EQ(messages.BacklogPrev(), 0);
  EXPECT_EQ(messages.Body(), "one");
  EXPECT_TRUE(messages.HasBacklogNext());
  EXPECT_TRUE(messages.HasBacklogPrev());
  EXPECT_EQ(messages.BacklogMove(0x7FFFFFFF), 0);
  EXPECT_EQ(messages.BacklogPosition(), 2);
  EXPECT_EQ(messages.BacklogFirst(), 0);
  EXPECT_EQ(messages.BacklogLast(), 0);
  // Shown again, an entry is not appended again.
  EXPECT_EQ(messages.BacklogCount(), 3);
}

TEST_F(MessageTextTest, ASavedPositionComesBackOnlyForTheSameMessage) {
  EXPECT_FALSE(messages.SavePosition());
  Begin("abc");
  messages.MessageStep();
  messages.MessageStep();
  ASSERT_TRUE(messages.SavePosition());
  Begin("other");
  EXPECT_FALSE(messages.RestorePosition());
  messages.BacklogFirst();
  EXPECT_TRUE(messages.RestorePosition());
  EXPECT_EQ(messages.ReadOffset(), 2u);
  messages.ResetMessages();
  EXPECT_FALSE(messages.RestorePosition());
}

TEST_F(MessageTextTest, ResetForgetsAllButTheWindowAndThePen) {
  messages.SetWindow(3, 40, 50);
  Begin("ab<\"t\"><9>");
  messages.SkipToStop();
  messages.SkipToStop();
  messages.StepMessage({}, canvas);
  messages.SetChoices(Put("\x01\x05\x00" "ab"));
  messages.ResetMessages();
  EXPECT_FALSE(messages.HasMessage());
  EXPECT_EQ(messages.BacklogCount(), 0);
  EXPECT_EQ(messages.BacklogPosition(), -1);
  EXPECT_FALSE(messages.TagText());
  EXPECT_EQ(messages.TagValue(), 0);
  EXPECT_EQ(messages.ChoiceCount(), 0u);
  EXPECT_EQ(messages.WindowSurface(), 3);
  EXPECT_EQ(messages.OriginX(), 40);
}

TEST_F(MessageTextTest, ReferencesExpandToTheCurrentTextAndBadOnesToNothing) {
  u32 who = Put("Bea");
  u32 cell = memory.Allocate(4);
  ASSERT_TRUE(memory.Write32(cell, Put("Cy")));
  u32 badCell = memory.Allocate(4);
  ASSERT_TRUE(memory.Write32(badCell, 0xFFFFFF00));
  std::string text = std::string("#").append(Reference(0, who)) + "$hi " + Reference(1, cell) +
                     Reference(0, 8) + Reference(1, badCell) + Reference(1, 0xFFFFFFF0) + "!";
  ASSERT_EQ(Begin(text), 0u);
  EXPECT_EQ(messages.Name(), "Bea");
  EXPECT_EQ(messages.Body(), "hi Cy!");
  EXPECT_EQ(StepAll().size(), 7u);
}

TEST_F(MessageTextTest, ATextThatRunsIntoTheEndOfMemoryEndsThere) {
  // The last bytes before the limit hold no zero byte.
  ASSERT_NE(memory.Allocate(64), 0u);
  u32 tail = memory.Limit() - 4;
  std::memcpy(memory.Host(tail), "a<12", 4);
  ASSERT_EQ(messages.SetMessageText(tail), SetMessageResult::Ok);
  EXPECT_EQ(messages.Body(), "a<12");
  EXPECT_EQ(StepAll(), (std::vector<s32>{0, -1}));
  std::memcpy(memory.Host(tail), "abc\x83", 4);
  ASSERT_EQ(messages.SetMessageText(tail), SetMessageResult::Ok);
  EXPECT_EQ(StepAll(), (std::vector<s32>{0, 0, 0, 0, 5}));
  // A reference cut short by the end of memory ends the text.
  std::memcpy(memory.Host(tail), "a%\x01\x02", 4);
  ASSERT_EQ(messages.SetMessageText(tail), SetMessageResult::Ok);
  EXPECT_EQ(messages.Body(), "a");
  // Addresses outside memory are empty texts.
  EXPECT_EQ(messages.SetMessageText(0), SetMessageResult::Ok);
  EXPECT_EQ(messages.Body(), "");
  EXPECT_EQ(static_cast<s32>(messages.MessageStep()), 5);
}

// Choices.

TEST_F(MessageTextTest, AddChoiceTakesUpTo253Bytes) {
  EXPECT_EQ(messages.AddChoice(std::nullopt), AddChoiceResult::NoText);
  EXPECT_EQ(messages.AddChoice(std::string(254, 'x')), AddChoiceResult::TooLong);
  EXPECT_EQ(messages.AddChoice(std::string(253, 'x')), AddChoiceResult::Added);
  EXPECT_EQ(messages.AddChoice("yes"), AddChoiceResult::Added);
  EXPECT_EQ(messages.ChoiceCount(), 2u);
  EXPECT_EQ(messages.ChoiceText(0), std::string(253, 'x'));
  EXPECT_EQ(messages.ChoiceText(1), "yes");
  EXPECT_EQ(messages.ChoiceText(2), std::nullopt);
  std::string copy;
  EXPECT_EQ(messages.GetChoiceText(2, 100, copy), GetChoiceResult::NoSuchChoice);
  EXPECT_EQ(messages.GetChoiceText(1, 4, copy), GetChoiceResult::DoesNotFit);  // size byte 5
  EXPECT_EQ(messages.GetChoiceText(1, 5, copy), GetChoiceResult::Copied);
  EXPECT_EQ(copy, "yes");
}

TEST_F(MessageTextTest, ASourceListExpandsAnewUntilAddChoiceFreezesIt) {
  u32 variable = Put("Old");
  std::string second = "go " + Reference(0, variable);
  std::string source = std::string{'\x02', '\x07', '\x00'} + "stay" + std::string(1, '\0') +
                       std::string{static_cast<char>(second.size() + 3), '\x01'} + second;
  ASSERT_TRUE(messages.SetChoices(Put(source)));
  EXPECT_EQ(messages.ChoiceCount(), 2u);
  EXPECT_EQ(messages.ChoiceText(0), "stay");
  EXPECT_EQ(messages.ChoiceText(1), "go Old");
  std::memcpy(memory.Host(variable), "New", 3);
  EXPECT_EQ(messages.ChoiceText(1), "go New");
  std::string copy;
  // With references it fits by its expanded length.
  EXPECT_EQ(messages.GetChoiceText(1, 6, copy), GetChoiceResult::DoesNotFit);
  EXPECT_EQ(messages.GetChoiceText(1, 7, copy), GetChoiceResult::Copied);
  // Without, by its size byte (7).
  EXPECT_EQ(messages.GetChoiceText(0, 6, copy), GetChoiceResult::DoesNotFit);
  EXPECT_EQ(messages.GetChoiceText(0, 7, copy), GetChoiceResult::Copied);

  ASSERT_EQ(messages.AddChoice("third"), AddChoiceResult::Added);
  std::memcpy(memory.Host(variable), "Odd", 3);
  EXPECT_EQ(messages.ChoiceCount(), 3u);
  EXPECT_EQ(messages.ChoiceText(1), "go New");
  EXPECT_EQ(messages.ChoiceText(2), "third");
  messages.ClearChoices();
  EXPECT_EQ(messages.ChoiceCount(), 0u);
}

TEST_F(MessageTextTest, ASourceEntryThatUnderstatesItsTextNeverOverrunsTheBuffer) {
  // The size byte says 3 (an empty text), but the text is "long".
  ASSERT_TRUE(messages.SetChoices(Put(std::string{'\x01', '\x03', '\x00'} + "long")));
  std::string copy;
  EXPECT_EQ(messages.GetChoiceText(0, 3, copy), GetChoiceResult::DoesNotFit);
  EXPECT_EQ(messages.GetChoiceText(0, 5, copy), GetChoiceResult::Copied);
  // Choices of a list that runs past the end of memory are empty, never outside it.
  ASSERT_NE(memory.Allocate(64), 0u);
  u32 tail = memory.Limit() - 2;
  memory.Host(tail)[0] = 9;
  memory.Host(tail)[1] = 0xFF;
  ASSERT_TRUE(messages.SetChoices(tail));
  EXPECT_EQ(messages.ChoiceCount(), 9u);
  for (u32 i = 0; i < 9; ++i) messages.ChoiceText(i);
  EXPECT_EQ(messages.AddChoice("x"), AddChoiceResult::Added);
  EXPECT_EQ(messages.ChoiceCount(), 10u);
}

TEST_F(MessageTextTest, ListenersHearMessagesAndChoicesAsTheyBegin) {
  struct Heard final : StoryTextListener {
    void MessageBegun(std::optional<std::string_view> name, std::string_view body) override {
      lines.push_back((name ? std::string(*name) : "-") + "|" + std::string(body));
    }
    void ChoiceOffered(u32 number, std::string_view text) override {
      lines.push_back(std::to_string(number) + ":" + std::string(text));
    }
    std::vector<std::string> lines;
  } heard;
  messages.SetListener(&heard);
  Begin("#Anna$Hi");
  Begin("#Anna");  // no body: nothing heard
  Begin("plain");
  messages.BacklogFirst();  // shown again: nothing heard
  messages.SetChoices(Put(std::string{'\x01', '\x04', '\x00'} + "a"));
  messages.AddChoice("b");
  EXPECT_EQ(heard.lines, (std::vector<std::string>{"Anna|Hi", "-|plain", "0:a", "1:b"}));
}

}  // namespace
}  // namespace orb
