#pragma once

#include "common/Types.h"

namespace orb {

class ScriptEngine;

// Writes the system data file and the read-text log when their names are set; called as the engine
// is destroyed.
void WriteSystemFilesAtExit(ScriptEngine& engine);

// The system functions on variables, saved games and the read-text log (indexes 13-23, 342, 343).
u32 SysResetVariables(ScriptEngine& engine, u32 arguments);
u32 SysClearVariables(ScriptEngine& engine, u32 arguments);
u32 SysStoreSnapshot(ScriptEngine& engine, u32 arguments);
u32 SysRestoreSnapshot(ScriptEngine& engine, u32 arguments);
u32 SysStoreSnapshotVariable(ScriptEngine& engine, u32 arguments);
u32 SysSaveGame(ScriptEngine& engine, u32 arguments);
u32 SysReadSaveHeader(ScriptEngine& engine, u32 arguments);
u32 SysLoadGame(ScriptEngine& engine, u32 arguments);
u32 SysSetSystemFileName(ScriptEngine& engine, u32 arguments);
u32 SysSaveSystemData(ScriptEngine& engine, u32 arguments);
u32 SysLoadSystemData(ScriptEngine& engine, u32 arguments);
u32 SysSetReadLogFileName(ScriptEngine& engine, u32 arguments);
u32 SysLoadReadLog(ScriptEngine& engine, u32 arguments);

// The read-text log as the message display uses it; bits outside the log read as 0 and are not set.
bool TestReadBit(const ScriptEngine& engine, u32 bit);
void SetReadBit(ScriptEngine& engine, u32 bit);

}  // namespace orb
