#pragma once

// The story text object: the current message, its speaker, the backlog and the choice list.
//
// Message texts live in script memory and are never copied: the object keeps their addresses and
// reads every byte through ScriptMemory's bounds checks, so a text that runs into the end of
// committed memory without a zero byte simply ends there. Only texts that hold variable references
// get an expanded copy of their own.
//
// Drawing, the read-text log and the player's input come from outside (MessageCanvas,
// ReadTextLog, StepInputs), so the object knows nothing of fonts, scripts or devices.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Types.h"

namespace orb {

class ScriptMemory;

// Bytes with a meaning in message texts.
namespace message_byte {
inline constexpr u8 kName = '#';
inline constexpr u8 kWait = '$';
inline constexpr u8 kPage = '@';
inline constexpr u8 kTagOpen = '<';
inline constexpr u8 kTagClose = '>';
inline constexpr u8 kQuote = '"';
inline constexpr u8 kLineBreak = 0x5C;  // the backslash byte (a yen sign in Japanese fonts)
inline constexpr u8 kReference = '%';
}  // namespace message_byte

// A VariableReference: "%", a flag byte, a 32-bit little-endian address.
inline constexpr u32 kReferenceBytes = 6;

// What one step over a message body met.
enum class StepCode : s32 {
  Malformed = -1,  // no message set, or a malformed tag
  Character = 0,   // one character (a line break included)
  Wait = 1,        // "$" with more text after it
  WaitBeforePage = 2,  // "$" directly followed by "@"
  WaitAtEnd = 3,   // "$" as the last byte
  Page = 4,        // "@"
  End = 5,         // the zero byte; nothing consumed
  StringTag = 6,   // its text is now the tag text
  NumericTag = 7,  // its value is now the tag value
};

enum class SetMessageResult : u32 {
  Ok = 0,
  NameWithoutBody = 1,  // "#" and a name that no "$" ends
  NameOutOfMemory = 2,
  BodyOutOfMemory = 3,
};

// AdvanceToTag and ShowToTag.
enum class TagSearch : s32 {
  Malformed = -1,  // no message, or a malformed tag
  Page = 1,        // stopped after an "@"
  End = 2,         // stopped on the zero byte
  StringTag = 3,
  NumericTag = 4,
};

enum class AddChoiceResult : u32 { Added = 0, NoText = 1, TooLong = 2, OutOfMemory = 3 };
enum class GetChoiceResult : u32 { Copied = 0, NoSuchChoice = 1, DoesNotFit = 2 };

// Every tag search passes this as n to stop at no tag at all.
inline constexpr u32 kNoTag = 0xFFFFFFFF;

// The longest choice text a packed entry can hold (its size byte is text length + 2).
inline constexpr u32 kMaxChoiceBytes = 253;

// Where message text is drawn: the message window's surface as the bindings resolve it.
class MessageCanvas {
 public:
  // False when the window's surface cannot be had (a slot number not below the count, no screen).
  virtual bool HasSurface(s32 windowSurface) = 0;
  // Draws a span of a message body from the pen on (markup skipped, the backslash byte breaking
  // the line at lineStartX) and leaves the pen after it. Called only after HasSurface said yes.
  virtual void DrawSpan(s32 windowSurface, s32 lineStartX, s32& penX, s32& penY,
                        std::string_view spanSjis) = 0;

 protected:
  ~MessageCanvas() = default;
};

// The read-text log, keyed as message records key it: a base byte (0: the running module, other:
// the last module name entry) and a message number.
class ReadTextLog {
 public:
  virtual bool WasRead(u8 base, u16 number) = 0;
  virtual void MarkRead(u8 base, u16 number) = 0;

 protected:
  ~ReadTextLog() = default;
};

// Who hears of story text as it begins (the text log for readers): every message begun, every
// choice taken into a list. Texts are Shift-JIS, with the references expanded and the markup
// still in.
class StoryTextListener {
 public:
  virtual void MessageBegun(std::optional<std::string_view> nameSjis, std::string_view bodySjis) = 0;
  virtual void ChoiceOffered(u32 number, std::string_view textSjis) = 0;

 protected:
  ~StoryTextListener() = default;
};

// What may make a step show the rest of the text up to the next stop at once.
struct StepInputs {
  // Enter, keypad Enter, Z, the left mouse button or joystick button 4 (from 0) went down in
  // this frame's input sample.
  bool confirmNewlyPressed = false;
  bool fastText = false;       // the player's fast-text setting
  u8 fastForwardMode = 0;      // 2: the message fast-forward menu toggle is on
  bool ctrlHeld = false;       // the platform's immediate key state, not the frame's sample
};

class MessageText {
 public:
  MessageText() = default;
  MessageText(const MessageText&) = delete;
  MessageText& operator=(const MessageText&) = delete;

  // The memory the texts' addresses point into. Changing it forgets everything first.
  void UseMemory(ScriptMemory& memory);
  ScriptMemory* Memory() const { return m_memory; }
  void SetListener(StoryTextListener* listener) { m_listener = listener; }

  // A message text at a script address becomes the current one (the backlog is not touched).
  SetMessageResult SetMessageText(u32 textAddress);
  // A message record: key byte, 16-bit key, then the text. Consults and marks the read-text log,
  // sets the text and appends it to the backlog when that succeeded.
  SetMessageResult BeginMessage(u32 recordAddress, ReadTextLog& readLog);

  StepCode MessageStep();
  StepCode SkipToStop();
  // One step as the script's per-frame call makes it: one character drawn, or everything up to the
  // next stop when the inputs ask for it.
  StepCode StepMessage(const StepInputs& inputs, MessageCanvas& canvas);
  TagSearch AdvanceToTag(u32 n);
  enum class Draw : u8 { No, Yes };
  TagSearch ShowToTag(u32 n, Draw draw, MessageCanvas& canvas);
  bool RedrawMessage(MessageCanvas& canvas);

  // Line n of the speaker name (0: the whole name); nullopt without a name, without such a line,
  // or for an empty line.
  std::optional<std::string> NameLine(u32 n) const;
  std::optional<std::string> Name() const { return NameLine(0); }

  // Backlog moves: -1 when refused (or the backlog is empty), else the SetMessageText result.
  s32 BacklogPrev();
  s32 BacklogNext();
  s32 BacklogFirst();
  s32 BacklogLast();
  s32 BacklogGoTo(s32 n);
  s32 BacklogMove(s32 n);
  bool HasBacklogPrev() const { return m_backlogPosition > 0; }
  // Compared unsigned, so an empty backlog (position -1) has no next entry.
  bool HasBacklogNext() const {
    return static_cast<u32>(m_backlogPosition) < static_cast<u32>(BacklogCount() - 1);
  }
  s32 BacklogCount() const { return static_cast<s32>(m_backlog.size()); }
  s32 BacklogPosition() const { return m_backlogPosition; }
  const std::vector<u32>& Backlog() const { return m_backlog; }

  bool SavePosition();
  bool RestorePosition();
  void ResetMessages();

  // The message window: surface slot (negative: the screen) and origin; the pen goes there too.
  void SetWindow(s32 surface, s32 x, s32 y);
  s32 WindowSurface() const { return m_windowSurface; }
  s32 OriginX() const { return m_originX; }
  s32 OriginY() const { return m_originY; }
  s32 PenX() const { return m_penX; }
  s32 PenY() const { return m_penY; }

  bool HasMessage() const { return m_hasBody; }
  bool AlreadyRead() const { return m_alreadyRead; }
  const std::optional<std::string>& TagText() const { return m_tagText; }
  s32 TagValue() const { return m_tagValue; }
  // The body as it stands (references expanded), and how far it has been read.
  std::string_view Body() const;
  u32 ReadOffset() const { return m_readOffset; }

  // Choices.
  // A ChoiceSource at a script address: count byte, then entries of size byte, flag byte, text,
  // zero. False (and no choices) when the count byte is not in memory.
  bool SetChoices(u32 sourceAddress);
  AddChoiceResult AddChoice(std::optional<std::string_view> textSjis);
  void ClearChoices();
  u32 ChoiceCount() const { return m_choiceCount; }
  // The text of choice n with its references expanded; nullopt for no such choice.
  std::optional<std::string_view> ChoiceText(u32 n);
  // ChoiceText when it fits in maximum bytes with its zero byte by the rule of its list.
  GetChoiceResult GetChoiceText(u32 n, u32 maximum, std::string& text);

 private:
  // Byte at offset of the body; 0 past its end, so no scan can leave the text.
  u8 BodyByte(u32 offset) const;
  u32 CharLengthAt(u32 offset) const;
  std::string_view BodySpan(u32 from, u32 to) const;
  StepCode ParseTag();
  bool SkipTagBody();
  void ClearMessage();
  void RestoreSeparator();
  s32 ShowBacklogEntry(s64 position);
  std::string_view NameView() const;
  // The choice source entry n: its address, or 0 when the list does not reach it.
  u32 SourceEntry(u32 n) const;

  ScriptMemory* m_memory = nullptr;
  StoryTextListener* m_listener = nullptr;

  // The name: at m_nameAddress inside the text, or the expanded copy.
  bool m_hasName = false;
  u32 m_nameAddress = 0;
  std::optional<std::string> m_expandedName;
  // The body: at m_bodyAddress inside the text, or the expanded copy.
  bool m_hasBody = false;
  u32 m_bodyAddress = 0;
  std::optional<std::string> m_expandedBody;
  u32 m_patchedSeparator = 0;  // 0: none
  u32 m_readOffset = 0;        // the read position, from the body start
  bool m_alreadyRead = false;
  std::vector<u32> m_backlog;  // message text addresses, oldest first
  s32 m_backlogPosition = -1;
  std::optional<std::string> m_tagText;
  s32 m_tagValue = 0;
  // The saved position is keyed by where the body starts in the message text, so it is found
  // again when the same message is set again, expanded or not.
  u32 m_savedBodyAddress = 0;
  u32 m_savedOffset = 0;

  s32 m_windowSurface = -1;
  s32 m_originX = 0;
  s32 m_originY = 0;
  s32 m_penX = 0;
  s32 m_penY = 0;

  u32 m_choiceSource = 0;  // the entries after the count byte; 0 when none
  u32 m_choiceCount = 0;   // one byte's worth
  std::string m_expandedChoice;
  std::optional<std::vector<u8>> m_packedChoices;
};

// The text with its references expanded, reading at most up to the end of memory; what the text
// log and the fuzzers see. A reference whose address is outside memory expands to nothing.
std::string ExpandMessageText(const ScriptMemory& memory, u32 address);

}  // namespace orb
