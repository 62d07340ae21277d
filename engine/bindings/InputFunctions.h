/*
 * Declares the script calls that read keyboard, mouse and joystick and that change the cursor.
 * Names ending in Pressed and in Down form pairs that ask the same keys or buttons through
 * different InputState methods; the page up and page down queries exist only as Pressed. The
 * queries answer 1 or 0, except for the joystick button count and the mouse position, which goes
 * out through script addresses.
 */
#pragma once

#include "common/Types.h"

namespace orb {

class ScriptEngine;
struct RunContext;

// Keyboard, mouse and joystick queries and the cursor (203-246).
u32 SysIsKeyPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
// The named queries from here to SysIsXPressed read no arguments; the keys, mouse button and
// joystick entry behind each are fixed in the source file.
u32 SysIsDecidePressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsCancelPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsMenuPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsUpPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsDownPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsLeftPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsRightPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsShiftPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsCtrlPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsSpacePressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsZPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsXPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsKeyDown(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsDecideDown(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsCancelDown(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsMenuDown(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsUpDown(RunContext& run, ScriptEngine& engine, u32 arguments);
// The first Down is the direction and the second means held, so this asks whether the down
// direction is being held.
u32 SysIsDownDown(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsLeftDown(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsRightDown(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsShiftDown(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsCtrlDown(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsSpaceDown(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsZDown(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsXDown(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetScrollLock(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsPageUpPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsPageDownPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
// The cursor setters return 0 in every case, so a script learns nothing from the result.
u32 SysSetMouseCursor(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysShowMouseCursor(RunContext& run, ScriptEngine& engine, u32 arguments);
// Takes two script addresses, x in word 0 and y in word 1, and returns 0 even when both were
// written.
u32 SysGetMousePos(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetMousePos(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsLeftButtonPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsRightButtonPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsMiddleButtonPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsLeftButtonDown(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsRightButtonDown(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsMiddleButtonDown(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsWheelUp(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsWheelDown(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetJoyButtonCount(RunContext& run, ScriptEngine& engine, u32 arguments);
// Takes a joystick entry, which can be a direction as well as a button.
u32 SysIsJoyButtonPressed(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsJoyButtonDown(RunContext& run, ScriptEngine& engine, u32 arguments);

}  // namespace orb
