// The engine's own functions besides strings: memory blocks, fixed-point trigonometry, timers,
// clock and date, random numbers and the command line.

#include "bindings/EngineFunctions.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <numbers>

#include "common/Clock.h"
#include "bindings/Arguments.h"
#include "bindings/RunContext.h"
#include "script/ScriptEngine.h"

namespace orb {
namespace {

// The 512 entries cover one full turn, since 512 * pi / 256 is 2 * pi, and a value of 1.0 is
// stored as 65536. Entry 0 is 65536, entry 64 is 46340 (from 46340.95) and entry 256 is -65536.
// The function-local static is initialised once even when several threads arrive together.
const std::array<s32, 512>& CosineTable() {
  static const std::array<s32, 512> table = [] {
    std::array<s32, 512> t{};
    for (u32 i = 0; i < t.size(); ++i) {
      // Truncation, not rounding: entries 128 and 384 are tiny non-zero values that must give 0.
      t[i] = static_cast<s32>(std::trunc(std::cos(i * std::numbers::pi / 256) * 65536.0));
    }
    return t;
  }();
  return table;
}

// std::tm counts years from 1900 and months from 0, so a tm_year of 124 and a tm_mon of 0 become
// 2024 and 1. localtime_r fills the caller's struct, so no static buffer is shared between
// threads.
LocalDateTime SystemLocalDateTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {static_cast<u32>(local.tm_year + 1900), static_cast<u32>(local.tm_mon + 1),
          static_cast<u32>(local.tm_mday), static_cast<u32>(local.tm_hour),
          static_cast<u32>(local.tm_min)};
}

// Checks a destination of count elements of elementSize bytes; the size may not wrap.
u8* Destination(Arguments& args, u32 address, u32 count, u32 elementSize) {
  // Widened before multiplying: a count of 0x40000000 with 4-byte elements is 0x100000000 bytes,
  // which in 32 bits would wrap to 0 and let a tiny range pass for a huge fill.
  u64 bytes = u64{count} * elementSize;
  if (bytes > 0xFFFFFFFFu) {
    args.Fail(address);
    return nullptr;
  }
  return args.Bytes(address, static_cast<u32>(bytes));
}

}  // namespace

// Memory blocks
// ------------------------------------------------------------------------------------

u32 SysAllocMemory(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 size = args.Word(0);
  if (args.Failed()) return 0;
  u32 block = engine.Memory().Allocate(size);
  // SysFreeMemory releases only addresses recorded here, so a block left out of the set could not
  // be freed by a script. A failed allocation returns 0 and is not recorded.
  if (block) engine.TrackedBlocks().insert(block);
  return block;
}

u32 SysAllocMemoryZero(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 size = args.Word(0);
  if (args.Failed()) return 0;
  u32 block = engine.Memory().AllocateZeroed(size);
  // Recorded in the same set as SysAllocMemory's blocks, so SysFreeMemory serves both kinds.
  if (block) engine.TrackedBlocks().insert(block);
  return block;
}

u32 SysFreeMemory(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 block = args.Word(0);
  if (args.Failed()) return 0;
  // Only blocks this engine handed out: anything else (a data block, a module's code) stays.
  if (engine.TrackedBlocks().erase(block) == 0) return 1;
  // The address has already left the set, so freeing it a second time returns 1 without reaching
  // the allocator, unless it has been handed out again meanwhile.
  engine.Memory().Free(block);
  return 0;
}

// The count is in 32-bit elements, so a count of 3 writes 12 bytes, each value in little-endian
// order whatever the host. A zero destination returns 0 before any range is checked; 1 means the
// fill was done.
u32 SysMemFill32(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 dest = args.Word(0);
  u32 value = args.Word(1);
  u32 count = args.Word(2);
  if (args.Failed() || dest == 0) return 0;
  u8* out = Destination(args, dest, count, 4);
  if (!out) return 0;
  for (u32 i = 0; i < count; ++i) WriteLe32(out + 4 * i, value);
  return 1;
}

u32 SysMemFill8(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 dest = args.Word(0);
  u8 value = args.Byte(1);
  u32 count = args.Word(2);
  if (args.Failed() || dest == 0) return 0;
  // With one-byte elements the size equals the count, so the overflow branch in Destination cannot
  // be taken here.
  u8* out = Destination(args, dest, count, 1);
  if (!out) return 0;
  std::memset(out, value, count);
  return 1;
}

u32 SysMemCopy(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 dest = args.Word(0);
  u32 source = args.Word(1);
  u32 count = args.Word(2);
  if (args.Failed() || dest == 0 || source == 0) return 0;
  // Both ranges are checked before the first byte is written, so a copy with a bad address changes
  // nothing. For the overlap below, with "AB" at the source, a destination two bytes higher and a
  // count of 4, the result reads "ABABAB"; memmove would not repeat the pair.
  const u8* in = args.Bytes(source, count);
  if (!in) return 0;
  u8* out = args.Bytes(dest, count);
  if (!out) return 0;
  // Ascending, byte by byte: a destination just above its source repeats the first bytes, which
  // scripts may use to fill a pattern.
  for (u32 i = 0; i < count; ++i) out[i] = in[i];
  return 1;
}

// Trigonometry
// -------------------------------------------------------------------------------------

s32 CosineOf(u32 angle) {
  return CosineTable()[angle & 511];
}
// Sine is cosine a quarter turn (128 steps) earlier. Angle 0 wraps to 0xFFFFFF80, which the mask
// turns into 384, the entry holding 0; wrapping is harmless because 512 divides 2^32.
s32 SineOf(u32 angle) {
  return CosineTable()[(angle - 128) & 511];
}

u32 SysSin(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 angle = args.Word(0);
  if (args.Failed()) return 0;
  // Negative sines travel as two's complement: angle 384 returns 0xFFFF0000, which is -65536.
  return static_cast<u32>(SineOf(angle));
}

u32 SysCos(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 angle = args.Word(0);
  if (args.Failed()) return 0;
  return static_cast<u32>(CosineOf(angle));
}

// Angle 64 with radius 100 around (320, 240) gives 46340 * 100 >> 16 = 70 on both axes, so the
// point is (390, 170): y is subtracted because it grows downwards. Negative products round down,
// so angle 192 gives dx = -71, not -70. At a cosine of 65536, a radius of 32768 already wraps to a
// negative offset.
u32 SysPolarToXY(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 angle = args.Word(0);
  u32 radius = args.Word(1);
  u32 cx = args.Word(2);
  u32 cy = args.Word(3);
  u32 xCell = args.Word(4);
  u32 yCell = args.Word(5);
  if (args.Failed()) return 0;
  // Products wrap in 32 bits; the shifts are arithmetic.
  s32 dx = static_cast<s32>(static_cast<u32>(CosineOf(angle)) * radius) >> 16;
  s32 dy = static_cast<s32>(static_cast<u32>(SineOf(angle)) * radius) >> 16;
  // x is stored first; if its address is bad, y is not attempted, while a bad y address leaves x
  // already written.
  if (!args.Store(xCell, cx + static_cast<u32>(dx))) return 0;
  args.Store(yCell, cy - static_cast<u32>(dy));
  return 0;
}

// Timers
// -------------------------------------------------------------------------------------------

namespace {

// The timer functions take a u16 index and have no result of their own beyond the table's.
template <void (ScriptTimers::*kAction)(u32, u32)>
u32 TimerAction(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 index = args.Half(0);
  // A failed read must return before the timers are touched, or an index that was never read would
  // select one.
  if (args.Failed()) return 0;
  (run.timers.*kAction)(index, TickCount());
  return 0;
}

}  // namespace

u32 SysCreateTimers(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 count = args.Half(0);
  if (args.Failed()) return 0;
  // The count is 16 bits wide, so a script can ask for at most 65535 timers.
  run.timers.Create(count, TickCount());
  return 0;
}

u32 SysResetTimer(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 index = args.Half(0);
  if (args.Failed()) return 0;
  // A failed argument read also gives 0, so the result alone does not tell the two cases apart.
  return run.timers.Reset(index, TickCount()) ? 1 : 0;
}

u32 SysGetTimer(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 index = args.Half(0);
  if (args.Failed()) return 0;
  // Creating, resetting, pausing, resuming and reading all pass TickCount, the clock
  // SysGetMilliseconds returns. Mixing in another clock would make the differences meaningless.
  return run.timers.Get(index, TickCount());
}

u32 SysPauseTimer(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return TimerAction<&ScriptTimers::Pause>(run, engine, arguments);
}

u32 SysResumeTimer(RunContext& run, ScriptEngine& engine, u32 arguments) {
  return TimerAction<&ScriptTimers::Resume>(run, engine, arguments);
}

u32 SysPauseAllTimers(RunContext& run, ScriptEngine&, u32) {
  // The clock is read once for the whole call, so every timer is given the same tick.
  run.timers.PauseAll(TickCount());
  return 0;
}

u32 SysResumeAllTimers(RunContext& run, ScriptEngine&, u32) {
  run.timers.ResumeAll(TickCount());
  return 0;
}

// Clock and date
// -----------------------------------------------------------------------------------

u32 SysGetMilliseconds(RunContext&, ScriptEngine&, u32) {
  return TickCount();
}

u32 SysGetLocalDateTime(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 cells[5];
  for (u32 i = 0; i < 5; ++i) cells[i] = args.Word(i);
  if (args.Failed()) return 0;
  // A source set in the run replaces the system clock; a null one falls back to local time.
  LocalDateTimeSource source = run.localDateTime;
  LocalDateTime now = source ? source() : SystemLocalDateTime();
  const u32 values[5] = {now.year, now.month, now.day, now.hour, now.minute};
  // Stores stop at the first bad address, and the cells before it keep their new values.
  for (u32 i = 0; i < 5; ++i) {
    if (!args.Store(cells[i], values[i])) return 0;
  }
  return 0;
}

// Random numbers
// -----------------------------------------------------------------------------------

u32 SysRandom(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 limit = args.Signed(0);
  if (args.Failed()) return 0;
  // A failed argument returns above without drawing, so it leaves the sequence where it was.
  s32 value = engine.Random().Next();
  // A limit of 0 would divide by zero: it gives 0, and the sequence moves on as for any limit.
  // -1 gives 0 as its remainder always is, without the one division that overflows.
  if (limit == 0 || limit == -1) return 0;
  // The remainder takes its sign from the drawn value, not from the limit: 17 % 5 and 17 % -5 are
  // both 2.
  return static_cast<u32>(value % limit);
}

u32 SysSeedRandom(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 seed = args.Signed(0);
  if (args.Failed()) return 0;
  // This is the generator SysRandom draws from, so seeding affects all later draws on this engine.
  engine.Random().Seed(seed);
  return 0;
}

// Command line
// -------------------------------------------------------------------------------------

u32 SysGetProgramArguments(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 buffer = args.Word(0);
  if (args.Failed()) return 0;
  const std::string& line = run.programArguments;
  // The script passes no buffer size, so its buffer must hold the whole line plus the terminating
  // zero; the range check knows only that total length.
  u8* out = args.Bytes(buffer, static_cast<u32>(line.size()) + 1);
  if (!out) return 0;
  std::memcpy(out, line.data(), line.size());
  out[line.size()] = 0;
  return 0;
}

}  // namespace orb
