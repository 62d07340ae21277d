// The script interpreter next to Lua 5.4 on the same two loops:
//   arithmetic: s = s + i % 7 for i = 0 .. n-1
//   call-heavy: s = s + f(i) with f(x) = x % 7
// The script versions are written the way the script compiler emits code: values are fed into
// later instructions' operand words (copy-into-operand), so one loop iteration is 8 (13 with the
// call) machine instructions against Lua's 3 (6) bytecodes.

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <filesystem>
#include <vector>

#include "resource/FileAccess.h"
#include "script/Opcodes.h"
#include "bindings/RunContext.h"
#include "bindings/SystemFunctions.h"
#include "script/NativeTranslator.h"
#include "script/ScriptEngine.h"

namespace orb {
namespace {

constexpr u32 W(Opcode op) { return static_cast<u32>(op); }
using enum Opcode;

constexpr s64 kIterations = 10'000'000;

class ScriptLoop {
 public:
  explicit ScriptLoop(EngineMode mode = EngineMode::Interpreter)
      : m_files(std::filesystem::temp_directory_path().string()),
        m_engine(m_memory, m_files, m_run, SystemFunctionTable(), mode) {
    m_code = m_memory.AllocateZeroed(1024);
    m_cells = m_memory.AllocateZeroed(64);
  }
  u32 C(u32 k) const { return m_code + 4 * k; }
  u32 V(u32 k) const { return m_cells + 4 * k; }

  // Runs the code once from its start with cells s and i cleared; returns s.
  u32 Run(const std::vector<u32>& words) {
    for (size_t k = 0; k < words.size(); ++k) (void)m_memory.Write32(C(static_cast<u32>(k)), words[k]);
    // Native mode translates the loop once; rewriting the same words later changes no opcode.
    if (m_engine.IsNative() && m_translatedBytes != words.size() * 4) {
      m_translatedBytes = static_cast<u32>(words.size() * 4);
      if (m_engine.TranslateBlock(m_code, m_translatedBytes) != 0) return 0xFFFFFFFFu;
    }
    (void)m_memory.Write32(V(0), 0);
    (void)m_memory.Write32(V(1), 0);
    m_engine.SetInstructionPointer(m_code);
    (void)m_engine.PushEndMarker();
    if (m_engine.Run() != RunResult::Ended) return 0xFFFFFFFFu;
    return *m_memory.Read32(V(0));
  }

 private:
  ScriptMemory m_memory;
  FileAccess m_files;
  RunContext m_run;
  ScriptEngine m_engine;
  u32 m_code = 0;
  u32 m_cells = 0;
  u32 m_translatedBytes = 0;
};

// s = V0, i = V1.
std::vector<u32> ArithmeticLoop(const ScriptLoop& l, u32 n) {
  return {
      W(OpCopyVar), l.V(1), l.C(4),              // 0: i -> mod.a0
      W(OpMod), 0, 7, l.C(12),                   // 3: i mod 7 -> add.a1
      W(OpCopyVar), l.V(0), l.C(11),             // 7: s -> add.a0
      W(OpAdd), 0, 0, l.V(0),                    // 10: s = s + i mod 7
      W(OpIncVar), l.V(1),                       // 14: i++
      W(OpCopyVar), l.V(1), l.C(20),             // 16: i -> ge.a0
      W(OpGreaterEqual), 0, n, l.C(24),          // 19: i >= n -> jz.a0
      W(OpJumpIfZero), 0, l.C(0),                // 23: loop while i < n
      W(OpReturn),                               // 26
  };
}

std::vector<u32> CallLoop(const ScriptLoop& l, u32 n) {
  return {
      W(OpPushVar), l.V(1),                      // 0: push i
      W(OpCall), l.C(28),                        // 2: f(i)
      W(OpRelease), 4,                           // 4: drop the argument
      W(OpStoreResult), l.C(13),                 // 6: result -> add.a1
      W(OpCopyVar), l.V(0), l.C(12),             // 8: s -> add.a0
      W(OpAdd), 0, 0, l.V(0),                    // 11: s = s + f(i)
      W(OpIncVar), l.V(1),                       // 15: i++
      W(OpCopyVar), l.V(1), l.C(21),             // 17: i -> ge.a0
      W(OpGreaterEqual), 0, n, l.C(25),          // 20: i >= n -> jz.a0
      W(OpJumpIfZero), 0, l.C(0),                // 24
      W(OpReturn),                               // 27
      W(OpLoadLocal), 8, l.C(32),                // 28: f: x (below the return address) -> mod.a0
      W(OpMod), 0, 7, l.C(36),                   // 31: x mod 7 -> retv.a0
      W(OpReturnValue), 0,                       // 35
  };
}

u32 Expected(u32 n) {
  u32 s = 0;
  for (u32 i = 0; i < n; ++i) s += i % 7;
  return s;
}

void ScriptArithmeticIn(benchmark::State& state, EngineMode mode) {
  ScriptLoop loop(mode);
  auto words = ArithmeticLoop(loop, kIterations);
  for (auto _ : state) {
    u32 s = loop.Run(words);
    if (s != Expected(kIterations)) state.SkipWithError("wrong sum");
    benchmark::DoNotOptimize(s);
  }
  state.counters["ns_per_iteration"] = benchmark::Counter(
      static_cast<double>(kIterations), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["ns_per_instruction"] = benchmark::Counter(
      static_cast<double>(kIterations * 8), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ScriptCallsIn(benchmark::State& state, EngineMode mode) {
  ScriptLoop loop(mode);
  auto words = CallLoop(loop, kIterations);
  for (auto _ : state) {
    u32 s = loop.Run(words);
    if (s != Expected(kIterations)) state.SkipWithError("wrong sum");
    benchmark::DoNotOptimize(s);
  }
  state.counters["ns_per_iteration"] = benchmark::Counter(
      static_cast<double>(kIterations), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["ns_per_instruction"] = benchmark::Counter(
      static_cast<double>(kIterations * 13), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ScriptArithmetic(benchmark::State& state) { ScriptArithmeticIn(state, EngineMode::Interpreter); }
void ScriptCalls(benchmark::State& state) { ScriptCallsIn(state, EngineMode::Interpreter); }

// The native engine's rows: the same loops, translated.
void NativeArithmetic(benchmark::State& state) {
  if (!NativeCodeOffered()) return state.SkipWithError("no native code on this host");
  ScriptArithmeticIn(state, EngineMode::Native);
}
void NativeCalls(benchmark::State& state) {
  if (!NativeCodeOffered()) return state.SkipWithError("no native code on this host");
  ScriptCallsIn(state, EngineMode::Native);
}

void RunLua(benchmark::State& state, const char* chunk) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, chunk) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  int function = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, function);
    lua_pushinteger(L, kIterations);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    if (static_cast<u32>(lua_tointeger(L, -1)) != Expected(kIterations)) state.SkipWithError("wrong sum");
    lua_pop(L, 1);
  }
  state.counters["ns_per_iteration"] = benchmark::Counter(
      static_cast<double>(kIterations), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  lua_close(L);
}

void LuaArithmetic(benchmark::State& state) {
  RunLua(state, "local n = ... local s = 0 for i = 0, n - 1 do s = s + i % 7 end return s");
}

void LuaCalls(benchmark::State& state) {
  RunLua(state,
         "local n = ... local function f(x) return x % 7 end "
         "local s = 0 for i = 0, n - 1 do s = s + f(i) end return s");
}

BENCHMARK(ScriptArithmetic)->Unit(benchmark::kMillisecond);
BENCHMARK(NativeArithmetic)->Unit(benchmark::kMillisecond);
BENCHMARK(LuaArithmetic)->Unit(benchmark::kMillisecond);
BENCHMARK(ScriptCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(NativeCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(LuaCalls)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
