/*
 * Declares the script calls for picture files, which share one signature: arguments locates the
 * call's argument block and the result is a code for the script.
 */
#pragma once

#include "common/Types.h"

namespace orb {

class ScriptEngine;
struct RunContext;

// Picture files (indexes 80-85, 114, 148): loading, drawing and saving through the run's files.
u32 SysLoadImage32(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysLoadImage8(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysLoadImage32FromMemory(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysLoadImage8FromMemory(RunContext& run, ScriptEngine& engine, u32 arguments);
// Saving and drawing take the slot as a full word, the loaders as 16 bits.
u32 SysSaveImage(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysDrawImageFile(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysDrawImageFileFromMemory(RunContext& run, ScriptEngine& engine, u32 arguments);

}  // namespace orb
