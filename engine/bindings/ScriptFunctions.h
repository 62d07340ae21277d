#pragma once

#include "common/Types.h"

namespace orb {

class ScriptEngine;
struct RunContext;

// The cross-module functions (indexes 0-2) and NotifyScriptEnd (291). They only record a request;
// ScriptEngine::Step carries it out after the machine has returned.
u32 SysCallModule(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysJumpModule(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysExitScript(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysNotifyScriptEnd(RunContext& run, ScriptEngine& engine, u32 arguments);

// Frame timing (9-11), on the run's frame timer and meter.
u32 SysSetFrameInterval(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetFrameRate(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetFrameRate(RunContext& run, ScriptEngine& engine, u32 arguments);

}  // namespace orb
