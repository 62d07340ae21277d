#pragma once

#include "common/Types.h"

namespace orb {

class ScriptEngine;
struct RunContext;

// CD audio (272-287). The loop flag and the current CD track are kept on the script thread; every
// operation is a CD command carried out on the main thread (RunContext::cdCommands). Without a
// player every function gives 0.
u32 SysInitCdAudio(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysPlayCdTrack(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysPlayCdTrackLoop(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysPauseCd(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysResumeCd(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStopCd(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysPlayCdFrom(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysResumeCdWithFade(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysFadeOutCd(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetCdPosition(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysToggleCdDoor(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsCdReady(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetCdState(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetCdTrackCount(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetCdTrackLength(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysReadCdToc(RunContext& run, ScriptEngine& engine, u32 arguments);

}  // namespace orb
