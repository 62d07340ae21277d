/*
 * Runs the configuration tool in-process through tool::RunConfig and judges it by its exit code
 * and the files it leaves. Text is turned into a binary configuration, which ParseConfig reads
 * back field by field, then printed as text and converted once more to the same bytes. Refused
 * input must leave no output file. Each test works in a temporary folder that its fixture creates
 * and deletes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "settings/Config.h"

namespace orb {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for comparison; a file that can't be opened reads as an empty
// string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ConfigToolTest : public ::testing::Test {
 protected:
  ConfigToolTest() {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string rather than a literal.
    std::string pattern = (fs::temp_directory_path() / "orb-config-XXXXXX").string();
    m_root = mkdtemp(pattern.data());
  }
  ~ConfigToolTest() override {
    // With an error code, a failed cleanup doesn't throw out of the destructor.
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
  fs::path Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is used. An existing file of that name is replaced.
    std::ofstream(m_root / name, std::ios::binary) << text;
    return m_root / name;
  }

  fs::path m_root;
};

TEST_F(ConfigToolTest, TextAndFileRoundTrip) {
  fs::path text = Write("config.txt",
                        "# a comment\n"
                        "FeatureFlags = 0x000A\n"
                        "SoundOptionFlags = 5\n"
                        "Title = 夜の庭\n"
                        "InfoLine1 = \"  padded  \"\n"
                        "InfoLine2 = \"\"\n"
                        "InfoLine3 =\n");  // WebAddress left out
  fs::path cfg = m_root / "ORB.CFG";
  ASSERT_EQ(tool::RunConfig({text.string(), "-o", cfg.string()}), tool::kExitOk);
  std::string bytes = ReadText(cfg);
  ConfigParse parse =
      ParseConfig(std::span(reinterpret_cast<const u8*>(bytes.data()), bytes.size()));
  ASSERT_EQ(parse.result, ConfigResult::Read);
  EXPECT_EQ(parse.config.FeatureFlags, 0x000A);
  EXPECT_EQ(parse.config.SoundOptionFlags, 5);
  EXPECT_EQ(parse.config.Title, "\x96\xE9\x82\xCC\x92\xEB");  // Shift-JIS in the file
  // Quotes preserve the padding and mark an empty string as present; a bare "=" and a missing key
  // both give nullopt.
  EXPECT_EQ(parse.config.InfoLine1, "  padded  ");
  EXPECT_EQ(parse.config.InfoLine2, "");
  EXPECT_EQ(parse.config.InfoLine3, std::nullopt);
  EXPECT_EQ(parse.config.WebAddress, std::nullopt);

  // Printing and writing back gives the same file.
  fs::path printed = m_root / "printed.txt";
  ASSERT_EQ(tool::RunConfig({"--print", cfg.string(), "-o", printed.string()}), tool::kExitOk);
  // The printed form is normalised: the comment is gone, 5 becomes 0x05, and the absent WebAddress
  // gets an empty line.
  EXPECT_EQ(ReadText(printed),
            "FeatureFlags = 0x000A\nSoundOptionFlags = 0x05\nTitle = 夜の庭\n"
            "InfoLine1 = \"  padded  \"\nInfoLine2 = \"\"\nInfoLine3 =\nWebAddress =\n");
  fs::path again = m_root / "AGAIN.CFG";
  ASSERT_EQ(tool::RunConfig({printed.string(), "-o", again.string()}), tool::kExitOk);
  EXPECT_EQ(ReadText(again), bytes);
}

TEST_F(ConfigToolTest, BadInputIsRefusedAndWritesNothing) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"unknown key", "Titel = x\n"},
      {"no equals sign", "Title x\n"},
      {"flags too wide", "FeatureFlags = 0x10000\n"},
      {"not a number", "SoundOptionFlags = lots\n"},
      {"negative", "SoundOptionFlags = -1\n"},
      {"string too long", "Title = " + std::string(255, 'a') + "\n"},
      {"no Shift-JIS form", "Title = \xF0\x9F\x98\x80\n"},
  };
  fs::path cfg = m_root / "ORB.CFG";
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    fs::path in = Write("bad.txt", text);
    EXPECT_EQ(tool::RunConfig({in.string(), "-o", cfg.string()}), tool::kExitFailure);
    // The cases share this output path, so a file written by one would also fail those after it.
    EXPECT_FALSE(fs::exists(cfg));
  }
  // A damaged file is reported, not printed.
  fs::path damaged = Write("DAMAGED.CFG", std::string("\xFC\xFF\x07\x03"
                                                      "ABC",
                                                      7));
  // The title ABC has no terminator in these seven bytes.
  EXPECT_EQ(tool::RunConfig({"--print", damaged.string()}), tool::kExitFailure);
  // The command line itself.
  EXPECT_EQ(tool::RunConfig({}), tool::kExitUsage);
  // Converting requires -o, whereas --print above got as far as reading its file without one.
  EXPECT_EQ(tool::RunConfig({"in.txt"}), tool::kExitUsage);
  EXPECT_EQ(tool::RunConfig({"--bogus", "in.txt"}), tool::kExitUsage);
}

}  // namespace
}  // namespace orb
