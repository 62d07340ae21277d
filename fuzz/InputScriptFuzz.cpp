// Arbitrary text as an input script for headless runs: the parser answers with events or the first
// bad line, and whatever it accepts plays through the scripted devices, read after every frame
// that has events as a run reads them.

#include <array>
#include <cstdlib>
#include <string_view>

#include "input/InputScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orb;
  InputScriptResult parsed =
      ParseInputScript(std::string_view(reinterpret_cast<const char*>(data), size));
  if ((parsed.errorLine == 0) != parsed.error.empty()) std::abort();
  if (parsed.errorLine != 0) return 0;
  for (size_t i = 1; i < parsed.events.size(); ++i) {
    if (parsed.events[i].frame < parsed.events[i - 1].frame) std::abort();
  }

  // Every event written back reads as itself, texts of answers with quotes and # in them included.
  for (const InputEvent& event : parsed.events) {
    InputScriptResult again = ParseInputScript(FormatInputEvent(event));
    if (again.errorLine != 0 || again.events.size() != 1) std::abort();
    const InputEvent& back = again.events[0];
    if (back.kind != event.kind || back.code != event.code || back.text != event.text) std::abort();
    if (event.kind == InputEvent::Kind::Answer && back.y != event.y) std::abort();
  }

  const std::vector<InputEvent> events = parsed.events;
  ScriptedInput input(std::move(parsed.events), 640, 480);
  input.Acquire(true);
  s64 heard = 0;
  input.SetWheelListener([&heard](s32 notches) { heard += notches; });
  std::array<u8, 256> keys{};
  MouseReading mouse;
  for (size_t i = 0; i < events.size(); ++i) {
    // Frames without events change nothing, so only the frames that have some are visited.
    if (i + 1 < events.size() && events[i + 1].frame == events[i].frame) continue;
    input.AdvanceTo(events[i].frame);
    (void)input.ReadKeys(keys);
    (void)input.ReadMouse(mouse);
    s32 x = 0, y = 0;
    if (input.CursorPosition(x, y) && (x < 0 || y < 0 || x >= 640 || y >= 480)) std::abort();
    for (unsigned key = 0; key < 256; ++key) (void)input.VirtualKeyState(static_cast<u8>(key));
    for (u8 button = 0; button < 4; ++button) (void)input.ButtonState(button);
  }
  return 0;
}
