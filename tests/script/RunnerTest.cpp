#include <gtest/gtest.h>

#include "resource/FileAccess.h"
#include "bindings/RunContext.h"
#include "bindings/SystemFunctions.h"
#include "script/ScriptEngine.h"
#include "bindings/ScriptFunctions.h"
#include "TestModules.h"

namespace orb {
namespace {

using test::CodeBuilder;
using enum Opcode;

// The fixture installs the real transfer functions at these indices before the script is loaded.
constexpr u32 kCallModule = IndexOf(SystemFunctionId::CallModule);
constexpr u32 kJumpModule = IndexOf(SystemFunctionId::JumpModule);
constexpr u32 kExitScript = IndexOf(SystemFunctionId::ExitScript);

// How the requesting code goes on: a call is carried out at a yield, a jump at the end of the
// script.
enum class Then { Yield, End };

// Code that asks for a cross-module transfer of module `name`, then yields or ends. After a yield
// it sets variable 0 to 1, yields once more and ends.
CodeBuilder Request(u32 function, const std::string& name, Then then) {
  CodeBuilder code;
  code.Op(OpCallSystem).Sys(function);
  // The argument block comes after the instructions and its position is not known yet, so the
  // operand gets 0 for now and is set by `SetFixupValue` at the end.
  u32 blockWord = code.Here();
  code.Self(0).Var(1);
  if (then == Then::Yield) {
    code.Op(OpYield).Op(OpSetVar).Word(1).Var(0).Op(OpYield);
  }
  code.Op(OpReturn);
  code.EndInstructions();
  u32 block = code.Here();
  code.Self(block + 4);  // the argument block: a0 = the name's address
  // Packs the name four characters to a word, lowest byte first. Going up to size + 1 makes room
  // for the terminator: "NOPE" becomes 0x45504F4E followed by a zero word, while "A" fits into the
  // single word 0x41.
  for (size_t i = 0; i < name.size() + 1; i += 4) {
    u32 w = 0;
    for (size_t k = 0; k < 4 && i + k < name.size(); ++k) w |= static_cast<u32>(static_cast<u8>(name[i + k])) << (8 * k);
    code.Word(w);
  }
  code.SetFixupValue(blockWord, block);
  return code;
}

// Every test runs on both engines.
class RunnerTest : public ::testing::TestWithParam<EngineMode> {
 protected:
  void WriteMain(CodeBuilder code) {
    MainModuleFile file = test::MainWith(code, {"MAIN", "A"});
    file.data.resize(12);
    file.variables = {{0, 1, 0, 4}, {0, 0, 4, 4}, {0, 1, 8, 4}};
    game.WriteScript("MAIN", SerializeMainModule(file));
  }
  // Module A sets variable 2 to 5 and then yields (or not) before it ends.
  void WriteA(Then then) {
    CodeBuilder a;
    a.Op(OpSetVar).Word(5).Var(2);
    if (then == Then::Yield) a.Op(OpYield);
    a.Op(OpReturn);
    game.WriteScript("A", test::CodeModule(a));
  }
  std::unique_ptr<ScriptEngine> Start() {
    files = std::make_unique<FileAccess>(game.Root());
    auto engine = std::make_unique<ScriptEngine>(memory, *files, run, SystemFunctionTable(), GetParam());
    EXPECT_EQ(engine->IsNative(), GetParam() == EngineMode::Native);
    engine->SetSystemFunction(kCallModule, SysCallModule);
    engine->SetSystemFunction(kJumpModule, SysJumpModule);
    engine->SetSystemFunction(kExitScript, SysExitScript);
    EXPECT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::Loaded);
    return engine;
  }
  u32 Var(const ScriptEngine& engine, u32 index) { return *memory.Read32(engine.VariableAddress(index)); }

  test::TempGame game;
  ScriptMemory memory;
  std::unique_ptr<FileAccess> files;
  RunContext run;
};

TEST_P(RunnerTest, CallRunsTheModuleAndTheCallerGoesOnInTheSameFrame) {
  WriteMain(Request(kCallModule, "a", Then::Yield));
  WriteA(Then::End);
  auto engine = Start();
  u32 sp = engine->StackPointer();
  EXPECT_EQ(engine->Step(), StepResult::FrameDone);
  EXPECT_EQ(Var(*engine, 2), 5u);  // A ran
  EXPECT_EQ(Var(*engine, 0), 1u);  // and the caller went on after its yield
  EXPECT_EQ(engine->Control().callDepth, 0u);
  EXPECT_EQ(engine->ModuleIndexStack(), std::vector<u32>{0});
  EXPECT_EQ(engine->StackPointer(), sp);
  EXPECT_EQ(engine->Step(), StepResult::Ended);
}

TEST_P(RunnerTest, CalledModuleMayTakeSeveralFrames) {
  WriteMain(Request(kCallModule, "A", Then::Yield));
  WriteA(Then::Yield);
  auto engine = Start();
  EXPECT_EQ(engine->Step(), StepResult::FrameDone);
  EXPECT_EQ(engine->Control().callDepth, 1u);
  EXPECT_EQ(engine->ModuleIndexStack(), (std::vector<u32>{0, 1}));
  EXPECT_EQ(Var(*engine, 0), 0u);
  EXPECT_EQ(engine->Step(), StepResult::FrameDone);
  EXPECT_EQ(Var(*engine, 0), 1u);
  EXPECT_EQ(engine->Step(), StepResult::Ended);
}

TEST_P(RunnerTest, JumpReplacesTheModuleAtTheSameDepth) {
  WriteMain(Request(kJumpModule, "A", Then::End));
  WriteA(Then::Yield);
  auto engine = Start();
  EXPECT_EQ(engine->Step(), StepResult::FrameDone);
  EXPECT_EQ(Var(*engine, 2), 5u);
  EXPECT_EQ(engine->ModuleIndexStack(), std::vector<u32>{1});
  EXPECT_EQ(engine->Control().callDepth, 0u);
  EXPECT_EQ(engine->Step(), StepResult::Ended);
}

TEST_P(RunnerTest, MismatchedRequestsAndFailedLoads) {
  struct Case {
    const char* what;
    u32 function;
    const char* name;
    Then then;
    StepResult expected;
  };
  const Case cases[] = {
      {"jump followed by a yield", kJumpModule, "A", Then::Yield, StepResult::InvalidScript},
      {"call followed by the end", kCallModule, "A", Then::End, StepResult::InvalidScript},
      {"call of a name not in the table", kCallModule, "NOPE", Then::Yield, StepResult::CallLoadFailed},
      {"call of the main module", kCallModule, "MAIN", Then::Yield, StepResult::CallLoadFailed},
      {"jump to a name not in the table", kJumpModule, "NOPE", Then::End, StepResult::JumpLoadFailed},
      {"exit followed by a yield", kExitScript, "", Then::Yield, StepResult::Ended},
  };
  WriteA(Then::End);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteMain(Request(c.function, c.name, c.then));
    auto engine = Start();
    u32 sp = engine->StackPointer();
    EXPECT_EQ(engine->Step(), c.expected);
    if (c.expected == StepResult::CallLoadFailed) {
      EXPECT_EQ(engine->StackPointer(), sp);  // the caller's position was taken back
      EXPECT_EQ(engine->Control().code, 0u);
    }
  }
}

TEST_P(RunnerTest, MachineFaultIsAnInvalidScript) {
  CodeBuilder code;
  code.Op(OpSetVar).Word(1).Word(8);
  WriteMain(code);
  auto engine = Start();
  EXPECT_EQ(engine->Step(), StepResult::InvalidScript);
  EXPECT_EQ(engine->Fault().kind, FaultKind::BadAddress);
}

// A bounded step gives up on a frame that never yields, and steps a yielding one as Step does.
TEST_P(RunnerTest, BoundedStepEndsAFrameThatNeverYields) {
  CodeBuilder loop;
  loop.Op(OpJump).Self(0);
  WriteMain(loop);
  auto engine = Start();
  EXPECT_EQ(engine->StepBounded(1000), StepResult::OutOfBudget);

  CodeBuilder frames;
  frames.Op(OpYield).Op(OpReturn);
  WriteMain(frames);
  engine = Start();
  EXPECT_EQ(engine->StepBounded(1000), StepResult::FrameDone);
  EXPECT_EQ(engine->StepBounded(1000), StepResult::Ended);

  // A module that jumps to itself forever: every run is short, the step is not.
  WriteMain(Request(kJumpModule, "A", Then::End));
  CodeBuilder again = Request(kJumpModule, "A", Then::End);
  game.WriteScript("A", test::CodeModule(again));
  engine = Start();
  EXPECT_EQ(engine->StepBounded(1000), StepResult::OutOfBudget);
}

INSTANTIATE_TEST_SUITE_P(Engines, RunnerTest,
                         ::testing::Values(EngineMode::Interpreter, EngineMode::Native),
                         [](const auto& info) {
                           return info.param == EngineMode::Native ? "Native" : "Interpreter";
                         });

}  // namespace
}  // namespace orb
