// orbtool save: saved games and read-text logs built with the engine's own writers, read back,
// printed, compared and cut short.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SaveDump.h"
#include "common/Encoding.h"
#include "script/SaveFile.h"

namespace orb::tool {
namespace {

std::vector<u8> Sjis(const char* utf8) {
  std::optional<std::string> text = Utf8ToCp932(utf8);
  return std::vector<u8>(text->begin(), text->end());
}

// A game of five variables: a game value, a game string, a transient, a system value and a
// two-byte game value.
MainModuleFile Game() {
  MainModuleFile game;
  game.variables = {
      {0, 1, 0, 4}, {1, 1, 4, 32}, {2, 1, 8, 4}, {0, 2, 12, 4}, {0, 1, 16, 2},
  };
  game.names.push_back({"MAIN" + std::string(1, '\0'), 0});
  game.names.push_back({"SUB" + std::string(1, '\0'), 10});
  game.readBitCount = 20;
  return game;
}

void AddValue(std::vector<u8>& records, std::vector<u8> bytes) {
  records.push_back(0);
  records.insert(records.end(), bytes.begin(), bytes.end());
}
void AddString(std::vector<u8>& records, const std::vector<u8>& text) {
  records.push_back(1);
  records.push_back(static_cast<u8>(text.size() + 1));
  records.push_back(0);
  records.insert(records.end(), text.begin(), text.end());
  records.push_back(0);
}

// The records of Game()'s game variables, stored as the engine stores them.
std::vector<u8> SaveOf(std::vector<u8> records, std::span<const u8> block = {},
                       std::span<const u8> text = {}) {
  PackedData packed = PackData(records);
  std::vector<u8> file = SaveFileHeader(block, text, 0, packed);
  file.insert(file.end(), packed.bytes.begin(), packed.bytes.end());
  return file;
}

std::vector<u8> GameSave(s32 first, const char* text, u16 last) {
  std::vector<u8> records;
  AddValue(records, {static_cast<u8>(first), static_cast<u8>(first >> 8),
                     static_cast<u8>(first >> 16), static_cast<u8>(first >> 24)});
  AddString(records, Sjis(text));
  AddValue(records, {static_cast<u8>(last), static_cast<u8>(last >> 8)});
  return SaveOf(records);
}

std::vector<u8> LogOf(u32 bitCount, std::vector<u8> bytes) {
  PackedData packed = PackData(bytes);
  std::vector<u8> file = ReadLogHeader(bitCount, packed);
  file.insert(file.end(), packed.bytes.begin(), packed.bytes.end());
  return file;
}

TEST(SaveDump, NamesEachGameVariableWithItsKindAndValue) {
  const MainModuleFile game = Game();
  std::vector<u8> records;
  AddValue(records, {0xFF, 0xFF, 0xFF, 0xFF});
  AddString(records, Sjis("灯籠 \"夜\"\n"));
  AddValue(records, {0x34, 0x12});
  const std::vector<u8> block = {1, 2, 3};
  const std::vector<u8> text = [] {
    std::vector<u8> t = Sjis("第一章");
    t.push_back(0);
    return t;
  }();
  const SaveReport report = ReadSaveReport(SaveOf(records, block, text), &game);
  ASSERT_FALSE(report.problem) << report.problem->what;
  const std::string dump = SaveReportText(report, "A.SAV");
  EXPECT_NE(dump.find("A.SAV: saved game"), std::string::npos) << dump;
  EXPECT_NE(dump.find("header block    3 bytes: 01 02 03"), std::string::npos) << dump;
  EXPECT_NE(dump.find("header text     \"第一章\""), std::string::npos) << dump;
  // The transient and the system variable have no records in a saved game.
  EXPECT_NE(dump.find("variables (3):"), std::string::npos) << dump;
  EXPECT_NE(dump.find("var0    value  game      4B  -1\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("var1    string game      \"灯籠 \\\"夜\\\"\\n\"\n"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("var4    value  game      2B  4660\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("var2"), std::string::npos) << dump;

  const std::string json = SaveReportJson(report, "灯籠.SAV");
  EXPECT_NE(json.find("\"file\": \"灯籠.SAV\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"headerText\": \"第一章\""), std::string::npos) << json;
  EXPECT_NE(json.find("{\"name\": \"var1\", \"kind\": \"string\", \"class\": \"game\", "
                      "\"value\": \"灯籠 \\\"夜\\\"\\n\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"bytes\": \"ff ff ff ff\", \"value\": -1}"), std::string::npos) << json;
  EXPECT_EQ(json.find("problem"), std::string::npos) << json;
}

TEST(SaveDump, ReadsTheSystemDataAndCompressedRecords) {
  const MainModuleFile game = Game();
  std::vector<u8> records;
  AddValue(records, {7, 0, 0, 0});
  PackedData packed = PackData(records);
  std::vector<u8> file = SaveFileHeader({}, {}, 1, packed);
  file.insert(file.end(), packed.bytes.begin(), packed.bytes.end());
  SaveReport report = ReadSaveReport(file, &game);
  ASSERT_FALSE(report.problem);
  EXPECT_EQ(report.kind, SaveFileKind::SystemData);
  ASSERT_EQ(report.variables.size(), 1u);
  EXPECT_EQ(report.variables[0].index, 3u);

  // Long repeated text compresses; it reads back the same.
  const std::string text(200, 'a');
  const std::vector<u8> save = GameSave(5, text.c_str(), 9);
  ASSERT_NE(ReadLe32(save.data() + 4), 0u) << "the fixture should be compressed";
  report = ReadSaveReport(save, &game);
  ASSERT_FALSE(report.problem) << report.problem->what;
  ASSERT_EQ(report.variables.size(), 3u);
  EXPECT_EQ(report.variables[1].bytes.size(), 200u);
}

TEST(SaveDump, NamesTheFirstProblemWithItsOffset) {
  const MainModuleFile game = Game();
  const std::vector<u8> good = GameSave(1, "ab", 2);  // 12 header bytes, records uncompressed
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    u32 offset;
    bool inData;
    const char* says;
  };
  std::vector<u8> badSum = good;
  badSum[11] ^= 1;
  std::vector<u8> badKind = good;
  badKind[12 + 5] = 0;  // the string's kind byte, under a checksum that matches
  badKind[11] = SaveChecksum(std::span<const u8>(badKind).subspan(12));
  std::vector<u8> fewer = GameSave(1, "ab", 2);
  fewer.resize(fewer.size() - 3);  // the last record gone
  fewer[0] = static_cast<u8>(fewer[0] - 3);
  fewer[11] = SaveChecksum(std::span<const u8>(fewer).subspan(12));
  std::vector<u8> packedBad = GameSave(1, std::string(200, 'a').c_str(), 2);
  packedBad[4] = 0xFF;  // an unpacked size the stored bytes cannot reach
  packedBad[5] = 0xFF;
  const Case cases[] = {
      {"a wrong checksum", badSum, 11, false, "the checksum is 0x"},
      {"a record of the wrong kind", badKind, 17, false, "the record for var1 has kind 0"},
      {"records that end early", fewer, 12 + 5 + 6, false, "the records end before var4"},
      {"an unreachable unpacked size", packedBad, 12, false, "do not unpack to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SaveReport report = ReadSaveReport(c.bytes, &game);
    ASSERT_TRUE(report.problem);
    EXPECT_EQ(report.problem->offset, c.offset);
    EXPECT_EQ(report.problem->inData, c.inData);
    EXPECT_NE(report.problem->what.find(c.says), std::string::npos) << report.problem->what;
    EXPECT_NE(SaveReportText(report, "X").find("damaged at byte " + std::to_string(c.offset)),
              std::string::npos);
  }
}

// Every file cut short at every length is reported, at or before the cut, and never read past.
TEST(SaveDump, EveryTruncationIsReportedWithinTheFile) {
  const MainModuleFile game = Game();
  const std::vector<u8> block = {9, 9};
  const std::vector<u8> text = {'t', 0};
  std::vector<u8> records;
  AddValue(records, {1, 2, 3, 4});
  AddString(records, std::vector<u8>(120, 'x'));
  AddValue(records, {5, 6});
  const std::vector<u8> files[] = {
      GameSave(3, "ab", 4),
      SaveOf(records, block, text),  // compressed
      LogOf(20, {0x03, 0x04, 0x08}),
      LogOf(4000, std::vector<u8>(500, 0x55)),  // compressed
  };
  for (const std::vector<u8>& file : files) {
    ASSERT_FALSE(ReadSaveReport(file, nullptr).problem);
    for (size_t length = 0; length < file.size(); ++length) {
      SCOPED_TRACE("cut to " + std::to_string(length) + " of " + std::to_string(file.size()));
      // A copy of exactly the kept bytes, so a read past them is caught by the sanitizers.
      const std::vector<u8> cut(file.begin(), file.begin() + length);
      const SaveReport report = ReadSaveReport(cut, &game);
      ASSERT_TRUE(report.problem);
      EXPECT_FALSE(report.problem->inData);
      EXPECT_LE(report.problem->offset, length);
      (void)SaveReportText(report, "X");
      (void)SaveReportJson(report, "X");
    }
  }
}

TEST(SaveDump, ShowsReadBitsAsEachModulesMessageKeys) {
  const MainModuleFile game = Game();
  // Bits 0, 1 and 3 (MAIN), 10 and 19 (SUB's 0 and 9).
  const SaveReport report = ReadSaveReport(LogOf(20, {0x0B, 0x04, 0x08}), &game);
  ASSERT_FALSE(report.problem) << report.problem->what;
  const std::string dump = SaveReportText(report, "T.LOG");
  EXPECT_NE(dump.find("bits            20, 5 read\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("MAIN: bits 0-10, 3 of 10 read: messages 0 1 3\n"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("SUB: bits 10-20, 2 of 10 read: messages 0 9\n"), std::string::npos)
      << dump;

  // A log of another version of the script would not load, and says so.
  const SaveReport other = ReadSaveReport(LogOf(24, {0, 0, 0}), &game);
  ASSERT_TRUE(other.problem);
  EXPECT_EQ(other.problem->offset, 12u);
  EXPECT_NE(other.problem->what.find("another version"), std::string::npos);

  // A bit count of billions is damage, refused before anything is allocated.
  std::vector<u8> huge = LogOf(20, {0, 0, 0});
  WriteLe32(huge.data() + 12, 0xFFFFFFF0u);
  ASSERT_TRUE(ReadSaveReport(huge, nullptr).problem);
}

TEST(SaveDump, DiffListsWhatChanged) {
  const MainModuleFile game = Game();
  const SaveReport a = ReadSaveReport(GameSave(1, "夜", 2), &game);
  const SaveReport b = ReadSaveReport(GameSave(1, "朝", 3), &game);
  EXPECT_EQ(SaveReportDiff(a, b), "var1: \"夜\" -> \"朝\"\nvar4: 2 -> 3\n");
  EXPECT_EQ(SaveReportDiff(a, a), "");

  // Without the game only the records' bytes can be compared.
  const SaveReport rawA = ReadSaveReport(GameSave(1, "ab", 2), nullptr);
  const SaveReport rawB = ReadSaveReport(GameSave(1, "ac", 2), nullptr);
  EXPECT_NE(SaveReportDiff(rawA, rawB).find("the first difference at byte 9"), std::string::npos)
      << SaveReportDiff(rawA, rawB);

  const SaveReport logA = ReadSaveReport(LogOf(20, {0x01, 0x04, 0x00}), &game);
  const SaveReport logB = ReadSaveReport(LogOf(20, {0x03, 0x00, 0x00}), &game);
  EXPECT_EQ(SaveReportDiff(logA, logB),
            "MAIN: read now: messages 1\nSUB: no longer read: messages 0\n");
  EXPECT_EQ(SaveReportDiff(a, logA), "type: saved game -> read-text log\n");
}

}  // namespace
}  // namespace orb::tool
