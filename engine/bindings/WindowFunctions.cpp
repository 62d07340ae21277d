/*
 * Carries window and message box calls from scripts to the run's WindowServices. Each function
 * reads its arguments, gives 0 if a read failed or the run has no window, and otherwise passes the
 * values on and returns the service's answer. Text arguments need a second step, since the address
 * is read first and the text behind it afterwards, so those functions check Failed() twice.
 */
#include "bindings/WindowFunctions.h"

#include <cstring>
#include <optional>
#include <string>

#include "bindings/Arguments.h"
#include "bindings/RunContext.h"

namespace orb {
namespace {

// ShowMessage, AskYesNo and AskOkCancel: a0 caption (null: the title), a1 text, a2 icon kind.
template <u8 kKind>
u32 ShowMessageOfKind(RunContext& run, ScriptEngine& engine, u32 arguments) {
  // One body serves three script functions; kKind is fixed at compile time and tells the window
  // which box to show.
  Arguments args(engine, arguments);
  u32 captionAddress = args.Word(0);
  u32 textAddress = args.Word(1);
  u8 icon = args.Byte(2);
  if (args.Failed()) return 0;
  std::optional<std::string_view> caption = args.Text(captionAddress);
  std::optional<std::string_view> text = args.RequiredText(textAddress);
  // The check is repeated because reading the texts can fail too. It has to come before *text,
  // which may be empty until then; the caption may stay empty and is passed on as an optional.
  if (args.Failed() || !run.window) return 0;
  bool answer = run.window->ShowMessage(kKind, caption, *text, icon);
  // Kind 0 asks nothing, so its answer is dropped and the script gets 0.
  return kKind == 0 ? 0 : (answer ? 1 : 0);
}

}  // namespace

u32 SysSetWindowOption(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u8 item = args.Byte(0);
  u8 value = args.Byte(1);
  WindowServices* window = run.window;
  if (args.Failed() || !window) return 0;
  return window->SetWindowOption(item, value);
}

u32 SysSetScreenMode(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u8 mode = args.Byte(0);
  WindowServices* window = run.window;
  if (args.Failed() || !window) return 0;
  return window->SetScreenMode(mode);
}

u32 SysCloseMainWindow(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 synchronous = args.Word(0);
  WindowServices* window = run.window;
  if (args.Failed() || !window) return 0;
  return window->CloseMainWindow(synchronous);
}

u32 SysAcceptDroppedFiles(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 accept = args.Word(0);
  WindowServices* window = run.window;
  if (args.Failed() || !window) return 0;
  return window->AcceptDroppedFiles(accept);
}

u32 SysGetDroppedFileName(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 buffer = args.Word(0);
  WindowServices* window = run.window;
  if (args.Failed() || !window) return 0;
  // The name is taken before the script's buffer is looked at, because the number of bytes to ask
  // for depends on its length.
  std::optional<std::string> name = window->TakeDroppedFileName();
  if (!name) return 0;
  // One byte more than the name, for the closing zero: "a.txt" needs 6 bytes.
  u8* out = args.Bytes(buffer, static_cast<u32>(name->size()) + 1);
  if (!out) return 0;
  std::memcpy(out, name->data(), name->size());
  out[name->size()] = 0;
  return 1;
}

u32 SysOpenDocument(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 address = args.Word(0);
  if (args.Failed()) return 0;
  // An address that was read correctly can still lead to no usable text, hence the second Failed()
  // check before *text is used.
  std::optional<std::string_view> text = args.RequiredText(address);
  WindowServices* window = run.window;
  if (args.Failed() || !window) return 0;
  return window->OpenDocument(*text);
}

u32 SysShowMessage(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return ShowMessageOfKind<0>(run, engine, arguments);
}

u32 SysAskYesNo(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return ShowMessageOfKind<1>(run, engine, arguments);
}

u32 SysAskOkCancel(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return ShowMessageOfKind<2>(run, engine, arguments);
}

}  // namespace orb
