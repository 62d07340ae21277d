/*
 * Declares the functions that let scripts create, fill, wait for, read and free preload slots.
 * They share one signature, taking the run, the engine and the argument block and giving one u32
 * back, so a single function pointer type fits them.
 */
#pragma once

#include "common/Types.h"

namespace orb {

class ScriptEngine;
struct RunContext;

// The preload slots (56-65).
u32 SysCreatePreloadSlots(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysPreloadFile(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysPreloadOption1(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysPreloadOption2(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysFreePreload(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysPreloadInBackground(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysWaitPreload(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetPreloadData(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetPreloadSize(RunContext& run, ScriptEngine& engine, u32 arguments);

}  // namespace orb
