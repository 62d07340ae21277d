#pragma once

#include "common/Types.h"

namespace orb {

class ScriptEngine;
struct RunContext;

// 25: opens the volume dialog on the main window (as menu command 40003) and returns once it has
// been handed over → 0.
u32 SysOpenVolumeDialog(RunContext& run, ScriptEngine& engine, u32 arguments);

}  // namespace orb
