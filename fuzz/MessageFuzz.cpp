// Arbitrary bytes as a message text, stepped through every operation of the message display. The
// first byte picks the step inputs and the tag count; the rest is the text, placed at the very end
// of script memory without a terminator, so a scan that ran past the text's end would leave
// committed memory. Every span handed to drawing must lie inside memory and inside what was read.

#include <cstdlib>
#include <cstring>

#include "memory/ScriptMemory.h"
#include "text/MessageText.h"
#include "text/TextLog.h"

namespace {

using namespace orb;

class CheckingCanvas final : public MessageCanvas {
 public:
  explicit CheckingCanvas(const ScriptMemory& memory, const std::string_view expanded)
      : m_memory(memory), m_expanded(expanded) {}
  bool HasSurface(s32 surface) override { return surface != 7; }
  void DrawSpan(s32, s32, s32& penX, s32&, std::string_view span) override {
    const u8* p = reinterpret_cast<const u8*>(span.data());
    bool inMemory = p >= m_memory.Host(ScriptMemory::kFirstAddress) &&
                    p + span.size() <= m_memory.Host(m_memory.Limit());
    bool inCopy = span.data() >= m_expanded.data() &&
                  span.data() + span.size() <= m_expanded.data() + m_expanded.size();
    if (!inMemory && !inCopy) std::abort();
    // Touch every byte, so a span outside its text would be seen.
    for (char c : span) penX += static_cast<u8>(c) & 1;
  }
  void SetExpanded(std::string_view expanded) { m_expanded = expanded; }

 private:
  const ScriptMemory& m_memory;
  std::string_view m_expanded;
};

class NoLog final : public ReadTextLog {
 public:
  bool WasRead(u8, u16 number) override { return number & 1; }
  void MarkRead(u8, u16) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const u8 control = data[0];
  ScriptMemory memory;
  // A string and a cell that references in the text may name (addresses 0x10000 and 0x10010).
  u32 name = memory.Allocate(16);
  std::memcpy(memory.Host(name), "Ann\x81", 5);
  u32 cell = memory.Allocate(16);
  memory.Write32(cell, name);
  // The record header and the text end exactly at the end of memory: no zero byte after it.
  u32 record = memory.Allocate(static_cast<u32>(size) + 2);
  u32 start = memory.Limit() - static_cast<u32>(size) - 2;
  std::memset(memory.Host(record), 0, memory.Limit() - record);
  memory.Host(start)[0] = 0;
  memory.Host(start)[1] = control;
  memory.Host(start)[2] = 0;
  std::memcpy(memory.Host(start + 3), data + 1, size - 1);

  MessageText messages;
  messages.UseMemory(memory);
  messages.SetWindow(control & 0x80 ? 7 : -1, 3, 4);
  NoLog readLog;
  CheckingCanvas canvas(memory, {});
  (void)messages.BeginMessage(start, readLog);
  canvas.SetExpanded(messages.Body());
  StepInputs inputs;
  inputs.ctrlHeld = control & 1;
  inputs.fastText = control & 2;
  // Expanded references can make the body longer than the input.
  const size_t bound = messages.Body().size() + 8;
  u32 steps = 0;
  for (;;) {
    StepCode code = messages.StepMessage(inputs, canvas);
    if (code == StepCode::End || (code == StepCode::Malformed && !messages.HasMessage())) break;
    if (++steps > bound) std::abort();  // every step moves on or ends
  }
  (void)messages.ShowToTag((control >> 2) & 7, MessageText::Draw::Yes, canvas);
  (void)messages.ShowToTag(kNoTag, MessageText::Draw::Yes, canvas);
  (void)messages.RedrawMessage(canvas);
  for (u32 line = 0; line < 4; ++line) (void)messages.NameLine(line);
  (void)messages.SavePosition();
  (void)messages.BacklogMove(-3);
  canvas.SetExpanded(messages.Body());
  (void)messages.RestorePosition();
  (void)messages.SkipToStop();
  (void)PlainMessageText(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

  // The same bytes as a choice list.
  if (messages.SetChoices(start + 3)) {
    std::string copy;
    for (u32 i = 0; i <= messages.ChoiceCount(); ++i) {
      (void)messages.ChoiceText(i);
      for (u32 maximum : {0u, 4u, 300u}) {
        if (messages.GetChoiceText(i, maximum, copy) == GetChoiceResult::Copied &&
            copy.size() + 1 > maximum) {
          std::abort();
        }
      }
    }
  }
  messages.ResetMessages();
  // The separator is back: the text reads as it came in.
  if (std::memcmp(memory.Host(start + 3), data + 1, size - 1) != 0) std::abort();
  return 0;
}
