// WaveFileSource on a game folder: a loose file and an archive member streamed alike, seeking,
// its ends, and the files it refuses.

#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "audio/WaveFileSource.h"
#include "resource/ArchiveWriter.h"
#include "resource/FileAccess.h"

namespace orb {
namespace {

using namespace testing;

class WaveFileSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_temp.Path().empty());
    m_game = m_temp.Path() / "game";
    fs::create_directories(m_game);
  }
  void Pack(const std::string& archive, const std::vector<ArchiveMemberBytes>& members,
            MemberCompression compression = MemberCompression::Store) {
    ArchiveWriteOptions options;
    options.sectorUnits = true;  // stored members come back padded: the data chunk must bound reads
    options.compression = compression;
    std::string error;
    const std::vector<u8> bytes = BuildArchive(options, members, &error);
    ASSERT_FALSE(bytes.empty()) << error;
    WriteFile(m_game / archive, bytes);
  }

  TempFolder m_temp;
  fs::path m_game;
};

TEST_F(WaveFileSourceTest, StreamsLooseFilesAndArchiveMembers) {
  const FormatFields stereo16;               // 44100 Hz, 16-bit stereo
  const std::vector<u8> data = Ramp(88200);  // half a second
  const std::vector<u8> file = PcmWave(stereo16, data);
  WriteFile(m_game / "BGM" / "LOOSE.WAV", file);
  Pack("VOICE.OPK", {{"v001.wav", file}});
  FileAccess files(m_game.string());

  for (const char* name : {"BGM\\loose.wav", "VOICE\\V001.WAV"}) {
    SCOPED_TRACE(name);
    WaveFileSource source;
    ASSERT_EQ(source.OpenFile(files, name), 0u);
    ASSERT_NE(source.Format(), nullptr);
    EXPECT_EQ(source.Format()->samplesPerSecond, 44100u);
    EXPECT_EQ(source.Format()->blockAlign, 4);
    EXPECT_EQ(source.LengthMs(), 500);
    EXPECT_EQ(source.DataBytes(), data.size());
    EXPECT_EQ(source.TellMs(), 0);
    EXPECT_EQ(ReadAll(source, 1001), data);  // pieces that do not divide the data
    EXPECT_EQ(ReadCount(source, 10), 0);

    // 3 ms is 529.2 bytes: 529 rounded down to the 4-byte block.
    ASSERT_EQ(source.Seek(3), 0u);
    EXPECT_FALSE(source.IsEnd());
    std::vector<u8> piece(8);
    ASSERT_EQ(source.Read(piece), 8);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), data.begin() + 528));
    EXPECT_EQ(source.TellMs(), 3);  // 536 bytes

    EXPECT_EQ(source.Seek(500), 2u);
    EXPECT_EQ(source.Seek(100000), 2u);
    ASSERT_EQ(source.Seek(499), 0u);
    EXPECT_EQ(ReadAll(source, 4096).size(), data.size() - 88020);
  }
}

TEST_F(WaveFileSourceTest, ResultsAndTheClosedState) {
  WriteFile(m_game / "SE" / "NOISE.WAV", Ramp(500));
  std::vector<u8> imaChunks;
  AppendChunk(imaChunks, "fmt ", FormatChunk({0x11, 1, 22050, 11100, 512, 4}, 20));
  AppendChunk(imaChunks, "data", Ramp(1024));
  WriteFile(m_game / "SE" / "IMA.WAV", Riff(imaChunks));
  Pack("PACKED.OPK", {{"a.wav", PcmWave({}, std::vector<u8>(4000, 0))}}, MemberCompression::Always);
  FileAccess files(m_game.string());

  struct Case {
    const char* name;
    u32 result;
  };
  const Case cases[] = {
      {"SE\\NONE.WAV", 1},
      {"NOFOLDER\\NONE.WAV", 1},
      {"PACKED\\A.WAV", 1},  // a compressed member cannot be streamed
      {"SE\\NOISE.WAV", 2},
      {"SE\\IMA.WAV", 2},
      {"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaveFileSource source;
    EXPECT_EQ(source.OpenFile(files, c.name), c.result);
    EXPECT_EQ(source.LengthMs(), -1);
    EXPECT_EQ(source.TellMs(), -1);
    EXPECT_EQ(source.Format(), nullptr);
    EXPECT_EQ(ReadCount(source, 16), -1);
    EXPECT_EQ(source.Seek(0), 1u);
  }
  WaveFileSource source;
  EXPECT_EQ(source.OpenBuffer(std::make_unique<ResourceBuffer>()), 1u);
}

TEST_F(WaveFileSourceTest, DataBeforeFormatAndShortFiles) {
  const std::vector<u8> data = Ramp(3000);
  FormatFields mono8{1, 1, 8000, 8000, 1, 8};
  std::vector<u8> dataFirst;
  AppendChunk(dataFirst, "LIST", Ramp(5));  // odd, unpadded
  AppendChunk(dataFirst, "data", data);
  AppendChunk(dataFirst, "fmt ", FormatChunk(mono8));
  WriteFile(m_game / "SE" / "FIRST.WAV", Riff(dataFirst));

  std::vector<u8> cut;
  AppendChunk(cut, "fmt ", FormatChunk(mono8));
  AppendChunk(cut, "data", data, 10000);  // says more than the file holds
  WriteFile(m_game / "SE" / "CUT.WAV", Riff(cut));
  WriteFile(m_game / "SE" / "EMPTY.WAV", PcmWave(mono8, {}));
  FileAccess files(m_game.string());

  for (const char* name : {"SE\\FIRST.WAV", "SE\\CUT.WAV"}) {
    SCOPED_TRACE(name);
    WaveFileSource source;
    ASSERT_EQ(source.OpenFile(files, name), 0u);
    EXPECT_EQ(source.DataBytes(), 3000u);
    EXPECT_EQ(source.LengthMs(), 375);
    EXPECT_EQ(ReadAll(source, 700), data);
  }

  WaveFileSource empty;
  ASSERT_EQ(empty.OpenFile(files, "SE\\EMPTY.WAV"), 0u);
  EXPECT_EQ(empty.LengthMs(), 0);
  EXPECT_EQ(ReadCount(empty, 10), 0);
  EXPECT_TRUE(empty.IsEnd());
  EXPECT_EQ(empty.Seek(1), 2u);
  EXPECT_EQ(empty.Seek(0), 0u);  // the start is there even in an empty sound
  EXPECT_FALSE(empty.IsEnd());

  // Shorter than a millisecond: it has a length of 0 and still rewinds.
  WriteFile(m_game / "SE" / "TICK.WAV", PcmWave(mono8, Ramp(5)));
  WaveFileSource tick;
  ASSERT_EQ(tick.OpenFile(files, "SE\\TICK.WAV"), 0u);
  EXPECT_EQ(tick.LengthMs(), 0);
  EXPECT_EQ(ReadAll(tick, 100), Ramp(5));
  ASSERT_EQ(tick.Seek(0), 0u);
  EXPECT_EQ(ReadAll(tick, 100), Ramp(5));
}

}  // namespace
}  // namespace orb
