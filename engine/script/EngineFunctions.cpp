// The engine's own functions besides strings: memory blocks, fixed-point trigonometry, timers,
// clock and date, random numbers and the command line.

#include "script/EngineFunctions.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <numbers>

#include "common/Clock.h"
#include "script/Arguments.h"
#include "script/ScriptEngine.h"

namespace orb {
namespace {

// Also added once to a negative difference, which brings it back into 0..999999999 for operands in
// that range.
constexpr s32 kRandomModulus = 1000000000;

// Subtracts as unsigned, where wrapping is defined; overflow in a signed subtraction would be
// undefined behaviour.
s32 WrappingSub(s32 a, s32 b) {
  return static_cast<s32>(static_cast<u32>(a) - static_cast<u32>(b));
}

// The static local is initialised once even if several threads arrive together. Entry 0 is 65536,
// entry 64 is 46340 (from 46340.95), entry 128 is 0 and entry 256 is -65536.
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

LocalDateTime SystemLocalDateTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
  return {static_cast<u32>(local.tm_year + 1900), static_cast<u32>(local.tm_mon + 1),
          static_cast<u32>(local.tm_mday), static_cast<u32>(local.tm_hour),
          static_cast<u32>(local.tm_min)};
}

// Atomic, so the source can be replaced while another thread reads it. Null selects the system
// clock.
std::atomic<LocalDateTimeSource> g_dateTimeSource{nullptr};

// Set on the main thread at start-up, read on the script thread.
struct ProgramArgumentStore {
  std::mutex lock;
  std::string commandLine;
};

// Built on first use, so it is ready even for a caller that runs during static initialisation.
ProgramArgumentStore& ArgumentStore() {
  static ProgramArgumentStore store;
  return store;
}

// Checks a destination of count elements of elementSize bytes; the size may not wrap.
u8* Destination(Arguments& args, u32 address, u32 count, u32 elementSize) {
  // Multiplied in 64 bits: 0x40000000 elements of 4 bytes make 0x100000000, which would become 0
  // in 32 bits and pass for an empty range.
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

u32 SysAllocMemory(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 size = args.Word(0);
  if (args.Failed()) return 0;
  u32 block = engine.Memory().Allocate(size);
  // A failed allocation returns 0 and is not recorded, so the set holds just addresses that
  // SysFreeMemory may release.
  if (block) engine.TrackedBlocks().insert(block);
  return block;
}

u32 SysAllocMemoryZero(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 size = args.Word(0);
  if (args.Failed()) return 0;
  u32 block = engine.Memory().AllocateZeroed(size);
  if (block) engine.TrackedBlocks().insert(block);
  return block;
}

// Returns 1 when the block is refused and 0 when it is freed. The address leaves the set before
// the memory is released, so a second free of the same block finds nothing and returns 1, unless
// the address was handed out again in between.
u32 SysFreeMemory(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 block = args.Word(0);
  if (args.Failed()) return 0;
  // Only blocks this engine handed out: anything else (a data block, a module's code) stays.
  if (engine.TrackedBlocks().erase(block) == 0) return 1;
  engine.Memory().Free(block);
  return 0;
}

// Returns 1 when the fill was done. A destination of 0 gives 0 before any range is checked, so
// this function raises no fault for it. The count is in 32-bit words, not bytes.
u32 SysMemFill32(ScriptEngine& engine, u32 arguments) {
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

u32 SysMemFill8(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 dest = args.Word(0);
  u8 value = args.Byte(1);
  u32 count = args.Word(2);
  if (args.Failed() || dest == 0) return 0;
  u8* out = Destination(args, dest, count, 1);
  if (!out) return 0;
  std::memset(out, value, count);
  return 1;
}

// Both ranges are resolved before the first byte is written, so a bad one leaves the destination
// untouched. With A B at the source, dest = source + 2 and count = 4, the memory from the source
// on reads A B A B A B.
u32 SysMemCopy(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 dest = args.Word(0);
  u32 source = args.Word(1);
  u32 count = args.Word(2);
  if (args.Failed() || dest == 0 || source == 0) return 0;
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
  // The mask makes the angle periodic: 512 reads entry 0, and -1 passed as unsigned reads entry
  // 511.
  return CosineTable()[angle & 511];
}
s32 SineOf(u32 angle) {
  // The sine is the cosine a quarter turn (128 steps) earlier. Angle 0 wraps below zero and masks
  // to entry 384, which is 0; angle 128 reads entry 0, which is 65536.
  return CosineTable()[(angle - 128) & 511];
}

u32 SysSin(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 angle = args.Word(0);
  if (args.Failed()) return 0;
  return static_cast<u32>(SineOf(angle));
}

u32 SysCos(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 angle = args.Word(0);
  if (args.Failed()) return 0;
  return static_cast<u32>(CosineOf(angle));
}

// Turns an angle and radius around the centre cx, cy into a point. The sine part is subtracted, so
// y grows downwards as on a screen.
u32 SysPolarToXY(ScriptEngine& engine, u32 arguments) {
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
  // The shift removes the table's scale of 65536 and rounds down, not towards zero. For radius
  // 100, angle 64 gives dx = 4634000 >> 16 = 70, while angle 192 gives -4634000 >> 16 = -71.
  s32 dy = static_cast<s32>(static_cast<u32>(SineOf(angle)) * radius) >> 16;
  // x is stored first, and y is not attempted when that fails.
  if (!args.Store(xCell, cx + static_cast<u32>(dx))) return 0;
  args.Store(yCell, cy - static_cast<u32>(dy));
  return 0;
}

// Timers
// -------------------------------------------------------------------------------------------

void ScriptTimers::Create(u16 count, u32 now) {
  // Replaces the whole table: earlier timers are lost, and the new ones all start running from
  // now. A count of 0 leaves no timers.
  m_timers.assign(count, Timer{now, 0, 0});
}

bool ScriptTimers::Reset(u32 index, u32 now) {
  if (index >= m_timers.size()) return false;
  // The pause time stays as it was; it only counts again after the next pause.
  m_timers[index].start = now;
  m_timers[index].pauseDepth = 0;
  return true;
}

u32 ScriptTimers::Get(u32 index, u32 now) const {
  if (index >= m_timers.size()) return 0;
  const Timer& t = m_timers[index];
  // A paused timer is read at the moment it was paused. The unsigned difference stays right when
  // the tick counter wraps: start 0xFFFFFFF0 and now 0x10 give 32.
  return (t.pauseDepth > 0 ? t.pauseTime : now) - t.start;
}

void ScriptTimers::Pause(u32 index, u32 now) {
  if (index >= m_timers.size()) return;
  Timer& t = m_timers[index];
  // Only the outermost pause records the time; nested ones just raise the depth, so the reading
  // stays frozen at the first.
  if (t.pauseDepth == 0) t.pauseTime = now;
  t.pauseDepth = static_cast<s32>(static_cast<u32>(t.pauseDepth) + 1);
}

void ScriptTimers::Resume(u32 index, u32 now) {
  if (index >= m_timers.size()) return;
  Timer& t = m_timers[index];
  // The depth may go below 0; then the next pause does not stop the timer.
  t.pauseDepth = static_cast<s32>(static_cast<u32>(t.pauseDepth) - 1);
  // When the last pause ends, start moves forward by the time spent paused. Started at 1000,
  // paused at 1500 and resumed at 1800, start becomes 1300, so a reading at 1900 gives 600.
  if (t.pauseDepth == 0) t.start += now - t.pauseTime;
}

// Adds one level to each timer, so one that a script had already paused stays paused after the
// matching ResumeAll.
void ScriptTimers::PauseAll(u32 now) {
  for (u32 i = 0; i < m_timers.size(); ++i) Pause(i, now);
}

void ScriptTimers::ResumeAll(u32 now) {
  for (u32 i = 0; i < m_timers.size(); ++i) Resume(i, now);
}

ScriptTimers& ProcessTimers() {
  static ScriptTimers timers;
  return timers;
}

namespace {

// The timer functions take a u16 index and have no result of their own beyond the table's.
template <void (ScriptTimers::*kAction)(u32, u32)>
u32 TimerAction(ScriptEngine& engine, u32 arguments) {
  // The action is a template argument, so pause and resume share one body that reads and checks
  // the index before the clock is consulted.
  Arguments args(engine, arguments);
  u16 index = args.Half(0);
  if (args.Failed()) return 0;
  (ProcessTimers().*kAction)(index, TickCount());
  return 0;
}

}  // namespace

u32 SysCreateTimers(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 count = args.Half(0);
  if (args.Failed()) return 0;
  ProcessTimers().Create(count, TickCount());
  return 0;
}

u32 SysResetTimer(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 index = args.Half(0);
  if (args.Failed()) return 0;
  return ProcessTimers().Reset(index, TickCount()) ? 1 : 0;
}

// Returns 0 for an index outside the table, which a script cannot tell from a timer that has just
// started.
u32 SysGetTimer(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 index = args.Half(0);
  if (args.Failed()) return 0;
  return ProcessTimers().Get(index, TickCount());
}

u32 SysPauseTimer(ScriptEngine& engine, u32 arguments) {
  return TimerAction<&ScriptTimers::Pause>(engine, arguments);
}

u32 SysResumeTimer(ScriptEngine& engine, u32 arguments) {
  return TimerAction<&ScriptTimers::Resume>(engine, arguments);
}

u32 SysPauseAllTimers(ScriptEngine&, u32) {
  ProcessTimers().PauseAll(TickCount());
  return 0;
}

u32 SysResumeAllTimers(ScriptEngine&, u32) {
  ProcessTimers().ResumeAll(TickCount());
  return 0;
}

// Clock and date
// -----------------------------------------------------------------------------------

void SetLocalDateTimeSource(LocalDateTimeSource source) {
  g_dateTimeSource.store(source);
}

u32 SysGetMilliseconds(ScriptEngine&, u32) {
  return TickCount();
}

u32 SysGetLocalDateTime(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 cells[5];
  // All five addresses are read before anything is stored, in the order year, month, day, hour,
  // minute.
  for (u32 i = 0; i < 5; ++i) cells[i] = args.Word(i);
  if (args.Failed()) return 0;
  // Loaded once, so the null test and the call use the same pointer even if the source is replaced
  // in between.
  LocalDateTimeSource source = g_dateTimeSource.load();
  LocalDateTime now = source ? source() : SystemLocalDateTime();
  const u32 values[5] = {now.year, now.month, now.day, now.hour, now.minute};
  for (u32 i = 0; i < 5; ++i) {
    // Stops at the first cell that cannot be written; the cells before it keep their new values.
    if (!args.Store(cells[i], values[i])) return 0;
  }
  return 0;
}

// Random numbers
// -----------------------------------------------------------------------------------

void RandomGenerator::Seed(s32 seed) {
  m_ia[55] = seed;
  s32 j = seed;
  s32 k = 1;
  // 21 and 55 share no factor, so the index visits 1 to 54 once each, in scattered order: 21, 42,
  // 8 and so on. Each stored value is the difference of the two before it. Seed 10 stores 1 at
  // entry 21, 9 at entry 42, then 1 - 9 = -8, raised to 999999992, at entry 8.
  for (u32 i = 1; i <= 54; ++i) {
    u32 ii = (21 * i) % 55;
    m_ia[ii] = k;
    k = WrappingSub(j, k);
    if (k < 0) k += kRandomModulus;
    j = m_ia[ii];
  }
  // These rounds mix the seed through the table before any value is handed out. The index of 55
  // then makes the first Next refill once more, so none of these values is returned directly.
  Refill();
  Refill();
  Refill();
  m_index = 55;
}

void RandomGenerator::Refill() {
  // Works in place on the table. A difference such as 5 - 8 = -3 becomes 999999997.
  auto step = [this](u32 i, u32 other) {
    s32 d = WrappingSub(m_ia[i], m_ia[other]);
    if (d < 0) d += kRandomModulus;
    m_ia[i] = d;
  };
  // The order matters. Entries 1 to 24 subtract entries 32 to 55, which still hold the previous
  // batch; entries 25 to 55 then subtract entries 1 to 31, already renewed in this one. Running
  // either loop backwards or swapping them would change the sequence.
  for (u32 i = 1; i <= 24; ++i) step(i, i + 31);
  for (u32 i = 25; i <= 55; ++i) step(i, i - 24);
}

s32 RandomGenerator::Next() {
  // Hands out entries 1 to 55 in turn, then makes a new batch. Before any Seed the table is all
  // zeros, and so is every result.
  if (++m_index > 55) {
    Refill();
    m_index = 1;
  }
  return m_ia[m_index];
}

RandomGenerator& ProcessRandom() {
  static RandomGenerator generator;
  return generator;
}

u32 SysRandom(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 limit = args.Signed(0);
  if (args.Failed()) return 0;
  s32 value = ProcessRandom().Next();
  // A limit of 0 would divide by zero: it gives 0, and the sequence moves on as for any limit.
  // -1 gives 0 as its remainder always is, without the one division that overflows.
  if (limit == 0 || limit == -1) return 0;
  // The remainder takes the sign of the value, not of the limit: 17 gives 2 for a limit of 5 and
  // also for -5.
  return static_cast<u32>(value % limit);
}

u32 SysSeedRandom(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 seed = args.Signed(0);
  if (args.Failed()) return 0;
  ProcessRandom().Seed(seed);
  return 0;
}

// Command line
// -------------------------------------------------------------------------------------

void SetProgramArguments(std::string commandLine) {
  ProgramArgumentStore& store = ArgumentStore();
  std::lock_guard<std::mutex> hold(store.lock);
  store.commandLine = std::move(commandLine);
}

// Returns a copy made under the lock, so the caller can use it while another thread sets a new
// line.
std::string ProgramArguments() {
  ProgramArgumentStore& store = ArgumentStore();
  std::lock_guard<std::mutex> hold(store.lock);
  return store.commandLine;
}

u32 SysGetProgramArguments(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 buffer = args.Word(0);
  if (args.Failed()) return 0;
  std::string line = ProgramArguments();
  // The extra byte is for the terminating zero: a line of 5 bytes needs a buffer of 6. The script
  // passes no buffer size, so the range checked comes from the line's own length.
  u8* out = args.Bytes(buffer, static_cast<u32>(line.size()) + 1);
  if (!out) return 0;
  std::memcpy(out, line.data(), line.size());
  out[line.size()] = 0;
  return 0;
}

}  // namespace orb
