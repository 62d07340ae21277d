/*
 * Writes script files into a temporary game folder, loads them by name through a new engine, and
 * checks the load result, the module stack and the script memory. Loading MAIN first pulls in
 * FUNC_LIB if that file exists, then sets up the data copies and the name list that later modules
 * are looked up in. Other modules are therefore refused until MAIN is loaded. Refusal tests damage
 * a file in one place or cut it short, and most then load the intact file to show that the damage
 * alone caused the refusal.
 */
#include <gtest/gtest.h>

#include "resource/FileAccess.h"
#include "bindings/RunContext.h"
#include "bindings/SystemFunctions.h"
#include "script/ScriptEngine.h"
#include "TestModules.h"

namespace orb {
namespace {

using test::CodeBuilder;
using enum Opcode;

// One main module file with a given body and shared part.
class LoaderTest : public ::testing::Test {
 protected:
  // Each call destroys the FileAccess given to the previous engine, so do not load through an
  // older engine after making a new one. Memory and run context are shared by all engines of one
  // test.
  std::unique_ptr<ScriptEngine> NewEngine() {
    files = std::make_unique<FileAccess>(game.Root());
    return std::make_unique<ScriptEngine>(memory, *files, run, SystemFunctionTable());
  }
  // The position of a name in the list is the index that ModuleIndexStack reports, so MAIN has to
  // stay at entry 0.
  static std::vector<u8> ReturnOnlyMain(std::vector<std::string> modules = {"MAIN"}) {
    CodeBuilder code;
    code.Op(OpReturn);
    return SerializeMainModule(test::MainWith(code, modules));
  }

  // The folder is declared before files, which is built on its root, so it also outlives files
  // when the fixture is destroyed. Engines are locals of the tests and go before either.
  test::TempGame game;
  ScriptMemory memory;
  std::unique_ptr<FileAccess> files;
  RunContext run;
};

TEST_F(LoaderTest, MinimalMainModuleLoadsAndEnds) {
  // The smallest file: no names beyond MAIN, no data, no variables, one OpReturn.
  const std::vector<u8> minimal = {
      'S', 'O', 'B', '1', 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0,  // magic, unread, N = 1, bits 0
      5, 'M', 'A', 'I', 'N', 0, 0, 0, 0, 0,                     // L = 5, name, first bit 0
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,           // D, V, R, debug flag
      24, 0, 0, 0,                                              // F = 24
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0,  // I = 4, S = 4, OpReturn
  };
  // The name length 5 counts the terminating zero of MAIN, and F = 24 is followed by exactly 24
  // bytes. A miscount in either would shift every field after it.
  game.WriteScript("MAIN", minimal);
  auto engine = NewEngine();
  ASSERT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::Loaded);
  EXPECT_TRUE(engine->MainLoaded());
  EXPECT_EQ(engine->LibraryBase(), 0u);  // no library file
  EXPECT_EQ(engine->ModuleIndexStack(), std::vector<u32>{0});
  EXPECT_EQ(engine->Run(), RunResult::Ended);
}

TEST_F(LoaderTest, DebugFlagInTheMainModuleStopsTheLoad) {
  CodeBuilder code;
  code.Op(OpReturn);
  MainModuleFile file = test::MainWith(code);
  // This flag belongs to the main module's own part, not to its body. It is judged before anything
  // is pushed: the valid library written below would otherwise be on the stack, since it goes
  // there ahead of MAIN.
  file.debugFlag = 1;
  game.WriteScript("MAIN", SerializeMainModule(file));
  CodeBuilder lib;
  lib.Op(OpReturn);
  game.WriteScript("FUNC_LIB", test::CodeModule(lib, CodeModuleKind::Library));
  auto engine = NewEngine();
  EXPECT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::DebugScript);
  EXPECT_TRUE(engine->Modules().empty());  // not even the library
}

TEST_F(LoaderTest, DebugFlagInABodyKeepsTheModuleOnTheStack) {
  CodeBuilder code;
  code.Op(OpReturn);
  // The flag in the body gives the same result as the one in the main part, but only after the
  // module has been pushed. With no library file here, the one entry left is MAIN itself, so the
  // result alone does not tell a caller whether the stack is empty.
  code.Body().debugFlag = 1;
  game.WriteScript("MAIN", SerializeMainModule(test::MainWith(code)));
  auto engine = NewEngine();
  EXPECT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::DebugScript);
  EXPECT_EQ(engine->Modules().size(), 1u);
}

TEST_F(LoaderTest, LibraryIsLoadedFirstAndReachedThroughItsAddresses) {
  CodeBuilder lib;
  lib.Op(OpReturn);                      // 0: never run on its own
  lib.Op(OpReturnValue).Word(42);        // 4: the library routine
  game.WriteScript("FUNC_LIB", test::CodeModule(lib, CodeModuleKind::Library));
  CodeBuilder code;
  // Lib(4) is an offset into the library's code, which the loader turns into an address there. The
  // OpReturn at offset 0 takes one 4-byte word, so offset 4 is the routine that returns 42.
  // OpStoreResult then puts that value in variable 0.
  code.Op(OpCall).Lib(4).Op(OpStoreResult).Var(0).Op(OpReturn);
  MainModuleFile file = test::MainWith(code);
  file.data.resize(4);
  file.variables.push_back({0, 1, 0, 4});
  game.WriteScript("MAIN", SerializeMainModule(file));

  auto engine = NewEngine();
  ASSERT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::Loaded);
  ASSERT_EQ(engine->Modules().size(), 2u);
  EXPECT_EQ(engine->LibraryBase(), engine->Modules()[0].code);
  EXPECT_EQ(engine->CurrentCode(), engine->Modules()[1].code);
  // Two end markers: the library's under the main module's.
  EXPECT_EQ(engine->StackPointer(), engine->StackBase() + 8);
  ASSERT_EQ(engine->Run(), RunResult::Ended);
  EXPECT_EQ(*memory.Read32(engine->VariableAddress(0)), 42u);
}

TEST_F(LoaderTest, LoadOrderAndNameRules) {
  CodeBuilder sub;
  sub.Op(OpReturn);
  game.WriteScript("SUB", test::CodeModule(sub));
  game.WriteScript("BAD", {'X', 'O', 'B', '0', 0, 0});
  // GONE is listed but has no file, so its CannotRead below comes from the missing file and not
  // from an unknown name. BAD is listed too, which leaves its magic as the reason for refusal.
  game.WriteScript("MAIN", ReturnOnlyMain({"MAIN", "SUB", "BAD", "GONE"}));

  {
    auto engine = NewEngine();
    // The refusal does not spoil the engine: the same one loads MAIN on the next line.
    EXPECT_EQ(engine->LoadModule("SUB"), ModuleLoadResult::Invalid);  // SOB0 before SOB1
    EXPECT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::Loaded);
  }
  auto engine = NewEngine();
  ASSERT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::Loaded);
  EXPECT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::Invalid);  // a second SOB1
  EXPECT_EQ(engine->LoadModule("GONE"), ModuleLoadResult::CannotRead);
  EXPECT_EQ(engine->LoadModule("BAD"), ModuleLoadResult::Invalid);  // unknown magic
  EXPECT_EQ(engine->LoadModule("sub"), ModuleLoadResult::Loaded);   // found in upper case
  // The three failed loads before SUB left nothing on the stack. The entries are positions in
  // MAIN's name list: 0 for MAIN, 1 for SUB.
  EXPECT_EQ(engine->ModuleIndexStack(), (std::vector<u32>{0, 1}));
  engine->PopModule();
  EXPECT_EQ(engine->ModuleIndexStack(), std::vector<u32>{0});

  // A module file named like entry 0 is never taken for a listed module.
  CodeBuilder fake;
  fake.Op(OpReturn);
  game.WriteScript("MAIN", test::CodeModule(fake));
  // The file now holds an ordinary module, so this is not the second-SOB1 refusal seen above. The
  // name does match entry 0, but that entry stands for the main module and is left out of the
  // lookup.
  EXPECT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::Invalid);
}

// A missing library is accepted, but one that is present with the wrong kind of content fails the
// whole load, even though MAIN itself is valid.
TEST_F(LoaderTest, LibraryMustBeALibrary) {
  game.WriteScript("MAIN", ReturnOnlyMain());
  game.WriteScript("FUNC_LIB", ReturnOnlyMain());
  auto engine = NewEngine();
  EXPECT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::Invalid);
}

TEST_F(LoaderTest, EachCopyHasItsOwnStringSlotsAndRelocations) {
  CodeBuilder code;
  code.Op(OpReturn);
  MainModuleFile file = test::MainWith(code);
  file.data = std::vector<u8>(32, 0);
  file.data[0] = 'a';
  file.data[16] = 'b';
  // The 32-byte block holds strings at offsets 0 and 16 and plain variables at 8 and 24. Slots are
  // numbered over the strings alone, so variable 2 gets slot 1.
  file.variables = {{1, 1, 0, 8}, {0, 1, 8, 4}, {1, 2, 16, 8}, {0, 0, 24, 4}};
  file.relocations = {{24, 16}};  // variable 3 points at the second string's characters
  game.WriteScript("MAIN", SerializeMainModule(file));
  auto engine = NewEngine();
  ASSERT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::Loaded);

  // A string variable's address is its slot, and the slot holds the address of the characters; a
  // plain variable's address lies directly in the block. Every pointer must lead into the copy's
  // own block: the cell at offset 24 holds that copy's block + 16. Relocating once and duplicating
  // the bytes would leave the other copies pointing into the first.
  for (const DataCopy* copy : {&engine->LiveCopy(), &engine->InitialCopy(), &engine->SnapshotCopy()}) {
    ASSERT_EQ(copy->variables.size(), 4u);
    ASSERT_EQ(copy->stringSlots.size(), 2u);
    EXPECT_EQ(copy->variables[0].address, copy->stringSlots[0]);
    EXPECT_EQ(copy->variables[2].address, copy->stringSlots[1]);
    EXPECT_EQ(copy->variables[1].address, copy->block + 8);
    EXPECT_EQ(*memory.Read32(copy->stringSlots[0]), copy->block + 0);
    EXPECT_EQ(*memory.Read32(copy->stringSlots[1]), copy->block + 16);
    EXPECT_EQ(*memory.String(*memory.Read32(copy->stringSlots[1])), "b");
    EXPECT_EQ(*memory.Read32(copy->block + 24), copy->block + 16);
  }
  EXPECT_NE(engine->LiveCopy().block, engine->InitialCopy().block);
  EXPECT_NE(engine->InitialCopy().block, engine->SnapshotCopy().block);
}

TEST_F(LoaderTest, ModuleLoadedAgainStartsFromItsFile) {
  // SUB overwrites its own operand word, then ends.
  CodeBuilder sub;
  // Each OpSetVar here takes 12 bytes: opcode, value, target. Self(16) is thus the value operand
  // of the second instruction, which starts at 12. Running the first changes that operand from 0
  // to 7 in the loaded code.
  sub.Op(OpSetVar).Word(7).Self(16);   // 0: [word 4] = 7
  sub.Op(OpSetVar).Word(0).Var(0);     // 12: cell = a0 (0 in the file, 7 after the patch)
  sub.Op(OpReturn);
  game.WriteScript("SUB", test::CodeModule(sub));
  CodeBuilder code;
  code.Op(OpReturn);
  MainModuleFile file = test::MainWith(code, {"MAIN", "SUB"});
  file.data.resize(4);
  file.variables.push_back({0, 1, 0, 4});
  game.WriteScript("MAIN", SerializeMainModule(file));

  auto engine = NewEngine();
  ASSERT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::Loaded);
  ASSERT_EQ(engine->LoadModule("SUB"), ModuleLoadResult::Loaded);
  // The address is taken before the run, while SUB is known to be the current module. After the
  // reload it is worked out afresh from CurrentCode, because the new load need not land at the
  // same place.
  u32 patched = engine->CurrentCode() + 16;
  ASSERT_EQ(engine->Run(), RunResult::Ended);
  EXPECT_EQ(*memory.Read32(patched), 7u);
  engine->PopModule();
  ASSERT_EQ(engine->LoadModule("SUB"), ModuleLoadResult::Loaded);
  EXPECT_EQ(*memory.Read32(engine->CurrentCode() + 16), 0u);
}

// Files whose fields lie about what they hold are refused with 2 and never crash the loader.
TEST_F(LoaderTest, LyingFilesAreInvalid) {
  // Builds a valid file, lets change damage one field, then serializes. The file holds its body as
  // bytes, so the body has to be serialized again after change has run, or edits to it would be
  // lost. The code is 24 bytes long, with one operand each for fixup lists 0, 1 and 4, so the
  // cases can index entry 0 of those lists.
  auto mainWith = [](auto change) {
    CodeBuilder code;
    code.Op(OpCallSystem).Sys(24).Word(0).Var(0).Op(OpJump).Self(0);
    MainModuleFile file = test::MainWith(code, {"MAIN", "SUB"});
    file.data.resize(8);
    file.variables.push_back({0, 1, 0, 4});
    change(file, code.Body());
    file.body = SerializeModuleBody(code.Body());
    return SerializeMainModule(file);
  };
  struct Case {
    const char* what;
    std::vector<u8> bytes;
  };
  // The limits are 8 data bytes, 1 variable and 24 code bytes. A 4-byte variable or relocation
  // cell at offset 6 would end at 10, past 8. A fixup at code offset 22 would end at 26, past 24,
  // and the self address 25 also lies past the end.
  const std::vector<Case> cases = {
      {"variable beyond the data block", mainWith([](MainModuleFile& f, ModuleBody&) { f.variables[0].offset = 6; })},
      {"string without room for its terminator",
       mainWith([](MainModuleFile& f, ModuleBody&) { f.variables.push_back({1, 1, 8, 0}); })},
      {"relocation cell beyond the block", mainWith([](MainModuleFile& f, ModuleBody&) { f.relocations.push_back({6, 0}); })},
      {"relocation target beyond the block", mainWith([](MainModuleFile& f, ModuleBody&) { f.relocations.push_back({0, 9}); })},
      {"variable index beyond the table", mainWith([](MainModuleFile&, ModuleBody& b) { b.fixups[0][0].value = 1; })},
      {"system function beyond the table", mainWith([](MainModuleFile&, ModuleBody& b) { b.fixups[1][0].value = 363; })},
      {"reserved fixup list in use", mainWith([](MainModuleFile&, ModuleBody& b) { b.fixups[2].push_back({0, 0}); })},
      {"self address beyond the code", mainWith([](MainModuleFile&, ModuleBody& b) { b.fixups[4][0].value = 25; })},
      {"fixup outside the code block", mainWith([](MainModuleFile&, ModuleBody& b) { b.fixups[4][0].codeOffset = 22; })},
      {"instructions longer than the block", mainWith([](MainModuleFile&, ModuleBody& b) { b.instructionBytes = 28; })},
      {"read-text log beyond any game", mainWith([](MainModuleFile& f, ModuleBody&) { f.readBitCount = 0xFFFFFFFFu; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    game.WriteScript("MAIN", c.bytes);
    // A new engine for each case is essential: one that already had a main module would refuse any
    // second one, and the case would pass for the wrong reason.
    auto engine = NewEngine();
    EXPECT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::Invalid);
  }
  // The unchanged file is fine, so each case above fails for its own reason.
  game.WriteScript("MAIN", mainWith([](MainModuleFile&, ModuleBody&) {}));
  EXPECT_EQ(NewEngine()->LoadModule("MAIN"), ModuleLoadResult::Loaded);
}

TEST_F(LoaderTest, EveryTruncationIsRefused) {
  CodeBuilder code;
  code.Op(OpSetVar).Word(1).Var(0).Op(OpReturn);
  MainModuleFile file = test::MainWith(code, {"MAIN", "SUB"});
  file.data.resize(8);
  // Names, data, a plain variable, a string, a relocation and fixups are all present, so the cuts
  // fall inside each of these parts. The relocation makes variable 0 point at the string at offset
  // 4.
  file.variables = {{0, 1, 0, 4}, {1, 1, 4, 4}};
  file.relocations = {{0, 4}};
  std::vector<u8> whole = SerializeMainModule(file);
  // Length 0 is included: an empty file counts as Invalid, not as CannotRead.
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    game.WriteScript("MAIN", std::vector<u8>(whole.begin(), whole.begin() + static_cast<long>(length)));
    auto engine = NewEngine();
    EXPECT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::Invalid);
  }
  game.WriteScript("MAIN", whole);
  EXPECT_EQ(NewEngine()->LoadModule("MAIN"), ModuleLoadResult::Loaded);
}

// Module and library files of every length short of whole, down to the bare magic ("SOB0",
// "SOB2\0"): each is refused, and the engine reads nothing beyond the file (the sanitizer run checks
// that).
TEST_F(LoaderTest, EveryTruncatedModuleAndLibraryIsRefused) {
  CodeBuilder code;
  code.Op(OpReturn);
  const std::vector<u8> module = test::CodeModule(code);
  const std::vector<u8> library = test::CodeModule(code, CodeModuleKind::Library);
  game.WriteScript("MAIN", ReturnOnlyMain({"MAIN", "SUB"}));
  // Cuts start at 4, the length of the magic, so the file is still recognised as a module and the
  // refusal has to come from the checks on what follows. MAIN is loaded first because a module is
  // refused without it.
  for (size_t length = 4; length < module.size(); ++length) {
    SCOPED_TRACE(length);
    // Exactly as long as the bytes: no slack after them for a stray read to land in.
    game.WriteScript("SUB", std::vector<u8>(module.begin(), module.begin() + static_cast<long>(length)));
    auto engine = NewEngine();
    ASSERT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::Loaded);
    EXPECT_EQ(engine->LoadModule("SUB"), ModuleLoadResult::Invalid);
    EXPECT_EQ(engine->ModuleIndexStack(), std::vector<u32>{0});
  }
  // The library is read as part of loading MAIN, so its damage shows up as MAIN's result. SUB
  // still holds its last cut version here, which does not matter: loading MAIN does not load the
  // modules it lists.
  for (size_t length = 4; length < library.size(); ++length) {
    SCOPED_TRACE(length);
    game.WriteScript("FUNC_LIB",
                     std::vector<u8>(library.begin(), library.begin() + static_cast<long>(length)));
    EXPECT_EQ(NewEngine()->LoadModule("MAIN"), ModuleLoadResult::Invalid);
  }
  game.WriteScript("FUNC_LIB", library);
  game.WriteScript("SUB", module);
  auto engine = NewEngine();
  ASSERT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::Loaded);
  EXPECT_EQ(engine->LoadModule("SUB"), ModuleLoadResult::Loaded);
}

// A load that fails says which file and why, in words a person can act on.
TEST_F(LoaderTest, FailuresNameTheFileAndTheReason) {
  CodeBuilder code;
  code.Op(OpReturn);
  const std::vector<u8> module = test::CodeModule(code);
  game.WriteScript("MAIN", ReturnOnlyMain({"MAIN", "SUB", "LIB"}));
  // Five bytes are the magic and one more, enough to be known as a module but not to complete the
  // header. TEXT is missing from MAIN's list, yet its message is about the first bytes, so the
  // magic is judged before the name.
  game.WriteScript("SUB", std::vector<u8>(module.begin(), module.begin() + 5));
  game.WriteScript("TEXT", {'h', 'e', 'l', 'l', 'o'});
  game.WriteScript("LIB", test::CodeModule(code, CodeModuleKind::Library));
  struct Case {
    const char* module;
    ModuleLoadResult result;
    const char* failure;
  };
  const Case cases[] = {
      {"SUB", ModuleLoadResult::Invalid, "SCRIPT\\SUB.SOB: file ends inside the header"},
      {"TEXT", ModuleLoadResult::Invalid,
       "SCRIPT\\TEXT.SOB: not a script file (its first bytes are not SOB0, SOB1 or SOB2)"},
      {"LIB", ModuleLoadResult::Invalid,
       "SCRIPT\\LIB.SOB: a function library where a module was asked for"},
      {"GONE", ModuleLoadResult::CannotRead, "SCRIPT\\GONE.SOB: not found"},
  };
  auto engine = NewEngine();
  ASSERT_EQ(engine->LoadModule("MAIN"), ModuleLoadResult::Loaded);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    EXPECT_EQ(engine->LoadModule(c.module), c.result);
    // One engine serves all the cases, so this also shows that each failure replaces the message
    // of the one before.
    EXPECT_EQ(engine->LoadFailure(), c.failure);
  }
  // These four bytes are a module's magic, so the complaint is about the kind of file and not its
  // length. The message names FUNC_LIB although MAIN was asked for, because the library is what
  // failed.
  game.WriteScript("FUNC_LIB", std::vector<u8>(module.begin(), module.begin() + 4));
  auto another = NewEngine();
  EXPECT_EQ(another->LoadModule("MAIN"), ModuleLoadResult::Invalid);
  EXPECT_EQ(another->LoadFailure(),
            "SCRIPT\\FUNC_LIB.SOB: not a function library (its first bytes are not SOB2)");
}

}  // namespace
}  // namespace orb
