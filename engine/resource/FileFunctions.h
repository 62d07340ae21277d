#pragma once

#include "common/Types.h"

namespace orb {

class ScriptEngine;

// The system functions of file access (indexes 51-54, 68, 69, 361), acting on the engine's files.
u32 SysSetBaseFolder(ScriptEngine& engine, u32 arguments);
u32 SysGetBaseFolder(ScriptEngine& engine, u32 arguments);
u32 SysSetAltFolder(ScriptEngine& engine, u32 arguments);
u32 SysGetAltFolder(ScriptEngine& engine, u32 arguments);
u32 SysGetFileDate(ScriptEngine& engine, u32 arguments);
u32 SysFileExists(ScriptEngine& engine, u32 arguments);
u32 SysRunProgram(ScriptEngine& engine, u32 arguments);

}  // namespace orb
