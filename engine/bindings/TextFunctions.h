#pragma once

#include "common/Types.h"
#include "text/FontStartup.h"

namespace orb {

class ScriptEngine;
struct RunContext;
struct ShellSettings;
struct TextSystem;

// The message font's start-up steps (the stored face or the default, the fallback, the
// anti-alias probe) on the run's text system and settings, under the application lock. The app
// calls it once, after the settings are loaded and before the script thread starts.
FontStartupReport StartUpMessageFont(TextSystem& text, ShellSettings& shell);

// The font functions (77, 299-316): the current font, the font list and drawing strings. Without
// a text system (or its font services) they change nothing; font changes answer 3 (the platform
// refused), drawing answers its "not drawn" code.
u32 SysDrawTextToImage(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetFont(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetFontName(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetFontSize(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetFontStyle(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetTextColors(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetTextBackground(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetTextSpacing(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysUseUserFont(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetUserFontName(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysMeasureText(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysCountFonts(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysFindFont(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetFontName(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSetUserFontName(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysDrawStringFormat(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysDrawString(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysDrawStringMasked(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysDrawGlyphString(RunContext& run, ScriptEngine& engine, u32 arguments);

}  // namespace orb
