#pragma once

#include "common/Types.h"

namespace orb {

class ScriptEngine;
struct RunContext;

// The window functions (3, 7, 12, 66, 67, 360) and the message boxes (355-357), carried out by the
// run's WindowServices; without one they change nothing and answer 0.
u32 SysSetWindowOption(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetScreenMode(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysCloseMainWindow(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysAcceptDroppedFiles(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetDroppedFileName(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysOpenDocument(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysShowMessage(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysAskYesNo(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysAskOkCancel(RunContext& run, ScriptEngine& engine, u32 arguments);

}  // namespace orb
