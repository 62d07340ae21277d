#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/Types.h"

namespace orb {

class ScriptEngine;
struct RunContext;

// The script engine's own system functions: strings, memory blocks, fixed-point trigonometry,
// timers, clock and date, random numbers and the program's command line. Each takes the address of
// its argument block; every access through a script address is checked, and an unusable one stops
// the script with a BadArgument fault instead of touching host memory.

// Strings (29-39).
u32 SysStringCopy(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStringMid(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStringCopyUntil(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStringAppend(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStringLength(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStringCompare(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStringCompareN(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStringFormat(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStringToInt(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStringUpper(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysStringLower(RunContext& run, ScriptEngine& engine, u32 arguments);

// Memory blocks (42-47).
u32 SysAllocMemory(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysAllocMemoryZero(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysFreeMemory(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysMemFill32(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysMemFill8(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysMemCopy(RunContext& run, ScriptEngine& engine, u32 arguments);

// Fixed-point trigonometry (48-50).
u32 SysSin(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysCos(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysPolarToXY(RunContext& run, ScriptEngine& engine, u32 arguments);

// Timers (196-202).
u32 SysCreateTimers(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysResetTimer(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetTimer(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysPauseTimer(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysResumeTimer(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysPauseAllTimers(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysResumeAllTimers(RunContext& run, ScriptEngine& engine, u32 arguments);

// Clock, date and random numbers (350-353), the command line (362).
u32 SysGetMilliseconds(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetLocalDateTime(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysRandom(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysSeedRandom(RunContext& run, ScriptEngine& engine, u32 arguments);
u32 SysGetProgramArguments(RunContext& run, ScriptEngine& engine, u32 arguments);

// The text rules of StringCompare, StringUpper and StringLower (docs/strings.md):
// locale-independent, two-byte characters are never split and their trail bytes never taken for
// letters.
int CompareText(std::string_view a, std::string_view b);
void UpperText(char* text, size_t size);
void LowerText(char* text, size_t size);

// CosineTable: entry i = cos(i * pi / 256) * 65536 truncated towards zero. Built once per process
// on first use; angles are in 512ths of a full turn and only their low 9 bits count.
s32 CosineOf(u32 angle);
s32 SineOf(u32 angle);

// The local date and time that GetLocalDateTime reports.
struct LocalDateTime {
  u32 year = 0;    // e.g. 2024
  u32 month = 0;   // 1-12
  u32 day = 0;     // 1-31
  u32 hour = 0;    // 0-23
  u32 minute = 0;  // 0-59
};
// A source of the date other than the system's local time.
using LocalDateTimeSource = LocalDateTime (*)();


}  // namespace orb
