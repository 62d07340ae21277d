#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/Types.h"

namespace orb {

class ScriptEngine;

// The script engine's own system functions: strings, memory blocks, fixed-point trigonometry,
// timers, clock and date, random numbers and the program's command line. Each takes the address of
// its argument block; every access through a script address is checked, and an unusable one stops
// the script with a BadArgument fault instead of touching host memory.

// Strings (29-39).
u32 SysStringCopy(ScriptEngine& engine, u32 arguments);
u32 SysStringMid(ScriptEngine& engine, u32 arguments);
u32 SysStringCopyUntil(ScriptEngine& engine, u32 arguments);
u32 SysStringAppend(ScriptEngine& engine, u32 arguments);
u32 SysStringLength(ScriptEngine& engine, u32 arguments);
u32 SysStringCompare(ScriptEngine& engine, u32 arguments);
u32 SysStringCompareN(ScriptEngine& engine, u32 arguments);
u32 SysStringFormat(ScriptEngine& engine, u32 arguments);
u32 SysStringToInt(ScriptEngine& engine, u32 arguments);
u32 SysStringUpper(ScriptEngine& engine, u32 arguments);
u32 SysStringLower(ScriptEngine& engine, u32 arguments);

// Memory blocks (42-47).
u32 SysAllocMemory(ScriptEngine& engine, u32 arguments);
u32 SysAllocMemoryZero(ScriptEngine& engine, u32 arguments);
u32 SysFreeMemory(ScriptEngine& engine, u32 arguments);
u32 SysMemFill32(ScriptEngine& engine, u32 arguments);
u32 SysMemFill8(ScriptEngine& engine, u32 arguments);
u32 SysMemCopy(ScriptEngine& engine, u32 arguments);

// Fixed-point trigonometry (48-50).
u32 SysSin(ScriptEngine& engine, u32 arguments);
u32 SysCos(ScriptEngine& engine, u32 arguments);
u32 SysPolarToXY(ScriptEngine& engine, u32 arguments);

// Timers (196-202).
u32 SysCreateTimers(ScriptEngine& engine, u32 arguments);
u32 SysResetTimer(ScriptEngine& engine, u32 arguments);
u32 SysGetTimer(ScriptEngine& engine, u32 arguments);
u32 SysPauseTimer(ScriptEngine& engine, u32 arguments);
u32 SysResumeTimer(ScriptEngine& engine, u32 arguments);
u32 SysPauseAllTimers(ScriptEngine& engine, u32 arguments);
u32 SysResumeAllTimers(ScriptEngine& engine, u32 arguments);

// Clock, date and random numbers (350-353), the command line (362).
u32 SysGetMilliseconds(ScriptEngine& engine, u32 arguments);
u32 SysGetLocalDateTime(ScriptEngine& engine, u32 arguments);
u32 SysRandom(ScriptEngine& engine, u32 arguments);
u32 SysSeedRandom(ScriptEngine& engine, u32 arguments);
u32 SysGetProgramArguments(ScriptEngine& engine, u32 arguments);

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

// The subtractive generator with lags 24 and 55 and modulus 1000000000, in wrapping signed 32-bit
// arithmetic (seeds outside 0..999999999 are kept as they are, so values may fall outside that
// range).
class RandomGenerator {
 public:
  void Seed(s32 seed);
  s32 Next();

 private:
  void Refill();

  s32 m_ia[56] = {};  // entry 0 is not used
  u16 m_index = 55;
};

// One generator per process, touched only by the script thread. Every engine construction reseeds
// it with the current TickCount.
RandomGenerator& ProcessRandom();

// ScriptTimers: millisecond stopwatches that nest pauses. Times are passed in so the logic does not
// depend on the clock; the system functions pass TickCount. Invalid indexes are ignored.
class ScriptTimers {
 public:
  void Create(u16 count, u32 now);
  bool Reset(u32 index, u32 now);
  u32 Get(u32 index, u32 now) const;
  void Pause(u32 index, u32 now);
  void Resume(u32 index, u32 now);
  void PauseAll(u32 now);
  void ResumeAll(u32 now);
  u16 Count() const { return static_cast<u16>(m_timers.size()); }

 private:
  struct Timer {
    u32 start = 0;
    u32 pauseTime = 0;
    s32 pauseDepth = 0;
  };
  std::vector<Timer> m_timers;
};

// The timer table lives as long as the process (it belongs to the application, not to one engine),
// so it survives a script restart; scripts create it with CreateTimers.
ScriptTimers& ProcessTimers();

// The local date and time that GetLocalDateTime reports.
struct LocalDateTime {
  u32 year = 0;    // e.g. 2024
  u32 month = 0;   // 1-12
  u32 day = 0;     // 1-31
  u32 hour = 0;    // 0-23
  u32 minute = 0;  // 0-59
};
// Where the date comes from: the system's local time unless replaced (a headless run or a test
// fixes it so runs repeat exactly). nullptr restores the system's.
using LocalDateTimeSource = LocalDateTime (*)();
void SetLocalDateTimeSource(LocalDateTimeSource source);

// The program's command line as GetProgramArguments hands it to scripts; the application sets it at
// start-up (Shift-JIS bytes, without a terminator).
void SetProgramArguments(std::string commandLine);
std::string ProgramArguments();

}  // namespace orb
