// orbtool text: export and import of a small game's message texts, speakers and choices.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Disassembler.h"
#include "Text.h"
#include "ToolTestSupport.h"
#include "resource/ArchiveWriter.h"

namespace orb {
namespace {

namespace fs = std::filesystem;

// Messages with a speaker, references, tags and a line break; a choice list; a message box.
constexpr const char* kMainSource = R"(.main
.module MAIN
.module SIDE
.var hero string game 16 = "タロウ"
.var answer value game 4
    sys BeginMessage first
    sys BeginMessage second
    sys SetChoices options
    sys ShowMessage 0, "終わり", 2
    ret
.data
first:   .message 0, 1, "#{hero}$$こんにちは。\\<1>今日は晴れ。@"
second:  .message 0, 2, "  語り  "
options: .choices "はい", "{hero}に任せる"
)";
// A module of the other kind, without .main. One $ ends its speaker's name where the first message
// of MAIN has two, and the exported text shows neither, so the import must take the form from the
// module to give the same bytes back.
constexpr const char* kSideSource = R"(.module
    sys BeginMessage side
    ret
.data
side: .message 1, 7, "#案内$<\"tag\">ようこそ$@"
)";

// EXPECT is used because an ASSERT macro returns without a value and works only in void functions.
// After errors the test is marked failed but goes on with whatever bytes came back.
std::vector<u8> Assembled(const char* source) {
  AssembleResult r = testing::AssembleText(source);
  EXPECT_TRUE(r.Ok()) << testing::JoinErrors(r);
  return r.bytes;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison, not as an error here.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<u8> ReadBytes(const fs::path& path) {
  const std::string text = Read(path);
  return std::vector<u8>(text.begin(), text.end());
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Gives each test its own temporary game, with MAIN as a loose file in SCRIPT and SIDE packed in
// SCRIPT.OPK. Working files go beside the game directory and not in it, so they are no part of the
// game that the tool reads.
class TextTest : public ::testing::Test {
 protected:
  TextTest() {
    std::string pattern = (fs::temp_directory_path() / "orb-text-XXXXXX").string();
    // mkdtemp replaces the X's in place, which is why pattern is a writable string.
    m_root = mkdtemp(pattern.data());
    fs::create_directories(Game() / "SCRIPT");
    m_main = Assembled(kMainSource);
    m_side = Assembled(kSideSource);
    WriteBytes(Game() / "SCRIPT" / "MAIN.SOB", m_main);
    // SIDE is a member of a scrambled archive with sector units and the head XOR.
    ArchiveWriteOptions options;
    options.layout = ArchiveLayout::Tree;
    // The key is the archive's own stem, the name ToolArchive::Open tries first when no key is
    // given.
    options.keyName = "SCRIPT";
    options.sectorUnits = true;
    options.headXor = true;
    options.compression = MemberCompression::Always;
    // ORB.CFG is no script module. The round trip compares the whole archive, so this member has
    // to come back unchanged too.
    m_archive = BuildArchive(options, {{"SIDE.SOB", m_side}, {"ORB.CFG", {1, 2, 3}}});
    WriteBytes(Game() / "SCRIPT.OPK", m_archive);
  }
  ~TextTest() override {
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
  fs::path Game() const { return m_root / "game"; }
  static void WriteBytes(const fs::path& path, const std::vector<u8>& bytes) {
    Write(path, std::string(bytes.begin(), bytes.end()));
  }
  std::string Export() {
    EXPECT_EQ(tool::RunText({"export", Game().string(), "-o", (m_root / "t.txt").string()}),
              tool::kExitOk);
    return Read(m_root / "t.txt");
  }
  // Returns the exit code so that tests can expect either success or refusal. The refusal test
  // looks for the fixed name edited.txt in the messages; out may be the game itself.
  int Import(const std::string& text, const fs::path& out) {
    Write(m_root / "edited.txt", text);
    return tool::RunText(
        {"import", Game().string(), (m_root / "edited.txt").string(), "-o", out.string()});
  }

  fs::path m_root;
  std::vector<u8> m_main, m_side, m_archive;
};

// Keys do not follow the source order: the ShowMessage literal is 0001 and the three data items
// are 0002 to 0004. Variables appear by index, so hero is {var0}, and spaces at the ends of a text
// appear as \x20.
TEST_F(TextTest, ExportShowsEveryTextUnderStableKeys) {
  const std::string text = Export();
  for (const char* line : {
           "MAIN:0002.name = {var0}",
           "MAIN:0002 = こんにちは。\\\\<1>今日は晴れ。@",
           "MAIN:0003 = \\x20\\x20語り\\x20\\x20",
           "MAIN:0004.1 = はい",
           "MAIN:0004.2 = {var0}に任せる",
           "MAIN:0001 = 終わり",
           "SIDE:0001.name = 案内",
           "SIDE:0001 = <\"tag\">ようこそ$@",
       })
    EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(Export(), text);  // the same keys and texts every time
}

TEST_F(TextTest, UneditedRoundTripGivesTheSameFiles) {
  std::string text = Export();
  // Line ends changed by an editor do not matter.
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ASSERT_EQ(Import(crlf, m_root / "out"), tool::kExitOk);
  EXPECT_EQ(Read(m_root / "out" / "SCRIPT" / "MAIN.SOB"),
            std::string(m_main.begin(), m_main.end()));
  EXPECT_EQ(Read(m_root / "out" / "SCRIPT.OPK"), std::string(m_archive.begin(), m_archive.end()));
}

TEST_F(TextTest, EditedTextsAreAssembledIntoTheModules) {
  std::string text = Export();
  // ASSERT_NE returns from the lambda only: the test is marked failed but carries on with the text
  // unchanged.
  auto replace = [&](const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace("MAIN:0002.name = {var0}", "MAIN:0002.name = {var0}さん");
  replace("MAIN:0002 = こんにちは。\\\\<1>今日は晴れ。@",
          "MAIN:0002 = Hello, \"friend\".\\\\<1>A much longer sunny day today.@");
  replace("MAIN:0004.1 = はい", "MAIN:0004.1 = Yes");
  replace("SIDE:0001 = <\"tag\">ようこそ$@", "SIDE:0001 = <\"tag\">Welcome$@");
  ASSERT_EQ(Import(text, Game()), tool::kExitOk);  // in place

  std::string error;
  const std::string mainListing =
      Disassemble(ReadBytes(Game() / "SCRIPT" / "MAIN.SOB"), DisassembleOptions{}, &error);
  // Speaker and text were edited under two keys but must be joined again into one literal, with
  // the # and $$ that the export left out.
  EXPECT_NE(mainListing.find(
                "\"#{var0}さん$$Hello, \\\"friend\\\".\\\\<1>A much longer sunny day today.@\""),
            std::string::npos)
      << mainListing;
  EXPECT_NE(mainListing.find(".choices \"Yes\", \"{var0}に任せる\""), std::string::npos);
  // The archive was packed again with its scrambling: export reads the new text from it.
  const std::string again = Export();
  EXPECT_NE(again.find("SIDE:0001 = <\"tag\">Welcome$@\n"), std::string::npos) << again;
  EXPECT_NE(again.find("MAIN:0004.1 = Yes\n"), std::string::npos);
}

TEST_F(TextTest, RefusalsNameTheLineAndWriteNothing) {
  struct Case {
    const char* entry;
    const char* expected;  // part of the message
  };
  const Case cases[] = {
      {"MAIN:0009 = x", "no text has the key MAIN:0009"},
      {"MAIN:0001 = 終わり🙂", "has no Shift-JIS form"},
      {"MAIN:0002 = こんにちは<1", "not closed"},
      {"MAIN:0002 = こんにちは", "the tags must stay as they were"},
      {"SIDE:0001 = <\"\">ようこそ", "is empty"},
      {"MAIN:0002.name = 太$郎", "cannot hold '$'"},
      {"MAIN:0003 = #誰か", "speaker's name"},
      {"MAIN:0004.2 = {nobody}", "nobody"},
      {"MAIN:0002 = 100%<1>", "%"},
      {"just words", "expected KEY = TEXT"},
  };
  std::string longChoice = "MAIN:0004.1 = ";
  // Each あ takes two bytes in Shift-JIS, so 127 of them make 254, two over the limit of 252. In
  // UTF-8 they would be 381, so the expected message also shows which encoding is counted.
  for (int i = 0; i < 127; ++i) longChoice += "あ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ::testing::internal::CaptureStderr();
    // The bad entry on line 3, after a comment and a good edit.
    EXPECT_EQ(Import(std::string("# a comment\nMAIN:0004.1 = いいえ\n") + c.entry + "\n",
                     m_root / "refused"),
              tool::kExitFailure);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("edited.txt:3:"), std::string::npos) << err;
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    EXPECT_NE(err.find("nothing written"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(m_root / "refused"));
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Import(longChoice + "\n", m_root / "refused"), tool::kExitFailure);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("254 bytes, more than 252"),
            std::string::npos);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Import("MAIN:0001 = a\nMAIN:0001 = b\n", m_root / "refused"), tool::kExitFailure);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(":2: the key MAIN:0001 is given twice"),
            std::string::npos);
}

TEST(TextLiteralTest, QuotesAndEdgeSpacesRoundTrip) {
  // These stand as they would between the quotes in assembler source. The fifth starts with an
  // escaped backslash before an x, which must not be taken for a \x escape.
  const char* literals[] = {"a\\\"b\\\"", " lead", "trail ", "   ", "\\\\x\\x20", ""};
  for (const char* literal : literals) {
    SCOPED_TRACE(literal);
    const std::string text = tool::TextOfLiteral(literal);
    // No raw space may be left at either end, even when the literal is all spaces. The empty check
    // comes first because back() needs at least one character.
    EXPECT_EQ(text.find(' ') == 0 || (!text.empty() && text.back() == ' '), false);
    // The same bytes: the assembler reads both literals alike.
    AssembleResult a =
        testing::AssembleText(std::string(".module\n.data\n.string \"") + literal + "\"\n");
    AssembleResult b = testing::AssembleText(std::string(".module\n.data\n.string \"") +
                                             tool::LiteralOfText(text) + "\"\n");
    ASSERT_TRUE(a.Ok() && b.Ok());
    EXPECT_EQ(a.bytes, b.bytes);
  }
}

}  // namespace
}  // namespace orb
