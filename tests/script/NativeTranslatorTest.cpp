#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "bindings/RunContext.h"
#include "bindings/SystemFunctions.h"
#include "resource/FileAccess.h"
#include "script/NativeTranslator.h"
#include "script/Opcodes.h"
#include "script/ScriptEngine.h"
#include "TestModules.h"

namespace orb {
namespace {

constexpr u32 W(Opcode op) { return static_cast<u32>(op); }
using enum Opcode;

// One engine with its own arena, a code block and a block of cells. Two rigs allocate in the same
// order, so an interpreting and a native rig see the same addresses.
struct Rig {
  explicit Rig(EngineMode mode)
      : files(game.Root()), engine(memory, files, run, SystemFunctionTable(), mode) {
    code = memory.AllocateZeroed(4096);
    cells = memory.AllocateZeroed(256);
  }
  u32 C(u32 k) const { return code + 4 * k; }
  u32 V(u32 k) const { return cells + 4 * k; }

  // Places words at the code block (translated for a native rig) and starts there.
  void Load(const std::vector<u32>& words) {
    for (size_t i = 0; i < words.size(); ++i) (void)memory.Write32(C(static_cast<u32>(i)), words[i]);
    if (engine.IsNative()) {
      EXPECT_EQ(engine.TranslateBlock(code, static_cast<u32>(words.size() * 4)), 0u);
    }
    engine.SetInstructionPointer(code);
    EXPECT_TRUE(engine.PushEndMarker());
  }

  test::TempGame game;
  ScriptMemory memory;
  FileAccess files;
  RunContext run;
  ScriptEngine engine;
  u32 code = 0;
  u32 cells = 0;
};

std::vector<u8> Bytes(const ScriptMemory& memory, u32 address, u32 size) {
  std::vector<u8> out(size);
  EXPECT_TRUE(memory.ReadBytes(address, out.data(), size));
  return out;
}

TEST(NativeTranslatorTest, EmptyBlockGivesThePrologueAlone) {
  ScriptMemory memory;
  u32 block = memory.AllocateZeroed(64);
  NativeTranslator translator(memory);
  ASSERT_EQ(translator.Translate(block, 0), 0u);
  EXPECT_NE(translator.Prologue(), nullptr);
  EXPECT_GT(translator.NativeSize(), 0u);
  EXPECT_EQ(translator.Lookup(block), nullptr);
  translator.FreeNativeCode();
  EXPECT_EQ(translator.NativeBlock(), nullptr);
}

TEST(NativeTranslatorTest, BlocksThatCannotBeTranslatedFailAndStayUnchanged) {
  struct Case {
    const char* what;
    std::vector<u32> words;
  };
  const std::vector<Case> cases = {
      {"opcode word 47", {W(OpPushValue), 1, 47, W(OpReturn)}},
      {"opcode word 48", {W(OpPushValue), 1, 48, W(OpReturn)}},
      {"opcode word 0xFFFFFFFF", {0xFFFFFFFFu}},
      {"operands past the end", {W(OpAdd), 1}},
      {"jump table without its terminator", {W(OpJumpTable), 0, 0x20000, 0x20000}},
  };
  ScriptMemory memory;
  u32 block = memory.AllocateZeroed(64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < c.words.size(); ++i) (void)memory.Write32(block + 4 * static_cast<u32>(i), c.words[i]);
    u32 size = static_cast<u32>(c.words.size() * 4);
    std::vector<u8> before = Bytes(memory, block, size);
    NativeTranslator translator(memory);
    EXPECT_EQ(translator.Translate(block, size), 1u);
    EXPECT_EQ(translator.NativeBlock(), nullptr);
    EXPECT_EQ(Bytes(memory, block, size), before);
  }
}

// Every instruction start has native code and no other word does; the threaded words are left as
// they were, so nothing a script reads of its code changes. A one-entry jump table is found whole,
// and the instruction after its terminator runs.
TEST(NativeTranslatorTest, InstructionStartsHaveNativeCodeAndTheThreadedWordsStay) {
  Rig rig(EngineMode::Native);
  const std::vector<u32> words = {
      W(OpJumpTable), 0, rig.C(5), kJumpTableEnd,  // 0: one entry
      W(OpReturn),                                 // 4
      W(OpSetVar), 7, rig.V(0),                    // 5
      W(OpYield),                                  // 8
      W(OpReturn),                                 // 9
  };
  const std::vector<u32> starts = {0, 4, 5, 8, 9};
  rig.Load(words);
  std::vector<u8> threaded = Bytes(rig.memory, rig.code, static_cast<u32>(words.size() * 4));
  const NativeTranslator* block = rig.engine.Native()->BlockAt(rig.code);
  ASSERT_NE(block, nullptr);
  for (u32 k = 0; k < words.size(); ++k) {
    SCOPED_TRACE(k);
    bool start = std::find(starts.begin(), starts.end(), k) != starts.end();
    EXPECT_EQ(block->Lookup(rig.C(k)) != nullptr, start);
    EXPECT_EQ(block->Lookup(rig.C(k) + 1), nullptr);
  }
  EXPECT_EQ(rig.engine.Run(), RunResult::Yielded);
  EXPECT_EQ(*rig.memory.Read32(rig.V(0)), 7u);
  EXPECT_EQ(rig.engine.InstructionPointer(), rig.C(9));
  EXPECT_EQ(Bytes(rig.memory, rig.code, static_cast<u32>(words.size() * 4)), threaded);
}

TEST(NativeTranslatorTest, NativeCodeIsNeverWritableAndExecutableAtOnce) {
  Rig rig(EngineMode::Native);
  rig.Load({W(OpSetVar), 1, rig.V(0), W(OpReturn)});
  const NativeTranslator* block = rig.engine.Native()->BlockAt(rig.code);
  ASSERT_NE(block, nullptr);
  auto at = reinterpret_cast<uintptr_t>(block->NativeBlock());
  std::ifstream maps("/proc/self/maps");
  std::string line;
  bool found = false;
  while (std::getline(maps, line)) {
    uintptr_t from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3) continue;
    if (at < from || at >= to) continue;
    found = true;
    EXPECT_STREQ(perms, "r-xp") << line;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(rig.engine.Run(), RunResult::Ended);
}

// A script may write any word of its code, but control only ever reaches the native code of real
// instruction starts: a transfer to any other word of translated code faults as a bad address
// does, charged to the transferring instruction.
TEST(NativeTranslatorTest, TransfersIntoTheMiddleOfAnInstructionFault) {
  struct Case {
    const char* what;
    std::vector<u32> words;  // code at C(0); C(20) = OpSetVar 1, V(0) is the instruction broken into
    u32 faultingWord;
  };
  Rig rig(EngineMode::Native);
  const u32 middle = rig.C(21);
  const std::vector<Case> cases = {
      {"jump", {W(OpJump), middle}, 0},
      {"jump off alignment", {W(OpJump), rig.C(20) + 2}, 0},
      {"call", {W(OpCall), middle}, 0},
      {"jump if zero", {W(OpJumpIfZero), 0, middle}, 0},
      {"jump table entry", {W(OpJumpTable), 0, middle, kJumpTableEnd}, 0},
      {"return", {W(OpPushValue), middle, W(OpReturn)}, 2},
      {"patched jump", {W(OpSetVar), middle, rig.C(4), W(OpJump), rig.C(20)}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig fresh(EngineMode::Native);
    std::vector<u32> words = c.words;
    words.resize(20, W(OpReturn));
    words.insert(words.end(), {W(OpSetVar), 1, fresh.V(0), W(OpReturn)});
    fresh.Load(words);
    ASSERT_EQ(fresh.engine.Run(), RunResult::Fault);
    EXPECT_EQ(fresh.engine.Fault().kind, FaultKind::BadAddress);
    EXPECT_EQ(fresh.engine.Fault().address, c.what == std::string("jump off alignment") ? fresh.C(20) + 2 : middle);
    EXPECT_EQ(fresh.engine.Fault().instruction, fresh.C(c.faultingWord));
    EXPECT_EQ(*fresh.memory.Read32(fresh.V(0)), 0u);
  }
}

// Rewriting an opcode word cannot send native code anywhere: the instruction runs as translated.
TEST(NativeTranslatorTest, RewrittenOpcodeWordsDoNotRedirectNativeCode) {
  Rig rig(EngineMode::Native);
  rig.Load({W(OpSetVar), 0x41414141u, 0, W(OpSetVar), 5, 0, W(OpReturn)});
  // The first set writes into the opcode word of the second, which then stores 5 into V(0).
  (void)rig.memory.Write32(rig.C(2), rig.C(3));
  (void)rig.memory.Write32(rig.C(5), rig.V(0));
  ASSERT_EQ(rig.engine.Run(), RunResult::Ended);
  EXPECT_EQ(*rig.memory.Read32(rig.C(3)), 0x41414141u);
  EXPECT_EQ(*rig.memory.Read32(rig.V(0)), 5u);
}

// Runs a program on an interpreting and a native rig (with V(1) a wild pointer and V(2) pointing
// at V(4)) up to three yields, and expects the same result, fault, stack and instruction pointers
// and cells after each run.
using Program = std::vector<u32> (*)(const Rig&);
void ExpectSameRuns(Program program, bool* faulted) {
  Rig interpreter(EngineMode::Interpreter);
  Rig native(EngineMode::Native);
  ASSERT_EQ(interpreter.code, native.code);
  for (Rig* rig : {&interpreter, &native}) {
    (void)rig->memory.Write32(rig->V(0), 42);
    (void)rig->memory.Write32(rig->V(1), 0x12345678u);
    (void)rig->memory.Write32(rig->V(2), rig->V(4));
    rig->Load(program(*rig));
  }
  for (int run = 0; run < 3; ++run) {
    RunResult expected = interpreter.engine.RunBounded(100000);
    ASSERT_EQ(native.engine.RunBounded(100000), expected) << "run " << run;
    EXPECT_EQ(native.engine.Fault().kind, interpreter.engine.Fault().kind);
    EXPECT_EQ(native.engine.Fault().instruction, interpreter.engine.Fault().instruction);
    EXPECT_EQ(native.engine.Fault().address, interpreter.engine.Fault().address);
    EXPECT_EQ(native.engine.StackPointer(), interpreter.engine.StackPointer());
    EXPECT_EQ(native.engine.InstructionPointer(), interpreter.engine.InstructionPointer());
    EXPECT_EQ(native.engine.ResultRegister(), interpreter.engine.ResultRegister());
    EXPECT_EQ(Bytes(native.memory, native.cells, 64), Bytes(interpreter.memory, interpreter.cells, 64));
    EXPECT_EQ(Bytes(native.memory, native.code, 256), Bytes(interpreter.memory, interpreter.code, 256));
    if (expected != RunResult::Yielded) break;
  }
  *faulted = interpreter.engine.HasFault();
}

#define PROGRAM(...) [](const Rig& r) -> std::vector<u32> { (void)r; return __VA_ARGS__; }

// Faults of every kind: the same kind, instruction and offending value as the interpreter, the same
// stack pointer and cells.
TEST(NativeTranslatorTest, FaultsMatchTheInterpreter) {
  struct Case {
    const char* what;
    Program program;
  };
  const std::vector<Case> cases = {
      {"store result to 8", PROGRAM({W(OpStoreResult), 8})},
      {"add to the top", PROGRAM({W(OpAdd), 1, 2, 0xFFFFFFFDu})},
      {"set just below the first address", PROGRAM({W(OpSetVar), 1, 0xFFFCu})},
      {"copy from wild", PROGRAM({W(OpCopyVar), 0x12345678u, r.V(0)})},
      {"copy to wild", PROGRAM({W(OpCopyVar), r.V(0), 0x12345678u})},
      {"push var wild", PROGRAM({W(OpPushVar), 0x12345678u})},
      {"pop var wild", PROGRAM({W(OpPushValue), 3, W(OpPopVar), 0x12345678u})},
      {"store indirect through wild", PROGRAM({W(OpStoreIndirect), 1, r.V(1)})},
      {"load indirect through wild", PROGRAM({W(OpLoadIndirect), r.V(1), r.V(0)})},
      {"load indirect into wild", PROGRAM({W(OpLoadIndirect), r.V(2), 0x12345678u})},
      {"local far below", PROGRAM({W(OpIncLocal), 0x7FFFFFF0u})},
      {"dec local above", PROGRAM({W(OpDecLocal), 0x80000000u})},
      {"set local wild", PROGRAM({W(OpSetLocal), 1, 0x40000000u})},
      {"load local into wild", PROGRAM({W(OpPushValue), 1, W(OpLoadLocal), 4, 0x12345678u})},
      {"store local from wild", PROGRAM({W(OpStoreLocal), 0x12345678u, 4})},
      {"copy local", PROGRAM({W(OpCopyLocal), 0x30000000u, 4})},
      {"local indirect", PROGRAM({W(OpPushValue), 0x12345678u, W(OpLoadLocalIndirect), 4, r.V(0)})},
      {"local address into wild", PROGRAM({W(OpLocalAddress), 4, 0x12345678u})},
      {"inc wild", PROGRAM({W(OpIncVar), 0x12345678u})},
      {"not into 0", PROGRAM({W(OpNot), 1, 0})},
      {"lnot into wild", PROGRAM({W(OpLogicalNot), 1, 0x12345678u})},
      {"compare into wild", PROGRAM({W(OpLess), 1, 2, 0x12345678u})},
      {"shift into wild", PROGRAM({W(OpShiftLeft), 1, 2, 0x12345678u})},
      {"div into wild before zero", PROGRAM({W(OpDiv), 1, 0, 0x12345678u})},
      {"div by zero", PROGRAM({W(OpDiv), 5, 0, r.V(0)})},
      {"rem by zero", PROGRAM({W(OpRem), 5, 0, r.V(0)})},
      {"mod overflow", PROGRAM({W(OpMod), 0x80000000u, 0xFFFFFFFFu, r.V(0)})},
      {"div overflow", PROGRAM({W(OpDiv), 0x80000000u, 0xFFFFFFFFu, r.V(0)})},
      {"div min by 1 is fine, then bad", PROGRAM({W(OpDiv), 0x80000000u, 1, r.V(0), W(OpSetVar), 1, 8})},
      {"pop empty", PROGRAM({W(OpPopVar), r.V(0), W(OpPopVar), r.V(0)})},
      {"return past the bottom", PROGRAM({W(OpPopVar), r.V(0), W(OpReturn)})},
      {"return value past the bottom", PROGRAM({W(OpPopVar), r.V(0), W(OpReturnValue), 3})},
      {"reserve far", PROGRAM({W(OpReserve), 0x10000})},
      {"reserve negative", PROGRAM({W(OpReserve), 0xFFFFFFF0u})},
      {"release far", PROGRAM({W(OpRelease), 0x10000})},
      {"release negative", PROGRAM({W(OpRelease), 0xFFFF0000u})},
      {"push onto a full stack", PROGRAM({W(OpReserve), 65532, W(OpPushValue), 1, W(OpPushValue), 2})},
      {"call with a full stack", PROGRAM({W(OpReserve), 65536 - 4, W(OpCall), r.C(0)})},
      {"push var onto a full stack", PROGRAM({W(OpReserve), 65532, W(OpPushVar), r.V(0)})},
      {"jump to 0", PROGRAM({W(OpJump), 0})},
      {"jump to wild", PROGRAM({W(OpJumpIfZero), 0, 0x12345678u})},
      {"call wild", PROGRAM({W(OpCall), 0xFFFFFFF0u})},
      {"return to wild", PROGRAM({W(OpPushValue), 0x12345678u, W(OpReturn)})},
      {"table entry wild", PROGRAM({W(OpJumpTable), 0x3FFFFFF0u, r.C(0), kJumpTableEnd})},
      {"table entry holds wild", PROGRAM({W(OpJumpTable), 1, r.C(0), 0x12345678u, kJumpTableEnd})},
      {"no such function", PROGRAM({W(OpCallSystem), 363, 0, r.V(0)})},
      {"function result to wild", PROGRAM({W(OpCallSystem), 24, 0, 0x12345678u})},
      {"a bad instruction after good ones",
       PROGRAM({W(OpPushValue), 9, W(OpAdd), 2, 3, r.V(3), W(OpYield), W(OpSetVar), 1, 0x12345678u})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool faulted = false;
    ExpectSameRuns(c.program, &faulted);
    EXPECT_TRUE(faulted);
  }
}

// Native code reads an operand word that the instruction before stored into from a register, and
// reaches cells through the addresses operand words held at translation; words patched to anything
// else, and transfers that skip the storing instruction, still give the interpreter's effects.
TEST(NativeTranslatorTest, PatchedOperandsMatchTheInterpreter) {
  struct Case {
    const char* what;
    Program program;
  };
  const std::vector<Case> cases = {
      {"a copy's destination patched away from the next operand",
       PROGRAM({W(OpSetVar), r.V(5), r.C(5), W(OpCopyVar), r.V(0), r.C(7), W(OpAdd), 100, 1, r.V(1),
                W(OpReturn)})},
      {"a jump past the copy feeding an operand",
       PROGRAM({W(OpJump), r.C(5), W(OpCopyVar), r.V(0), r.C(6), W(OpAdd), 7, 1, r.V(1), W(OpReturn)})},
      {"a cell address patched to another cell",
       PROGRAM({W(OpSetVar), r.V(6), r.C(4), W(OpIncVar), r.V(3), W(OpReturn)})},
      {"a cell address patched to a bad one",
       PROGRAM({W(OpSetVar), 0x12345678u, r.C(5), W(OpCopyVar), r.V(0), r.V(3), W(OpReturn)})},
      {"a source address patched below the first address",
       PROGRAM({W(OpSetVar), 8, r.C(4), W(OpCopyVar), r.V(0), r.V(3), W(OpReturn)})},
      {"a chain of results through operands",
       PROGRAM({W(OpCopyVar), r.V(0), r.C(4), W(OpMul), 0, 3, r.C(8), W(OpSub), 0, 6, r.C(13),
                W(OpNot), 0, r.C(15), W(OpSetVar), 0, r.V(5), W(OpYield), W(OpReturn)})},
      {"a local fed into an operand",
       PROGRAM({W(OpPushValue), 9, W(OpLoadLocal), 4, r.C(6), W(OpSetVar), 0, r.V(2), W(OpPopVar),
                r.V(3), W(OpReturn)})},
      {"a comparison fed into a conditional jump, looped",
       PROGRAM({W(OpIncVar), r.V(3), W(OpCopyVar), r.V(3), r.C(6), W(OpGreaterEqual), 0, 5, r.C(10),
                W(OpJumpIfZero), 0, r.C(0), W(OpYield), W(OpJump), r.C(0)})},
      {"a result stored into the operand it is forwarded to, then patched by a call",
       PROGRAM({W(OpCall), r.C(6), W(OpStoreResult), r.C(5), W(OpPushValue), 0, W(OpPopVar), r.V(7),
                W(OpReturnValue), 77})},
      {"an instruction storing into its own operand",
       PROGRAM({W(OpAdd), 5, 6, r.C(1), W(OpAdd), 0, 0, r.C(4), W(OpCopyVar), r.C(1), r.V(5),
                W(OpReturn)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool faulted = false;
    ExpectSameRuns(c.program, &faulted);
  }
}

// A smoke test of the two engines on random straight and looping code: operands are small numbers,
// cells, operand words of the block (so results feed later and earlier instructions) and, for
// targets, instruction starts. Every opcode but the system call appears. The differential suite
// goes much further; this one keeps the translator's own tests honest.
TEST(NativeTranslatorTest, RandomProgramsMatchTheInterpreter) {
  std::mt19937 random(20270102);
  for (int program = 0; program < 300; ++program) {
    SCOPED_TRACE("program " + std::to_string(program));
    Rig interpreter(EngineMode::Interpreter);
    Rig native(EngineMode::Native);
    // Lay out instructions first, then fill operands that name words of the block.
    struct Placed {
      u32 op, at;
    };
    std::vector<Placed> placed;
    u32 words = 0;
    const u32 count = 8 + random() % 24;
    for (u32 i = 0; i < count; ++i) {
      u32 op;
      do {
        op = random() % kOpcodeCount;
      } while (op == W(OpCallSystem) || op == W(OpJumpTable));
      placed.push_back({op, words});
      words += 1 + kOpcodeInfo[op].operandCount;
    }
    placed.push_back({W(OpYield), words});
    words += 1;
    std::vector<u32> code(words, 0);
    auto value = [&](const Rig& r) -> u32 {
      switch (random() % 6) {
        case 0: return random() % 16;
        case 1: return static_cast<u32>(-static_cast<s32>(random() % 4));
        case 2: return r.V(random() % 12);
        case 3: return r.V(random() % 12) + 1;  // unaligned
        case 4: return 4 * (1 + random() % 3);
        default: return random();
      }
    };
    // Results land in cells and in value operands, never in opcode, target or address words: native
    // code deliberately refuses what rewritten opcodes and transfers into instructions would do.
    std::vector<u32> valueWords;
    for (const Placed& p : placed) {
      for (u32 k = 0; k < kOpcodeInfo[p.op].operandCount; ++k) {
        if (kOpcodeInfo[p.op].kinds[k] == OperandKind::Value) valueWords.push_back(p.at + 1 + k);
      }
    }
    for (const Placed& p : placed) {
      code[p.at] = p.op;
      const OpcodeInfo& info = kOpcodeInfo[p.op];
      for (u32 k = 0; k < info.operandCount; ++k) {
        u32& word = code[p.at + 1 + k];
        switch (info.kinds[k]) {
          case OperandKind::Target: word = interpreter.C(placed[random() % placed.size()].at); break;
          case OperandKind::Offset: word = 4 * (1 + random() % 3); break;
          case OperandKind::Address:
            word = random() % 2 || valueWords.empty() ? interpreter.V(random() % 12)
                                                      : interpreter.C(valueWords[random() % valueWords.size()]);
            break;
          default: word = value(interpreter); break;
        }
      }
    }
    for (Rig* rig : {&interpreter, &native}) {
      for (u32 k = 0; k < 12; ++k) (void)rig->memory.Write32(rig->V(k), k < 6 ? rig->V(k + 1) : k);
      (void)rig->engine.SetStackSize(ScriptMachine::kDefaultStackWords);
      rig->Load(code);
      for (u32 k = 0; k < 3; ++k) ASSERT_TRUE(rig->engine.PushEndMarker());
    }
    for (int run = 0; run < 4; ++run) {
      RunResult expected = interpreter.engine.RunBounded(500);
      RunResult got = native.engine.RunBounded(500);
      // A return through an unaligned stack pointer can still land inside an instruction, which
      // native code refuses by design.
      const MachineFault& f = native.engine.Fault();
      const NativeTranslator* block = native.engine.Native()->BlockAt(native.code);
      if (got == RunResult::Fault && f.kind == FaultKind::BadAddress && block->Covers(f.address) &&
          !block->Lookup(f.address)) {
        break;
      }
      ASSERT_EQ(got, expected) << "run " << run;
      ASSERT_EQ(native.engine.Fault().kind, interpreter.engine.Fault().kind);
      ASSERT_EQ(native.engine.Fault().instruction, interpreter.engine.Fault().instruction);
      ASSERT_EQ(native.engine.Fault().address, interpreter.engine.Fault().address);
      ASSERT_EQ(native.engine.StackPointer(), interpreter.engine.StackPointer());
      ASSERT_EQ(native.engine.InstructionPointer(), interpreter.engine.InstructionPointer());
      ASSERT_EQ(native.engine.ResultRegister(), interpreter.engine.ResultRegister());
      ASSERT_EQ(Bytes(native.memory, native.cells, 64), Bytes(interpreter.memory, interpreter.cells, 64));
      ASSERT_EQ(Bytes(native.memory, native.code, 4 * words), Bytes(interpreter.memory, interpreter.code, 4 * words));
      if (expected != RunResult::Yielded && expected != RunResult::Budget) break;
    }
  }
}

// Quotient, remainder and modulo for dividends and divisors at the edges, with the divisor as
// translated and patched to its negative at run time.
TEST(NativeTranslatorTest, DivisionMatchesPlainDivision) {
  const s32 dividends[] = {0, 1, -1, 6, 7, -7, 8, -8, 100, -100, 12345678, -12345678,
                           0x7FFFFFFF, -0x7FFFFFFF, INT32_MIN, INT32_MIN + 1, 0x40000000};
  const s32 divisors[] = {2, 3, 5, 6, 7, 10, 60, 100, 641, 1000, 65536, 0x40000000, 0x7FFFFFFF};
  Rig rig(EngineMode::Native);
  for (s32 d : divisors) {
    // One block per divisor: quotient, remainder, modulo of V(0) by d, then the same with the
    // divisor word patched to -d (the multiplication no longer applies) on the second pass.
    std::vector<u32> words = {
        W(OpCopyVar), rig.V(0), rig.C(4),                                // 0
        W(OpDiv), 0, static_cast<u32>(d), rig.V(1),                      // 3
        W(OpCopyVar), rig.V(0), rig.C(11),                               // 7
        W(OpRem), 0, static_cast<u32>(d), rig.V(2),                      // 10
        W(OpCopyVar), rig.V(0), rig.C(18),                               // 14
        W(OpMod), 0, static_cast<u32>(d), rig.V(3),                      // 17
        W(OpYield), W(OpReturn),                                         // 21
    };
    for (size_t i = 0; i < words.size(); ++i) (void)rig.memory.Write32(rig.C(static_cast<u32>(i)), words[i]);
    ASSERT_EQ(rig.engine.TranslateBlock(rig.code, static_cast<u32>(words.size() * 4)), 0u);
    for (s32 divisor : {d, -d}) {
      for (u32 word : {5u, 12u, 19u}) (void)rig.memory.Write32(rig.C(word), static_cast<u32>(divisor));
      for (s32 n : dividends) {
        SCOPED_TRACE(std::to_string(n) + " by " + std::to_string(divisor));
        (void)rig.memory.Write32(rig.V(0), static_cast<u32>(n));
        rig.engine.SetInstructionPointer(rig.code);
        ASSERT_EQ(rig.engine.Run(), RunResult::Yielded);
        if (n == INT32_MIN && divisor == -1) continue;
        s32 q = static_cast<s32>(static_cast<s64>(n) / divisor);
        s32 r = static_cast<s32>(static_cast<s64>(n) % divisor);
        EXPECT_EQ(static_cast<s32>(*rig.memory.Read32(rig.V(1))), q);
        EXPECT_EQ(static_cast<s32>(*rig.memory.Read32(rig.V(2))), r);
        // Formed in 64 bits: r + divisor wraps in 32 as the machine's does.
        EXPECT_EQ(static_cast<s32>(*rig.memory.Read32(rig.V(3))),
                  static_cast<s32>(r < 0 ? static_cast<s64>(r) + divisor : r));
      }
    }
  }
}

// Jumps whose target word was patched, and calls and returns between two translated blocks.
TEST(NativeTranslatorTest, PatchedTargetsAndCallsBetweenBlocks) {
  Rig rig(EngineMode::Native);
  u32 other = rig.memory.AllocateZeroed(64);
  const std::vector<u32> callee = {W(OpIncVar), rig.V(1), W(OpReturnValue), 40};
  for (size_t i = 0; i < callee.size(); ++i) (void)rig.memory.Write32(other + 4 * static_cast<u32>(i), callee[i]);
  ASSERT_EQ(rig.engine.TranslateBlock(other, static_cast<u32>(callee.size() * 4)), 0u);
  rig.Load({
      W(OpSetVar), rig.C(9), rig.C(6),  // 0: the jump at 5 now goes to 9, not 8
      W(OpCall), other,                 // 3
      W(OpJump), rig.C(8),              // 5
      W(OpReturn),                      // 7
      W(OpReturn),                      // 8
      W(OpStoreResult), rig.V(0),       // 9
      W(OpReturn),                      // 11
  });
  ASSERT_EQ(rig.engine.Run(), RunResult::Ended);
  EXPECT_EQ(*rig.memory.Read32(rig.V(0)), 40u);
  EXPECT_EQ(*rig.memory.Read32(rig.V(1)), 1u);
}

// Modules are translated as they load and forgotten as they go; a module that cannot be translated
// runs on the interpreter.
TEST(NativeTranslatorTest, ModulesAreTranslatedAsTheyLoad) {
  for (bool translatable : {true, false}) {
    SCOPED_TRACE(translatable ? "translatable" : "not translatable");
    test::TempGame game;
    test::CodeBuilder code;
    code.Op(OpSetVar).Word(7).Var(0).Op(OpReturn);
    if (!translatable) code.Word(47);  // never reached, but inside the instructions
    MainModuleFile file = test::MainWith(code);
    file.data.resize(4);
    file.variables = {{0, 0, 0, 4}};
    game.WriteScript("MAIN", SerializeMainModule(file));
    ScriptMemory memory;
    FileAccess files(game.Root());
    RunContext run;
    ScriptEngine engine(memory, files, run, SystemFunctionTable(), EngineMode::Native);
    ASSERT_EQ(engine.LoadModule("MAIN"), ModuleLoadResult::Loaded);
    const LoadedModule& module = engine.Modules().back();
    const NativeTranslator* block = engine.Native()->BlockAt(module.code);
    EXPECT_EQ(block != nullptr, translatable);
    if (block) {
      EXPECT_EQ(block->Size(), module.instructionBytes);
    }
    EXPECT_EQ(engine.Run(), RunResult::Ended);
    EXPECT_EQ(*memory.Read32(engine.VariableAddress(0)), 7u);
    u32 address = module.code;
    engine.PopModule();
    EXPECT_EQ(engine.Native()->BlockAt(address), nullptr);
  }
}

}  // namespace
}  // namespace orb
