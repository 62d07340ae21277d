#include "script/SavedGames.h"

#include "script/ScriptEngine.h"

// Placeholder until saved games are built: every function reads nothing and returns 0.
namespace orb {

void WriteSystemFilesAtExit(ScriptEngine&) {}
u32 SysResetVariables(ScriptEngine&, u32) { return 0; }
u32 SysClearVariables(ScriptEngine&, u32) { return 0; }
u32 SysStoreSnapshot(ScriptEngine&, u32) { return 0; }
u32 SysRestoreSnapshot(ScriptEngine&, u32) { return 0; }
u32 SysStoreSnapshotVariable(ScriptEngine&, u32) { return 0; }
u32 SysSaveGame(ScriptEngine&, u32) { return 0; }
u32 SysReadSaveHeader(ScriptEngine&, u32) { return 0; }
u32 SysLoadGame(ScriptEngine&, u32) { return 0; }
u32 SysSetSystemFileName(ScriptEngine&, u32) { return 0; }
u32 SysSaveSystemData(ScriptEngine&, u32) { return 0; }
u32 SysLoadSystemData(ScriptEngine&, u32) { return 0; }
u32 SysSetReadLogFileName(ScriptEngine&, u32) { return 0; }
u32 SysLoadReadLog(ScriptEngine&, u32) { return 0; }
bool TestReadBit(const ScriptEngine&, u32) { return false; }
void SetReadBit(ScriptEngine&, u32) {}

}  // namespace orb
