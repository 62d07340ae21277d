/*
 * Tests the text format of the settings store, the naming of its folder and the handling of its
 * file. ParseStoreText turns text into StoreContents and FormatStoreText turns it back, with lines
 * that cannot be read travelling beside the values in unreadableLines. SettingsStore works on such
 * contents through Open, Set, Delete, Find and Write, and the tests reopen the folder with a
 * second store to see what reached the disk. The last test sends randomly damaged text through
 * parsing, formatting and parsing again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "SettingsTestSupport.h"
#include "common/Encoding.h"
#include "settings/SettingsStore.h"

namespace orb {
namespace {

std::vector<u8> Data(std::string_view bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(SettingsStoreTextTest, ReadsEveryFormAndSkipsCommentsAndHeaders) {
  StoreContents contents = ParseStoreText(
      "; a comment\n"
      "# another\n"
      "[SoftWare\\Halvec\\MIRANTE]\n"
      "\n"
      "\"Custum\"=hex:b8,13,20,00,FF,ff,ff,ff,ff,ff,ff,ff\r\n"
      "  \"Warning\" = hex: 05 \n"
      "\"Empty\"=hex:\n"
      "\"FontName\"=\"ＭＳ ゴシック\"\n"
      "\"Quoted \\\"name\\\"\"=\"a\\\\b\\\"c\"\n"
      "\"Raw\"=hex(1):82,a0\n");
  // The message indexes the first unreadable line, which is in range because gtest evaluates it
  // only when the list is not empty.
  ASSERT_TRUE(contents.unreadableLines.empty()) << contents.unreadableLines[0];
  ASSERT_EQ(contents.values.size(), 6u);
  EXPECT_EQ(contents.values[0].name, "Custum");
  EXPECT_EQ(contents.values[0].type, StoreValueType::Binary);
  EXPECT_EQ(contents.values[0].data,
            (std::vector<u8>{0xB8, 0x13, 0x20, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(contents.values[1].data, std::vector<u8>{5});
  EXPECT_TRUE(contents.values[2].data.empty());
  EXPECT_EQ(contents.values[3].type, StoreValueType::String);
  // String data is held as code page 932 bytes with a closing NUL, while the file text is UTF-8.
  // The expected bytes are therefore converted and the NUL added by hand.
  std::string font = *Utf8ToCp932("ＭＳ ゴシック");
  font.push_back('\0');
  EXPECT_EQ(contents.values[3].data, Data(font));
  EXPECT_EQ(contents.values[4].name, "Quoted \"name\"");
  // The length 6 counts the five characters and the literal's own NUL, which a plain std::string
  // would drop.
  EXPECT_EQ(contents.values[4].data, Data(std::string("a\\b\"c", 6)));
  EXPECT_EQ(contents.values[5].type, StoreValueType::String);
  // The hex(1) form gives a string as raw bytes, so no NUL is added to it.
  EXPECT_EQ(contents.values[5].data, (std::vector<u8>{0x82, 0xA0}));
}

TEST(SettingsStoreTextTest, DamagedLinesAreSetAsideAndTheRestIsRead) {
  // Each line breaks the format in its own way: half a byte, a missing or empty name, an open
  // quote, text after the closing quote, an unsupported escape or type, or bytes that are not
  // UTF-8. The exact text and the order must survive in unreadableLines.
  const std::vector<std::string> damaged = {
      "\"Cut\"=hex:b8,1", "\"NoValue\"=",     "\"Bad\"=hex:zz",    "Unquoted=hex:00",
      "\"\"=hex:00",      "\"Open=hex:00",    "\"Str\"=\"unended", "\"Str\"=\"x\" tail",
      "\"Esc\"=\"\\n\"",  "\"Type\"=dword:1", "\"Bad\"=hex:1,2,3", "\"Bytes\"=\"\xff\xfe\""};
  std::string text = "\"Warning\"=hex:01\n";
  for (const std::string& line : damaged) text += line + "\n";
  text += "\"Warning\"=hex:02\n\"Custum\"=hex:0";  // a later value replaces; the cut last line goes
  StoreContents contents = ParseStoreText(text);
  ASSERT_EQ(contents.values.size(), 1u);
  EXPECT_EQ(contents.values[0].data, std::vector<u8>{2});
  std::vector<std::string> expected = damaged;
  // This line has half a byte and no line end, and it is listed last because the order of the text
  // is kept.
  expected.push_back("\"Custum\"=hex:0");
  EXPECT_EQ(contents.unreadableLines, expected);

  // A rewrite keeps them as comments, which are never read as values again.
  StoreContents again = ParseStoreText(FormatStoreText("K", contents));
  EXPECT_EQ(again.values.size(), 1u);
  EXPECT_TRUE(again.unreadableLines.empty());
  EXPECT_NE(FormatStoreText("K", contents).find("; unreadable: \"Cut\"=hex:b8,1\n"),
            std::string::npos);
}

TEST(SettingsStoreTextTest, FormatRoundTripsExactBytes) {
  StoreContents contents;
  std::string font = *Utf8ToCp932("ＭＳ 明朝");
  font.push_back('\0');
  // Explicit lengths keep NULs that are part of the data, since a std::string built from the bare
  // literal stops at the first one.
  contents.values = {
      {"Custum", StoreValueType::Binary, {0, 1, 0x7F, 0x80, 0xFF}},
      {"Empty", StoreValueType::Binary, {}},
      {"FontName", StoreValueType::String, Data(font)},
      {"Quote\"d", StoreValueType::String, Data(std::string("a\"b\\c\0", 6))},
      // Not readable as text: no NUL, a NUL inside, a lone lead byte, a line break.
      {"NoNul", StoreValueType::String, Data("abc")},
      {"TwoNuls", StoreValueType::String, Data(std::string("a\0b\0", 4))},
      {"Lead", StoreValueType::String, Data(std::string("\x82\0", 2))},
      {"Break", StoreValueType::String, Data(std::string("a\nb\0", 4))},
      {"EmptyString", StoreValueType::String, {}},
      // Duplicate codes of the encoding: as UTF-8 they would come back as their twins.
      {"Twins", StoreValueType::String, Data(std::string("\xed\x40\x87\x90\0", 5))},
  };
  std::string text = FormatStoreText("SoftWare\\Halvec\\MIRANTE", contents);
  // The round trip would also pass if strings were written as hex bytes, so the text itself is
  // checked here.
  EXPECT_NE(text.find("\"FontName\"=\"ＭＳ 明朝\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Custum\"=hex:00,01,7f,80,ff\n"), std::string::npos) << text;
  StoreContents back = ParseStoreText(text);
  EXPECT_TRUE(back.unreadableLines.empty());
  ASSERT_EQ(back.values.size(), contents.values.size());
  // Values are compared by position, so the order has to survive too.
  for (size_t i = 0; i < contents.values.size(); ++i) {
    SCOPED_TRACE(contents.values[i].name);
    EXPECT_EQ(back.values[i].name, contents.values[i].name);
    EXPECT_EQ(back.values[i].type, contents.values[i].type);
    EXPECT_EQ(back.values[i].data, contents.values[i].data);
  }
}

TEST(SettingsStoreFolderTest, FolderNamesAreSafeAndDistinct) {
  EXPECT_EQ(StoreFolderName("SoftWare\\Halvec\\MIRANTE"), "SoftWare.Halvec.MIRANTE");
  // Leading, trailing and doubled backslashes make empty parts, which are dropped, so both
  // spellings share one folder.
  EXPECT_EQ(StoreFolderName("SoftWare\\Halvec"
                            "\\MIRANTE"),
            StoreFolderName("\\SoftWare\\\\Halvec\\MIRANTE\\"));
  // A dot joins the parts of the key, so a dot inside a part becomes %2E. Otherwise a.b\c and
  // a\b\c would end in the same folder.
  EXPECT_EQ(StoreFolderName("a.b\\c"), "a%2Eb.c");
  EXPECT_NE(StoreFolderName("a.b\\c"), StoreFolderName("a\\b\\c"));
  EXPECT_EQ(StoreFolderName("../x/y z"), "%2E%2E%2Fx%2Fy%20z");
  // Left as it is, this key would name the parent folder.
  EXPECT_EQ(StoreFolderName(".."), "%2E%2E");
  // An empty key still needs a folder name and gets an escaped backslash.
  EXPECT_EQ(StoreFolderName(""), "%5C");
  // A backslash that ends a double-byte character separates nothing.
  EXPECT_EQ(StoreFolderName("a\\\x83\x5c\\b"), "a.%83%5C.b");
}

TEST(SettingsStoreFolderTest, DefaultFolderFollowsTheConfigHome) {
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  const char* oldHome = std::getenv("HOME");
  // Copied before the first setenv, which may invalidate what getenv returned. Afterwards the old
  // pointers serve only to tell whether a variable was set.
  std::string savedConfig = oldConfig ? oldConfig : "";
  std::string savedHome = oldHome ? oldHome : "";

  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  setenv("HOME", "/home/p", 1);
  EXPECT_EQ(DefaultStoreFolder("A\\B"), "/cfg/orb/A.B");
  setenv("XDG_CONFIG_HOME", "relative",
         1);  // not absolute: ignored, as the base directory rules say
  EXPECT_EQ(DefaultStoreFolder("A\\B"), "/home/p/.config/orb/A.B");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(DefaultStoreFolder("A\\B"), "/home/p/.config/orb/A.B");
  unsetenv("HOME");
  // With neither variable there is no base folder to build on.
  EXPECT_EQ(DefaultStoreFolder("A\\B"), std::nullopt);

  // Both variables are unset by now, so one that was absent at the start needs nothing done.
  if (oldConfig) setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  if (oldHome) setenv("HOME", savedHome.c_str(), 1);
}

TEST(SettingsStoreFileTest, WritesAtomicallyAndOpensWhatItWrote) {
  test::TempFolder temp;
  SettingsStore store(temp.Store());
  // A missing file is a normal start: the store can be filled and written after it.
  EXPECT_EQ(store.Open(), StoreOpenResult::Missing);
  store.Set("Custum", StoreValueType::Binary, std::vector<u8>{1, 2, 3});
  store.Set("custum", StoreValueType::Binary, std::vector<u8>{4});  // names ignore letter case
  store.Set("Other", StoreValueType::Binary, std::vector<u8>{5});
  EXPECT_TRUE(store.Delete("OTHER"));
  EXPECT_FALSE(store.Delete("Other"));
  ASSERT_EQ(store.Write("K"), StoreWriteResult::Written);

  // Only the file itself is left in the folder, readable by its owner alone.
  std::vector<std::string> entries;
  // A temporary file left behind by the write would show up as a second entry.
  for (const auto& entry : std::filesystem::directory_iterator(temp.Store()))
    entries.push_back(entry.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{kStoreFileName});
  struct stat info {};
  ASSERT_EQ(stat(temp.StoreFile().c_str(), &info), 0);
  // The mask drops the file type bits that st_mode holds as well.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  SettingsStore reopened(temp.Store());
  ASSERT_EQ(reopened.Open(), StoreOpenResult::Opened);
  ASSERT_NE(reopened.Find("CUSTUM"), nullptr);
  // The name keeps the spelling of the first Set, while the data comes from the second.
  EXPECT_EQ(reopened.Find("CUSTUM")->name, "Custum");
  EXPECT_EQ(reopened.Find("CUSTUM")->data, std::vector<u8>{4});
  EXPECT_EQ(reopened.Contents().values.size(), 1u);
}

TEST(SettingsStoreFileTest, UnusableFilesAndFolders) {
  test::TempFolder temp;
  // A folder where the file should be cannot be read, nor replaced.
  std::filesystem::create_directories(temp.StoreFile());
  SettingsStore store(temp.Store());
  EXPECT_EQ(store.Open(), StoreOpenResult::Unreadable);
  EXPECT_EQ(store.Write("K"), StoreWriteResult::WriteFailed);
  // Clears the path so that an ordinary file can be put there next.
  std::filesystem::remove_all(temp.Store());

  // A file that is far too large to be settings.
  temp.WriteStoreFile(std::string(kMaxStoreFileBytes + 1, '\n'));
  // Blank lines are valid text, so the size, one byte over the limit, is what makes this file
  // unreadable.
  EXPECT_EQ(store.Open(), StoreOpenResult::Unreadable);
  std::filesystem::remove_all(temp.Store());

  // A file where the folder should be.
  temp.WriteStoreFile("");
  // The path of an existing file is passed as the folder, so no folder can be made there.
  SettingsStore blocked(temp.StoreFile());
  EXPECT_EQ(blocked.Write("K"), StoreWriteResult::CannotCreateFolder);
}

}  // namespace
}  // namespace orb

namespace orb {
namespace {

// Whatever a damaged file holds, what was read survives a rewrite exactly, and the rewrite reads
// back without new damage.
TEST(SettingsStoreTextTest, RewritesOfDamagedTextAreStable) {
  const std::string valid =
      "\"Custum\"=hex:b8,13,20,00,ff,ff,ff,ff,ff,ff,ff,ff\n\"Warning\"=hex:00\n"
      "\"FontName\"=\"ＭＳ ゴシック\"\n\"Raw\"=hex(1):82,5c,00\n\"Setup\"=hex:e7,01,08\n";
  // Characters with a meaning in the format, plus 0x82, a lead byte in code page 932, and 0xff,
  // which never occurs in UTF-8.
  const char alphabet[] = "\"=\\:,;#[]\n\r\t hex(1)0af\x82\xff";
  // The fixed seed repeats the same texts on each run, so a failing round can be reproduced.
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::string text = valid;
    int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, which insert and resize accept but erase must skip.
      // Adding 1 also keeps the divisor above zero once a cut has emptied the text.
      size_t at = random() % (text.size() + 1);
      switch (random() % 3) {
        case 0:
          // The -1 leaves out the literal's closing NUL.
          text.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          text.resize(at);
          break;
      }
    }
    SCOPED_TRACE(text);
    // The first parse may well report damage. The second may not, because formatting turns
    // unreadable lines into comments.
    StoreContents first = ParseStoreText(text);
    StoreContents second = ParseStoreText(FormatStoreText("K", first));
    EXPECT_TRUE(second.unreadableLines.empty());
    ASSERT_EQ(second.values.size(), first.values.size());
    for (size_t i = 0; i < first.values.size(); ++i) {
      EXPECT_EQ(second.values[i].name, first.values[i].name);
      EXPECT_EQ(second.values[i].type, first.values[i].type);
      EXPECT_EQ(second.values[i].data, first.values[i].data);
    }
    // A failure prints the whole text, so one bad round is enough.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace orb
