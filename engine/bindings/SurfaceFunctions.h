/*
 * Declares the image and surface functions that scripts can call, all with the one signature the
 * system function table stores. That table forms each entry by putting Sys before a listed name,
 * so a function renamed here must be renamed in the list as well. The arguments parameter is what
 * each function hands to its Arguments reader, and the returned word is the script's result.
 */
#pragma once

#include <optional>

#include "common/Types.h"
#include "graphics/Surface.h"

namespace orb {

// Both types appear here only as references, so naming them is enough and their headers stay out
// of every file that includes this one.
class ScriptEngine;
struct RunContext;

// Script arguments of graphics functions use 65535 for an absent position or rectangle.
inline constexpr u32 kAbsentArgument = 65535;

// The storage kind a script's storage argument asks for: 0 heap memory, 2 a section with a dirty
// grid, anything else a section.
SurfaceStorage StorageFromArgument(u32 value);

u32 SysCreateImageSlots(RunContext& run, ScriptEngine& engine, u32 arguments);
// These two answer with a creation code, not a yes or no; 3 means that the slot could not be
// found.
u32 SysCreateImage32(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysCreateImage8(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysDuplicateImage(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysFreeImage(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysIsImageLoaded(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysConvertImage(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysFillImage(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysFillImageRect(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetColorKeyFromPixel(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetColorKey(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysClearColorKey(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysFillImageKeepAlpha(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetImageAlpha(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetPixel(RunContext& run, ScriptEngine& engine, u32 arguments);
// This and SysFindPaletteIndex answer 0xFFFFFFFF when there is no surface.
u32 SysGetPixel(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysFindPaletteIndex(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysCopyPalette(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetPaletteEntry(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysFillPalette(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetImageWidth(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetImageHeight(RunContext& run, ScriptEngine& engine, u32 arguments);
// The two rectangle functions deliver their result through four script cells.
u32 SysGetImageDirtyRect(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetLastDrawnRect(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetScreenDepth(RunContext& run, ScriptEngine& engine, u32 arguments);

}  // namespace orb
