/*
 * Calls the file and folder functions by number, as a script would, and compares what they return
 * and write to script memory with the state of the file layer and the engine. Strings go in
 * through Put, and results come back through Text and Word.
 */
#include "SystemCallFixture.h"

namespace orb {
namespace {

constexpr u32 kSetBaseFolder = 51, kGetBaseFolder = 52, kSetAltFolder = 53, kGetAltFolder = 54;
constexpr u32 kGetFileDate = 68, kFileExists = 69, kRunProgram = 361;

using FileFunctionsTest = test::SystemCallTest;

TEST_F(FileFunctionsTest, FoldersAsScriptsSeeThem) {
  u32 buffer = Buffer(300);
  EXPECT_EQ(Call(kGetBaseFolder, {buffer}), 0u);
  EXPECT_EQ(Text(buffer), files.BaseFolder());
  EXPECT_EQ(Call(kGetAltFolder, {buffer}), 0u);
  EXPECT_EQ(Text(buffer), files.BaseFolder() + "Data\\");

  EXPECT_EQ(Call(kSetAltFolder, {Put("SAVE")}), 0u);
  EXPECT_EQ(files.AltFolder(), files.BaseFolder() + "Data\\SAVE\\");
  EXPECT_EQ(Call(kSetAltFolder, {0}), 0u);
  EXPECT_EQ(files.AltFolder(), "");
  EXPECT_EQ(Call(kSetBaseFolder, {Put("SCRIPT\\")}), 0u);
  EXPECT_EQ(Call(kGetBaseFolder, {buffer}), 0u);
  EXPECT_EQ(Text(buffer).substr(Text(buffer).size() - 7), "SCRIPT\\");
}

TEST_F(FileFunctionsTest, ExistenceAndDates) {
  game.Write("SCRIPT/a.txt", {1, 2, 3});
  EXPECT_EQ(Call(kFileExists, {Put("SCRIPT\\A.TXT")}), 1u);
  EXPECT_EQ(Call(kFileExists, {Put("SCRIPT\\*.TXT")}), 1u);
  EXPECT_EQ(Call(kFileExists, {Put("SCRIPT\\B.TXT")}), 0u);
  // Twenty bytes make five 4-byte cells, of which the first two are checked as year and month. The
  // date call returns 0 on success and 1 for a missing file, the reverse of the existence call.
  u32 cells = Buffer(20, 0);
  EXPECT_EQ(Call(kGetFileDate, {Put("SCRIPT\\A.TXT"), cells, cells + 4, cells + 8, cells + 12, cells + 16}), 0u);
  EXPECT_GE(Word(cells), 2020u);
  EXPECT_GE(Word(cells + 4), 1u);
  EXPECT_LE(Word(cells + 4), 12u);
  EXPECT_EQ(Call(kGetFileDate, {Put("SCRIPT\\B.TXT"), cells, cells, cells, cells, cells}), 1u);
}

TEST_F(FileFunctionsTest, ProgramsNeedConsentAndBadAddressesStopTheScript) {
  EXPECT_EQ(Call(kRunProgram, {Put("/bin/true"), 1}), 1u);  // nobody said yes
  files.SetRunProgramConfirm([](const std::vector<std::string>&) { return true; });
  EXPECT_EQ(Call(kRunProgram, {Put("Z:\\bin\\true"), 1}), 0u);
  EXPECT_FALSE(engine.HasFault());
  // Address 8 yields no usable string, so the call returns 0 and leaves a fault. The check just
  // before shows that the earlier calls had left none.
  EXPECT_EQ(Call(kFileExists, {8}), 0u);
  EXPECT_EQ(engine.Fault().kind, FaultKind::BadArgument);
}

}  // namespace
}  // namespace orb
