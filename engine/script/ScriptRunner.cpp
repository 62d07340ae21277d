#include "script/ScriptRunner.h"

#include "script/ScriptEngine.h"

// Placeholder until the runner is built.
namespace orb {

u32 SysCallModule(ScriptEngine&, u32) { return 0; }
u32 SysJumpModule(ScriptEngine&, u32) { return 0; }
u32 SysExitScript(ScriptEngine&, u32) { return 0; }
u32 SysNotifyScriptEnd(ScriptEngine&, u32) { return 0; }

}  // namespace orb
