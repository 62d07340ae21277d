#include "resource/HostPaths.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace orb {
namespace {

// Shift-JIS for U+8868, whose second byte is 0x5C, the backslash.
constexpr char kHyou[] = "\x95\x5C";

TEST(JoinFullPath, Cases) {
  const std::string sjisFolder = std::string("C:\\") + kHyou + "\\" + kHyou + "\\";
  struct Case {
    std::string folder;  // the search folder
    std::string name;    // the name as a script passes it
    FullPathResult result;
    std::string full;    // expected result path (only when not refused)
  } cases[] = {
      {"C:\\G\\D\\", "SCRIPT\\MAIN.SOB", FullPathResult::Joined, "C:\\G\\D\\SCRIPT\\MAIN.SOB"},
      {"C:\\G\\D\\", "..\\X.BMP", FullPathResult::Joined, "C:\\G\\X.BMP"},
      {"C:\\G\\D\\", "../X.BMP", FullPathResult::Joined, "C:\\G\\X.BMP"},
      {"C:\\G\\D\\", "..\\..\\X", FullPathResult::Joined, "C:\\X"},
      {"C:\\G\\D\\", "..\\..\\..\\X", FullPathResult::Refused, ""},
      {"C:\\G\\D\\", "\\\\SERVER\\X", FullPathResult::Refused, ""},
      {"C:\\G\\D\\", "//SERVER/X", FullPathResult::Refused, ""},
      {"C:\\G\\D\\", "A:\\X.BMP", FullPathResult::Unchanged, "A:\\X.BMP"},
      {"C:\\G\\D\\", "\\X.BMP", FullPathResult::Joined, "C:\\G\\D\\X.BMP"},
      // Only a leading "..\" climbs; a bare ".." or one in the middle is left to the host mapping.
      {"C:\\G\\D\\", "..", FullPathResult::Joined, "C:\\G\\D\\.."},
      {"C:\\G\\D\\", "A\\..\\X", FullPathResult::Joined, "C:\\G\\D\\A\\..\\X"},
      {"", "X.BMP", FullPathResult::Joined, "X.BMP"},
      {"", "..\\X.BMP", FullPathResult::Refused, ""},
      // The trail byte 0x5C inside the folder names is not a separator.
      {sjisFolder, "..\\X", FullPathResult::Joined, std::string("C:\\") + kHyou + "\\X"},
      {sjisFolder, "..\\..\\X", FullPathResult::Joined, "C:\\X"},
      {"C:\\G\\", std::string(255, 'A'), FullPathResult::Refused, ""},
      {"C:\\G\\", std::string(254, 'A'), FullPathResult::Joined, "C:\\G\\" + std::string(254, 'A')},
      {"C:\\G\\", "C:" + std::string(258, 'A'), FullPathResult::Refused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " + " + c.name);
    std::string out = "unchanged";
    EXPECT_EQ(JoinFullPath(out, c.folder, c.name), c.result);
    if (c.result != FullPathResult::Refused) {
      EXPECT_EQ(out, c.full);
    }
  }
}

TEST(SplitGamePath, ResolvesDotsAndKeepsTrailBytes) {
  auto split = SplitGamePath("z:\\a\\.\\b\\..\\c//d\\");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->drive, 'Z');
  EXPECT_EQ(split->components, (std::vector<std::string>{"a", "c", "d"}));

  // ".." never climbs above the drive root.
  split = SplitGamePath("Z:\\..\\..\\x");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->components, (std::vector<std::string>{"x"}));

  split = SplitGamePath(std::string("Z:\\") + kHyou + "\\x");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->components, (std::vector<std::string>{kHyou, "x"}));

  EXPECT_FALSE(SplitGamePath("SCRIPT\\MAIN.SOB"));
  EXPECT_FALSE(SplitGamePath("1:\\x"));
  EXPECT_FALSE(SplitGamePath("Z:\\a\\b:stream"));
}

TEST(WildcardMatch, Cases) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.SOB", "main.sob", true},
      {"*.SOB", "main.sobx", false},
      {"MAIN.SOB", "Main.Sob", true},
      {"SAVE??.DAT", "save01.dat", true},
      {"SAVE??.DAT", "save1.dat", false},
      {"*", "anything", true},
      {"*.*", "noextension", true},
      {"README.*", "readme", true},
      {"A*B*C", "axxbyyc", true},
      {"A*B*C", "axxbyy", false},
      {"?", "\xE3\x81\x82", true},  // one character, three bytes
      {"??", "\xE3\x81\x82", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match);
  }
}

TEST(SplitCommandLine, WindowsRules) {
  using Args = std::vector<std::string>;
  struct Case {
    std::string line;
    Args arguments;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"prog", {"prog"}},
      {"  prog  a\tb  ", {"prog", "a", "b"}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"prog \"\"", {"prog", ""}},
      {"prog a\\\\b", {"prog", "a\\\\b"}},          // backslashes not before a quote are literal
      {"prog a\\\"b", {"prog", "a\"b"}},            // 1 backslash + quote: literal quote
      {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},    // 2 backslashes + quote: one, quote groups
      {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},      // 3 backslashes + quote: one and a quote
      {"prog \"a\"\"b\"", {"prog", "a\"b"}},        // "" inside a group is a quote
      {"prog \"a\"\" b\"", {"prog", "a\" b"}},      // and the group goes on
      // The program name: quotes group, backslashes stay.
      {"\"C:\\Program Files\\x.exe\" /s", {"C:\\Program Files\\x.exe", "/s"}},
      {"\"C:\\Tools\\\" x", {"C:\\Tools\\", "x"}},
      // A Shift-JIS trail byte 0x5C before a quote is part of its character, not an escape.
      {std::string("prog \"") + kHyou + "\" x", {"prog", kHyou, "x"}},
      {std::string("Z:\\") + kHyou + "\\a.exe b", {std::string("Z:\\") + kHyou + "\\a.exe", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.arguments);
  }
}

TEST(DefaultSaveFolder, UnderXdgDataHomeWithHash) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string previous = saved ? saved : "";
  setenv("XDG_DATA_HOME", "/data/home/", 1);
  const std::string a = DefaultSaveFolder("/games/one/Story");
  const std::string b = DefaultSaveFolder("/games/two/Story");
  EXPECT_EQ(a.rfind("/data/home/orb/Story-", 0), 0u) << a;
  EXPECT_EQ(a.size(), std::string("/data/home/orb/Story-").size() + 8);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, DefaultSaveFolder("/games/one/Story"));

  // A relative XDG_DATA_HOME is ignored, as the base directory rules ask.
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
  EXPECT_EQ(DefaultSaveFolder("/g").rfind(std::string(std::getenv("HOME")) + "/.local/share/orb/g-", 0),
            0u);
  if (saved) {
    setenv("XDG_DATA_HOME", previous.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace orb
