#pragma once

#include <optional>

#include "common/Types.h"
#include "graphics/Surface.h"

namespace orb {

class ScriptEngine;

// Script arguments of graphics functions use 65535 for an absent position or rectangle.
inline constexpr u32 kAbsentArgument = 65535;

// The storage kind a script's storage argument asks for: 0 heap memory, 2 a section with a dirty
// grid, anything else a section.
SurfaceStorage StorageFromArgument(u32 value);

u32 SysCreateImageSlots(ScriptEngine& engine, u32 arguments);
u32 SysCreateImage32(ScriptEngine& engine, u32 arguments);
u32 SysCreateImage8(ScriptEngine& engine, u32 arguments);
u32 SysDuplicateImage(ScriptEngine& engine, u32 arguments);
u32 SysFreeImage(ScriptEngine& engine, u32 arguments);
u32 SysIsImageLoaded(ScriptEngine& engine, u32 arguments);
u32 SysConvertImage(ScriptEngine& engine, u32 arguments);
u32 SysFillImage(ScriptEngine& engine, u32 arguments);
u32 SysFillImageRect(ScriptEngine& engine, u32 arguments);
u32 SysSetColorKeyFromPixel(ScriptEngine& engine, u32 arguments);
u32 SysSetColorKey(ScriptEngine& engine, u32 arguments);
u32 SysClearColorKey(ScriptEngine& engine, u32 arguments);
u32 SysFillImageKeepAlpha(ScriptEngine& engine, u32 arguments);
u32 SysSetImageAlpha(ScriptEngine& engine, u32 arguments);
u32 SysSetPixel(ScriptEngine& engine, u32 arguments);
u32 SysGetPixel(ScriptEngine& engine, u32 arguments);
u32 SysFindPaletteIndex(ScriptEngine& engine, u32 arguments);
u32 SysCopyPalette(ScriptEngine& engine, u32 arguments);
u32 SysSetPaletteEntry(ScriptEngine& engine, u32 arguments);
u32 SysFillPalette(ScriptEngine& engine, u32 arguments);
u32 SysGetImageWidth(ScriptEngine& engine, u32 arguments);
u32 SysGetImageHeight(ScriptEngine& engine, u32 arguments);
u32 SysGetImageDirtyRect(ScriptEngine& engine, u32 arguments);
u32 SysGetLastDrawnRect(ScriptEngine& engine, u32 arguments);
u32 SysSetScreenDepth(ScriptEngine& engine, u32 arguments);

}  // namespace orb
