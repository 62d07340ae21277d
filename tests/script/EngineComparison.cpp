#include "EngineComparison.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <vector>

namespace orb::test {
namespace {

namespace fs = std::filesystem;

u32 HashFunction(RunContext&, ScriptEngine& engine, u32 block) {
  ScriptMemory& memory = engine.Memory();
  if (!memory.Contains(block, 12)) {
    engine.RaiseFault(FaultKind::BadArgument, block);
    return 0;
  }
  u32 w0 = *memory.Read32(block), w1 = *memory.Read32(block + 4), w2 = *memory.Read32(block + 8);
  // The machine as a system function sees it: an engine that keeps the stack pointer or the
  // result register in a host register must have stored them before the call.
  u32 depth = engine.StackPointer() - engine.StackBase();
  return (w0 * 0x9E3779B1u) ^ (w1 + std::rotl(w2, 7)) ^ (depth * 0x85EBCA6Bu) ^ engine.ResultRegister();
}

u32 StoreFunction(RunContext&, ScriptEngine& engine, u32 block) {
  ScriptMemory& memory = engine.Memory();
  if (!memory.Contains(block, 16)) {
    engine.RaiseFault(FaultKind::BadArgument, block);
    return 0;
  }
  u32 w0 = *memory.Read32(block), w1 = *memory.Read32(block + 4);
  memory.Write32(block + 12, w0 - w1);
  // ... and one that caches them must take the new result register after the call.
  engine.SetResultRegister(w0 + 1);
  return w0 ^ 0x5A5A5A5Au;
}

u32 FaultFunction(RunContext&, ScriptEngine& engine, u32 block) {
  engine.RaiseFault(FaultKind::BadArgument, block);
  return 0;
}

u32 MoveFunction(RunContext&, ScriptEngine& engine, u32 block) {
  ScriptMemory& memory = engine.Memory();
  std::optional<u32> word = memory.Read32(block);
  if (!word) {
    engine.RaiseFault(FaultKind::BadArgument, block);
    return 0;
  }
  // The destination moves one cell on and wraps within the value cells that blocks use: left to
  // run on, it would reach the code and write over an opcode word, which translated code does not
  // see (on purpose).
  const u32 cells = engine.LiveCopy().block;
  u32 next = *word + 4;
  if (next < cells || next >= cells + 4 * kMaxBlockCell) next = cells;
  memory.Write32(block, next);
  // The old destination's value, not its address: results never depend on where blocks lie.
  return memory.Read32(*word).value_or(0) * 0x01000193u + 1;
}

// The stop word of each engine being compared (the machine keeps only a pointer to it).
thread_local std::vector<std::pair<const ScriptEngine*, std::atomic<u32>*>> stopWords;

u32 StopFunction(RunContext&, ScriptEngine& engine, u32) {
  for (auto& [owner, word] : stopWords) {
    if (owner == &engine) word->store(ScriptMachine::kStopRequested);
  }
  return 0;
}

// An address as a region and an offset, so that engines that place blocks differently still
// compare equal: 1 the stack, 2 the live data block, 16 + i module i's code; 0 anything else, kept
// as it is.
u64 Region(const ScriptEngine& engine, u32 v) {
  auto tagged = [](u64 tag, u32 offset) { return tag << 32 | offset; };
  if (v >= engine.StackBase() && v <= engine.StackEnd()) return tagged(1, v - engine.StackBase());
  u32 data = engine.LiveCopy().block;
  if (data && v >= data && v < data + engine.DataBlockSize()) return tagged(2, v - data);
  const auto& modules = engine.Modules();
  for (size_t i = 0; i < modules.size(); ++i) {
    if (modules[i].code && v >= modules[i].code && v <= modules[i].code + modules[i].codeSize)
      return tagged(16 + i, v - modules[i].code);
  }
  return v;
}

std::string RegionText(u64 v) {
  char text[48];
  u32 tag = static_cast<u32>(v >> 32), offset = static_cast<u32>(v);
  if (tag == 0) {
    std::snprintf(text, sizeof text, "0x%08X", offset);
  } else if (tag == 1) {
    std::snprintf(text, sizeof text, "stack+%u", offset);
  } else if (tag == 2) {
    std::snprintf(text, sizeof text, "data+%u", offset);
  } else {
    std::snprintf(text, sizeof text, "module%u+%u", tag - 16, offset);
  }
  return text;
}

struct Snapshot {
  u32 step = 0;
  std::vector<u64> cells;
  u32 stackDepth = 0;
  std::vector<u64> stack;
  u64 result = 0;
  std::vector<u32> moduleIndexes;
  std::vector<std::vector<u64>> code;  // every word of every loaded module's code block
  u64 instructionPointer = 0;  // only after a yield; a fault keeps its own
  FaultKind kind = FaultKind::None;
  u64 faultInstruction = 0;
  u64 faultAddress = 0;
};

// The opcode words of each generated module (main, SUB, library), which the code comparison leaves
// out: a side may run on code with an opcode replaced (EngineSide::mutate), and what matters is
// what the programs write, which is operand words only.
struct OpcodeWords {
  std::set<u32> of[3];
  const std::set<u32>& For(const ScriptEngine& engine, size_t module) const {
    const bool library = engine.LibraryBase() != 0;
    if (library && module == 0) return of[2];
    size_t index = module - (library ? 1 : 0);
    const std::vector<u32>& names = engine.ModuleIndexStack();
    return index < names.size() && names[index] == 1 ? of[1] : of[0];
  }
};

Snapshot Take(const ScriptEngine& engine, StepResult step, const OpcodeWords& opcodes) {
  Snapshot s;
  s.step = static_cast<u32>(step);
  ScriptMemory& memory = engine.Memory();
  u32 data = engine.LiveCopy().block;
  for (u32 at = 0; data && at + 4 <= engine.DataBlockSize(); at += 4) {
    s.cells.push_back(Region(engine, memory.Read32(data + at).value_or(0)));
  }
  u32 sp = engine.StackPointer();
  s.stackDepth = sp - engine.StackBase();
  if (sp >= engine.StackBase() && sp <= engine.StackEnd()) {
    for (u32 at = engine.StackBase(); at < sp; at += 4) s.stack.push_back(Region(engine, memory.Read32(at).value_or(0)));
  }
  s.result = Region(engine, engine.ResultRegister());
  // Operand words patched at run time must end up the same too (an engine that hands a value to
  // the next instruction in a register still has to store it), and neither engine rewrites
  // opcode words.
  for (size_t m = 0; m < engine.Modules().size(); ++m) {
    const LoadedModule& module = engine.Modules()[m];
    const std::set<u32>& skip = opcodes.For(engine, m);
    std::vector<u64>& words = s.code.emplace_back();
    for (u32 at = 0; at + 4 <= module.codeSize; at += 4) {
      words.push_back(skip.contains(at) ? 0 : Region(engine, memory.Read32(module.code + at).value_or(0)));
    }
  }
  s.moduleIndexes = engine.ModuleIndexStack();
  // Where the next run begins; a fault keeps its own instruction.
  if (step == StepResult::FrameDone || step == StepResult::OutOfBudget || step == StepResult::Stopped)
    s.instructionPointer = Region(engine, engine.InstructionPointer());
  s.kind = engine.Fault().kind;
  s.faultInstruction = Region(engine, engine.Fault().instruction);
  s.faultAddress = Region(engine, engine.Fault().address);
  return s;
}

std::string Pair(const char* what, const std::string& a, const std::string& b) {
  return std::string(what) + ": " + a + " against " + b;
}

std::optional<std::string> Differ(const Snapshot& a, const Snapshot& b) {
  if (a.step != b.step) return Pair("step result", std::to_string(a.step), std::to_string(b.step));
  if (a.kind != b.kind) return Pair("fault", FaultKindName(a.kind), FaultKindName(b.kind));
  if (a.faultInstruction != b.faultInstruction)
    return Pair("faulting instruction", RegionText(a.faultInstruction), RegionText(b.faultInstruction));
  if (a.faultAddress != b.faultAddress)
    return Pair("fault address", RegionText(a.faultAddress), RegionText(b.faultAddress));
  if (a.cells.size() != b.cells.size()) return Pair("data block words", std::to_string(a.cells.size()), std::to_string(b.cells.size()));
  for (size_t i = 0; i < a.cells.size(); ++i) {
    if (a.cells[i] != b.cells[i])
      return Pair(("variable " + std::to_string(i)).c_str(), RegionText(a.cells[i]), RegionText(b.cells[i]));
  }
  if (a.stackDepth != b.stackDepth)
    return Pair("stack pointer (bytes above the stack's base)", std::to_string(a.stackDepth), std::to_string(b.stackDepth));
  for (size_t i = 0; i < a.stack.size() && i < b.stack.size(); ++i) {
    if (a.stack[i] != b.stack[i])
      return Pair(("stack word " + std::to_string(i)).c_str(), RegionText(a.stack[i]), RegionText(b.stack[i]));
  }
  if (a.result != b.result) return Pair("result register", RegionText(a.result), RegionText(b.result));
  if (a.code.size() != b.code.size()) return Pair("loaded modules", std::to_string(a.code.size()), std::to_string(b.code.size()));
  for (size_t m = 0; m < a.code.size(); ++m) {
    for (size_t i = 0; i < a.code[m].size() && i < b.code[m].size(); ++i) {
      if (a.code[m][i] != b.code[m][i])
        return Pair(("code word " + std::to_string(4 * i) + " of module " + std::to_string(m)).c_str(),
                    RegionText(a.code[m][i]), RegionText(b.code[m][i]));
    }
  }
  if (a.moduleIndexes != b.moduleIndexes)
    return Pair("module stack depth", std::to_string(a.moduleIndexes.size()), std::to_string(b.moduleIndexes.size()));
  if (a.instructionPointer != b.instructionPointer)
    return Pair("instruction pointer", RegionText(a.instructionPointer), RegionText(b.instructionPointer));
  return std::nullopt;
}

// False when the file could not be written whole.
bool WriteFile(const fs::path& path, const std::vector<u8>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

struct Side {
  Side(const EngineSide& side, const fs::path& root)
      : files(root.string()), engine(MakeEngine(side.mode, memory, files, run)) {
    InstallTestFunctions(*engine);
    engine->SetStopWord(&stopWord);
    stopWords.emplace_back(engine.get(), &stopWord);
  }
  ~Side() {
    std::erase_if(stopWords, [this](const auto& entry) { return entry.first == engine.get(); });
  }
  std::atomic<u32> stopWord{0};
  ScriptMemory memory;
  FileAccess files;
  RunContext run;
  std::unique_ptr<ScriptEngine> engine;
};

}  // namespace

void InstallTestFunctions(ScriptEngine& engine) {
  engine.SetSystemFunction(kHashFunction, HashFunction);
  engine.SetSystemFunction(kStoreFunction, StoreFunction);
  engine.SetSystemFunction(kFaultFunction, FaultFunction);
  engine.SetSystemFunction(kStopFunction, StopFunction);
  engine.SetSystemFunction(kMoveFunction, MoveFunction);
}

ScratchGame::ScratchGame() {
  std::error_code error;
  fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "orb-engines-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  m_root = made ? made : pattern;
  for (int side = 0; side < 2; ++side) fs::create_directories(Side(side) / "SCRIPT", error);
}

ScratchGame::~ScratchGame() {
  std::error_code error;
  fs::remove_all(m_root, error);
}

std::string ScratchGame::Write(int side, const GeneratedGame::Images& files) const {
  fs::path script = Side(side) / "SCRIPT";
  std::error_code error;
  fs::create_directories(script, error);
  if (!WriteFile(script / "MAIN.SOB", files.main)) return "cannot write " + (script / "MAIN.SOB").string();
  if (!WriteFile(script / "SUB.SOB", files.sub)) return "cannot write " + (script / "SUB.SOB").string();
  if (files.library.empty()) {
    fs::remove(script / "FUNC_LIB.SOB", error);
  } else if (!WriteFile(script / "FUNC_LIB.SOB", files.library)) {
    return "cannot write " + (script / "FUNC_LIB.SOB").string();
  }
  return {};
}

Comparison CompareEngines(const GeneratedGame& game, const EngineSide& a, const EngineSide& b,
                          ScratchGame& scratch, const ComparisonLimits& limits) {
  const EngineSide* sides[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    std::string written;
    if (sides[i]->mutate) {
      GeneratedGame changed = game;
      sides[i]->mutate(changed);
      written = scratch.Write(i, changed.Files());
    } else {
      written = scratch.Write(i, game.Files());
    }
    if (!written.empty()) {
      Comparison failed;
      failed.same = false;
      failed.difference = "the scratch game: " + written;
      return failed;
    }
  }
  Side left(a, scratch.Side(0));
  Side right(b, scratch.Side(1));
  const std::string names = std::string(" (") + ExecutionModeName(a.mode) + " against " + ExecutionModeName(b.mode) + ")";

  OpcodeWords opcodes;
  const GeneratedModule* generated[3] = {&game.main, &game.sub, &game.library};
  for (int i = 0; i < 3; ++i) opcodes.of[i].insert(generated[i]->instructionStarts.begin(), generated[i]->instructionStarts.end());

  Comparison c;
  ModuleLoadResult loadA = left.engine->LoadModule("MAIN");
  ModuleLoadResult loadB = right.engine->LoadModule("MAIN");
  if (loadA != loadB) {
    c.same = false;
    c.difference = Pair("loading MAIN", std::to_string(static_cast<u32>(loadA)), std::to_string(static_cast<u32>(loadB))) + names;
    return c;
  }
  if (loadA != ModuleLoadResult::Loaded) {
    c.same = false;
    std::error_code error;
    c.difference = "MAIN did not load: " + left.engine->LoadFailure() + " (the scratch file " +
                   (fs::exists(scratch.Side(0) / "SCRIPT" / "MAIN.SOB", error) ? "is there" : "is gone") +
                   ")";
    return c;
  }
  for (u32 step = 0; step < limits.maxSteps; ++step) {
    StepResult ra = left.engine->StepBounded(limits.maxTransfers);
    StepResult rb = right.engine->StepBounded(limits.maxTransfers);
    c.steps = step + 1;
    c.last = ra;
    c.fault = left.engine->Fault().kind;
    const std::vector<u32>& modules = left.engine->ModuleIndexStack();
    c.deepestModuleStack = std::max(c.deepestModuleStack, static_cast<u32>(modules.size()));
    c.endedInSub = modules.size() == 1 && modules[0] == 1;
    if (std::optional<std::string> d = Differ(Take(*left.engine, ra, opcodes), Take(*right.engine, rb, opcodes))) {
      c.same = false;
      c.difference = "after step " + std::to_string(step + 1) + ", " + *d + names;
      return c;
    }
    // A step that ran out of transfers is taken up again where it stopped.
    if (ra != StepResult::FrameDone && ra != StepResult::OutOfBudget) break;
  }
  return c;
}

}  // namespace orb::test
