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
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() /
            ("orb_tool_commands_" + std::to_string(::getpid()));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string Path(const char* name) const { return (m_dir / name).string(); }
  void Write(const char* name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }

  std::filesystem::path m_dir;
};

TEST_F(Commands, AsmAndDisasmExitCodes) {
  Write("good.orbasm", ".main\n.module MAIN\n    ret\n");
  Write("bad.orbasm", ".main\n    frobnicate\n");
  Write("junk.SOB", "not a module");

  EXPECT_EQ(RunAsm({}), kExitUsage);
  EXPECT_EQ(RunAsm({Path("good.orbasm"), "--bogus"}), kExitUsage);
  EXPECT_EQ(RunAsm({Path("good.orbasm"), "-o"}), kExitUsage);
  EXPECT_EQ(RunAsm({Path("missing.orbasm")}), kExitFailure);
  EXPECT_EQ(RunAsm({Path("bad.orbasm"), "-o", Path("bad.SOB")}), kExitFailure);
  EXPECT_FALSE(std::filesystem::exists(Path("bad.SOB")));

  ASSERT_EQ(RunAsm({Path("good.orbasm"), "-o", Path("good.SOB")}), kExitOk);
  auto bytes = ReadWholeFile(Path("good.SOB"), nullptr);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, orb::testing::AssembleText(".main\n.module MAIN\n    ret\n").bytes);
  // Without -o the output goes beside the source with the extension .SOB.
  EXPECT_EQ(RunAsm({Path("good.orbasm")}), kExitOk);
  EXPECT_TRUE(std::filesystem::exists(Path("good.SOB")));
  // --libsyms only makes sense for a library.
  EXPECT_EQ(RunAsm({Path("good.orbasm"), "--libsyms", Path("x.inc")}), kExitFailure);

  EXPECT_EQ(RunDisasm({}), kExitUsage);
  EXPECT_EQ(RunDisasm({Path("junk.SOB")}), kExitFailure);
  ASSERT_EQ(RunDisasm({Path("good.SOB"), "-o", Path("good.lst")}), kExitOk);
  ASSERT_EQ(RunAsm({Path("good.lst"), "-o", Path("again.SOB")}), kExitOk);
  EXPECT_EQ(ReadWholeFile(Path("again.SOB"), nullptr), bytes);
}

TEST_F(Commands, AsmFindsIncludesAndWritesLibrarySymbols) {
  std::filesystem::create_directories(m_dir / "inc");
  Write("inc/vars.inc", ".var n value game 4\n");
  Write("lib.orbasm", ".library\n.include \"vars.inc\"\nTwice:\n    n = n * 2\n    ret\n");
  EXPECT_EQ(RunAsm({Path("lib.orbasm"), "-o", Path("LIB.SOB")}), kExitFailure);
  ASSERT_EQ(RunAsm({Path("lib.orbasm"), "-o", Path("LIB.SOB"), "-I", Path("inc"), "--libsyms",
                    Path("lib.inc")}),
            kExitOk);
  EXPECT_NE(orb::testing::ReadText(Path("lib.inc")).find(".libsym Twice 0x0000"),
            std::string::npos);
  EXPECT_EQ(RunAsm({Path("lib.orbasm"), "-o", Path("LIB.SOB"), "-I" + Path("inc"), "-DUNUSED=3"}),
            kExitOk);
}

// Outputs replace their target whole or not at all, and a failure leaves no temporary file.
TEST_F(Commands, FailedOutputsLeaveTheOldFileAndNoTemporary) {
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
      if (entry.path().filename().string().rfind(kAtomicTempPrefix, 0) == 0)
        names.push_back(entry.path().filename().string());
    return names;
  };
  std::filesystem::create_directories(m_dir / "SE");
  Write("SE/hit.wav", "1");
  ASSERT_EQ(RunPack({Path("SE"), "-q"}), kExitOk);
  const auto packed = ReadWholeFile(Path("SE.OPK"), nullptr);
  ASSERT_TRUE(packed);
  // Two files that are one member once names are lowered: the pack fails midway.
  Write("SE/HIT.WAV", "2");
  EXPECT_EQ(RunPack({Path("SE"), "-q"}), kExitFailure);
  EXPECT_EQ(ReadWholeFile(Path("SE.OPK"), nullptr), packed);

  Write("good.orbasm", ".main\n.module MAIN\n    ret\n");
  EXPECT_EQ(RunAsm({Path("good.orbasm"), "-o", Path("no/such/folder/x.SOB")}), kExitFailure);
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

// The main source is checked like an include: a device or a folder is refused, not read for ever
// or taken as an empty file, and nothing is written.
TEST_F(Commands, AsmRefusesMainSourcesThatAreNotSourceFiles) {
  std::filesystem::create_directories(m_dir / "folder");
  Write("huge.orbasm", "");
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

TEST_F(Commands, TableListsEveryCommandOnce) {
  for (const char* name : {"asm", "disasm"}) {
    const Command* c = FindCommand(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_NE(std::string(c->usage).find(std::string("orbtool ") + name), std::string::npos);
  }
  EXPECT_EQ(FindCommand("nope"), nullptr);
}

}  // namespace
}  // namespace orb::tool
