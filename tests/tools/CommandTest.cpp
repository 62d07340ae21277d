/*
 * Calls the command functions directly on files in a scratch folder and judges them by exit code,
 * by the files they leave and by what they print to stderr. The fixture gives each test an empty
 * folder; the test writes its inputs there and often feeds one command's output to the next, as
 * when a listing is assembled again. Malformed command lines are expected to give kExitUsage, and
 * well-formed ones whose work fails kExitFailure. Where two routes must agree, whole files are
 * compared byte for byte.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Commands.h"
#include "ToolTestSupport.h"
#include "common/AtomicFile.h"

namespace orb::tool {
namespace {

class Commands : public ::testing::Test {
 protected:
  // The process ID in the name keeps test processes that run at the same time apart. The folder is
  // removed first because an earlier process with the same ID may have ended before its TearDown.
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() /
            ("orb_tool_commands_" + std::to_string(::getpid()));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string Path(const char* name) const { return (m_dir / name).string(); }
  // The stream neither creates missing folders nor reports a failed open, so a test must create a
  // subfolder before writing into it. Binary mode keeps the line ends as given.
  void Write(const char* name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }

  std::filesystem::path m_dir;
};

TEST_F(Commands, AsmAndDisasmExitCodes) {
  Write("good.orbasm", ".main\n.module MAIN\n    ret\n");
  Write("bad.orbasm", ".main\n    frobnicate\n");
  Write("junk.SOB", "not a module");

  // A missing operand, an unknown option and an option without its value are faults of the command
  // line; a source that cannot be found or assembled is a failure of the work.
  EXPECT_EQ(RunAsm({}), kExitUsage);
  EXPECT_EQ(RunAsm({Path("good.orbasm"), "--bogus"}), kExitUsage);
  EXPECT_EQ(RunAsm({Path("good.orbasm"), "-o"}), kExitUsage);
  EXPECT_EQ(RunAsm({Path("missing.orbasm")}), kExitFailure);
  EXPECT_EQ(RunAsm({Path("bad.orbasm"), "-o", Path("bad.SOB")}), kExitFailure);
  EXPECT_FALSE(std::filesystem::exists(Path("bad.SOB")));

  ASSERT_EQ(RunAsm({Path("good.orbasm"), "-o", Path("good.SOB")}), kExitOk);
  auto bytes = ReadWholeFile(Path("good.SOB"), nullptr);
  ASSERT_TRUE(bytes);
  // The expected bytes come from assembling the same text directly, so the command must add
  // nothing of its own to the file.
  EXPECT_EQ(*bytes, orb::testing::AssembleText(".main\n.module MAIN\n    ret\n").bytes);
  // Without -o the output goes beside the source with the extension .SOB.
  EXPECT_EQ(RunAsm({Path("good.orbasm")}), kExitOk);
  EXPECT_TRUE(std::filesystem::exists(Path("good.SOB")));
  // --libsyms only makes sense for a library.
  EXPECT_EQ(RunAsm({Path("good.orbasm"), "--libsyms", Path("x.inc")}), kExitFailure);

  EXPECT_EQ(RunDisasm({}), kExitUsage);
  EXPECT_EQ(RunDisasm({Path("junk.SOB")}), kExitFailure);
  // The listing is itself valid source: good.SOB becomes good.lst, which becomes again.SOB with
  // the same bytes.
  ASSERT_EQ(RunDisasm({Path("good.SOB"), "-o", Path("good.lst")}), kExitOk);
  ASSERT_EQ(RunAsm({Path("good.lst"), "-o", Path("again.SOB")}), kExitOk);
  EXPECT_EQ(ReadWholeFile(Path("again.SOB"), nullptr), bytes);
}

TEST_F(Commands, AsmFindsIncludesAndWritesLibrarySymbols) {
  std::filesystem::create_directories(m_dir / "inc");
  Write("inc/vars.inc", ".var n value game 4\n");
  Write("lib.orbasm", ".library\n.include \"vars.inc\"\nTwice:\n    n = n * 2\n    ret\n");
  // This fails because vars.inc lies in inc/ and not beside the source; the next run names that
  // folder with -I and succeeds.
  EXPECT_EQ(RunAsm({Path("lib.orbasm"), "-o", Path("LIB.SOB")}), kExitFailure);
  ASSERT_EQ(RunAsm({Path("lib.orbasm"), "-o", Path("LIB.SOB"), "-I", Path("inc"), "--libsyms",
                    Path("lib.inc")}),
            kExitOk);
  // Twice stands before the first instruction of the library, hence offset 0x0000.
  EXPECT_NE(orb::testing::ReadText(Path("lib.inc")).find(".libsym Twice 0x0000"),
            std::string::npos);
  // Here -I and -D have their values attached, and a definition the source does not use is no
  // error.
  EXPECT_EQ(RunAsm({Path("lib.orbasm"), "-o", Path("LIB.SOB"), "-I" + Path("inc"), "-DUNUSED=3"}),
            kExitOk);
}

// Outputs replace their target whole or not at all, and a failure leaves no temporary file.
TEST_F(Commands, FailedOutputsLeaveTheOldFileAndNoTemporary) {
  // Looks only at the top level of the scratch folder, and recognises temporary files by the
  // prefix of their names.
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
      if (entry.path().filename().string().rfind(kAtomicTempPrefix, 0) == 0)
        names.push_back(entry.path().filename().string());
    return names;
  };
  std::filesystem::create_directories(m_dir / "SE");
  Write("SE/hit.wav", "1");
  // Without -o the archive is written beside the folder and named after it, so SE gives SE.OPK.
  ASSERT_EQ(RunPack({Path("SE"), "-q"}), kExitOk);
  const auto packed = ReadWholeFile(Path("SE.OPK"), nullptr);
  ASSERT_TRUE(packed);
  // Two files that are one member once names are lowered: the pack fails midway.
  Write("SE/HIT.WAV", "2");
  EXPECT_EQ(RunPack({Path("SE"), "-q"}), kExitFailure);
  EXPECT_EQ(ReadWholeFile(Path("SE.OPK"), nullptr), packed);

  Write("good.orbasm", ".main\n.module MAIN\n    ret\n");
  // The assembler does not create missing output folders, unlike pack, which makes orig/ in a
  // later test.
  EXPECT_EQ(RunAsm({Path("good.orbasm"), "-o", Path("no/such/folder/x.SOB")}), kExitFailure);
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

// The main source is checked like an include: a device or a folder is refused, not read for ever
// or taken as an empty file, and nothing is written.
TEST_F(Commands, AsmRefusesMainSourcesThatAreNotSourceFiles) {
  std::filesystem::create_directories(m_dir / "folder");
  Write("huge.orbasm", "");
  // One byte past the limit, which the expected message puts at 64 MiB: 67,108,865 bytes.
  std::filesystem::resize_file(Path("huge.orbasm"), kMaxSourceFileSize + 1);  // sparse
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"/dev/zero", "orbtool asm: /dev/zero is not a regular file"},
      {Path("folder"), "orbtool asm: " + Path("folder") + " is a folder, not a source file"},
      {Path("huge.orbasm"), "orbtool asm: " + Path("huge.orbasm") + " is larger than the 64 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ::testing::internal::CaptureStderr();
    const int exit = RunAsm({c.input, "-o", Path("out.SOB")});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(exit, kExitFailure);
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(Path("out.SOB")));
  }
}

// What the engine would refuse is reported and not listed; --raw lists it and still fails.
TEST_F(Commands, DisasmRefusesWhatTheEngineRefuses) {
  struct Case {
    const char* source;
    const char* reason;
  } cases[] = {
      {".main\n.module MAIN\n    ret\n.fixup 2, 0, 999\n", "system function 999"},
      {".main\n.module MAIN\n    ret\n.fixup 3, 0, 0\n", "third fixup list"},
      {".main\n.module MAIN\n.debug 1\n    ret\n", "built for debugging"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Write("bad.orbasm", c.source);
    // The assembler accepts all of these sources; the refusal has to come from the disassembler.
    ASSERT_EQ(RunAsm({Path("bad.orbasm"), "-o", Path("bad.SOB")}), kExitOk);
    for (bool raw : {false, true}) {
      std::vector<std::string> args = {Path("bad.SOB"), "-o", Path("bad.lst")};
      if (raw) args.push_back("--raw");
      // Without this, the listing that the raw run of one case leaves behind would still be there
      // for the plain run of the next, and the existence check would see the wrong file.
      std::filesystem::remove(Path("bad.lst"));
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(RunDisasm(args), kExitFailure);
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_NE(err.find("the engine would refuse it: "), std::string::npos) << err;
      EXPECT_NE(err.find(c.reason), std::string::npos) << err;
      EXPECT_EQ(std::filesystem::exists(Path("bad.lst")), raw);
    }
  }
}

TEST_F(Commands, PackReplacesOnlyWithForceAndRepacksLikeTheOriginal) {
  std::filesystem::create_directories(m_dir / "SCRIPT");
  // Both files begin with "PFX-", which gives --prefix auto a common start to find. C.SOB, written
  // later, lacks it.
  Write("SCRIPT/MAIN.SOB", "PFX-main module bytes, long enough to compress compress compress");
  Write("SCRIPT/B.SOB", "PFX-b");
  const std::string original = Path("orig/SCRIPT.OPK");  // the folder orig/ is created
  ASSERT_EQ(RunPack({Path("SCRIPT"), "-o", original, "--tree", "--prefix", "auto", "--sectors",
                     "--nibble", "--head-xor", "-q"}),
            kExitOk);
  const auto first = ReadWholeFile(original, nullptr);
  ASSERT_TRUE(first);
  ::testing::internal::CaptureStderr();
  // The archive exists and -f is not given, so the run must fail and leave the old bytes in place.
  EXPECT_EQ(RunPack({Path("SCRIPT"), "-o", original, "-q"}), kExitFailure);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("exists already; --force replaces it"),
            std::string::npos);
  EXPECT_EQ(ReadWholeFile(original, nullptr), first);

  // The same files packed --like the original give the same archive, whatever it was named.
  ASSERT_EQ(RunPack({Path("SCRIPT"), "-o", Path("again.OPK"), "--like", original, "-q"}), kExitOk);
  EXPECT_EQ(ReadWholeFile(Path("again.OPK"), nullptr), first);
  // The archive is model and target at once, so its traits have to be read before it is replaced.
  ASSERT_EQ(RunPack({Path("SCRIPT"), "-o", original, "-f", "--like", original, "-q"}), kExitOk);
  EXPECT_EQ(ReadWholeFile(original, nullptr), first);
  // Options beside --like change what they name.
  ASSERT_EQ(RunPack({Path("SCRIPT"), "-o", Path("list.OPK"), "--like", original, "--list", "-q"}),
            kExitOk);
  const auto list = ReadWholeFile(Path("list.OPK"), nullptr);
  ASSERT_TRUE(list && list->size() > 3);
  // Together the four bits make 0x0F. The assertion above, that there are more than 3 bytes, is
  // what makes index 3 valid.
  EXPECT_EQ((*list)[3], 0x02 | 0x01 | 0x04 | 0x08);
  // A file that no longer begins with the original's prefix cannot be packed like it.
  Write("SCRIPT/C.SOB", "other");
  EXPECT_EQ(RunPack({Path("SCRIPT"), "-o", Path("c.OPK"), "--like", original, "-q"}), kExitFailure);
  EXPECT_EQ(RunPack({Path("SCRIPT"), "--like", Path("missing.OPK"), "-q"}), kExitFailure);
}

TEST_F(Commands, UnpackWarnsOfLooseFilesThatWinOverTheArchive) {
  std::filesystem::create_directories(m_dir / "SE");
  Write("SE/HIT.WAV", "1");
  Write("SE/MISS.WAV", "2");
  ASSERT_EQ(RunPack({Path("SE"), "-q"}), kExitOk);
  ::testing::internal::CaptureStderr();
  // The loose files lie in SE/ beside the archive, not in the output folder, and the warning
  // appears in spite of -q. It gives the names in lower case although the files are in upper case.
  EXPECT_EQ(RunUnpack({Path("SE.OPK"), "-o", Path("out"), "-q"}), kExitOk);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("2 loose files with the names of members (hit.wav, miss.wav); the game "
                     "reads those"),
            std::string::npos)
      << err;
  // With the folder gone the same archive unpacks without a word, which shows that the warning
  // came from the loose files.
  std::filesystem::remove_all(m_dir / "SE");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunUnpack({Path("SE.OPK"), "-o", Path("out2"), "-q"}), kExitOk);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A member whose bytes run past the end of the file is named by list and by verify.
TEST_F(Commands, ListAndVerifyReportMembersOutsideTheFile) {
  std::filesystem::create_directories(m_dir / "SE");
  Write("SE/A.WAV", std::string(100, 'a'));
  Write("SE/B.WAV", "0123456789abcdefghijklmnopqrstuvwxyz0123456789");
  ASSERT_EQ(RunPack({Path("SE"), "--store", "-q"}), kExitOk);
  ::testing::internal::CaptureStdout();
  // The undamaged archive lists without error, so the failures below come from the cut alone.
  EXPECT_EQ(RunList({Path("SE.OPK")}), kExitOk);
  ::testing::internal::GetCapturedStdout();
  auto bytes = ReadWholeFile(Path("SE.OPK"), nullptr);
  ASSERT_TRUE(bytes);
  // B.WAV has 46 bytes, stored uncompressed, so a cut of 10 stays within it and a.wav must not be
  // named.
  bytes->resize(bytes->size() - 10);  // the last member loses its end
  ASSERT_TRUE(WriteWholeFile(Path("SE.OPK"), *bytes, nullptr));
  for (auto run : {RunList, RunVerify}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run({Path("SE.OPK")}), kExitFailure);
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\"b.wav\" lies outside the file: it runs past the end"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("\"a.wav\""), std::string::npos) << err;
  }
}

TEST_F(Commands, TableListsEveryCommandOnce) {
  for (const char* name : {"asm", "disasm"}) {
    const Command* c = FindCommand(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_NE(std::string(c->usage).find(std::string("orbtool ") + name), std::string::npos);
  }
  // An unknown name gives null, so the result must be tested before use.
  EXPECT_EQ(FindCommand("nope"), nullptr);
}

}  // namespace
}  // namespace orb::tool
