#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <vector>

#include "resource/FileAccess.h"
#include "script/Opcodes.h"
#include "bindings/RunContext.h"
#include "bindings/SystemFunctions.h"
#include "script/ScriptEngine.h"
#include "TestModules.h"

namespace orb {
namespace {

// Turns an opcode into a plain code word, so that opcodes, immediate operands and addresses can be
// mixed in one `std::vector<u32>`.
constexpr u32 W(Opcode op) { return static_cast<u32>(op); }
using enum Opcode;

// Runs hand-placed code: words are written at a fixed code block, cells live in a separate block.
// Every test runs on both engines; the native one translates the words as they are placed.
class MachineTest : public ::testing::TestWithParam<EngineMode> {
 protected:
  MachineTest() : files(game.Root()), engine(memory, files, run, SystemFunctionTable(), GetParam()) {
    code = memory.AllocateZeroed(4096);
    cells = memory.AllocateZeroed(256);
  }

  // Address of word k of the code block, and of cell k.
  u32 C(u32 k) const { return code + 4 * k; }
  // The cell block holds 256 bytes, so k must stay below 64. The code block has room for 1024
  // words.
  u32 V(u32 k) const { return cells + 4 * k; }
  // The result of `Read32` is dereferenced without a check, so this is meant only for cells inside
  // the block.
  s32 Cell(u32 k) const { return static_cast<s32>(*memory.Read32(V(k))); }

  void Load(const std::vector<u32>& words) {
    for (size_t i = 0; i < words.size(); ++i) ASSERT_TRUE(memory.Write32(C(static_cast<u32>(i)), words[i]));
    if (GetParam() == EngineMode::Native) {
      ASSERT_EQ(engine.TranslateBlock(code, static_cast<u32>(words.size() * 4)), 0u);
    }
    engine.SetInstructionPointer(code);
    ASSERT_TRUE(engine.PushEndMarker());
  }

  test::TempGame game;
  ScriptMemory memory;
  FileAccess files;
  RunContext run;
  ScriptEngine engine;
  u32 code = 0;
  u32 cells = 0;
};

TEST_P(MachineTest, ReturnAsFirstInstructionEndsTheScript) {
  Load({W(OpReturn)});
  EXPECT_EQ(engine.Run(), RunResult::Ended);
  EXPECT_EQ(engine.StackPointer(), engine.StackBase());
}

TEST_P(MachineTest, CallAndReturnValue) {
  // 0: call 5; 2: getresult V0; 4: ret; 5: retv 5
  Load({W(OpCall), C(5), W(OpStoreResult), V(0), W(OpReturn), W(OpReturnValue), 5});
  u32 before = engine.StackPointer();
  EXPECT_EQ(engine.Run(), RunResult::Ended);
  EXPECT_EQ(Cell(0), 5);
  // The end marker was popped too.
  EXPECT_EQ(engine.StackPointer(), before - 4);
}

TEST_P(MachineTest, ReturnValueOnTheEndMarkerLeavesTheResultRegister) {
  engine.SetResultRegister(77);
  Load({W(OpReturnValue), 5});
  EXPECT_EQ(engine.Run(), RunResult::Ended);
  EXPECT_EQ(engine.ResultRegister(), 77u);
}

TEST_P(MachineTest, YieldResumesAfterItself) {
  Load({W(OpPushValue), 9, W(OpYield), W(OpSetVar), 1, V(0), W(OpYield), W(OpPopVar), V(1),
        W(OpReturn)});
  engine.SetResultRegister(3);
  EXPECT_EQ(engine.Run(), RunResult::Yielded);
  EXPECT_EQ(engine.InstructionPointer(), C(3));
  u32 sp = engine.StackPointer();
  EXPECT_EQ(engine.Run(), RunResult::Yielded);
  EXPECT_EQ(Cell(0), 1);
  EXPECT_EQ(engine.StackPointer(), sp);
  EXPECT_EQ(engine.ResultRegister(), 3u);
  EXPECT_EQ(engine.Run(), RunResult::Ended);
  EXPECT_EQ(Cell(1), 9);
}

struct BinaryCase {
  Opcode op;
  s32 a, b, expected;
};

TEST_P(MachineTest, ArithmeticLogicAndComparisons) {
  const BinaryCase cases[] = {
      {OpAdd, INT_MAX, 1, INT_MIN},  {OpSub, 3, 5, -2},        {OpMul, 65536, 65536, 0},
      {OpMul, -3, 7, -21},           {OpDiv, -7, 3, -2},       {OpRem, -7, 3, -1},
      {OpMod, -7, 3, 2},             {OpMod, 7, 3, 1},         {OpMod, -7, -3, -4},
      {OpMod, 7, -3, 1},             {OpMod, -6, 3, 0},        {OpAnd, 0x0FF0, 0x00FF, 0xF0},
      {OpOr, 0x0F00, 0x00F0, 0xFF0}, {OpXor, 0xFF, 0x0F, 0xF0}, {OpShiftRight, -8, 33, -4},
      {OpShiftRight, -8, 1, -4},     {OpShiftLeft, 5, 32, 5},  {OpShiftLeft, 1, 31, INT_MIN},
      {OpLess, -1, 0, 1},            {OpLess, 0, 0, 0},        {OpLessEqual, 0, 0, 1},
      {OpGreater, 0, -1, 1},         {OpGreaterEqual, -1, 0, 0}, {OpEqual, 4, 4, 1},
      {OpNotEqual, 4, 4, 0},         {OpNotEqual, 4, 5, 1},
  };
  for (const BinaryCase& c : cases) {
    SCOPED_TRACE(kOpcodeInfo[W(c.op)].name + std::string(" ") + std::to_string(c.a) + ", " +
                 std::to_string(c.b));
    memory.Write32(V(0), 0xDEADBEEF);
    engine.SetInstructionPointer(code);
    Load({W(c.op), static_cast<u32>(c.a), static_cast<u32>(c.b), V(0), W(OpReturn)});
    ASSERT_EQ(engine.Run(), RunResult::Ended);
    EXPECT_EQ(Cell(0), c.expected);
  }
}

TEST_P(MachineTest, UnaryVariableAndLocalOperations) {
  memory.Write32(V(0), 41);
  memory.Write32(V(1), V(2));  // a pointer to cell 2
  Load({
      W(OpNot), 0, V(3),                   // V3 = ~0
      W(OpLogicalNot), 0, V(4),            // V4 = 1
      W(OpIncVar), V(0),                   // V0 = 42
      W(OpStoreIndirect), 7, V(1),         // V2 = 7
      W(OpLoadIndirect), V(1), V(5),       // V5 = [V2] = 7
      W(OpPushValue), 10,                  // local 4 = 10
      W(OpPushValue), 20,                  // local 4 = 20, local 8 = 10
      W(OpIncLocal), 8,                    // local 8 = 11
      W(OpCopyLocal), 8, 4,                // local 4 = 11
      W(OpLoadLocal), 4, V(6),             // V6 = 11
      W(OpLocalAddress), 8, V(7),          // V7 = sp - 8
      W(OpSetLocal), V(2), 4,              // local 4 = address of V2
      W(OpLoadLocalIndirect), 4, V(8),     // V8 = [V2] = 7
      W(OpStoreLocal), V(0), 8,            // local 8 = 42
      W(OpPopVar), V(9),                   // V9 = address of V2
      W(OpPopVar), V(10),                  // V10 = 42
      W(OpCopyVar), V(10), V(11),          // V11 = 42
      W(OpReturn),
  });
  u32 sp = engine.StackPointer();
  ASSERT_EQ(engine.Run(), RunResult::Ended);
  EXPECT_EQ(Cell(3), -1);
  EXPECT_EQ(Cell(4), 1);
  EXPECT_EQ(Cell(0), 42);
  EXPECT_EQ(Cell(2), 7);
  EXPECT_EQ(Cell(5), 7);
  EXPECT_EQ(Cell(6), 11);
  EXPECT_EQ(static_cast<u32>(Cell(7)), sp);  // two pushes: sp + 8 - 8
  EXPECT_EQ(Cell(8), 7);
  EXPECT_EQ(static_cast<u32>(Cell(9)), V(2));
  EXPECT_EQ(Cell(10), 42);
  EXPECT_EQ(Cell(11), 42);
}

TEST_P(MachineTest, ControlTransfers) {
  Load({
      W(OpJumpIfZero), 1, C(100),                        // 0: nonzero: on to word 3
      W(OpJumpTable), 0, C(8), C(100), kJumpTableEnd,    // 3: entry 0 is the word after the index
      W(OpJumpIfZero), 0, C(12),                         // 8: zero: to 12
      W(OpReturn),                                       // 11
      W(OpSetVar), 1, V(0),                              // 12
      W(OpJump), C(20),                                  // 15
      W(OpSetVar), 99, V(0),                             // 17
      W(OpReturn),                                       // 20
  });
  memory.Write32(C(100), W(OpSetVar));
  memory.Write32(C(101), 666);
  memory.Write32(C(102), V(1));
  memory.Write32(C(103), W(OpReturn));
  ASSERT_EQ(engine.Run(), RunResult::Ended);
  EXPECT_EQ(Cell(0), 1);
  EXPECT_EQ(Cell(1), 0);
}

TEST_P(MachineTest, JumpTableSecondEntry) {
  Load({W(OpJumpTable), 1, C(100), C(6), kJumpTableEnd, W(OpReturn), W(OpSetVar), 2, V(0),
        W(OpReturn)});
  ASSERT_EQ(engine.Run(), RunResult::Ended);
  EXPECT_EQ(Cell(0), 2);
}

TEST_P(MachineTest, ResultsWrittenIntoLaterOperandsAreUsed) {
  // The add writes its sum into the a0 word of the following set.
  Load({W(OpAdd), 2, 3, C(5), W(OpSetVar), 0, V(0), W(OpReturn)});
  ASSERT_EQ(engine.Run(), RunResult::Ended);
  EXPECT_EQ(Cell(0), 5);
}

TEST_P(MachineTest, ModReadsItsDivisorAgainAfterTheFirstStore) {
  // a2 is mod's own a1 word: the remainder -1 lands there, and -1 is what gets added.
  Load({W(OpMod), static_cast<u32>(-7), 3, C(2), W(OpCopyVar), C(2), V(0), W(OpReturn)});
  ASSERT_EQ(engine.Run(), RunResult::Ended);
  EXPECT_EQ(Cell(0), -2);
}

TEST_P(MachineTest, InvalidScriptsStopWithAFault) {
  const u32 kIntMin = 0x80000000u;
  const u32 kMinusOne = 0xFFFFFFFFu;
  struct Case {
    const char* what;
    std::vector<u32> words;
    FaultKind kind;
    u32 faultingWord;
  };
  const std::vector<Case> cases = {
      {"store to a low address", {W(OpSetVar), 1, 8}, FaultKind::BadAddress, 0},
      {"store past the arena", {W(OpSetVar), 1, 0xFFFFFFF0u}, FaultKind::BadAddress, 0},
      {"load through a wild pointer", {W(OpLoadIndirect), V(0), V(1)}, FaultKind::BadAddress, 0},
      {"opcode 47", {W(OpPushValue), 1, 47}, FaultKind::InvalidOpcode, 2},
      {"opcode 0xFFFFFFFF", {0xFFFFFFFFu}, FaultKind::InvalidOpcode, 0},
      {"jump to address 0", {W(OpJump), 0}, FaultKind::BadAddress, 0},
      {"runaway pushes", {W(OpPushValue), 1, W(OpJump), C(0)}, FaultKind::StackOverflow, 0},
      {"runaway recursion", {W(OpCall), C(0)}, FaultKind::StackOverflow, 0},
      {"pop below the stack", {W(OpPopVar), V(0), W(OpPopVar), V(0)}, FaultKind::StackUnderflow, 2},
      {"release below the stack", {W(OpRelease), 8}, FaultKind::StackUnderflow, 0},
      // The stack block is the arena's first: a pop at its base + 1 would read below the arena.
      {"pop from an unaligned stack", {W(OpRelease), 3, W(OpReturn)}, FaultKind::StackUnderflow, 2},
      {"push onto an unaligned full stack", {W(OpReserve), 65531, W(OpPushValue), 1},
       FaultKind::StackOverflow, 2},
      {"reserve past the stack", {W(OpReserve), 0x100000}, FaultKind::StackOverflow, 0},
      {"division by zero", {W(OpDiv), 1, 0, V(0)}, FaultKind::DivideByZero, 0},
      {"remainder by zero", {W(OpRem), 1, 0, V(0)}, FaultKind::DivideByZero, 0},
      {"mod by zero", {W(OpMod), 1, 0, V(0)}, FaultKind::DivideByZero, 0},
      {"INT_MIN / -1", {W(OpDiv), kIntMin, kMinusOne, V(0)}, FaultKind::DivideOverflow, 0},
      {"INT_MIN rem -1", {W(OpRem), kIntMin, kMinusOne, V(0)}, FaultKind::DivideOverflow, 0},
      {"INT_MIN mod -1", {W(OpMod), kIntMin, kMinusOne, V(0)}, FaultKind::DivideOverflow, 0},
      {"unknown system function", {W(OpCallSystem), 363, 0, V(0)}, FaultKind::BadFunction, 0},
      {"jump table entry far away", {W(OpJumpTable), 0x3FFFFFF0u, C(0), kJumpTableEnd},
       FaultKind::BadAddress, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptEngine fresh(memory, files, run, SystemFunctionTable(), GetParam());
    memory.Write32(V(0), 0x12345678);  // a pointer to nowhere
    for (size_t i = 0; i < c.words.size(); ++i) memory.Write32(C(static_cast<u32>(i)), c.words[i]);
    fresh.SetInstructionPointer(code);
    (void)fresh.TranslateBlock(code, static_cast<u32>(c.words.size() * 4));
    ASSERT_TRUE(fresh.PushEndMarker());
    ASSERT_EQ(fresh.Run(), RunResult::Fault);
    EXPECT_EQ(fresh.Fault().kind, c.kind);
    EXPECT_EQ(fresh.Fault().instruction, C(c.faultingWord));
    // A stopped machine stays stopped.
    EXPECT_EQ(fresh.Run(), RunResult::Fault);
  }
}

TEST_P(MachineTest, CodeRunningOffTheEndOfScriptMemoryFaults) {
  // The newest block ends at the limit; past it lie zero words that the machine must not run on.
  u32 last = memory.Allocate(16);
  ASSERT_EQ(last + 16, memory.Limit());
  for (u32 k = 0; k < 4; k += 2) {
    memory.Write32(last + 4 * k, W(OpIncVar));
    memory.Write32(last + 4 * k + 4, V(0));
  }
  (void)engine.TranslateBlock(last, 16);
  engine.SetInstructionPointer(last);
  ASSERT_EQ(engine.Run(), RunResult::Fault);
  EXPECT_EQ(engine.Fault().kind, FaultKind::BadAddress);
  EXPECT_EQ(engine.Fault().instruction, memory.Limit());
  EXPECT_EQ(Cell(0), 2);
}

// What the system function saw, for the call test.
u32 g_seenArgument = 0;
// The callbacks capture nothing, so what they observe is passed out through these globals.
u32 g_seenInstructionPointer = 0;

TEST_P(MachineTest, SystemCallPassesTheBlockAndStoresTheResult) {
  engine.SetSystemFunction(100, [](RunContext&, ScriptEngine& e, u32 argument) -> u32 {
    g_seenArgument = argument;
    g_seenInstructionPointer = e.InstructionPointer();
    return 1234;
  });
  Load({W(OpCallSystem), 100, V(4), V(0), W(OpReturn)});
  ASSERT_EQ(engine.Run(), RunResult::Ended);
  EXPECT_EQ(g_seenArgument, V(4));
  EXPECT_EQ(g_seenInstructionPointer, C(3));  // the a2 word
  EXPECT_EQ(Cell(0), 1234);
}

TEST_P(MachineTest, SystemFunctionCanStopTheMachine) {
  engine.SetSystemFunction(101, [](RunContext&, ScriptEngine& e, u32 argument) -> u32 {
    e.RaiseFault(FaultKind::BadArgument, argument);
    return 0;
  });
  Load({W(OpCallSystem), 101, 8, V(0), W(OpSetVar), 1, V(1), W(OpReturn)});
  ASSERT_EQ(engine.Run(), RunResult::Fault);
  EXPECT_EQ(engine.Fault().kind, FaultKind::BadArgument);
  EXPECT_EQ(engine.Fault().address, 8u);
  EXPECT_EQ(Cell(1), 0);
}

TEST_P(MachineTest, PlaceholderFunctionsReturnZero) {
  memory.Write32(V(0), 55);
  Load({W(OpCallSystem), 24, 0, V(0), W(OpReturn)});
  ASSERT_EQ(engine.Run(), RunResult::Ended);
  EXPECT_EQ(Cell(0), 0);
}

TEST_P(MachineTest, BoundedRunStopsAnEndlessLoopAndResumes) {
  Load({W(OpIncVar), V(0), W(OpJump), C(0)});
  EXPECT_EQ(engine.RunBounded(100), RunResult::Budget);
  s32 first = Cell(0);
  EXPECT_GE(first, 100);
  EXPECT_EQ(engine.RunBounded(100), RunResult::Budget);
  EXPECT_GE(Cell(0), first + 100);
}

// With the stop word set, a frame that yields within the grace ends as it would have; one that
// never yields ends with Stopped, whichever transfer it loops through, and can resume from there.
TEST_P(MachineTest, AStopWordEndsOnlyFramesThatNeverYield) {
  const u32 getMilliseconds = IndexOf(SystemFunctionId::GetMilliseconds);
  struct Case {
    const char* what;
    std::vector<u32> words;
    RunResult result;
  };
  const std::vector<Case> cases = {
      {"counted loop that yields",
       {W(OpIncVar), V(0), W(OpCopyVar), V(0), C(6), W(OpLess), 0, 1000, C(10), W(OpJumpIfZero), 0,
        C(14), W(OpJump), C(0), W(OpYield), W(OpReturn)},
       RunResult::Yielded},
      {"jump to itself", {W(OpIncVar), V(0), W(OpJump), C(0)}, RunResult::Stopped},
      {"conditional jump to itself", {W(OpIncVar), V(0), W(OpJumpIfZero), 0, C(0)},
       RunResult::Stopped},
      {"system call loop", {W(OpCallSystem), getMilliseconds, 0, V(1), W(OpIncVar), V(0), W(OpJump),
                            C(0)},
       RunResult::Stopped},
      {"call loop", {W(OpIncVar), V(0), W(OpCall), C(6), W(OpReturn), W(OpReturn),
                     W(OpRelease), 4, W(OpJump), C(0)},
       RunResult::Stopped},
  };
  std::atomic<u32> stopWord{ScriptMachine::kStopRequested};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptEngine fresh(memory, files, run, SystemFunctionTable(), GetParam());
    fresh.SetStopWord(&stopWord);
    memory.Write32(V(0), 0);
    for (size_t i = 0; i < c.words.size(); ++i) memory.Write32(C(static_cast<u32>(i)), c.words[i]);
    fresh.SetInstructionPointer(code);
    (void)fresh.TranslateBlock(code, static_cast<u32>(c.words.size() * 4));
    ASSERT_TRUE(fresh.PushEndMarker());
    ASSERT_EQ(fresh.Run(), c.result);
    if (c.result != RunResult::Stopped) {
      EXPECT_EQ(Cell(0), 1000);
      continue;
    }
    // It ran on for the grace, and no further.
    s32 count = Cell(0);
    EXPECT_GE(count, static_cast<s32>(ScriptMachine::kStopGraceTransfers / 4));
    EXPECT_LE(count, static_cast<s32>(ScriptMachine::kStopGraceTransfers + 2));
    // The grace is spent: the next run stops at its first transfer, where it left off.
    EXPECT_EQ(fresh.Run(), RunResult::Stopped);
    EXPECT_LE(Cell(0), count + 1);
    // With the word cleared it goes on from there.
    stopWord.store(0);
    EXPECT_EQ(fresh.RunBounded(100), RunResult::Budget);
    EXPECT_GT(Cell(0), count + 1);
    stopWord.store(ScriptMachine::kStopRequested);
  }
}

TEST_P(MachineTest, InstructionPointerRoundTripsThroughTheStack) {
  engine.SetInstructionPointer(C(7));
  ASSERT_TRUE(engine.PushInstructionPointer());
  engine.SetInstructionPointer(C(9));
  ASSERT_TRUE(engine.PopInstructionPointer());
  EXPECT_EQ(engine.InstructionPointer(), C(7));
  EXPECT_FALSE(engine.PopInstructionPointer());  // the stack is empty now
  EXPECT_EQ(engine.Fault().kind, FaultKind::StackUnderflow);
}

INSTANTIATE_TEST_SUITE_P(Engines, MachineTest,
                         ::testing::Values(EngineMode::Interpreter, EngineMode::Native),
                         [](const auto& info) {
                           return info.param == EngineMode::Native ? "Native" : "Interpreter";
                         });

}  // namespace
}  // namespace orb
