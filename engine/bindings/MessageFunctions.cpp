#include "bindings/MessageFunctions.h"

#include <cstring>

#include "bindings/Arguments.h"
#include "bindings/RunContext.h"
#include "common/Encoding.h"
#include "graphics/SurfaceTable.h"
#include "input/InputState.h"
#include "script/SavedGames.h"
#include "settings/ShellSettings.h"
#include "text/MessageText.h"
#include "text/TextFont.h"
#include "text/TextSystem.h"

namespace orb {

namespace {

constexpr u32 kMinusOne = 0xFFFFFFFF;
constexpr u8 kFastTextBit = 0x01;   // OptionFlags
constexpr u8 kAntiAliasBit = 0x10;  // OptionFlags2
constexpr u8 kVirtualKeyControl = 0x11;
// Name lines are drawn from a buffer of this size, terminator included.
constexpr u32 kNameLineBuffer = 256;

u32 Code(s32 code) { return static_cast<u32>(code); }

// The run's message object, bound to this engine's memory, with the engine's module changes
// wired to forget it. Null when the run has no text system.
MessageText* Messages(RunContext& run, ScriptEngine& engine) {
  if (!run.text) return nullptr;
  MessageText& messages = run.text->messages;
  messages.UseMemory(engine.Memory());
  engine.SetMessageResetHook(&ResetMessagesOnModuleChange);
  return &messages;
}

bool AntiAliased(const RunContext& run) {
  // A byte the main thread writes under the application lock; read without it, as every
  // settings flag of the step is.
  return run.settings && (run.settings->settings.OptionFlags2 & kAntiAliasBit) != 0;
}

Surface* WindowSurface(RunContext& run, s32 slot) {
  return run.graphics ? run.graphics->SlotOrScreen(slot) : nullptr;
}

// The message window as the message object draws on it.
class WindowCanvas final : public MessageCanvas {
 public:
  explicit WindowCanvas(RunContext& run) : m_run(run), m_antiAlias(AntiAliased(run)) {}

  bool HasSurface(s32 windowSurface) override {
    return WindowSurface(m_run, windowSurface) != nullptr;
  }
  void DrawSpan(s32 windowSurface, s32 lineStartX, s32& penX, s32& penY,
                std::string_view spanSjis) override {
    Surface* surface = WindowSurface(m_run, windowSurface);
    if (!surface) return;
    ScopedLock fontHold(m_run.text->fontLock);
    DrawMessageSpan(m_run.text->currentFont, *surface, lineStartX, penX, penY, spanSjis,
                    m_antiAlias);
  }

 private:
  RunContext& m_run;
  bool m_antiAlias;
};

// The engine's read-text log, keyed as message records key it.
class EngineReadLog final : public ReadTextLog {
 public:
  explicit EngineReadLog(ScriptEngine& engine) : m_engine(engine) {}
  bool WasRead(u8 base, u16 number) override { return TestReadBit(m_engine, Base(base), number); }
  void MarkRead(u8 base, u16 number) override { SetReadBit(m_engine, Base(base), number); }

 private:
  static ReadBitBase Base(u8 base) {
    return base == 0 ? ReadBitBase::RunningModule : ReadBitBase::LastNameEntry;
  }
  ScriptEngine& m_engine;
};

StepInputs CurrentStepInputs(const RunContext& run) {
  StepInputs inputs;
  if (const InputState* in = run.input) {
    inputs.confirmNewlyPressed = in->KeyPressed(scan::kEnter) || in->KeyPressed(scan::kNumEnter) ||
                                 in->KeyPressed(scan::kZ) || in->ButtonPressed(0) ||
                                 in->JoyPressed(JoyButton(5));
    inputs.ctrlHeld = in->VirtualKeyHeldNow(kVirtualKeyControl);
  }
  if (const ShellSettings* settings = run.settings) {
    inputs.fastText = (settings->settings.OptionFlags & kFastTextBit) != 0;
    inputs.fastForwardMode = settings->FastForwardMode();
  }
  return inputs;
}

// Copies text and its terminator to a script buffer; false (and a fault) when it is not memory.
bool CopyOut(Arguments& args, u32 destination, std::string_view text) {
  u8* out = args.Bytes(destination, static_cast<u32>(text.size()) + 1);
  if (!out) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = 0;
  return true;
}

// The adapters of the functions without arguments that only ask the message object.
template <typename Answer>
u32 Ask(RunContext& run, ScriptEngine& engine, u32 otherwise, Answer answer) {
  MessageText* messages = Messages(run, engine);
  return messages ? answer(*messages) : otherwise;
}

}  // namespace

void ResetMessagesOnModuleChange(ScriptEngine& engine) {
  if (TextSystem* text = engine.Context().text) text->messages.ResetMessages();
}

u32 SysBeginMessage(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 record = args.Word(0);
  if (args.Failed()) return 0;
  // The key bytes must be there; the text after them is read with every byte checked.
  if (!args.Bytes(record, 3)) return 0;
  MessageText* messages = Messages(run, engine);
  if (!messages) return 0;
  EngineReadLog readLog(engine);
  return static_cast<u32>(messages->BeginMessage(record, readLog));
}

u32 SysSetMessageWindow(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 slot = args.Signed(0);
  s32 x = args.Signed(1);
  s32 y = args.Signed(2);
  if (args.Failed()) return 0;
  MessageText* messages = Messages(run, engine);
  if (!messages || !WindowSurface(run, slot)) return 0;
  messages->SetWindow(slot, x, y);
  return 1;
}

u32 SysGetNameLine(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 destination = args.Word(0);
  u32 n = args.Word(1);
  if (args.Failed()) return 0;
  MessageText* messages = Messages(run, engine);
  if (!messages) return 0;
  std::optional<std::string> line = messages->NameLine(n);
  if (!line) return 0;
  return CopyOut(args, destination, *line) ? 1 : 0;
}

u32 SysDrawNameLine(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 x = args.Signed(0);
  s32 y = args.Signed(1);
  u32 n = args.Word(2);
  if (args.Failed()) return 0;
  MessageText* messages = Messages(run, engine);
  if (!messages) return kMinusOne;
  std::optional<std::string> line = messages->NameLine(n);
  if (!line) return kMinusOne;
  Surface* surface = WindowSurface(run, messages->WindowSurface());
  if (!surface) return 3;
  // The line goes through a buffer of 256 bytes: a longer one is drawn up to its last whole
  // character that fits.
  std::string_view text = *line;
  size_t keep = 0;
  while (keep < text.size()) {
    size_t length = IsSjisLeadByte(static_cast<u8>(text[keep])) && keep + 1 < text.size() ? 2 : 1;
    if (keep + length > kNameLineBuffer - 1) break;
    keep += length;
  }
  ScopedLock fontHold(run.text->fontLock);
  return DrawGlyphText(run.text->currentFont, *surface, x, y, text.substr(0, keep),
                       AntiAliased(run) ? 2 : 0);
}

u32 SysStepMessage(RunContext& run, ScriptEngine& engine, u32) {
  MessageText* messages = Messages(run, engine);
  if (!messages) return kMinusOne;
  WindowCanvas canvas(run);
  return Code(static_cast<s32>(messages->StepMessage(CurrentStepInputs(run), canvas)));
}

u32 SysShowMessageAll(RunContext& run, ScriptEngine& engine, u32) {
  MessageText* messages = Messages(run, engine);
  if (!messages) return 0;
  WindowCanvas canvas(run);
  TagSearch code = messages->ShowToTag(kNoTag, MessageText::Draw::Yes, canvas);
  return code == TagSearch::Malformed ? 0 : 1;
}

u32 SysShowMessageToTag(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 n = args.Word(0);
  u8 draw = args.Byte(1);
  if (args.Failed()) return 0;
  MessageText* messages = Messages(run, engine);
  if (!messages) return kMinusOne;
  WindowCanvas canvas(run);
  return Code(static_cast<s32>(
      messages->ShowToTag(n, draw ? MessageText::Draw::Yes : MessageText::Draw::No, canvas)));
}

u32 SysRedrawMessage(RunContext& run, ScriptEngine& engine, u32) {
  MessageText* messages = Messages(run, engine);
  if (!messages) return 0;
  WindowCanvas canvas(run);
  return messages->RedrawMessage(canvas) ? 1 : 0;
}

u32 SysGetMessageCursor(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 xCell = args.Word(0);
  u32 yCell = args.Word(1);
  if (args.Failed()) return 0;
  MessageText* messages = Messages(run, engine);
  if (!messages) return 0;
  if (!args.Store(xCell, static_cast<u32>(messages->PenX()))) return 0;
  args.Store(yCell, static_cast<u32>(messages->PenY()));
  return 0;
}

u32 SysGetTagText(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 destination = args.Word(0);
  if (args.Failed()) return 0;
  MessageText* messages = Messages(run, engine);
  if (!messages || !messages->TagText()) return 0;
  return CopyOut(args, destination, *messages->TagText()) ? 1 : 0;
}

u32 SysGetTagValue(RunContext& run, ScriptEngine& engine, u32) {
  return Ask(run, engine, 0, [](MessageText& m) { return Code(m.TagValue()); });
}

u32 SysHasBacklogPrev(RunContext& run, ScriptEngine& engine, u32) {
  return Ask(run, engine, 0, [](MessageText& m) { return m.HasBacklogPrev() ? 1u : 0u; });
}

u32 SysHasBacklogNext(RunContext& run, ScriptEngine& engine, u32) {
  return Ask(run, engine, 0, [](MessageText& m) { return m.HasBacklogNext() ? 1u : 0u; });
}

u32 SysGetBacklogCount(RunContext& run, ScriptEngine& engine, u32) {
  return Ask(run, engine, 0, [](MessageText& m) { return Code(m.BacklogCount()); });
}

u32 SysGetBacklogIndex(RunContext& run, ScriptEngine& engine, u32) {
  return Ask(run, engine, kMinusOne, [](MessageText& m) { return Code(m.BacklogPosition()); });
}

u32 SysBacklogPrev(RunContext& run, ScriptEngine& engine, u32) {
  return Ask(run, engine, kMinusOne, [](MessageText& m) { return Code(m.BacklogPrev()); });
}

u32 SysBacklogNext(RunContext& run, ScriptEngine& engine, u32) {
  return Ask(run, engine, kMinusOne, [](MessageText& m) { return Code(m.BacklogNext()); });
}

u32 SysBacklogFirst(RunContext& run, ScriptEngine& engine, u32) {
  return Ask(run, engine, kMinusOne, [](MessageText& m) { return Code(m.BacklogFirst()); });
}

u32 SysBacklogLast(RunContext& run, ScriptEngine& engine, u32) {
  return Ask(run, engine, kMinusOne, [](MessageText& m) { return Code(m.BacklogLast()); });
}

u32 SysBacklogGoTo(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 n = args.Signed(0);
  if (args.Failed()) return 0;
  return Ask(run, engine, kMinusOne, [n](MessageText& m) { return Code(m.BacklogGoTo(n)); });
}

u32 SysBacklogMove(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 n = args.Signed(0);
  if (args.Failed()) return 0;
  return Ask(run, engine, kMinusOne, [n](MessageText& m) { return Code(m.BacklogMove(n)); });
}

u32 SysSaveMessagePosition(RunContext& run, ScriptEngine& engine, u32) {
  return Ask(run, engine, 0, [](MessageText& m) { return m.SavePosition() ? 1u : 0u; });
}

u32 SysRestoreMessagePosition(RunContext& run, ScriptEngine& engine, u32) {
  return Ask(run, engine, 0, [](MessageText& m) { return m.RestorePosition() ? 1u : 0u; });
}

u32 SysResetMessages(RunContext& run, ScriptEngine& engine, u32) {
  return Ask(run, engine, 0, [](MessageText& m) {
    m.ResetMessages();
    return 0u;
  });
}

u32 SysWasMessageRead(RunContext& run, ScriptEngine& engine, u32) {
  return Ask(run, engine, 0, [](MessageText& m) { return m.AlreadyRead() ? 1u : 0u; });
}

u32 SysSetChoices(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 source = args.Word(0);
  if (args.Failed()) return 0;
  if (!args.Bytes(source, 1)) return 0;
  MessageText* messages = Messages(run, engine);
  if (messages) messages->SetChoices(source);
  return 0;
}

u32 SysAddChoice(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 address = args.Word(0);
  if (args.Failed()) return 0;
  MessageText* messages = Messages(run, engine);
  if (!messages) return static_cast<u32>(AddChoiceResult::OutOfMemory);
  if (address == 0) return static_cast<u32>(messages->AddChoice(std::nullopt));
  // One byte more than a choice may hold is enough to know it is too long.
  std::optional<std::string_view> text = args.TextPrefix(address, kMaxChoiceBytes + 1);
  if (!text) return 0;
  return static_cast<u32>(messages->AddChoice(*text));
}

u32 SysClearChoices(RunContext& run, ScriptEngine& engine, u32) {
  return Ask(run, engine, 0, [](MessageText& m) {
    m.ClearChoices();
    return 0u;
  });
}

u32 SysGetChoiceCount(RunContext& run, ScriptEngine& engine, u32) {
  return Ask(run, engine, 0, [](MessageText& m) { return m.ChoiceCount(); });
}

u32 SysDrawChoice(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u8 n = args.Byte(0);
  s32 slot = args.Signed(1);
  s32 x = args.Signed(2);
  s32 y = args.Signed(3);
  if (args.Failed()) return 0;
  MessageText* messages = Messages(run, engine);
  if (!messages) return 4;
  std::optional<std::string_view> text = messages->ChoiceText(n);
  if (!text) return 4;
  Surface* surface = WindowSurface(run, slot);
  if (!surface) return 3;
  ScopedLock fontHold(run.text->fontLock);
  return DrawGlyphText(run.text->currentFont, *surface, x, y, *text, AntiAliased(run) ? 2 : 0);
}

u32 SysGetChoiceText(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u8 n = args.Byte(0);
  u32 destination = args.Word(1);
  u32 maximum = args.Word(2);
  if (args.Failed()) return 0;
  MessageText* messages = Messages(run, engine);
  if (!messages) return static_cast<u32>(GetChoiceResult::NoSuchChoice);
  std::string text;
  GetChoiceResult result = messages->GetChoiceText(n, maximum, text);
  if (result == GetChoiceResult::Copied && !CopyOut(args, destination, text)) return 0;
  return static_cast<u32>(result);
}

}  // namespace orb
