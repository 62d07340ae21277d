#include "bindings/SettingsDialogFunctions.h"

#include <cstring>
#include <optional>
#include <string>

#include "bindings/Arguments.h"
#include "bindings/RunContext.h"
#include "settings/ShellSettings.h"

namespace orb {

u32 SysTakeSettingsChanged(RunContext& run, ScriptEngine&, u32) {
  return run.settings && run.settings->TakeChange(kChangedSettings) ? 1 : 0;
}

u32 SysTakeFontChanged(RunContext& run, ScriptEngine&, u32) {
  return run.settings && run.settings->TakeChange(kChangedFont) ? 1 : 0;
}

// Results of InputText.
enum class InputTextResult : u32 { Entered = 0, NoBuffer = 1, NoText = 2 };

u32 SysInputText(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 buffer = args.Word(0);
  if (args.Failed()) return static_cast<u32>(InputTextResult::NoText);
  if (buffer == 0) return static_cast<u32>(InputTextResult::NoBuffer);
  std::optional<std::string_view> initial = args.Text(buffer);
  if (args.Failed()) return static_cast<u32>(InputTextResult::NoText);
  if (!run.window) return static_cast<u32>(InputTextResult::NoText);
  std::optional<std::string> text = run.window->InputText(initial.value_or(std::string_view()));
  if (!text) return static_cast<u32>(InputTextResult::NoText);
  u8* out = args.Bytes(buffer, static_cast<u32>(text->size()) + 1);
  if (!out) return static_cast<u32>(InputTextResult::NoText);
  std::memcpy(out, text->data(), text->size());
  out[text->size()] = 0;
  return static_cast<u32>(InputTextResult::Entered);
}

u32 SysSetupInputText(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 titleAddress = args.Word(0);
  u32 promptAddress = args.Word(1);
  u8 doubleByteOnly = args.Byte(2);
  u8 maxLength = args.Byte(3);
  s32 width = args.Signed(4);
  s32 x = args.Signed(5);
  s32 y = args.Signed(6);
  if (args.Failed()) return 0;
  std::optional<std::string_view> title = args.Text(titleAddress);
  std::optional<std::string_view> prompt = args.Text(promptAddress);
  if (args.Failed() || !run.window) return 0;
  run.window->SetupInputText(title, prompt, doubleByteOnly, maxLength, width, x, y);
  return 0;
}

}  // namespace orb
