// Sources written to hurt the assembler: deep nesting, endless chains, files that never end or are
// not files. Each must end in a clear error at the limit, never a hang or a crash.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Assembler.h"
#include "ToolTestSupport.h"

namespace orb {
namespace {

using testing::AssembleText;
using testing::BodyOf;
using testing::JoinErrors;

// Reserves the full length first, so the 100000-piece sources are built without growing the string
// step by step. A count of 0 gives an empty string.
std::string Repeat(const std::string& piece, size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// "1+1+...+1" with count terms.
std::string Chain(size_t count) {
  return std::string("1").append(Repeat("+1", count - 1));
}

TEST(AsmLimits, NestingAndChainsStopAtTheirLimits) {
  struct Case {
    const char* what;
    std::string expression;  // after ".word "
    u32 value;               // when expected is empty
    std::string expected;    // the error
  } cases[] = {
      {"199 parentheses", Repeat("(", 199) + "7" + Repeat(")", 199), 7, ""},
      // The 200th parenthesis stands at column 6 + 200.
      {"200 parentheses", Repeat("(", 200) + "7" + Repeat(")", 200), 0,
       "test.orbasm:2:206: the expression is nested too deeply"},
      {"100000 parentheses stop at the 200th", Repeat("(", 100000) + "7" + Repeat(")", 100000), 0,
       "test.orbasm:2:206: the expression is nested too deeply"},
      {"199 unary minus", Repeat("- ", 199) + "1", 0xFFFFFFFF, ""},
      {"200 unary minus", Repeat("- ", 200) + "1", 0,
       "test.orbasm:2:407: the expression is nested too deeply"},
      {"100000 unary minus stop at the 201st", Repeat("- ", 100000) + "1", 0,
       "test.orbasm:2:407: the expression is nested too deeply"},
      {"a chain of 1000 terms", Chain(1000), 1000, ""},
      // The 1000th '+' stands at column 6 + 2 * 1000.
      {"a chain of 1001 terms", Chain(1001), 0,
       "test.orbasm:2:2006: the expression is too long: more than 1000 terms"},
      {"a chain of 200000 terms", Chain(200000), 0,
       "test.orbasm:2:2006: the expression is too long: more than 1000 terms"},
      // Parentheses do not reset the count: evaluation recurses through them.
      {"a parenthesised chain continued", std::string("(").append(Chain(1000)) + ")+1", 0,
       "the expression is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AssembleResult r = AssembleText(".module\n.word " + c.expression + "\n");
    if (c.expected.empty()) {
      ASSERT_TRUE(r.Ok()) << JoinErrors(r);
      EXPECT_EQ(ReadLe32(BodyOf(r.bytes).code.data()), c.value);
    } else {
      ASSERT_EQ(r.errors.size(), 1u) << JoinErrors(r);
      EXPECT_NE(r.errors[0].find(c.expected), std::string::npos) << r.errors[0];
    }
  }
}

// The main source includes a.inc, which includes b.inc and the main source again, and b.inc leads
// back to a.inc. Following the cycle would not end, and reading a file a second time would declare
// its variable twice.
TEST(AsmLimits, IncludeCyclesReadEachFileOnce) {
  std::map<std::string, std::string> files = {
      {"a.inc", ".var x value game 4\n.include \"b.inc\"\n.include \"test.orbasm\"\n"},
      {"b.inc", ".var y value game 4\n.include \"a.inc\"\n"},
  };
  AssembleResult r =
      AssembleText(".main\n.module MAIN\n.include \"a.inc\"\n    x = y\n    ret\n", files);
  ASSERT_TRUE(r.Ok()) << JoinErrors(r);
  auto file = ParseMainModule(r.bytes);
  ASSERT_TRUE(file);
  // One variable from each include file, x and y.
  EXPECT_EQ(file->variables.size(), 2u);
}

// The include text comes from a callback, not from disk, so the limit has to be applied to the
// string it returns. The first main source is 38 bytes and passes; big.inc is 120 bytes and the
// second main source 108, both over 64. The oversized include is reported at its .include line,
// the oversized main source at 1:1.
TEST(AsmLimits, TextHandedInIsHeldToTheSizeLimit) {
  AssembleOptions options;
  options.maxFileSize = 64;
  // Stands in for the disk; nullopt means that the file cannot be read.
  options.readFile = [](const std::string& path) -> std::optional<std::string> {
    if (path == "big.inc") return ".var x value game 4\n" + std::string(100, ';');
    return std::nullopt;
  };
  AssembleResult include =
      Assemble(".main\n.module MAIN\n.include \"big.inc\"\n", "t.orbasm", options);
  EXPECT_NE(JoinErrors(include).find(
                "t.orbasm:3:1: cannot include \"big.inc\": big.inc is larger than the 64 bytes"),
            std::string::npos)
      << JoinErrors(include);
  AssembleResult main = Assemble(".module\n" + std::string(100, ';'), "t.orbasm", options);
  EXPECT_NE(JoinErrors(main).find("t.orbasm:1:1: the source is larger than the 64 bytes"),
            std::string::npos)
      << JoinErrors(main);
}

// 0x0FFFFFFF is a size that .space accepts on its own, so only the running total can refuse it: 2
// + 0x0FFFFFFF is 0x10000001, one byte more than 256 MiB.
TEST(AsmLimits, SpaceAndMessagesStayBounded) {
  // The second .space is refused before its bytes are allocated.
  AssembleResult space = AssembleText(".module\n.space 2\n.space 0x0FFFFFFF\n");
  ASSERT_EQ(space.errors.size(), 1u) << JoinErrors(space);
  EXPECT_EQ(space.errors[0],
            "test.orbasm:3:1: .space: the code block would be larger than 256 MiB");

  // A message quoting a 100,000-byte name keeps its start and its end.
  const std::string name(100000, 'n');
  AssembleResult twice = AssembleText(".module\n" + name + ":\n" + name + ":\n");
  ASSERT_EQ(twice.errors.size(), 1u);
  const std::string& message = twice.errors[0];
  EXPECT_LT(message.size(), 600u);
  // rfind with position 0 can match only at the start, so this checks the prefix without searching
  // the long text.
  EXPECT_EQ(message.rfind("test.orbasm:3:1: 'nnnn", 0), 0u) << message;
  EXPECT_NE(message.find("nnn...nnn"), std::string::npos) << message;
  EXPECT_NE(message.find("' is already defined at test.orbasm:2:1"), std::string::npos) << message;
}

// Gives each test a fresh folder on the real disk, for the checks that depend on what kind of file
// a path names. The process id in the name keeps test processes that run side by side apart.
class AsmSourceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir =
        std::filesystem::temp_directory_path() / ("orb_asm_hostile_" + std::to_string(::getpid()));
    // Clears what an interrupted run with the same process id may have left, so mkfifo does not
    // fail on an existing pipe.
    std::filesystem::remove_all(m_dir);
    // Creates the parent as well; "folder" is the directory that the tests offer as if it were a
    // source.
    std::filesystem::create_directories(m_dir / "folder");
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string Path(const char* name) const { return (m_dir / name).string(); }

  std::filesystem::path m_dir;
};

TEST_F(AsmSourceFiles, IncludesOfWhatIsNotASourceFileAreRefused) {
  // A pipe with no writer: reading it would wait for ever.
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  // Sparse, so it costs no disk: one byte over the limit.
  std::ofstream(Path("huge.inc")).close();
  // Growing the empty file sets its length without writing the data.
  std::filesystem::resize_file(Path("huge.inc"), kMaxSourceFileSize + 1);
  struct Case {
    std::string target;
    std::string expected;
  } cases[] = {
      {"folder",
       "cannot include \"folder\": " + Path("folder") + " is a folder, not a source file"},
      {"/dev/zero", "cannot include \"/dev/zero\": /dev/zero is not a regular file"},
      {"/dev/urandom", "/dev/urandom is not a regular file"},
      {"pipe", Path("pipe") + " is not a regular file"},
      {"huge.inc", Path("huge.inc") + " is larger than the 64 MiB a source file may have"},
      {"missing.inc", "cannot read the included file \"missing.inc\""},
  };
  // Never written to disk: the text is handed to Assemble directly, and the path serves to place
  // relative includes in the test folder and to name the file in errors.
  const std::string main = Path("main.orbasm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    AssembleResult r =
        Assemble(".module\n.include \"" + c.target + "\"\n    ret\n", main, AssembleOptions{});
    ASSERT_EQ(r.errors.size(), 1u) << JoinErrors(r);
    EXPECT_EQ(r.errors[0].rfind(main + ":2:1: ", 0), 0u) << r.errors[0];
    EXPECT_NE(r.errors[0].find(c.expected), std::string::npos) << r.errors[0];
    // The valid ret after the failed include must not produce a partial module.
    EXPECT_TRUE(r.bytes.empty());
  }
}

TEST_F(AsmSourceFiles, ReadSourceFileSaysWhatIsWrong) {
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // read. It is 8 + 8 = 16 bytes, which the limits 16 and 15 below rely on.
  std::ofstream(Path("ok.orbasm"), std::ios::binary) << ".module\n    ret\n";
  struct Case {
    std::string path;
    u64 limit;
    SourceReadError error;
  } cases[] = {
      {Path("ok.orbasm"), kMaxSourceFileSize, SourceReadError::None},
      {Path("ok.orbasm"), 16, SourceReadError::None},  // exactly at the limit
      {Path("ok.orbasm"), 15, SourceReadError::TooLarge},
      {Path("missing"), kMaxSourceFileSize, SourceReadError::Missing},
      {Path("folder"), kMaxSourceFileSize, SourceReadError::Folder},
      {"/dev/zero", kMaxSourceFileSize, SourceReadError::NotRegular},
      // Regular but reports 0 bytes; the limit holds while reading.
      {"/proc/self/maps", 1, SourceReadError::TooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
    SourceFile file = ReadSourceFile(c.path, c.limit);
    EXPECT_EQ(file.error, c.error) << file.what;
    if (c.error == SourceReadError::None) {
      EXPECT_EQ(file.text, ".module\n    ret\n");
    } else {
      // The message must name the path, and no part of the text may come back with an error, not
      // even what was read before the limit was reached.
      EXPECT_NE(file.what.find(c.path), std::string::npos) << file.what;
      EXPECT_TRUE(file.text.empty());
    }
  }
}

}  // namespace
}  // namespace orb
