#pragma once

#include "common/Types.h"

namespace orb {

class ScriptEngine;

// The cross-module functions (indexes 0-2) and NotifyScriptEnd (291). They only record a request;
// ScriptEngine::Step carries it out after the machine has returned.
u32 SysCallModule(ScriptEngine& engine, u32 arguments);
u32 SysJumpModule(ScriptEngine& engine, u32 arguments);
u32 SysExitScript(ScriptEngine& engine, u32 arguments);
u32 SysNotifyScriptEnd(ScriptEngine& engine, u32 arguments);

}  // namespace orb
