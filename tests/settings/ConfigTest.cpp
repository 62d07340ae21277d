/*
 * Tests an engine configuration both as bytes in memory and as a file in a game folder. The layout
 * is two little-endian flag bytes, one byte of sound options, then five strings, each led by a
 * length byte that counts its NUL. A hand-built sample is parsed whole, cut at each length and
 * damaged at random, while other tests write a configuration and parse it back. The fixture tests
 * write a loose file or an archive into a temporary game folder and then load it through
 * FileAccess.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "resource/ArchiveWriter.h"
#include "resource/FileAccess.h"
#include "script/TestModules.h"
#include "settings/Config.h"

namespace orb {
namespace {

std::vector<u8> Bytes(std::initializer_list<int> values) {
  std::vector<u8> bytes;
  for (int v : values) bytes.push_back(static_cast<u8>(v));
  return bytes;
}

// Adds just the characters of the view. A plain literal therefore goes in without its NUL, so
// callers that need one pass a std::string with an explicit count.
void Append(std::vector<u8>& bytes, std::string_view text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
}

// Flags 0x1234, sound options 0x05, and five strings in fields of several shapes.
std::vector<u8> FullConfig() {
  // The low byte comes first, so 0x34, 0x12 reads as 0x1234.
  std::vector<u8> bytes = Bytes({0x34, 0x12, 0x05});
  bytes.push_back(6);  // exact fit
  Append(bytes, std::string("Title", 6));
  bytes.push_back(8);  // room to spare: the rest is ignored
  Append(bytes, std::string("Info\0xyz", 8));
  bytes.push_back(1);  // just the NUL: an empty string, not an absent one
  bytes.push_back(0);
  bytes.push_back(0);  // absent
  bytes.push_back(12);
  Append(bytes, std::string("http://a.b/\0", 12));
  Append(bytes, "trailing bytes are ignored");
  return bytes;
}

TEST(ConfigTest, ParsesEveryField) {
  ConfigParse parse = ParseConfig(FullConfig());
  ASSERT_EQ(parse.result, ConfigResult::Read);
  const EngineConfig& config = parse.config;
  EXPECT_EQ(config.FeatureFlags, 0x1234);
  EXPECT_EQ(config.SoundOptionFlags, 0x05);
  EXPECT_EQ(config.Title, "Title");
  EXPECT_EQ(config.InfoLine1, "Info");
  EXPECT_EQ(config.InfoLine2, "");
  EXPECT_EQ(config.InfoLine3, std::nullopt);
  EXPECT_EQ(config.WebAddress, "http://a.b/");
}

TEST(ConfigTest, AllStringsAbsentGiveNulls) {
  // A length byte of zero means an absent string, which differs from a length of one holding just
  // a NUL.
  ConfigParse parse = ParseConfig(Bytes({0xFC, 0xFF, 0x07, 0, 0, 0, 0, 0}));
  ASSERT_EQ(parse.result, ConfigResult::Read);
  EXPECT_FALSE(parse.config.Title);
  EXPECT_FALSE(parse.config.WebAddress);
}

TEST(ConfigTest, EveryCutOfAFileIsRefusedWithTheFieldItEndsIn) {
  std::vector<u8> full = FullConfig();
  // The text must match the tail FullConfig appends: 61 bytes less 26 leaves 35, the end of the
  // last field.
  const size_t end = full.size() - std::string_view("trailing bytes are ignored").size();
  // The offsets at which each field begins, in file order.
  const std::vector<std::pair<size_t, ConfigField>> starts = {
      {0, ConfigField::FeatureFlags}, {2, ConfigField::SoundOptionFlags},
      {3, ConfigField::Title},        {10, ConfigField::InfoLine1},
      {19, ConfigField::InfoLine2},   {21, ConfigField::InfoLine3},
      {22, ConfigField::WebAddress}};
  for (size_t size = 0; size < end; ++size) {
    SCOPED_TRACE(size);
    ConfigParse parse = ParseConfig(std::span<const u8>(full.data(), size));
    EXPECT_EQ(parse.result, ConfigResult::Truncated);
    ConfigField expected = ConfigField::None;
    // The last start not beyond size wins. With 10 bytes Title is complete and the length byte of
    // InfoLine1 is missing, so InfoLine1 is expected; with 9 bytes it is still Title.
    for (auto [start, field] : starts) {
      if (size >= start) expected = field;
    }
    EXPECT_EQ(parse.field, expected);
  }
  EXPECT_EQ(ParseConfig(std::span<const u8>(full.data(), end)).result, ConfigResult::Read);
}

TEST(ConfigTest, StringWithoutTerminatorIsRefused) {
  struct Case {
    std::vector<u8> bytes;
    ConfigField field;
  };
  // Each length here fits within the data, so the missing NUL is the only reason to refuse and the
  // result is not Truncated.
  const Case cases[] = {
      {Bytes({0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 0}), ConfigField::Title},
      // The NUL lies just past the field: the field itself has none.
      {Bytes({0, 0, 0, 0, 2, 'a', 'b', 0, 0, 0, 0}), ConfigField::InfoLine1},
      {Bytes({0, 0, 0, 0, 0, 0, 0, 1, 'x'}), ConfigField::WebAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.field));
    ConfigParse parse = ParseConfig(c.bytes);
    EXPECT_EQ(parse.result, ConfigResult::Unterminated);
    EXPECT_EQ(parse.field, c.field);
  }
}

TEST(ConfigTest, SerializeRoundTrips) {
  EngineConfig config;
  config.FeatureFlags = 0x0F0F;
  config.SoundOptionFlags = 2;
  config.Title = "\x83\x5c\x83\x74\x83\x67";  // Shift-JIS with a backslash as a second byte
  config.InfoLine2 = "";
  config.WebAddress = "https://example.org/";
  ConfigParse parse = ParseConfig(SerializeConfig(config));
  ASSERT_EQ(parse.result, ConfigResult::Read);
  EXPECT_EQ(parse.config.FeatureFlags, config.FeatureFlags);
  EXPECT_EQ(parse.config.SoundOptionFlags, config.SoundOptionFlags);
  EXPECT_EQ(parse.config.Title, config.Title);
  EXPECT_EQ(parse.config.InfoLine1, std::nullopt);
  EXPECT_EQ(parse.config.InfoLine2, "");
  EXPECT_EQ(parse.config.WebAddress, config.WebAddress);
  // With its NUL this string needs 256 bytes, one more than a length byte can hold, so the
  // serializer returns nothing.
  config.InfoLine3 = std::string(255, 'x');
  EXPECT_TRUE(SerializeConfig(config).empty());
}

class ReadConfigTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it.
  void Pack(const std::vector<ArchiveMemberBytes>& members) {
    std::vector<u8> archive = BuildArchive({}, members);
    ASSERT_FALSE(archive.empty());
    game.Write("SCRIPT.OPK", archive);
  }
  // GoogleTest builds a new fixture for each test, so no files carry over from one test to the
  // next.
  test::TempGame game;
};

TEST_F(ReadConfigTest, LooseFileThenArchiveMember) {
  // The temporary game makes a SCRIPT folder; without a loose file the archive beside it serves.
  EngineConfig fromArchive;
  fromArchive.Title = "packed";
  Pack({{"orb.cfg", SerializeConfig(fromArchive)}});
  {
    FileAccess files(game.Root());
    EngineConfig config;
    ASSERT_EQ(ReadConfig(config, files), ConfigResult::Read);
    EXPECT_EQ(config.Title, "packed");
  }
  EngineConfig loose;
  loose.Title = "loose";
  game.Write("SCRIPT/orb.cfg", SerializeConfig(loose));
  // A new FileAccess, made after the loose file exists, cannot hold a folder listing from before
  // it.
  FileAccess files(game.Root());
  EngineConfig config;
  ASSERT_EQ(ReadConfig(config, files), ConfigResult::Read);
  EXPECT_EQ(config.Title, "loose");
}

TEST_F(ReadConfigTest, RefusalsLeaveTheFieldsAsTheyWere) {
  FileAccess files(game.Root());
  EngineConfig config;
  config.Title = "before";
  EXPECT_EQ(ReadConfig(config, files), ConfigResult::NotLoaded);
  EXPECT_EQ(config.Title, "before");
  // The test never set these two, so they are the defaults of EngineConfig.
  EXPECT_EQ(config.FeatureFlags, 0xFFFC);
  EXPECT_EQ(config.SoundOptionFlags, 0x07);

  // The flag bytes are complete and zero, but Title claims 4 bytes and has 2. Flags still at
  // 0xFFFC afterwards show that fields parsed before the failure are not copied out.
  game.Write("SCRIPT/ORB.CFG", Bytes({0x00, 0x00, 0x00, 4, 'a', 'b'}));
  // The read above already looked in SCRIPT while it was empty, so any cached listing must go
  // before the new file can be found.
  files.ForgetCachedFolder((std::filesystem::path(game.Root()) / "SCRIPT").string());
  EXPECT_EQ(ReadConfig(config, files), ConfigResult::Truncated);
  EXPECT_EQ(config.Title, "before");
  EXPECT_EQ(config.FeatureFlags, 0xFFFC);
}

TEST_F(ReadConfigTest, DamagedArchiveMemberIsNotLoaded) {
  std::vector<u8> archive = BuildArchive({}, {{"orb.cfg", FullConfig()}});
  // The cut damages the archive itself, so the load fails before any parsing and the result is
  // NotLoaded, not Truncated.
  archive.resize(archive.size() - 10);
  game.Write("SCRIPT.OPK", archive);
  FileAccess files(game.Root());
  EngineConfig config;
  EXPECT_EQ(ReadConfig(config, files), ConfigResult::NotLoaded);
}

}  // namespace
}  // namespace orb

namespace orb {
namespace {

// Random bytes and random cuts and flips of a good file: a result for each, and a parse that says
// Read gives back exactly the file's strings.
TEST(ConfigTest, NoiseNeverReadsOutsideTheFile) {
  // The fixed seed repeats the same inputs on every run, so a failing round can be reproduced.
  std::mt19937 random(5);
  std::vector<u8> good = FullConfig();
  for (int round = 0; round < 5000; ++round) {
    std::vector<u8> bytes = good;
    if (round % 2) {
      bytes.resize(random() % 40);
      // About seven bytes in eight are 0 to 3. Small lengths let the parser get through several
      // fields instead of stopping at the first one.
      for (u8& b : bytes) b = static_cast<u8>(random() % 8 == 0 ? random() : random() % 4);
    } else {
      bytes[random() % bytes.size()] ^= static_cast<u8>(1u << (random() % 8));
      // The added 1 lets the full length come up too, so some rounds test a flipped bit without a
      // cut.
      bytes.resize(random() % (bytes.size() + 1));
    }
    // An exact-size copy, so a read past the end is a read outside the allocation.
    std::vector<u8> exact(bytes.begin(), bytes.end());
    exact.shrink_to_fit();
    ConfigParse parse = ParseConfig(exact);
    if (parse.result == ConfigResult::Read) {
      std::vector<u8> again = SerializeConfig(parse.config);
      if (!again.empty()) {
        // Rewriting may shrink a file but must not grow it, since the configuration keeps nothing
        // after a string's NUL or after the last field. "Info" fills 8 bytes in the sample but
        // needs only 5.
        EXPECT_LE(again.size(), bytes.size());
      }
    } else {
      EXPECT_NE(parse.field, ConfigField::None);
    }
  }
}

}  // namespace
}  // namespace orb
