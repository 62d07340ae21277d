/*
 * Answers a script's questions about keyboard, mouse and joystick from the run's InputState and
 * passes cursor changes on to it. Named actions such as decide are constant Combination tables
 * tested by Query. Single keys and joystick entries chosen by the script go through WithByte,
 * while mouse, wheel and lock tests go through WithInput. This code keeps no state of its own, and
 * without an InputState every function returns 0.
 */
#include "bindings/InputFunctions.h"

#include "bindings/Arguments.h"
#include "bindings/RunContext.h"
#include "input/InputState.h"

namespace orb {

namespace {

// The combinations behind the decide, cancel, menu and direction queries: keys, a mouse button and
// a joystick entry, any of which counts.
struct Combination {
  std::array<u8, 3> keys;  // 0 ends the list early
  s8 button;               // -1: none
  s8 joyEntry;             // -1: none
};

// Query takes these tables as reference template arguments, so they need static storage. The mouse
// button numbers match the button queries further down: 0 left, 1 right, 2 middle. A left click
// therefore counts as decide and a right click as cancel.
constexpr Combination kDecide{{scan::kEnter, scan::kNumEnter, scan::kZ}, 0, JoyButton(1)};
constexpr Combination kCancel{{scan::kEscape, scan::kX, 0}, 1, JoyButton(2)};
constexpr Combination kMenu{{scan::kBackspace, scan::kC, 0}, 2, JoyButton(3)};
// Each direction pairs a number pad key with the arrow key (8 up, 2 down, 4 left, 6 right) and
// adds the joystick direction; no mouse button counts.
constexpr Combination kUp{{scan::kNum8, scan::kUp, 0}, -1, kJoyUp};
constexpr Combination kDownward{{scan::kNum2, scan::kDown, 0}, -1, kJoyDown};
constexpr Combination kLeft{{scan::kNum4, scan::kLeft, 0}, -1, kJoyLeft};
constexpr Combination kRight{{scan::kNum6, scan::kRight, 0}, -1, kJoyRight};
constexpr Combination kShift{{scan::kLeftShift, scan::kRightShift, 0}, -1, -1};
constexpr Combination kCtrl{{scan::kLeftCtrl, scan::kRightCtrl, 0}, -1, -1};
constexpr Combination kSpace{{scan::kSpace, 0, 0}, -1, -1};
// Z is also in kDecide and X in kCancel, so one press of Z answers both the Z query and the decide
// query with 1.
constexpr Combination kZKey{{scan::kZ, 0, 0}, -1, -1};
constexpr Combination kXKey{{scan::kX, 0, 0}, -1, -1};

// Selects the InputState methods Query asks: Held uses KeyDown, ButtonDown and JoyDown, Pressed
// uses KeyPressed, ButtonPressed and JoyPressed.
enum class Edge : u8 { Held, Pressed };

// Each pair of table and edge becomes its own function. It tries the keys, then the mouse button,
// then the joystick entry, and returns 1 at the first hit. The engine and argument block are
// unused, since the table holds all there is to ask.
template <const Combination& kCombination, Edge kEdge>
u32 Query(RunContext& run, ScriptEngine&, u32) {
  const InputState* input = run.input;
  if (!input) return 0;
  bool pressed = kEdge == Edge::Pressed;
  for (u8 key : kCombination.keys) {
    // Zero entries pad the shorter key lists and are skipped, so scan code 0 is not looked up.
    if (key != 0 && (pressed ? input->KeyPressed(key) : input->KeyDown(key))) return 1;
  }
  // The sign is tested before the cast: -1 as a u8 would become button 255. The joystick entry
  // below needs the same order, as -1 would turn into 4294967295.
  if (kCombination.button >= 0) {
    u8 button = static_cast<u8>(kCombination.button);
    if (pressed ? input->ButtonPressed(button) : input->ButtonDown(button)) return 1;
  }
  if (kCombination.joyEntry >= 0) {
    u32 entry = static_cast<u32>(kCombination.joyEntry);
    if (pressed ? input->JoyPressed(entry) : input->JoyDown(entry)) return 1;
  }
  return 0;
}

// For queries without arguments. The null check comes first, so the test can rely on a valid
// InputState.
template <typename Test>
u32 WithInput(RunContext& run, Test test) {
  const InputState* input = run.input;
  return input && test(*input) ? 1 : 0;
}

// Functions whose a0 is a byte (a scan code or a joystick entry).
template <typename Test>
u32 WithByte(RunContext& run, ScriptEngine& engine, u32 arguments, Test test) {
  Arguments args(engine, arguments);
  u8 value = args.Byte(0);
  const InputState* input = run.input;
  // A failed argument read and a missing InputState both give 0, which a script cannot tell from a
  // key that is up.
  if (args.Failed() || !input) return 0;
  return test(*input, value) ? 1 : 0;
}

}  // namespace

// The script's byte is passed on as it is, zero included, unlike the zero entries Query skips.
u32 SysIsKeyPressed(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return WithByte(run, engine, arguments,
                  [](const InputState& in, u8 key) { return in.KeyPressed(key); });
}
u32 SysIsDecidePressed(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kDecide, Edge::Pressed>(run, e, a);
}
u32 SysIsCancelPressed(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kCancel, Edge::Pressed>(run, e, a);
}
u32 SysIsMenuPressed(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kMenu, Edge::Pressed>(run, e, a);
}
u32 SysIsUpPressed(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kUp, Edge::Pressed>(run, e, a);
}
u32 SysIsDownPressed(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kDownward, Edge::Pressed>(run, e, a);
}
u32 SysIsLeftPressed(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kLeft, Edge::Pressed>(run, e, a);
}
u32 SysIsRightPressed(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kRight, Edge::Pressed>(run, e, a);
}
u32 SysIsShiftPressed(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kShift, Edge::Pressed>(run, e, a);
}
u32 SysIsCtrlPressed(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kCtrl, Edge::Pressed>(run, e, a);
}
u32 SysIsSpacePressed(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kSpace, Edge::Pressed>(run, e, a);
}
u32 SysIsZPressed(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kZKey, Edge::Pressed>(run, e, a);
}
u32 SysIsXPressed(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kXKey, Edge::Pressed>(run, e, a);
}

u32 SysIsKeyDown(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return WithByte(run, engine, arguments, [](const InputState& in, u8 key) { return in.KeyDown(key); });
}
u32 SysIsDecideDown(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kDecide, Edge::Held>(run, e, a);
}
u32 SysIsCancelDown(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kCancel, Edge::Held>(run, e, a);
}
u32 SysIsMenuDown(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kMenu, Edge::Held>(run, e, a);
}
u32 SysIsUpDown(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kUp, Edge::Held>(run, e, a);
}
u32 SysIsDownDown(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kDownward, Edge::Held>(run, e, a);
}
u32 SysIsLeftDown(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kLeft, Edge::Held>(run, e, a);
}
u32 SysIsRightDown(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kRight, Edge::Held>(run, e, a);
}
u32 SysIsShiftDown(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kShift, Edge::Held>(run, e, a);
}
u32 SysIsCtrlDown(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kCtrl, Edge::Held>(run, e, a);
}
u32 SysIsSpaceDown(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kSpace, Edge::Held>(run, e, a);
}
u32 SysIsZDown(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kZKey, Edge::Held>(run, e, a);
}
u32 SysIsXDown(RunContext& run, ScriptEngine& e, u32 a) {
  return Query<kXKey, Edge::Held>(run, e, a);
}

u32 SysGetScrollLock(RunContext& run, ScriptEngine&, u32) {
  return WithInput(run, [](const InputState& in) { return in.ScrollLock(); });
}

// Three sources count: the key, the wheel and a joystick button. A wheel movement up thus answers
// both this query and SysIsWheelUp. SysIsPageDownPressed mirrors it with the wheel down and the
// next joystick button.
u32 SysIsPageUpPressed(RunContext& run, ScriptEngine&, u32) {
  return WithInput(run, [](const InputState& in) {
    return in.KeyPressed(scan::kPageUp) || in.WheelUp() || in.JoyPressed(JoyButton(4));
  });
}

u32 SysIsPageDownPressed(RunContext& run, ScriptEngine&, u32) {
  return WithInput(run, [](const InputState& in) {
    return in.KeyPressed(scan::kPageDown) || in.WheelDown() || in.JoyPressed(JoyButton(5));
  });
}

u32 SysSetMouseCursor(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u8 kind = args.Byte(0);
  InputState* input = run.input;
  // Returns 0 whether or not the shape was passed on, as the other cursor setters do.
  if (!args.Failed() && input) input->SetCursorShape(kind);
  return 0;
}

u32 SysShowMouseCursor(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u8 flags = args.Byte(0);
  InputState* input = run.input;
  // Only the lowest bit counts: 1 and 3 show the cursor, 0 and 2 hide it.
  if (!args.Failed() && input) input->SetCursorVisible((flags & 1u) != 0);
  return 0;
}

u32 SysGetMousePos(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 xAddress = args.Word(0);
  u32 yAddress = args.Word(1);
  const InputState* input = run.input;
  if (args.Failed() || !input) return 0;
  // The arguments are addresses to write to. Y is stored only if x could be, so a bad x address
  // leaves y untouched. A negative coordinate is stored as its two's complement word, -1 as
  // 0xFFFFFFFF. The outcome of the second store is dropped because the function returns 0
  // regardless.
  if (args.Store(xAddress, static_cast<u32>(input->CursorX())))
    (void)args.Store(yAddress, static_cast<u32>(input->CursorY()));
  return 0;
}

u32 SysSetMousePos(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  // Read as signed, so 0xFFFFFFFB means -5 and not a huge coordinate.
  s32 x = args.Signed(0);
  s32 y = args.Signed(1);
  InputState* input = run.input;
  if (!args.Failed() && input) input->SetCursorPosition(x, y);
  return 0;
}

// The single button queries look at the same buttons as the combinations, so a left click shows
// both here and in SysIsDecidePressed.
u32 SysIsLeftButtonPressed(RunContext& run, ScriptEngine&, u32) {
  return WithInput(run, [](const InputState& in) { return in.ButtonPressed(0); });
}
u32 SysIsRightButtonPressed(RunContext& run, ScriptEngine&, u32) {
  return WithInput(run, [](const InputState& in) { return in.ButtonPressed(1); });
}
u32 SysIsMiddleButtonPressed(RunContext& run, ScriptEngine&, u32) {
  return WithInput(run, [](const InputState& in) { return in.ButtonPressed(2); });
}
u32 SysIsLeftButtonDown(RunContext& run, ScriptEngine&, u32) {
  return WithInput(run, [](const InputState& in) { return in.ButtonDown(0); });
}
u32 SysIsRightButtonDown(RunContext& run, ScriptEngine&, u32) {
  return WithInput(run, [](const InputState& in) { return in.ButtonDown(1); });
}
u32 SysIsMiddleButtonDown(RunContext& run, ScriptEngine&, u32) {
  return WithInput(run, [](const InputState& in) { return in.ButtonDown(2); });
}
u32 SysIsWheelUp(RunContext& run, ScriptEngine&, u32) {
  return WithInput(run, [](const InputState& in) { return in.WheelUp(); });
}
u32 SysIsWheelDown(RunContext& run, ScriptEngine&, u32) {
  return WithInput(run, [](const InputState& in) { return in.WheelDown(); });
}

// Returns a number, so it cannot go through WithInput, which would turn a count of 8 into 1.
u32 SysGetJoyButtonCount(RunContext& run, ScriptEngine&, u32) {
  const InputState* input = run.input;
  return input ? input->JoyButtonCount() : 0;
}

// The byte is an entry in the numbering JoyPressed uses, shared by JoyButton(n) and the directions
// such as kJoyUp. It is therefore not simply a button number, and directions can be asked for too.
u32 SysIsJoyButtonPressed(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return WithByte(run, engine, arguments,
                  [](const InputState& in, u8 entry) { return in.JoyPressed(entry); });
}

u32 SysIsJoyButtonDown(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return WithByte(run, engine, arguments,
                  [](const InputState& in, u8 entry) { return in.JoyDown(entry); });
}

}  // namespace orb
