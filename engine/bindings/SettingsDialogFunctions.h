#pragma once

#include "common/Types.h"

namespace orb {

struct RunContext;
class ScriptEngine;

// What the settings dialogs leave for scripts, and the text input dialog.
u32 SysTakeSettingsChanged(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysTakeFontChanged(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysInputText(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetupInputText(RunContext& run, ScriptEngine& engine, u32 arguments);

}  // namespace orb
