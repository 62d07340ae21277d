/*
 * Declares the script-facing functions for variables, snapshots, save files, system data and the
 * read log. They share one signature, even those that ignore their argument block, so one function
 * pointer type fits them. The two file name setters answer 0 and leave the name in the engine, and
 * the answers of the load and save calls come from the saved-game layer.
 */
#pragma once

#include "common/Types.h"

namespace orb {

class ScriptEngine;
struct RunContext;

// Variables, snapshots, saved games, system data and the read-text log (13-23, 342-343).
u32 SysResetVariables(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysClearVariables(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStoreSnapshot(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysRestoreSnapshot(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStoreSnapshotVariable(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSaveGame(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysReadSaveHeader(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysLoadGame(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetSystemFileName(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSaveSystemData(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysLoadSystemData(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetReadLogFileName(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysLoadReadLog(RunContext& run, ScriptEngine& engine, u32 arguments);

}  // namespace orb
