#pragma once

#include "common/Types.h"

namespace orb {

class ScriptEngine;
struct RunContext;

// The system functions of file access (indexes 51-54, 68, 69, 361), acting on the engine's files.
u32 SysSetBaseFolder(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetBaseFolder(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetAltFolder(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetAltFolder(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetFileDate(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysFileExists(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysRunProgram(RunContext& run, ScriptEngine& engine, u32 arguments);

}  // namespace orb
