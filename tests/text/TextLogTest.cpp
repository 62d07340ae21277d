#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "text/TextLog.h"

namespace orb {
namespace {

TEST(TextLogTest, RecordsHoldPlainTextWithVisibleEscapes) {
  struct Case {
    const char* body;
    const char* plain;
  };
  const Case cases[] = {
      {"Hello$ there@", "Hello there"},
      {"a\\b", "a\\nb"},                      // the line break byte
      {"a<12>\\b<\"sfx\">c", "ab" "c"},        // tags and the backslash they take
      {"\x82\xA0\x95\x5C", "あ表"},            // a trail byte 0x5C is no line break
      {"tab\there\r\n", "tab\\there\\r\\n"},
      {"a<12", "a<12"},                       // a tag without ">" stays as it is
      {"x\x83", "x\xEF\xBF\xBD"},              // a lead byte at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(PlainMessageText(c.body), c.plain);
  }
  EXPECT_EQ(MessageRecords("\x83\x41\x83\x93\x83\x69\\2", "Hi$"), "name\tアンナ\\n2\nmessage\tHi\n");
  EXPECT_EQ(MessageRecords(std::nullopt, ""), "message\t\n");
  // Choices have no markup.
  EXPECT_EQ(ChoiceRecord(3, "$1 <ok>"), "choice\t3\t$1 <ok>\n");
}

TEST(TextLogTest, TheWriterFlushesEachRecord) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  TextLogWriter writer(out);
  writer.MessageBegun(std::string_view("N"), "b");
  writer.ChoiceOffered(0, "c");
  std::rewind(out);
  char buffer[64] = {};
  size_t read = std::fread(buffer, 1, sizeof buffer - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, read), "name\tN\nmessage\tb\nchoice\t0\tc\n");
}

}  // namespace
}  // namespace orb
