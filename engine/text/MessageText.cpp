#include "text/MessageText.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/Encoding.h"
#include "memory/ScriptMemory.h"

namespace orb {
namespace {

using namespace message_byte;

// A byte of script memory; 0 outside committed memory, so every scan ends at its edge.
u8 ByteAt(const ScriptMemory& memory, u64 address) {
  if (address < ScriptMemory::kFirstAddress || address >= memory.Limit()) return 0;
  return memory.Host(static_cast<u32>(address))[0];
}

// A zero-terminated string at a script address, cut at the end of memory; empty when the address
// is outside memory.
std::string_view StringAt(const ScriptMemory& memory, u32 address) {
  u32 limit = memory.Limit();
  if (address < ScriptMemory::kFirstAddress || address >= limit) return {};
  const char* host = reinterpret_cast<const char*>(memory.Host(address));
  u32 available = limit - address;
  const void* end = std::memchr(host, 0, available);
  return std::string_view(host, end ? static_cast<const char*>(end) - host : available);
}

// Characters are one byte, or two for a lead byte; a lead byte before a zero byte (a text cut in
// the middle of a character) is one, so the zero still ends the text.
u32 CharLength(u8 byte, u8 next) { return IsSjisLeadByte(byte) && next != 0 ? 2 : 1; }

// The string a VariableReference at address stands for. Flag 0: the address is the string's;
// otherwise it is a cell holding the string's address. A bad address stands for nothing.
std::string_view ReferencedString(const ScriptMemory& memory, u32 address) {
  u8 flag = ByteAt(memory, address + 1ull);
  u32 target = 0;
  if (!memory.ReadBytes(address + 2, &target, 4)) return {};
  if (flag != 0) {
    std::optional<u32> cell = memory.Read32(target);
    if (!cell) return {};
    target = *cell;
  }
  return StringAt(memory, target);
}

struct ScanResult {
  u32 end = 0;  // the stop byte ("$" or zero) or where memory ends
  bool hasReferences = false;
  u64 expandedLength = 0;
};

enum class StopAt : u8 { Zero, WaitOrZero };

// Walks a text as SetMessageText scans a name or a body. A reference that memory cuts short ends
// the text where it starts (and counts as one, so the copy is made and ends there too).
ScanResult ScanText(const ScriptMemory& memory, u32 start, StopAt stop, std::string* out) {
  ScanResult result;
  u64 p = start;
  for (;;) {
    u8 c = ByteAt(memory, p);
    if (c == 0 || (c == kWait && stop == StopAt::WaitOrZero)) break;
    if (c == kReference) {
      result.hasReferences = true;
      if (!memory.Contains(static_cast<u32>(p), kReferenceBytes)) break;
      std::string_view s = ReferencedString(memory, static_cast<u32>(p));
      result.expandedLength += s.size();
      if (out) out->append(s);
      p += kReferenceBytes;
      continue;
    }
    u32 length = CharLength(c, ByteAt(memory, p + 1));
    result.expandedLength += length;
    if (out) out->append(reinterpret_cast<const char*>(memory.Host(static_cast<u32>(p))), length);
    p += length;
  }
  result.end = static_cast<u32>(p);
  return result;
}

// The copy of a text with its references expanded, or nullopt when it cannot be allocated.
std::optional<std::string> ExpandedCopy(const ScriptMemory& memory, u32 start, StopAt stop,
                                        u64 length) {
  try {
    std::string copy;
    copy.reserve(length);
    ScanText(memory, start, stop, &copy);
    return copy;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

// The first at most maxBytes bytes of text, never splitting a two-byte character.
std::string_view CutAtCharacter(std::string_view text, size_t maxBytes) {
  size_t i = 0;
  while (i < text.size()) {
    u8 c = static_cast<u8>(text[i]);
    size_t length = IsSjisLeadByte(c) && i + 1 < text.size() ? 2 : 1;
    if (i + length > maxBytes) break;
    i += length;
  }
  return text.substr(0, i);
}

bool IsDigit(u8 c) { return c >= '0' && c <= '9'; }

std::optional<u32> HexDigit(u8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

void AppendPackedEntry(std::vector<u8>& packed, std::string_view text) {
  packed.push_back(static_cast<u8>(text.size() + 2));
  packed.insert(packed.end(), text.begin(), text.end());
  packed.push_back(0);
}

}  // namespace

std::string ExpandMessageText(const ScriptMemory& memory, u32 address) {
  std::string text;
  ScanText(memory, address, StopAt::Zero, &text);
  return text;
}

void MessageText::UseMemory(ScriptMemory& memory) {
  if (m_memory == &memory) return;
  ResetMessages();
  m_memory = &memory;
}

void MessageText::RestoreSeparator() {
  if (m_patchedSeparator == 0 || !m_memory) return;
  const u8 wait = kWait;
  m_memory->WriteBytes(m_patchedSeparator, &wait, 1);
  m_patchedSeparator = 0;
}

void MessageText::ClearMessage() {
  m_hasName = false;
  m_nameAddress = 0;
  m_expandedName.reset();
  m_hasBody = false;
  m_bodyAddress = 0;
  m_expandedBody.reset();
  m_readOffset = 0;
  RestoreSeparator();
}

SetMessageResult MessageText::SetMessageText(u32 textAddress) {
  ClearMessage();
  m_penX = m_originX;
  m_penY = m_originY;
  if (!m_memory) return SetMessageResult::NameWithoutBody;
  const ScriptMemory& memory = *m_memory;
  u64 body = textAddress;
  if (ByteAt(memory, textAddress) == kName) {
    u32 nameStart = textAddress + 1;
    ScanResult name = ScanText(memory, nameStart, StopAt::WaitOrZero, nullptr);
    if (ByteAt(memory, name.end) != kWait) return SetMessageResult::NameWithoutBody;
    const u8 zero = 0;
    if (m_memory->WriteBytes(name.end, &zero, 1)) m_patchedSeparator = name.end;
    m_hasName = true;
    m_nameAddress = nameStart;
    if (name.hasReferences) {
      m_expandedName = ExpandedCopy(memory, nameStart, StopAt::WaitOrZero, name.expandedLength);
      if (!m_expandedName) {
        m_hasName = false;
        return SetMessageResult::NameOutOfMemory;
      }
    }
    body = name.end + 1ull;
    for (u8 c = ByteAt(memory, body); c == kWait || c == kPage; c = ByteAt(memory, body)) ++body;
  }
  u32 bodyStart = static_cast<u32>(body);
  ScanResult scan = ScanText(memory, bodyStart, StopAt::Zero, nullptr);
  if (scan.hasReferences) {
    m_expandedBody = ExpandedCopy(memory, bodyStart, StopAt::Zero, scan.expandedLength);
    if (!m_expandedBody) return SetMessageResult::BodyOutOfMemory;
  }
  m_bodyAddress = bodyStart;
  m_hasBody = true;
  m_readOffset = 0;
  return SetMessageResult::Ok;
}

SetMessageResult MessageText::BeginMessage(u32 recordAddress, ReadTextLog& readLog) {
  u8 base = m_memory ? ByteAt(*m_memory, recordAddress) : 0;
  u16 number = 0;
  if (m_memory) {
    number = static_cast<u16>(ByteAt(*m_memory, recordAddress + 1ull) |
                              ByteAt(*m_memory, recordAddress + 2ull) << 8);
  }
  m_alreadyRead = readLog.WasRead(base, number);
  if (!m_alreadyRead) readLog.MarkRead(base, number);
  u32 text = recordAddress + 3;
  SetMessageResult result = SetMessageText(text);
  if (result != SetMessageResult::Ok) return result;
  m_backlog.push_back(text);
  m_backlogPosition = static_cast<s32>(m_backlog.size()) - 1;
  if (m_listener) {
    std::optional<std::string> name = Name();
    m_listener->MessageBegun(name ? std::optional<std::string_view>(*name) : std::nullopt, Body());
  }
  return result;
}

u8 MessageText::BodyByte(u32 offset) const {
  if (!m_hasBody) return 0;
  if (m_expandedBody) return offset < m_expandedBody->size() ? (*m_expandedBody)[offset] : 0;
  return ByteAt(*m_memory, static_cast<u64>(m_bodyAddress) + offset);
}

u32 MessageText::CharLengthAt(u32 offset) const {
  return CharLength(BodyByte(offset), BodyByte(offset + 1));
}

std::string_view MessageText::BodySpan(u32 from, u32 to) const {
  if (!m_hasBody || to <= from) return {};
  if (m_expandedBody) return std::string_view(*m_expandedBody).substr(from, to - from);
  // Every byte before the read position was read through ByteAt, so the span lies in memory.
  return std::string_view(reinterpret_cast<const char*>(m_memory->Host(m_bodyAddress + from)),
                          to - from);
}

std::string_view MessageText::Body() const {
  if (!m_hasBody) return {};
  if (m_expandedBody) return *m_expandedBody;
  return StringAt(*m_memory, m_bodyAddress);
}

StepCode MessageText::ParseTag() {
  u32& r = m_readOffset;
  if (BodyByte(r) == kQuote) {
    u32 p = r + 1;
    for (u8 c = BodyByte(p); c != kQuote; c = BodyByte(p)) {
      if (c == 0) return StepCode::Malformed;
      p += CharLengthAt(p);
    }
    if (BodyByte(p + 1) != kTagClose) return StepCode::Malformed;
    std::string_view text = BodySpan(r + 1, p);
    r = p + 2;
    m_tagText.reset();
    if (text.empty()) return StepCode::Malformed;
    m_tagText = std::string(text);
    if (BodyByte(r) == kLineBreak) ++r;
    return StepCode::StringTag;
  }
  u32 p = r;
  bool negative = BodyByte(p) == '-';
  if (negative) ++p;
  u32 value = 0;
  if (IsDigit(BodyByte(p))) {
    if (BodyByte(p) == '0' && BodyByte(p + 1) == 'x') {
      p += 2;
      while (std::optional<u32> digit = HexDigit(BodyByte(p))) {
        value = value * 16 + *digit;
        ++p;
      }
    } else {
      while (IsDigit(BodyByte(p))) {
        value = value * 10 + (BodyByte(p) - '0');
        ++p;
      }
    }
  }
  m_tagValue = static_cast<s32>(negative ? 0u - value : value);
  for (u8 c = BodyByte(p); c != kTagClose; c = BodyByte(p)) {
    if (c == 0) {
      r = p;
      return StepCode::Malformed;
    }
    p += CharLengthAt(p);
  }
  r = p + 1;
  if (BodyByte(r) == kLineBreak) ++r;
  return StepCode::NumericTag;
}

StepCode MessageText::MessageStep() {
  if (!m_hasBody) return StepCode::Malformed;
  u32& r = m_readOffset;
  u8 c = BodyByte(r);
  switch (c) {
    case 0: return StepCode::End;
    case kWait: {
      ++r;
      u8 next = BodyByte(r);
      if (next == kPage) return StepCode::WaitBeforePage;
      return next == 0 ? StepCode::WaitAtEnd : StepCode::Wait;
    }
    case kPage: ++r; return StepCode::Page;
    case kTagOpen: ++r; return ParseTag();
    default: r += CharLengthAt(r); return StepCode::Character;
  }
}

StepCode MessageText::SkipToStop() {
  for (;;) {
    StepCode code = MessageStep();
    if (code != StepCode::Character) return code;
  }
}

StepCode MessageText::StepMessage(const StepInputs& inputs, MessageCanvas& canvas) {
  u32 from = m_readOffset;
  StepCode code = MessageStep();
  if (code == StepCode::Character) {
    if (!canvas.HasSurface(m_windowSurface)) return StepCode::Malformed;
    if (inputs.confirmNewlyPressed || inputs.fastText || inputs.fastForwardMode == 2 ||
        inputs.ctrlHeld) {
      code = SkipToStop();
    }
    canvas.DrawSpan(m_windowSurface, m_originX, m_penX, m_penY, BodySpan(from, m_readOffset));
  }
  if (code == StepCode::Page || code == StepCode::End) {
    m_penX = m_originX;
    m_penY = m_originY;
  }
  return code;
}

bool MessageText::SkipTagBody() {
  u32& r = m_readOffset;
  for (u8 c = BodyByte(r); c != kTagClose; c = BodyByte(r)) {
    if (c == 0) return false;
    r += CharLengthAt(r);
  }
  ++r;
  if (BodyByte(r) == kLineBreak) ++r;
  return true;
}

TagSearch MessageText::AdvanceToTag(u32 n) {
  if (!m_hasBody) return TagSearch::Malformed;
  u32& r = m_readOffset;
  for (;;) {
    u8 c = BodyByte(r);
    if (c == 0) return TagSearch::End;
    if (c == kPage) {
      ++r;
      return TagSearch::Page;
    }
    if (c != kTagOpen) {
      r += CharLengthAt(r);
      continue;
    }
    ++r;
    if (n == 0) {
      switch (ParseTag()) {
        case StepCode::NumericTag: return TagSearch::NumericTag;
        case StepCode::StringTag: return TagSearch::StringTag;
        default: return TagSearch::Malformed;
      }
    }
    if (!SkipTagBody()) return TagSearch::Malformed;
    if (n != kNoTag) --n;
  }
}

TagSearch MessageText::ShowToTag(u32 n, Draw draw, MessageCanvas& canvas) {
  m_readOffset = 0;
  m_penX = m_originX;
  m_penY = m_originY;
  TagSearch code = AdvanceToTag(n);
  if (code == TagSearch::Malformed || draw == Draw::No) return code;
  if (!canvas.HasSurface(m_windowSurface)) return TagSearch::Malformed;
  if (m_readOffset > 0) {
    canvas.DrawSpan(m_windowSurface, m_originX, m_penX, m_penY, BodySpan(0, m_readOffset));
  }
  return code;
}

bool MessageText::RedrawMessage(MessageCanvas& canvas) {
  if (!canvas.HasSurface(m_windowSurface)) return false;
  s32 penX = m_originX;
  s32 penY = m_originY;
  if (m_readOffset > 0) {
    canvas.DrawSpan(m_windowSurface, m_originX, penX, penY, BodySpan(0, m_readOffset));
  }
  m_penX = penX;
  m_penY = penY;
  return true;
}

std::string_view MessageText::NameView() const {
  if (!m_hasName) return {};
  if (m_expandedName) return *m_expandedName;
  return StringAt(*m_memory, m_nameAddress);
}

std::optional<std::string> MessageText::NameLine(u32 n) const {
  if (!m_hasName) return std::nullopt;
  std::string_view name = NameView();
  if (n == 0) return name.empty() ? std::nullopt : std::optional<std::string>(name);
  u32 line = 1;
  size_t start = 0;
  size_t i = 0;
  for (;;) {
    bool atEnd = i >= name.size();
    if (atEnd || static_cast<u8>(name[i]) == kLineBreak) {
      if (line == n) {
        if (i == start) return std::nullopt;
        return std::string(name.substr(start, i - start));
      }
      if (atEnd) return std::nullopt;
      ++line;
      ++i;
      start = i;
      continue;
    }
    u8 next = i + 1 < name.size() ? static_cast<u8>(name[i + 1]) : 0;
    i += CharLength(static_cast<u8>(name[i]), next);
  }
}

s32 MessageText::ShowBacklogEntry(s64 position) {
  m_backlogPosition = static_cast<s32>(position);
  return static_cast<s32>(SetMessageText(m_backlog[static_cast<size_t>(position)]));
}

s32 MessageText::BacklogPrev() {
  if (m_backlog.empty() || m_backlogPosition <= 0) return -1;
  return ShowBacklogEntry(m_backlogPosition - 1);
}

s32 MessageText::BacklogNext() {
  if (m_backlog.empty() || m_backlogPosition >= BacklogCount() - 1) return -1;
  return ShowBacklogEntry(m_backlogPosition + 1);
}

s32 MessageText::BacklogFirst() {
  if (m_backlog.empty()) return -1;
  return ShowBacklogEntry(0);
}

s32 MessageText::BacklogLast() {
  if (m_backlog.empty()) return -1;
  return ShowBacklogEntry(BacklogCount() - 1);
}

s32 MessageText::BacklogGoTo(s32 n) {
  if (m_backlog.empty()) return -1;
  return ShowBacklogEntry(std::clamp<s64>(n, 0, BacklogCount() - 1));
}

s32 MessageText::BacklogMove(s32 n) {
  if (m_backlog.empty()) return -1;
  return ShowBacklogEntry(std::clamp<s64>(static_cast<s64>(m_backlogPosition) + n, 0,
                                          BacklogCount() - 1));
}

bool MessageText::SavePosition() {
  if (!m_hasBody) return false;
  m_savedBodyAddress = m_bodyAddress;
  m_savedOffset = m_readOffset;
  return true;
}

bool MessageText::RestorePosition() {
  if (!m_hasBody || m_savedBodyAddress == 0 || m_savedBodyAddress != m_bodyAddress) return false;
  // The text may have changed since (a reference expanded anew): never past its end.
  m_readOffset = std::min<u32>(m_savedOffset, static_cast<u32>(Body().size()));
  return true;
}

void MessageText::ResetMessages() {
  ClearMessage();
  m_backlog.clear();
  m_backlogPosition = -1;
  ClearChoices();
  m_tagText.reset();
  m_tagValue = 0;
  m_savedBodyAddress = 0;
  m_savedOffset = 0;
}

void MessageText::SetWindow(s32 surface, s32 x, s32 y) {
  m_windowSurface = surface;
  m_originX = x;
  m_originY = y;
  m_penX = x;
  m_penY = y;
}

void MessageText::ClearChoices() {
  m_choiceSource = 0;
  m_choiceCount = 0;
  m_expandedChoice.clear();
  m_packedChoices.reset();
}

bool MessageText::SetChoices(u32 sourceAddress) {
  ClearChoices();
  if (!m_memory || !m_memory->Contains(sourceAddress, 1)) return false;
  m_choiceCount = ByteAt(*m_memory, sourceAddress);
  m_choiceSource = sourceAddress + 1;
  if (m_listener) {
    for (u32 i = 0; i < m_choiceCount; ++i) {
      if (std::optional<std::string_view> text = ChoiceText(i)) m_listener->ChoiceOffered(i, *text);
    }
  }
  return true;
}

u32 MessageText::SourceEntry(u32 n) const {
  u64 entry = m_choiceSource;
  for (u32 i = 0; i < n; ++i) entry += ByteAt(*m_memory, entry);
  return entry < m_memory->Limit() ? static_cast<u32>(entry) : 0;
}

std::optional<std::string_view> MessageText::ChoiceText(u32 n) {
  if (n >= m_choiceCount) return std::nullopt;
  if (m_packedChoices) {
    const std::vector<u8>& packed = *m_packedChoices;
    size_t offset = 0;
    for (u32 i = 0; i < n && offset < packed.size(); ++i) offset += packed[offset];
    if (offset >= packed.size() || offset + packed[offset] > packed.size()) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(packed.data()) + offset + 1,
                            packed[offset] - 2u);
  }
  if (m_choiceSource == 0 || !m_memory) return std::nullopt;
  m_expandedChoice.clear();
  u32 entry = SourceEntry(n);
  if (entry == 0) return std::nullopt;
  if (ByteAt(*m_memory, entry + 1ull) == 0) return StringAt(*m_memory, entry + 2);
  ScanResult scan = ScanText(*m_memory, entry + 2, StopAt::Zero, nullptr);
  std::optional<std::string> expanded =
      ExpandedCopy(*m_memory, entry + 2, StopAt::Zero, scan.expandedLength);
  if (!expanded) return std::nullopt;
  m_expandedChoice = std::move(*expanded);
  return m_expandedChoice;
}

GetChoiceResult MessageText::GetChoiceText(u32 n, u32 maximum, std::string& text) {
  std::optional<std::string_view> choice = ChoiceText(n);
  if (!choice) return GetChoiceResult::NoSuchChoice;
  u32 limit = 0;
  if (m_packedChoices) {
    limit = static_cast<u32>(choice->size()) + 2;  // its size byte
  } else {
    u32 entry = SourceEntry(n);
    bool references = ByteAt(*m_memory, entry + 1ull) != 0;
    limit = references ? static_cast<u32>(choice->size()) + 1 : ByteAt(*m_memory, entry);
  }
  // A size byte that understates its text must not let the copy overrun the script's buffer.
  if (limit > maximum || choice->size() + 1 > maximum) return GetChoiceResult::DoesNotFit;
  text.assign(*choice);
  return GetChoiceResult::Copied;
}

AddChoiceResult MessageText::AddChoice(std::optional<std::string_view> textSjis) {
  if (!textSjis) return AddChoiceResult::NoText;
  if (textSjis->size() > kMaxChoiceBytes) return AddChoiceResult::TooLong;
  // The count is one byte: a 256th choice has no number.
  if (m_choiceCount >= 255) return AddChoiceResult::OutOfMemory;
  try {
    std::vector<u8> packed;
    if (m_choiceSource != 0) {
      // The list becomes a private copy, its references frozen at their values now. An entry
      // longer than a packed entry can hold keeps its first 253 bytes.
      for (u32 i = 0; i < m_choiceCount; ++i) {
        std::string_view text = ChoiceText(i).value_or(std::string_view());
        AppendPackedEntry(packed, CutAtCharacter(text, kMaxChoiceBytes));
      }
    } else if (m_packedChoices) {
      packed.reserve(m_packedChoices->size() + textSjis->size() + 2);
      packed = *m_packedChoices;
    }
    AppendPackedEntry(packed, *textSjis);
    m_packedChoices = std::move(packed);
  } catch (const std::bad_alloc&) {
    return AddChoiceResult::OutOfMemory;
  }
  m_choiceSource = 0;
  m_expandedChoice.clear();
  ++m_choiceCount;
  if (m_listener) m_listener->ChoiceOffered(m_choiceCount - 1, *textSjis);
  return AddChoiceResult::Added;
}

}  // namespace orb
