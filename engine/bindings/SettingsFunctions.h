#pragma once

#include "common/Types.h"

namespace orb {

class ScriptEngine;
struct RunContext;

struct GameSettings;

// Where the display is prepared: whether the MMX-era blit formulas may be used.
void ApplyDisplaySettings(const GameSettings& settings);

// The options, settings and state that scripts read and change (4-6, 26).
u32 SysSetSystemOption(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetSystemOption(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetSystemState(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysTakeScreenModeChanged(RunContext& run, ScriptEngine& engine, u32 arguments);

}  // namespace orb
