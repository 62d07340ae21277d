/*
 * Assembles short sources and fixture files, then checks the result in two ways: by parsing the
 * bytes back and comparing code words, fixups, data and records, and by running the module on a
 * script machine and reading its variables. Helpers carry a source to bytes, to a parsed body and
 * to single words; offsets are in bytes from the start of the code. For a run, the main module is
 * loaded first, since it brings the variables, which are then read by their index in order of
 * declaration. Two tables drive one test body each, for computed values and for error messages.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Assembler.h"
#include "ToolTestSupport.h"
#include "script/Opcodes.h"
#include "script/SystemFunctionList.h"

namespace orb {
namespace {

using testing::AssembleFixture;
using testing::AssembleText;
using testing::BodyOf;
using testing::JoinErrors;
using testing::MachineHarness;

// The enum values serve as indexes into the fixup lists of a parsed body.
constexpr unsigned kVar = static_cast<unsigned>(FixupList::Variable);
constexpr unsigned kFn = static_cast<unsigned>(FixupList::SystemFunction);
constexpr unsigned kLib = static_cast<unsigned>(FixupList::Library);
constexpr unsigned kSelf = static_cast<unsigned>(FixupList::Self);

// Uses EXPECT because a gtest ASSERT may only stand in a function that returns void. After a
// failure the test goes on with whatever bytes came back, so the first message printed is the one
// to read.
std::vector<u8> MustAssemble(const std::string& source,
                             const std::map<std::string, std::string>& files = {}) {
  AssembleResult r = AssembleText(source, files);
  EXPECT_TRUE(r.Ok()) << JoinErrors(r);
  return r.bytes;
}

// Does not check the range: the code must hold four bytes from offset on, which is why several
// tests assert the code size first.
u32 WordAt(const ModuleBody& body, u32 offset) {
  return ReadLe32(body.code.data() + offset);
}

// The expected bytes are written out by hand and not read through the parser, so a mistake shared
// by writer and parser cannot hide. The name length 5 counts the closing zero of "MAIN", and F is
// 24, equal to the twenty bytes of the five counts plus the four of the flag behind them.
TEST(Assembler, MinimalMainModuleIsByteExact) {
  AssembleResult r = AssembleFixture("minimal_main.orbasm");
  ASSERT_TRUE(r.Ok()) << JoinErrors(r);
  // Magic, six unread bytes, one name entry "MAIN", no data, variables or relocations, debug 0,
  // then a body with five empty fixup lists and one OpReturn word.
  const std::vector<u8> expected = {
      'S', 'O', 'B', '1', 0,   0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0,  // magic .. read-text bit count
      5,   'M', 'A', 'I', 'N', 0, 0, 0, 0, 0,                    // name entry, first bit 0
      0,   0,   0,   0,                                          // D
      0,   0,   0,   0,                                          // V
      0,   0,   0,   0,                                          // R
      0,   0,   0,   0,                                          // debug flag
      24,  0,   0,   0,                                          // F
      0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // five counts
      0,   0,   0,   0,                                                      // body debug flag
      4,   0,   0,   0,   4,   0, 0, 0,                                      // I, S
      1,   0,   0,   0,                                                      // OpReturn
  };
  EXPECT_EQ(r.bytes, expected);
}

// Each argument gets one word in a block, here the text address, 0, slot and 1 at block+0, +4, +8
// and +12. A variable's value is not known when assembling, so a copy placed before the call fills
// its word. The call starts at 12, which puts its function at 16, its block address at 20 and its
// result cell at 24.
TEST(Assembler, SysBuildsTheArgumentBlockInConstantData) {
  auto file = MustAssemble(
      ".main\n.module MAIN\n.var result value game 4\n.var slot value game 4\n"
      "    sys SaveGame \"A.SAV\", 0, slot, 1 -> result\n    ret\n");
  ModuleBody body = BodyOf(file);
  // copy @slot -> block+8, then callsys, then ret; the block and the text follow I.
  ASSERT_EQ(body.instructionBytes, 12u + 16u + 4u);
  EXPECT_EQ(WordAt(body, 0), static_cast<u32>(Opcode::OpCopyVar));
  EXPECT_EQ(WordAt(body, 12), static_cast<u32>(Opcode::OpCallSystem));

  ASSERT_EQ(body.fixups[kFn].size(), 1u);
  // A fixup pairs a code offset with a value: the call's first operand at 16 receives the number
  // of the function.
  EXPECT_EQ(body.fixups[kFn][0], (Fixup{16, static_cast<u32>(FindSystemFunction("SaveGame"))}));
  // Variable fixups: the copy's source (slot) and the result cell (result), in code order.
  ASSERT_EQ(body.fixups[kVar].size(), 2u);
  EXPECT_EQ(body.fixups[kVar][0], (Fixup{4, 1}));
  EXPECT_EQ(body.fixups[kVar][1], (Fixup{24, 0}));

  // Self fixups: the copy's destination, the callsys block address, and block word 0 (the text).
  ASSERT_EQ(body.fixups[kSelf].size(), 3u);
  // Taken from the fixup, so the test does not depend on where the assembler puts the block, only
  // on its being aligned and behind the instructions.
  u32 block = body.fixups[kSelf][1].value;
  EXPECT_EQ(body.fixups[kSelf][0], (Fixup{8, block + 8}));
  EXPECT_EQ(body.fixups[kSelf][1].codeOffset, 20u);
  EXPECT_EQ(block % 4, 0u);
  EXPECT_GE(block, body.instructionBytes);
  EXPECT_EQ(body.fixups[kSelf][2].codeOffset, block);
  u32 text = body.fixups[kSelf][2].value;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.code.data() + text)), "A.SAV");
  // Immediates are stored in the block; the variable's word is filled in at run time.
  EXPECT_EQ(WordAt(body, block + 4), 0u);
  EXPECT_EQ(WordAt(body, block + 8), 0u);
  EXPECT_EQ(WordAt(body, block + 12), 1u);
  // Nothing is stored under a fixup.
  EXPECT_EQ(WordAt(body, 16), 0u);
  EXPECT_EQ(WordAt(body, block), 0u);
}

// A call without "->" still needs a cell for its result, and both calls share one. The first call
// starts at 0, so its block address is the word at 8; it stays 0 and gets no fixup, which leaves
// just the two result cells in the Self list.
TEST(Assembler, SysWithoutResultUsesOneScratchCellAndNoBlockForNoArguments) {
  auto file = MustAssemble(".module\n    sys SaveSystemData\n    sys RedrawScene\n    ret\n");
  ModuleBody body = BodyOf(file);
  ASSERT_EQ(body.fixups[kSelf].size(), 2u);
  EXPECT_EQ(body.fixups[kSelf][0].value, body.fixups[kSelf][1].value);  // the same scratch word
  EXPECT_EQ(WordAt(body, 8), 0u);                                       // a1: no argument block
  // The one scratch word is all that follows the instructions.
  EXPECT_EQ(body.code.size(), body.instructionBytes + 4);
}

// Runs one pseudo-instruction statement (or a few lines) on the machine and reads r.
struct PseudoCase {
  // Goes between the variable declarations and a final ret, and may hold several lines; the last
  // one needs no newline.
  const char* code;
  // The value of r afterwards. It starts at 99, so a statement that does nothing shows in every
  // case but "r = r".
  s32 expected;
};

class PseudoInstructions : public ::testing::TestWithParam<PseudoCase> {};

// The variables a, b, zero and r have the indexes 0 to 3 in order of declaration. The inputs are
// read again at the end because an expansion must keep its intermediate values out of the declared
// variables.
TEST_P(PseudoInstructions, ComputeWhatTheyMean) {
  const PseudoCase& c = GetParam();
  std::string source =
      ".main\n.module MAIN\n"
      ".var a value game 4 = -7\n.var b value game 4 = 3\n.var zero value game 4\n"
      ".var r value game 4 = 99\n" +
      std::string(c.code) + "\n    ret\n";
  auto file = MustAssemble(source);
  MachineHarness harness;
  harness.LoadMain(file);
  EXPECT_EQ(harness.RunMain(), RunResult::Ended);
  EXPECT_EQ(harness.Value(3), c.expected) << c.code;
  EXPECT_EQ(harness.Value(0), -7) << "an input was overwritten";
  EXPECT_EQ(harness.Value(1), 3) << "an input was overwritten";
}

// "if COND goto" cases set r to 1 when they jump and to 2 when they fall through.
#define ORB_IF(cond) "    r = 2\n    if " cond " goto yes\n    goto done\nyes:\n    r = 1\ndone:"

// With a = -7 and b = 3 the signed rules show. Division drops the fraction, so a / b is -2 and a %
// b is -1, while mod gives 2 because -7 = 3 * -3 + 2. The right shift keeps the sign and rounds
// down: -7 >> 1 is -4. Compound forms start from r = 99, so r %= 10 leaves 9.
INSTANTIATE_TEST_SUITE_P(
    Assignments, PseudoInstructions,
    ::testing::Values(
        PseudoCase{"    r = 5", 5}, PseudoCase{"    r = 2 * 3 + 1", 7}, PseudoCase{"    r = a", -7},
        PseudoCase{"    r = a + b", -4}, PseudoCase{"    r = a - b", -10},
        PseudoCase{"    r = 3 - b", 0}, PseudoCase{"    r = a * b", -21},
        PseudoCase{"    r = a / b", -2}, PseudoCase{"    r = a % b", -1},
        PseudoCase{"    r = a mod b", 2}, PseudoCase{"    r = a & b", 1},
        PseudoCase{"    r = a | b", -5}, PseudoCase{"    r = a ^ b", -6},
        PseudoCase{"    r = b << 4", 48}, PseudoCase{"    r = a >> 1", -4},
        PseudoCase{"    r = a < b", 1}, PseudoCase{"    r = a <= a", 1},
        PseudoCase{"    r = a > b", 0}, PseudoCase{"    r = b >= 3", 1},
        PseudoCase{"    r = a == a", 1}, PseudoCase{"    r = a != a", 0},
        PseudoCase{"    r = -a", 7}, PseudoCase{"    r = ~b", -4}, PseudoCase{"    r = !zero", 1},
        PseudoCase{"    r = !b", 0}, PseudoCase{"    r += b", 102}, PseudoCase{"    r -= 9", 90},
        PseudoCase{"    r *= b", 297}, PseudoCase{"    r <<= 1", 198}, PseudoCase{"    r %= 10", 9},
        PseudoCase{"    r++", 100}, PseudoCase{"    r--", 98}, PseudoCase{"    r = r", 99},
        PseudoCase{"    r = 'A'", 65}, PseudoCase{"    r = b\n    r = r * r\n    r = r * r", 81}));

// Each comparison appears once taken and once not, so a swapped or inverted operator is caught.
// The cases also cover a constant on the left, as in -8 > a, which is false for -7, and bare
// values, where anything but 0 counts as true. Neither result can be mistaken for the starting 99.
INSTANTIATE_TEST_SUITE_P(
    Conditions, PseudoInstructions,
    ::testing::Values(PseudoCase{ORB_IF("a < b"), 1}, PseudoCase{ORB_IF("b < a"), 2},
                      PseudoCase{ORB_IF("a <= -7"), 1}, PseudoCase{ORB_IF("b <= 2"), 2},
                      PseudoCase{ORB_IF("b > a"), 1}, PseudoCase{ORB_IF("a > b"), 2},
                      PseudoCase{ORB_IF("b >= 3"), 1}, PseudoCase{ORB_IF("a >= b"), 2},
                      PseudoCase{ORB_IF("a == -7"), 1}, PseudoCase{ORB_IF("a == b"), 2},
                      PseudoCase{ORB_IF("a != b"), 1}, PseudoCase{ORB_IF("b != 3"), 2},
                      PseudoCase{ORB_IF("5 > b"), 1}, PseudoCase{ORB_IF("-8 > a"), 2},
                      PseudoCase{ORB_IF("b"), 1}, PseudoCase{ORB_IF("zero"), 2},
                      PseudoCase{ORB_IF("!zero"), 1}, PseudoCase{ORB_IF("!b"), 2},
                      PseudoCase{ORB_IF("1"), 1}, PseudoCase{ORB_IF("!0"), 1},
                      PseudoCase{ORB_IF("0"), 2}));

// The comparison is inverted: x >= 10 yields 0 exactly when x < 10, and jz jumps on 0. Temporaries
// need no storage of their own, since each instruction writes its result straight into an operand
// of the next.
TEST(Assembler, ConditionExpandsToTheDocumentedInstructions) {
  // if x < 10 goto L  ->  copy @x -> ge.a0 ; ge ?, 10 -> jz.a0 ; jz ?, L
  auto file = MustAssemble(".module\n.var x value game 4\nL:\n    if x < 10 goto L\n");
  ModuleBody body = BodyOf(file);
  ASSERT_EQ(body.code.size(), 12u + 16u + 12u);
  EXPECT_EQ(WordAt(body, 0), static_cast<u32>(Opcode::OpCopyVar));
  EXPECT_EQ(WordAt(body, 12), static_cast<u32>(Opcode::OpGreaterEqual));
  EXPECT_EQ(WordAt(body, 20), 10u);
  EXPECT_EQ(WordAt(body, 28), static_cast<u32>(Opcode::OpJumpIfZero));
  EXPECT_EQ(body.fixups[kVar], (std::vector<Fixup>{{4, 0}}));
  // In code order: the copy writes to 16, the first operand of ge; ge writes its result to 32, the
  // first operand of jz; and the jump target is L at offset 0.
  EXPECT_EQ(body.fixups[kSelf], (std::vector<Fixup>{{8, 16}, {24, 32}, {36, 0}}));
}

// The numbers agree with each other: 55 is the sum of 1 to 10, five of which are even, and i stops
// one past 10. The factorial is that of 5.
TEST(Assembler, LoopFixtureComputesItsResults) {
  AssembleResult r = AssembleFixture("loop_pseudo.orbasm");
  ASSERT_TRUE(r.Ok()) << JoinErrors(r);
  MachineHarness harness;
  harness.LoadMain(r.bytes);
  EXPECT_EQ(harness.RunMain(), RunResult::Ended);
  EXPECT_EQ(harness.Value(0), 11);   // i
  EXPECT_EQ(harness.Value(1), 55);   // sum
  EXPECT_EQ(harness.Value(2), 5);    // evens
  EXPECT_EQ(harness.Value(3), 120);  // factorial
}

// Three modules work together: the library holds the functions, the main module the variables, and
// the submodule calls the one and changes the other. The library has to be loaded before the
// submodule runs, because its calls lead into it.
TEST(Assembler, ModuleCallsLibraryThroughLibrarySymbols) {
  AssembleResult lib = AssembleFixture("func_lib.orbasm");
  AssembleResult main = AssembleFixture("lib_main.orbasm");
  AssembleResult sub = AssembleFixture("lib_sub.orbasm");
  ASSERT_TRUE(lib.Ok() && main.Ok() && sub.Ok())
      << JoinErrors(lib) << JoinErrors(main) << JoinErrors(sub);
  // The checked-in include file is what --libsyms writes for the library.
  EXPECT_EQ(lib.librarySymbols, testing::ReadText(testing::FixturePath("func_lib.inc")));
  EXPECT_EQ(DetectModuleFile(lib.bytes), ModuleFileType::Library);
  EXPECT_EQ(DetectModuleFile(sub.bytes), ModuleFileType::Module);

  ModuleBody subBody = BodyOf(sub.bytes);
  ASSERT_EQ(subBody.fixups[kLib].size(), 2u);
  // Library fixups hold the offset of the function inside the library, in the order of the calls.
  EXPECT_EQ(subBody.fixups[kLib][0].value, 0x3Cu);  // Double
  EXPECT_EQ(subBody.fixups[kLib][1].value, 0u);     // AddToTotal

  auto mainFile = ParseMainModule(main.bytes);
  ASSERT_TRUE(mainFile);
  ASSERT_EQ(mainFile->names.size(), 2u);
  // The length is given because the stored name includes its closing zero, which a plain literal
  // would lose.
  EXPECT_EQ(mainFile->names[1].stored, std::string("SUB\0", 4));

  MachineHarness harness;
  harness.LoadMain(main.bytes, /*loadCode=*/false);  // its code calls a system function
  harness.LoadLibrary(lib.bytes);
  auto code = ParseCodeModule(sub.bytes);
  ASSERT_TRUE(code);
  // Runs the submodule's body, not the main module; the values read below are the main module's
  // variables.
  EXPECT_EQ(harness.Run(harness.LoadBody(code->body)), RunResult::Ended);
  EXPECT_EQ(harness.Value(0), 42);  // counter
  EXPECT_EQ(harness.Value(1), 42);  // total
}

// The last two numbers of a record are offset and size, so the third variable starts at 16 + 8 =
// 24 and the data ends at 28. Its relocation {24, 16} means that the cell at 24 receives the
// address of offset 16, where "orb" lies.
TEST(Assembler, VariablesAndDataRelocation) {
  AssembleResult r = AssembleFixture("variables_main.orbasm");
  ASSERT_TRUE(r.Ok()) << JoinErrors(r);
  auto file = ParseMainModule(r.bytes);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->variables.size(), 3u);
  EXPECT_EQ(file->variables[0], (VariableRecord{1, 1, 0, 16}));
  EXPECT_EQ(file->variables[1], (VariableRecord{1, 2, 16, 8}));
  EXPECT_EQ(file->variables[2], (VariableRecord{0, 1, 24, 4}));
  EXPECT_EQ(file->data.size(), 28u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->data.data())), "hello");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->data.data() + 16)), "orb");
  EXPECT_EQ(file->relocations, (std::vector<DataRelocation>{{24, 16}}));

  MachineHarness harness;
  harness.LoadMain(r.bytes);
  // After loading, the cell holds a machine address and no longer a data offset.
  EXPECT_EQ(static_cast<u32>(harness.Value(2)), harness.DataAddress(16));
}

// Without "at", a variable starts at the next multiple of four behind the one before it. Here t
// takes 3 bytes from 8, so arr moves from 11 to 12, while "at 40" leaves a gap after half, and q
// continues from the end of p.
TEST(Assembler, VariableLayoutRules) {
  auto file =
      ParseMainModule(MustAssemble(".main\n.module MAIN\n"
                                   ".var s string game = \"abc\"\n"     // size from the text: 4
                                   ".var w value game\n"                // 4, on the next word
                                   ".var t string game 3 = \"ab\"\n"    // at 8
                                   ".var arr value game 12 = 1, -1\n"   // at 12: words, rest zero
                                   ".var half value game 2 = 0x1234\n"  // at 24, two bytes
                                   ".var p value game 8 at 40 = &arr+4, x\"ff\"\n"
                                   ".var q value system 4\n"  // after p: 48
                                   ".datainit 29, x\"77\"\n"
                                   ".reloc &q, &s\n"
                                   "    ret\n"));
  ASSERT_TRUE(file);
  std::vector<u32> offsets;
  for (const VariableRecord& v : file->variables) offsets.push_back(v.offset);
  EXPECT_EQ(offsets, (std::vector<u32>{0, 4, 8, 12, 24, 40, 48}));
  EXPECT_EQ(file->variables[0].size, 4u);
  // The last variable, q, starts at 48 and takes 4 bytes.
  EXPECT_EQ(file->data.size(), 52u);
  EXPECT_EQ(ReadLe32(file->data.data() + 12), 1u);
  EXPECT_EQ(ReadLe32(file->data.data() + 16), 0xFFFFFFFFu);
  EXPECT_EQ(ReadLe16(file->data.data() + 24), 0x1234u);
  // Offset 29 lies in the gap between half, which ends at 26, and p at 40: .datainit may write
  // where no variable is.
  EXPECT_EQ(file->data[29], 0x77);
  EXPECT_EQ(file->data[44], 0xFF);
  // Relocations in source order: p's own, then the .reloc line.
  EXPECT_EQ(file->relocations, (std::vector<DataRelocation>{{40, 16}, {48, 0}}));
}

// Records are packed without alignment. Behind the 4-byte ret, m starts at 4, c at 4 + 14 = 18 and
// t at 18 + 15 = 33, so address cells fall on odd offsets too.
TEST(Assembler, MessageAndChoiceRecords) {
  auto file = MustAssemble(
      ".main\n.module MAIN\n.var name string game 8 = \"X\"\n    ret\n.data\n"
      "m: .message 1, 0x1234, \"#{name}$hi\"\n"
      "c: .choices \"a\", \"{name}!\"\n"
      "t: .message 2, 3, \"{0:t}\", \"\\{\"\n");
  ModuleBody body = BodyOf(file);
  const u8* m = body.code.data() + 4;
  // The second key is stored low byte first, 34 12. A reference {name} becomes '%', a flag byte
  // and a four-byte address left at zero for the fixup.
  const std::vector<u8> message = {1, 0x34, 0x12, '#', '%', 1, 0, 0, 0, 0, '$', 'h', 'i', 0};
  EXPECT_EQ(std::vector<u8>(m, m + message.size()), message);
  ASSERT_EQ(body.fixups[kVar].size(), 2u);
  // The address is six bytes into the record: one for the first key, two for the second, then '#',
  // '%' and the flag.
  EXPECT_EQ(body.fixups[kVar][0], (Fixup{4 + 6, 0}));

  const u8* c = m + message.size();
  // Count, then entries of size, flag, text, zero; the reference sets the flag.
  const std::vector<u8> choices = {2, 4, 0, 'a', 0, 10, 1, '%', 1, 0, 0, 0, 0, '!', 0};
  EXPECT_EQ(std::vector<u8>(c, c + choices.size()), choices);
  // Nine bytes into the record: the count, the four bytes of the first entry, then size, flag, '%'
  // and the reference's own flag. An entry's size counts its size byte and closing zero, hence 4
  // for "a" and 10 for the second.
  EXPECT_EQ(body.fixups[kVar][1].codeOffset, 4u + message.size() + 9);

  // {0:label}: a plain text address (list 5) with flag 0; "\{" is a literal brace.
  u32 t = 4 + static_cast<u32>(message.size() + choices.size());
  const std::vector<u8> third = {2, 3, 0, '%', 0, 0, 0, 0, 0, '{', 0};
  EXPECT_EQ(std::vector<u8>(body.code.begin() + t, body.code.begin() + t + third.size()), third);
  // The address sits behind two keys of three bytes, '%' and the flag, at t + 5, and points to the
  // record's own start because the label in the text is t.
  EXPECT_EQ(body.fixups[kSelf], (std::vector<Fixup>{{t + 5, t}}));
}

// Escapes work on the source text, not on the encoded bytes: the second byte of ソ equals a
// backslash but must not start an escape.
TEST(Assembler, ShiftJisText) {
  auto file =
      MustAssemble(".module\n.data\n.string \"あ\\\\ソ\", \"\\x81\\x40\"\n.word 'あ', -1, 0b101\n");
  ModuleBody body = BodyOf(file);
  // あ = 82 A0, the backslash byte, ソ = 83 5C (its second byte is a backslash too).
  const std::vector<u8> expected = {0x82, 0xA0, 0x5C, 0x83, 0x5C, 0, 0x81, 0x40, 0};
  ASSERT_GE(body.code.size(), expected.size() + 12);
  EXPECT_EQ(std::vector<u8>(body.code.begin(), body.code.begin() + 9), expected);
  // The words follow the nine text bytes at once, with no padding, at 9, 13 and 17. A character
  // constant has its first byte in the higher position, so 82 A0 becomes 0x82A0.
  EXPECT_EQ(ReadLe32(body.code.data() + 9), 0x82A0u);
  EXPECT_EQ(ReadLe32(body.code.data() + 13), 0xFFFFFFFFu);
  EXPECT_EQ(ReadLe32(body.code.data() + 17), 5u);
}

// Covers the forms that set fields directly, including values the assembler would not choose on
// its own, such as an instruction size of 14, which is no multiple of four.
TEST(Assembler, ExplicitFormsLandInTheirFields) {
  AssembleResult r = AssembleFixture("explicit_forms.orbasm");
  ASSERT_TRUE(r.Ok()) << JoinErrors(r);
  auto file = ParseMainModule(r.bytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->unread, (std::array<u8, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(file->readBitCount, 16u);
  EXPECT_EQ(file->names[1].stored, std::string("mod\0", 4));
  EXPECT_EQ(file->names[1].firstReadBit, 8u);
  EXPECT_EQ(file->data.size(), 32u);
  // The bytes DE AD BE EF read as a little-endian word.
  EXPECT_EQ(ReadLe32(file->data.data()), 0xEFBEADDEu);
  EXPECT_EQ(file->variables[1], (VariableRecord{0, 1, 8, 8}));
  EXPECT_EQ(file->variables[2], (VariableRecord{1, 2, 20, 0}));
  // Kept in source order and not sorted: the cell at 16 comes before the one at 8.
  EXPECT_EQ(file->relocations, (std::vector<DataRelocation>{{16, 20}, {8, 0}}));
  ModuleBody body = BodyOf(r.bytes);
  // Only the .fixup lines, in their order; operands made no fixups of their own.
  EXPECT_EQ(body.fixups[kVar], (std::vector<Fixup>{{4, 1}}));
  EXPECT_EQ(body.fixups[kSelf], (std::vector<Fixup>{{8, 0x20}, {0x10, 4}}));
  EXPECT_EQ(body.instructionBytes, 14u);
  EXPECT_EQ(WordAt(body, 8), 1u);  // patched
  EXPECT_EQ(body.code.size(), 22u);
  EXPECT_EQ(body.fixupPadding, (std::vector<u8>{0, 0}));
  EXPECT_EQ(body.trailing, (std::vector<u8>{0xFF, 0xEE}));
}

// push and call take 8 bytes, copy 12 and callsys 16, which gives the offsets below: callsys
// starts at 8, so @1 lands at 20. The prefixes fn:, lib:, res: and self: choose the fixup list
// directly, and @1 names a variable by number.
TEST(Assembler, OperandForms) {
  auto file = MustAssemble(
      ".module\n.var x value game 4\n.libsym Helper 0x80\n.equ N 3\n"
      "top:\n    push N*4+1\n    callsys fn:352, 0, @1\n    push lib:0x10\n    call Helper+4\n"
      "    push res:2\n    push self:0x100\n    push top.a0\n    copy @x, next.a0\n    push ?\n"
      "    push top+2\n    push end-top\nend:\n");
  ModuleBody body = BodyOf(file);
  EXPECT_EQ(WordAt(body, 4), 13u);
  EXPECT_EQ(body.fixups[kFn], (std::vector<Fixup>{{12, 352}}));
  EXPECT_EQ(body.fixups[kVar], (std::vector<Fixup>{{20, 1}, {68, 0}}));
  EXPECT_EQ(body.fixups[kLib], (std::vector<Fixup>{{28, 0x10}, {36, 0x84}}));
  EXPECT_EQ(body.fixups[static_cast<unsigned>(FixupList::Reserved)], (std::vector<Fixup>{{44, 2}}));
  // top.a0 is the operand cell at 0 + 4. The copy at 64 writes to the operand of the push at 76,
  // so next.a0 is 80. An offset added to a label, as in top+2, goes into the fixup's value.
  EXPECT_EQ(body.fixups[kSelf], (std::vector<Fixup>{{52, 0x100}, {60, 4}, {72, 80}, {88, 2}}));
  // The distance between two labels does not change with the load address, so it needs no fixup.
  EXPECT_EQ(WordAt(body, 96), 100u);  // end - top, a plain number
}

// Errors name the file, the line and the column, and say what is wrong.
struct ErrorCase {
  const char* source;
  // A fragment of the joined errors; cases without a position check only the wording.
  const char* expected;
};

class AssemblerErrors : public ::testing::TestWithParam<ErrorCase> {};

// Both include files are offered to every case, but only the cases that name them read them. A
// failed source must yield no bytes at all.
TEST_P(AssemblerErrors, NameFileLineAndProblem) {
  const ErrorCase& c = GetParam();
  std::map<std::string, std::string> files = {{"inc.inc", "    bogus 1\n"},
                                              {"vars.inc", ".var y value game 4\n"}};
  AssembleResult r = AssembleText(c.source, files);
  EXPECT_FALSE(r.Ok());
  EXPECT_TRUE(r.bytes.empty());
  EXPECT_NE(JoinErrors(r).find(c.expected), std::string::npos)
      << "expected: " << c.expected << "\ngot:\n"
      << JoinErrors(r);
}

#define ORB_MAIN ".main\n.module MAIN\n.var x value game 4\n"

// Columns count from 1 and include the indent: in the first .string case the quote is at 13 and
// the unencodable character at 15. An error inside an include file carries that file's name and
// line. The StringCopy case declares y in an include file, so only the number of arguments is left
// to complain about.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssemblerErrors,
    ::testing::Values(
        ErrorCase{ORB_MAIN "    foo 1\n", "test.orbasm:4:5: unknown mnemonic 'foo'"},
        ErrorCase{ORB_MAIN "    jump nowhere\n", "test.orbasm:4:10: 'nowhere' is not defined"},
        ErrorCase{ORB_MAIN "    add 1, 2\n", "test.orbasm:4:5: add takes 3 operands, not 2"},
        ErrorCase{ORB_MAIN "    ret 1\n", "test.orbasm:4:5: ret takes 0 operands, not 1"},
        ErrorCase{ORB_MAIN "    .string \"a\xF0\x9F\x98\x80\"\n",
                  "test.orbasm:4:15: the character \xF0\x9F\x98\x80 has no Shift-JIS form"},
        ErrorCase{ORB_MAIN ".data\n.message 0, 0, \"\xE2\x82\xAC?\"\n",
                  "test.orbasm:5:17: the character \xE2\x82\xAC has no Shift-JIS form"},
        ErrorCase{ORB_MAIN "    inc x\n", "test.orbasm:4:9: 'x' is a variable; write @x"},
        ErrorCase{ORB_MAIN "    sys SaveGame \"A\", 0\n", "SaveGame takes 4 arguments, not 2"},
        ErrorCase{ORB_MAIN "    sys NoSuchThing\n", "'NoSuchThing' is not a system function"},
        ErrorCase{ORB_MAIN ".data\n.message 0, 0, \"100%\"\n", "test.orbasm:5:20: a % in message"},
        ErrorCase{ORB_MAIN ".data\n.message 0, 0, \"{x}\"\n", "'x' is not a string variable"},
        ErrorCase{ORB_MAIN "x:\n", "test.orbasm:4:1: 'x' is already defined at test.orbasm:3:6"},
        ErrorCase{ORB_MAIN "    copy @x, next.a0\n", "next: no instruction follows"},
        ErrorCase{ORB_MAIN ".header 1, 2\n", "has 6 unread header bytes, not 2"},
        ErrorCase{ORB_MAIN ".include \"missing.inc\"\n",
                  "test.orbasm:4:1: cannot read the included file \"missing.inc\""},
        ErrorCase{ORB_MAIN ".include \"inc.inc\"\n", "inc.inc:1:5: unknown mnemonic 'bogus'"},
        ErrorCase{"    ret\n", "test.orbasm:1:5: the file must start by saying what it is"},
        ErrorCase{".module MAIN\n", "start a module file with .module alone"},
        ErrorCase{ORB_MAIN "    push 0x1FFFFFFFF\n", "test.orbasm:4:10: the number does not fit"},
        ErrorCase{ORB_MAIN ".var s string game\n", "a string variable needs a size"},
        ErrorCase{ORB_MAIN ".var t value game 2 = 70000\n", "does not fit in 2 bytes"},
        ErrorCase{ORB_MAIN "    y = 1\n", "'y' is not a declared variable"},
        ErrorCase{ORB_MAIN "    if x < goto L\n",
                  "test.orbasm:4:12: expected a value, found 'goto'"},
        ErrorCase{ORB_MAIN "    copy top.a5, @x\ntop: ret\n", "the instruction has no operand a5"},
        ErrorCase{ORB_MAIN "    jumptable 0\n", "jumptable takes an index and at least one target"},
        ErrorCase{ORB_MAIN "    push \"text\"\n", "a string cannot stand here"},
        ErrorCase{ORB_MAIN ".fixup 6, 0, 0\n", ".fixup: the list is 1 to 5"},
        ErrorCase{ORB_MAIN ".fixup 1, 100, 0\n    ret\n", "leaves no room for a word"},
        ErrorCase{ORB_MAIN ".datasize 2\n", "is smaller than the variables need"},
        ErrorCase{ORB_MAIN ".include \"vars.inc\"\n    sys StringCopy y\n",
                  "StringCopy takes 2 arguments, not 1"}));

// An undefined label can be known only after the whole source is read, since it might be defined
// further down, while an unknown mnemonic is clear at once. The report must still follow the
// lines.
TEST(Assembler, ReportsAllErrorsInSourceOrder) {
  AssembleResult r = AssembleText(ORB_MAIN "    jump nowhere\n    foo\n    add 1\n");
  ASSERT_EQ(r.errors.size(), 3u) << JoinErrors(r);
  EXPECT_NE(r.errors[0].find(":4:"), std::string::npos);
  EXPECT_NE(r.errors[1].find(":5:"), std::string::npos);
  EXPECT_NE(r.errors[2].find(":6:"), std::string::npos);
}

// a.inc asks for "b.inc" and finds it beside itself in sub, not beside the main source. The main
// source then names the same file "sub/b.inc"; both spellings must count as one file, or y would
// be declared twice. c.inc lies in neither folder and is found through includeDirs.
TEST(Assembler, IncludesResolveRelativeToTheIncludingFile) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("orb_asm_includes_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "src" / "sub");
  fs::create_directories(root / "shared");
  // The temporary stream closes at the end of the statement, so each file is complete before the
  // assembler reads it.
  auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
  write(root / "src" / "main.orbasm",
        ".main\n.module MAIN\n.include \"sub/a.inc\"\n.include \"c.inc\"\n"
        ".include \"sub/b.inc\"\n    x = y + z\n    ret\n");
  write(root / "src" / "sub" / "a.inc", ".var x value game 4\n.include \"b.inc\"\n");
  write(root / "src" / "sub" / "b.inc", ".var y value game 4\n");  // included twice, read once
  write(root / "shared" / "c.inc", ".var z value game 4\n");
  AssembleOptions options;
  options.includeDirs.push_back((root / "shared").string());
  std::string path = (root / "src" / "main.orbasm").string();
  AssembleResult r = Assemble(testing::ReadText(path), path, options);
  EXPECT_TRUE(r.Ok()) << JoinErrors(r);
  auto file = ParseMainModule(r.bytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->variables.size(), 3u);

  AssembleResult missing = Assemble(testing::ReadText(path), path, AssembleOptions{});
  EXPECT_FALSE(missing.Ok());
  EXPECT_NE(JoinErrors(missing).find("main.orbasm:4:1: cannot read the included file \"c.inc\""),
            std::string::npos)
      << JoinErrors(missing);
  fs::remove_all(root);
}

// Each next.a0 means the instruction right behind its own copy, even when the include file ends in
// between. With x = 1 the include gives 1 + 5 = 6 and the main source 6 * 3 = 18.
TEST(Assembler, NextInsideAnIncludedFileStaysWithItsStatement) {
  std::map<std::string, std::string> files = {
      {"step.inc", "    copy @x -> next.a0\n    add ?, 5 -> @x\n"}};
  auto file = MustAssemble(
      ".main\n.module MAIN\n.var x value game 4 = 1\n.include \"step.inc\"\n"
      "    copy @x -> next.a0\n    mul ?, 3 -> @x\n    ret\n",
      files);
  MachineHarness harness;
  harness.LoadMain(file);
  EXPECT_EQ(harness.RunMain(), RunResult::Ended);
  EXPECT_EQ(harness.Value(0), 18);
}

// A define can be used in expressions like an .equ name: 640 / 2 = 320 is computed while
// assembling and stored in the operand at offset 4.
TEST(Assembler, DefinesAreConstants) {
  AssembleOptions options;
  options.defines = {{"WIDTH", 640}};
  AssembleResult r = Assemble(".module\n    push WIDTH / 2\n", "d.orbasm", options);
  ASSERT_TRUE(r.Ok()) << JoinErrors(r);
  EXPECT_EQ(WordAt(BodyOf(r.bytes), 4), 320u);
}

}  // namespace
}  // namespace orb
