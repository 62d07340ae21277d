// The script engines next to Lua 5.4 and LuaJIT (its interpreter alone, and with its JIT) on the
// same three loops:
//   arithmetic: s = s + i % 7 for i = 0 .. n-1
//   call-heavy: s = s + f(i) with f(x) = x % 7
//   compiled:   t = (3i + s) % 1024; if t % 5 == 0 then s = (s + t) % 65536 else s = (s + 1) % 65536
// The script versions are written the way the script compiler emits code: every value is fed into a
// later instruction's operand word (copy-into-operand), temporaries live in variables, so one
// iteration is 8, 13 and 19 or 21 machine instructions against Lua's 3, 6 and about a dozen
// bytecodes. Each script loop is a main module loaded as a game loads it, so the native engine
// runs it translated. A last pair of rows gives the native translation's cost per KiB of code.

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "EngineMaker.h"
#include "LuaJitLoops.h"
#include "RandomProgram.h"
#include "TestModules.h"
#include "script/Opcodes.h"

namespace orb {
namespace {

using enum Opcode;
using test::ExecutionMode;

constexpr s64 kIterations = 10'000'000;

// A few words of assembly: operands are values, variables, or a word of a labelled instruction
// (word 0 its opcode word, 1 its a0, ...).
class LoopAssembler {
 public:
  struct Operand {
    enum Kind { Value, Variable, Word } kind;
    u32 value;
    std::string label;
  };
  static Operand V(u32 value) { return {Operand::Value, value, {}}; }
  static Operand Var(u32 index) { return {Operand::Variable, index, {}}; }
  static Operand At(const std::string& label, u32 word = 0) { return {Operand::Word, word, label}; }

  LoopAssembler& Label(const std::string& name) {
    m_labels[name] = m_code.Here();
    return *this;
  }
  LoopAssembler& Op(Opcode op, std::initializer_list<Operand> operands = {}) {
    m_code.Op(op);
    for (const Operand& o : operands) {
      if (o.kind == Operand::Value) {
        m_code.Word(o.value);
      } else if (o.kind == Operand::Variable) {
        m_code.Var(o.value);
      } else {
        m_refs.push_back({m_code.Here(), o.label, o.value});
        m_code.Self(0);
      }
    }
    return *this;
  }
  // A main module with `variables` one-word variables and this code.
  std::vector<u8> MainModule(u32 variables) {
    for (const Ref& r : m_refs) m_code.SetFixupValue(r.at, m_labels.at(r.label) + 4 * r.word);
    MainModuleFile file = test::MainWith(m_code);
    file.data.assign(4 * variables, 0);
    for (u32 k = 0; k < variables; ++k) file.variables.push_back({0, 1, 4 * k, 4});
    return SerializeMainModule(file);
  }

 private:
  struct Ref {
    u32 at;
    std::string label;
    u32 word;
  };
  test::CodeBuilder m_code;
  std::map<std::string, u32> m_labels;
  std::vector<Ref> m_refs;
};

using A = LoopAssembler;

// s = variable 0, i = 1 (t = 2, a temporary = 3).
std::vector<u8> ArithmeticLoop(u32 n) {
  A a;
  a.Label("top").Op(OpCopyVar, {A::Var(1), A::At("mod", 1)})
      .Label("mod").Op(OpMod, {A::V(0), A::V(7), A::At("add", 2)})
      .Op(OpCopyVar, {A::Var(0), A::At("add", 1)})
      .Label("add").Op(OpAdd, {A::V(0), A::V(0), A::Var(0)})
      .Op(OpIncVar, {A::Var(1)})
      .Op(OpCopyVar, {A::Var(1), A::At("ge", 1)})
      .Label("ge").Op(OpGreaterEqual, {A::V(0), A::V(n), A::At("jz", 1)})
      .Label("jz").Op(OpJumpIfZero, {A::V(0), A::At("top")})
      .Op(OpReturn);
  return a.MainModule(2);
}

std::vector<u8> CallLoop(u32 n) {
  A a;
  a.Label("top").Op(OpPushVar, {A::Var(1)})
      .Op(OpCall, {A::At("f")})
      .Op(OpRelease, {A::V(4)})
      .Op(OpStoreResult, {A::At("add", 2)})
      .Op(OpCopyVar, {A::Var(0), A::At("add", 1)})
      .Label("add").Op(OpAdd, {A::V(0), A::V(0), A::Var(0)})
      .Op(OpIncVar, {A::Var(1)})
      .Op(OpCopyVar, {A::Var(1), A::At("ge", 1)})
      .Label("ge").Op(OpGreaterEqual, {A::V(0), A::V(n), A::At("jz", 1)})
      .Label("jz").Op(OpJumpIfZero, {A::V(0), A::At("top")})
      .Op(OpReturn)
      // f: x (below the return address) -> mod.a0
      .Label("f").Op(OpLoadLocal, {A::V(8), A::At("mod", 1)})
      .Label("mod").Op(OpMod, {A::V(0), A::V(7), A::At("retv", 1)})
      .Label("retv").Op(OpReturnValue, {A::V(0)});
  return a.MainModule(2);
}

std::vector<u8> CompiledLoop(u32 n) {
  A a;
  a.Label("top").Op(OpCopyVar, {A::Var(1), A::At("mul", 1)})
      .Label("mul").Op(OpMul, {A::V(0), A::V(3), A::At("add", 1)})
      .Op(OpCopyVar, {A::Var(0), A::At("add", 2)})
      .Label("add").Op(OpAdd, {A::V(0), A::V(0), A::Var(3)})
      .Op(OpCopyVar, {A::Var(3), A::At("rem", 1)})
      .Label("rem").Op(OpRem, {A::V(0), A::V(1024), A::Var(2)})
      .Op(OpCopyVar, {A::Var(2), A::At("rem5", 1)})
      .Label("rem5").Op(OpRem, {A::V(0), A::V(5), A::At("eq", 1)})
      .Label("eq").Op(OpEqual, {A::V(0), A::V(0), A::At("jz", 1)})
      .Label("jz").Op(OpJumpIfZero, {A::V(0), A::At("else")})
      .Op(OpCopyVar, {A::Var(0), A::At("addt", 1)})
      .Op(OpCopyVar, {A::Var(2), A::At("addt", 2)})
      .Label("addt").Op(OpAdd, {A::V(0), A::V(0), A::Var(3)})
      .Op(OpCopyVar, {A::Var(3), A::At("wrap", 1)})
      .Label("wrap").Op(OpRem, {A::V(0), A::V(65536), A::Var(0)})
      .Op(OpJump, {A::At("next")})
      .Label("else").Op(OpCopyVar, {A::Var(0), A::At("add1", 1)})
      .Label("add1").Op(OpAdd, {A::V(0), A::V(1), A::Var(3)})
      .Op(OpCopyVar, {A::Var(3), A::At("wrap1", 1)})
      .Label("wrap1").Op(OpRem, {A::V(0), A::V(65536), A::Var(0)})
      .Label("next").Op(OpIncVar, {A::Var(1)})
      .Op(OpCopyVar, {A::Var(1), A::At("ge", 1)})
      .Label("ge").Op(OpGreaterEqual, {A::V(0), A::V(n), A::At("loop", 1)})
      .Label("loop").Op(OpJumpIfZero, {A::V(0), A::At("top")})
      .Op(OpReturn);
  return a.MainModule(4);
}

u32 ExpectedArithmetic(u32 n) {
  u32 s = 0;
  for (u32 i = 0; i < n; ++i) s += i % 7;
  return s;
}

u32 ExpectedCompiled(u32 n) {
  u32 s = 0;
  for (u32 i = 0; i < n; ++i) {
    u32 t = (3 * i + s) % 1024;
    s = t % 5 == 0 ? (s + t) % 65536 : (s + 1) % 65536;
  }
  return s;
}

struct Loop {
  std::vector<u8> (*module)(u32 n);
  u32 (*expected)(u32 n);
  double instructionsPerIteration;  // for the compiled loop, the mean over its two branches
  const char* lua;                  // Lua 5.4's version
  const char* luajit;               // LuaJIT's (5.1: no integer division or bit operators needed)
};

const Loop kArithmetic{ArithmeticLoop, ExpectedArithmetic, 8,
                       "local n = ... local s = 0 for i = 0, n - 1 do s = s + i % 7 end return s",
                       "local n = ... local s = 0 for i = 0, n - 1 do s = s + i % 7 end return s"};
const Loop kCalls{CallLoop, ExpectedArithmetic, 13,
                  "local n = ... local function f(x) return x % 7 end "
                  "local s = 0 for i = 0, n - 1 do s = s + f(i) end return s",
                  "local n = ... local function f(x) return x % 7 end "
                  "local s = 0 for i = 0, n - 1 do s = s + f(i) end return s"};
constexpr const char* kCompiledLua =
    "local n = ... local s = 0 for i = 0, n - 1 do local t = (3 * i + s) % 1024 "
    "if t % 5 == 0 then s = (s + t) % 65536 else s = (s + 1) % 65536 end end return s";
const Loop kCompiled{CompiledLoop, ExpectedCompiled, 20, kCompiledLua, kCompiledLua};

// One loop module loaded into an engine of the given mode.
class ScriptLoop {
 public:
  ScriptLoop(ExecutionMode mode, const std::vector<u8>& file)
      : m_files(std::filesystem::temp_directory_path().string()),
        m_engine(test::MakeEngine(mode, m_memory, m_files, m_run)) {
    m_loaded = m_engine->LoadModuleImage("MAIN", file) == ModuleLoadResult::Loaded;
  }
  bool Loaded() const { return m_loaded; }

  // Runs the code once from its start with every variable cleared; returns s.
  u32 Run(u32 variables) {
    for (u32 k = 0; k < variables; ++k) (void)m_memory.Write32(m_engine->VariableAddress(k), 0);
    m_engine->SetInstructionPointer(m_engine->CurrentCode());
    (void)m_engine->PushEndMarker();
    if (m_engine->Run() != RunResult::Ended) return 0xFFFFFFFFu;
    return *m_memory.Read32(m_engine->VariableAddress(0));
  }

 private:
  ScriptMemory m_memory;
  FileAccess m_files;
  RunContext m_run;
  std::unique_ptr<ScriptEngine> m_engine;
  bool m_loaded = false;
};

void PerIteration(benchmark::State& state, double instructions) {
  state.counters["ns_per_iteration"] = benchmark::Counter(
      static_cast<double>(kIterations), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if (instructions > 0) {
    state.counters["ns_per_instruction"] =
        benchmark::Counter(static_cast<double>(kIterations) * instructions,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  }
}

void RunScript(benchmark::State& state, const Loop& loop, ExecutionMode mode) {
  if (mode == ExecutionMode::Native && !test::NativeEngineAvailable()) {
    state.SkipWithError("no native engine on this build or host");
    return;
  }
  ScriptLoop script(mode, loop.module(kIterations));
  if (!script.Loaded()) {
    state.SkipWithError("the loop module did not load");
    return;
  }
  const u32 expected = loop.expected(kIterations);
  for (auto _ : state) {
    u32 s = script.Run(4);
    if (s != expected) state.SkipWithError("wrong sum");
    benchmark::DoNotOptimize(s);
  }
  PerIteration(state, loop.instructionsPerIteration);
}

void RunLua(benchmark::State& state, const Loop& loop) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, loop.lua) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  int function = luaL_ref(L, LUA_REGISTRYINDEX);
  const u32 expected = loop.expected(kIterations);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, function);
    lua_pushinteger(L, kIterations);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    if (static_cast<u32>(lua_tointeger(L, -1)) != expected) state.SkipWithError("wrong sum");
    lua_pop(L, 1);
  }
  PerIteration(state, 0);
  lua_close(L);
}

void RunLuaJit(benchmark::State& state, const Loop& loop, bool jit) {
  std::string error;
  bench::LuaJit* luajit = bench::LuaJit::Get(&error);
  if (!luajit) {
    state.SkipWithError(error.c_str());
    return;
  }
  bench::LuaJit::Prepared* chunk = luajit->Prepare(loop.luajit, jit, &error);
  if (!chunk) {
    state.SkipWithError(error.c_str());
    return;
  }
  const u32 expected = loop.expected(kIterations);
  for (auto _ : state) {
    int64_t s = 0;
    if (!luajit->Call(chunk, kIterations, &s, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    if (static_cast<u32>(s) != expected) state.SkipWithError("wrong sum");
    benchmark::DoNotOptimize(s);
  }
  PerIteration(state, 0);
  luajit->Release(chunk);
}

#define ORB_LOOP_ROWS(Name, loop)                                                                   \
  void Interpreter##Name(benchmark::State& s) { RunScript(s, loop, ExecutionMode::Interpreter); }  \
  void Native##Name(benchmark::State& s) { RunScript(s, loop, ExecutionMode::Native); }            \
  void Lua##Name(benchmark::State& s) { RunLua(s, loop); }                                          \
  void LuaJitInterpreter##Name(benchmark::State& s) { RunLuaJit(s, loop, false); }                  \
  void LuaJit##Name(benchmark::State& s) { RunLuaJit(s, loop, true); }                              \
  BENCHMARK(Interpreter##Name)->Unit(benchmark::kMillisecond);                                      \
  BENCHMARK(Native##Name)->Unit(benchmark::kMillisecond);                                           \
  BENCHMARK(Lua##Name)->Unit(benchmark::kMillisecond);                                              \
  BENCHMARK(LuaJitInterpreter##Name)->Unit(benchmark::kMillisecond);                                \
  BENCHMARK(LuaJit##Name)->Unit(benchmark::kMillisecond);

ORB_LOOP_ROWS(Arithmetic, kArithmetic)
ORB_LOOP_ROWS(Calls, kCalls)
ORB_LOOP_ROWS(Compiled, kCompiled)

// A large main module of random valid code (the differential test's generator), loaded again and
// again: the interpreter's load, and the native engine's load less the interpreter's, that is
// what translating costs. Both report time per KiB of instruction bytes.
std::vector<u8> LargeModule(u32* instructionBytes) {
  test::SeededChoices choices(0x7A5EED);
  test::ProgramOptions options;
  options.statements = 3000;
  options.faultPercent = 0;
  test::GeneratedGame game = test::GenerateGame(choices, options);
  *instructionBytes = game.main.body.instructionBytes;
  return game.Files().main;
}

double LoadSeconds(ExecutionMode mode, const std::vector<u8>& file, bool* loaded) {
  ScriptMemory memory;
  FileAccess files(std::filesystem::temp_directory_path().string());
  RunContext run;
  std::unique_ptr<ScriptEngine> engine = test::MakeEngine(mode, memory, files, run);
  auto start = std::chrono::steady_clock::now();
  *loaded = engine->LoadModuleImage("MAIN", file) == ModuleLoadResult::Loaded;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void LoadPerKiB(benchmark::State& state, bool translationOnly) {
  if (translationOnly && !test::NativeEngineAvailable()) {
    state.SkipWithError("no native engine on this build or host");
    return;
  }
  u32 instructionBytes = 0;
  std::vector<u8> file = LargeModule(&instructionBytes);
  for (auto _ : state) {
    bool loaded = false;
    double seconds = LoadSeconds(ExecutionMode::Interpreter, file, &loaded);
    if (translationOnly) seconds = LoadSeconds(ExecutionMode::Native, file, &loaded) - seconds;
    if (!loaded) {
      state.SkipWithError("the large module did not load");
      break;
    }
    state.SetIterationTime(seconds > 0 ? seconds : 0);
  }
  state.counters["KiB"] = instructionBytes / 1024.0;
  state.counters["time_per_KiB"] = benchmark::Counter(
      instructionBytes / 1024.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void InterpreterLoadPerKiB(benchmark::State& s) { LoadPerKiB(s, false); }
void NativeTranslationPerKiB(benchmark::State& s) { LoadPerKiB(s, true); }
BENCHMARK(InterpreterLoadPerKiB)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(NativeTranslationPerKiB)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
