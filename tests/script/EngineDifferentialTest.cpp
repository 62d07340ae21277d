// The interpreter and the native engine run thousands of random script sets and must agree after
// every frame. ORB_ENGINE_PROGRAMS sets how many (default 5000); ORB_ENGINE_SEED runs one seed, as
// printed by a failure, and prints its listing.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "EngineComparison.h"
#include "TestModules.h"
#include "script/SystemFunctionList.h"

namespace orb::test {
namespace {

using enum Opcode;

constexpr u64 kFirstSeed = 0x5EED0000;

u32 ProgramCount(u32 fallback) {
  const char* text = std::getenv("ORB_ENGINE_PROGRAMS");
  return text && *text ? static_cast<u32>(std::strtoul(text, nullptr, 10)) : fallback;
}

struct Seeds {
  u64 first = kFirstSeed;
  u32 count = 0;
};

Seeds SeedsToRun(u32 fallback) {
  if (const char* one = std::getenv("ORB_ENGINE_SEED"); one && *one) return {std::strtoull(one, nullptr, 0), 1};
  return {kFirstSeed, ProgramCount(fallback)};
}

GeneratedGame Generate(u64 seed) {
  SeededChoices choices(seed);
  return GenerateGame(choices);
}

// Runs the seeds on the two sides; fails at the first difference, naming the seed.
// budgetCycle > 0 gives seed s a budget of 1 + s % budgetCycle transfers a run.
void ExpectAgreement(const EngineSide& a, const EngineSide& b, u32 fallbackCount, u32 budgetCycle = 0) {
  ScratchGame scratch;
  Seeds seeds = SeedsToRun(fallbackCount);
  for (u64 seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
    GeneratedGame game = Generate(seed);
    ComparisonLimits limits;
    if (budgetCycle) limits.maxTransfers = 1 + seed % budgetCycle;
    Comparison c = CompareEngines(game, a, b, scratch, limits);
    if (seeds.count == 1) std::printf("%s", game.Describe().c_str());
    if (!c.same) {
      ADD_FAILURE() << "seed 0x" << std::hex << seed << std::dec << ": " << c.difference
                    << "\n(run it alone with ORB_ENGINE_SEED=0x" << std::hex << seed << std::dec
                    << " to see its listing)";
      return;
    }
  }
}

TEST(EngineDifferentialTest, NativeEngineAgreesWithTheInterpreter) {
  if (!NativeEngineAvailable()) GTEST_SKIP() << "no native engine on this build or host";
#if ORB_TEST_NATIVE_ENGINE
  {
    // The comparison means something only when the native side really runs translated code.
    ScriptMemory memory;
    FileAccess files(std::filesystem::temp_directory_path().string());
    RunContext run;
    ASSERT_TRUE(MakeEngine(ExecutionMode::Native, memory, files, run)->IsNative());
    ASSERT_FALSE(MakeEngine(ExecutionMode::Interpreter, memory, files, run)->IsNative());
  }
#endif
  ExpectAgreement({ExecutionMode::Interpreter, {}}, {ExecutionMode::Native, {}}, 5000);
}

// Runs cut short by their transfer budget stop at the same instruction with the same state, and go
// on from there alike.
TEST(EngineDifferentialTest, NativeEngineAgreesWhenBudgetsRunOut) {
  if (!NativeEngineAvailable()) GTEST_SKIP() << "no native engine on this build or host";
  ExpectAgreement({ExecutionMode::Interpreter, {}}, {ExecutionMode::Native, {}}, 1000, 40);
}

// The one intended difference between the engines: an opcode word rewritten at run time changes
// what the interpreter runs, not the native code translated when the module was loaded. Seeing it
// proves that the native side of the comparison really ran translated code, in MAIN and in a
// module loaded by a call.
TEST(EngineDifferentialTest, TheNativeSideRunsTranslatedCode) {
  if (!NativeEngineAvailable()) GTEST_SKIP() << "no native engine on this build or host";
  auto rewritingAdd = [] {
    // set OpSub -> opcode word of the add; add 5, 3 -> variable 0; ret
    GeneratedModule m;
    CodeBuilder code;
    code.Op(OpSetVar).Word(static_cast<u32>(OpSub)).Self(12);
    code.Op(OpAdd).Word(5).Word(3).Var(0);
    code.Op(OpReturn);
    m.body = code.Body();
    m.instructionStarts = {0, 12, 28};
    return m;
  };
  ScratchGame scratch;
  GeneratedGame inMain = Generate(kFirstSeed);
  inMain.main = rewritingAdd();
  inMain.library = {};

  GeneratedGame inSub = inMain;
  CodeBuilder caller;
  caller.Op(OpCallSystem).Sys(IndexOf(SystemFunctionId::CallModule)).Var(kSubNameBlockVariable).Var(1);
  caller.Op(OpYield).Op(OpReturn);
  inSub.main.body = caller.Body();
  inSub.main.instructionStarts = {0, 16, 20};
  inSub.sub = rewritingAdd();

  for (const GeneratedGame* game : {&inMain, &inSub}) {
    Comparison same = CompareEngines(*game, {ExecutionMode::Interpreter, {}}, {ExecutionMode::Interpreter, {}}, scratch);
    EXPECT_TRUE(same.same) << same.difference;
    Comparison c = CompareEngines(*game, {ExecutionMode::Interpreter, {}}, {ExecutionMode::Native, {}}, scratch);
    EXPECT_FALSE(c.same);
    EXPECT_NE(c.difference.find("variable 0: 0x00000002 against 0x00000008"), std::string::npos) << c.difference;
  }
}

// Found by fuzz_engines: the function that moves its call's result word moved it on without end, so
// after some dozens of calls the result went over the code's opcode words, which only the
// interpreter then saw. The word now wraps within the value cells.
TEST(EngineDifferentialTest, AResultWordMovedOnEveryCallStaysInTheValueCells) {
  GeneratedGame game = Generate(kFirstSeed);
  game.library = {};
  CodeBuilder code;
  // reserve 4; setl 3000, 4; top: callsys move @(top + 12) v0; decl 4; loadl 4 -> lnot.a0;
  // lnot -> jz.a0; jz top; release 4; ret
  code.Op(OpReserve).Word(4).Op(OpSetLocal).Word(3000).Word(4);
  const u32 top = code.Here();
  code.Op(OpCallSystem).Sys(kMoveFunction).Self(top + 12).Var(0);
  code.Op(OpDecLocal).Word(4);
  const u32 load = code.Here();
  code.Op(OpLoadLocal).Word(4).Self(load + 16);
  code.Op(OpLogicalNot).Word(0).Self(load + 28);
  code.Op(OpJumpIfZero).Word(0).Self(top);
  code.Op(OpRelease).Word(4).Op(OpReturn);
  game.main.body = code.Body();
  ScratchGame scratch;
  const ExecutionMode other = NativeEngineAvailable() ? ExecutionMode::Native : ExecutionMode::Interpreter;
  Comparison c = CompareEngines(game, {ExecutionMode::Interpreter, {}}, {other, {}}, scratch);
  EXPECT_TRUE(c.same) << c.difference;
  EXPECT_EQ(c.last, StepResult::Ended);
  EXPECT_EQ(c.fault, FaultKind::None);
}

// The harness itself: the interpreter agrees with itself, and the programs reach what they are
// meant to reach (every opcode, every fault kind, module calls and jumps, several frames).
TEST(EngineDifferentialTest, ProgramsCoverTheMachineAndRunAlikeTwice) {
  ScratchGame scratch;
  const EngineSide interpreter{ExecutionMode::Interpreter, {}};
  std::array<u32, kOpcodeCount> opcodes{};
  std::array<u32, 9> faults{};
  u32 severalFrames = 0, ended = 0, calledSub = 0, jumpedToSub = 0, stopped = 0;
  constexpr u32 kPrograms = 600;
  for (u64 seed = kFirstSeed; seed < kFirstSeed + kPrograms; ++seed) {
    GeneratedGame game = Generate(seed);
    std::vector<u32> counts = game.OpcodeCounts();
    for (u32 op = 0; op < kOpcodeCount; ++op) opcodes[op] += counts[op];
    EngineSide watched = interpreter;
    Comparison c = CompareEngines(game, interpreter, watched, scratch);
    ASSERT_TRUE(c.same) << "seed 0x" << std::hex << seed << ": " << c.difference;
    faults[static_cast<u32>(c.fault)]++;
    if (c.steps > 2) severalFrames++;
    if (c.last == StepResult::Ended) ended++;
    if (c.deepestModuleStack > 1) calledSub++;
    if (c.endedInSub) jumpedToSub++;
    if (c.last == StepResult::Stopped) stopped++;
  }
  for (u32 op = 0; op < kOpcodeCount; ++op) EXPECT_GT(opcodes[op], 0u) << kOpcodeInfo[op].name;
  for (u32 kind = 1; kind < faults.size(); ++kind)
    EXPECT_GT(faults[kind], 0u) << FaultKindName(static_cast<FaultKind>(kind));
  // Most programs must get past their faults and yields to an end; a generator whose programs all
  // fault early would compare little.
  EXPECT_GT(ended, kPrograms / 3);
  EXPECT_GT(severalFrames, kPrograms / 3);
  EXPECT_GT(calledSub, kPrograms / 10);
  EXPECT_GT(jumpedToSub, kPrograms / 20);
  EXPECT_GT(stopped, 0u);
}

// A broken engine is simulated by running one side on code where one opcode is replaced by
// another, as a wrong template would behave; the comparison must notice within a few hundred
// programs.
TEST(EngineDifferentialTest, AWrongInstructionOnOneSideIsFound) {
  struct Case {
    Opcode from, to;
  };
  const Case cases[] = {
      {OpSub, OpAdd},          {OpLess, OpLessEqual},  {OpShiftRight, OpShiftLeft}, {OpMod, OpRem},
      {OpIncVar, OpDecVar},    {OpPushVar, OpPushValue}, {OpIncLocal, OpDecLocal},  {OpNot, OpLogicalNot},
      {OpReturnValue, OpPushValue}, {OpLoadIndirect, OpCopyVar}, {OpGreaterEqual, OpGreater},
  };
  ScratchGame scratch;
  for (const Case& c : cases) {
    EngineSide broken{ExecutionMode::Interpreter, [c](GeneratedGame& g) { g.ReplaceOpcode(c.from, c.to); }};
    bool found = false;
    for (u64 seed = kFirstSeed; seed < kFirstSeed + 400 && !found; ++seed) {
      found = !CompareEngines(Generate(seed), {ExecutionMode::Interpreter, {}}, broken, scratch).same;
    }
    EXPECT_TRUE(found) << kOpcodeInfo[static_cast<u32>(c.from)].name << " run as "
                       << kOpcodeInfo[static_cast<u32>(c.to)].name << " went unnoticed";
  }
}

}  // namespace
}  // namespace orb::test
