// The byte-level parsers: MPEG frame headers and files, and RIFF WAVE chunk walks in memory and
// through a reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "AudioTestSupport.h"
#include "audio/WaveFormat.h"

namespace orb {
namespace {

using namespace testing;

std::vector<u8> MpegFile(std::vector<u8> front, std::array<u8, 4> header, size_t body,
                         bool id3v1 = false) {
  std::vector<u8> file = std::move(front);
  file.insert(file.end(), header.begin(), header.end());
  std::vector<u8> rest = Ramp(body);
  file.insert(file.end(), rest.begin(), rest.end());
  if (id3v1) {
    Append(file, "TAG");
    file.resize(file.size() + 125, 'x');
  }
  return file;
}

std::vector<u8> Id3v2(u8 major, u8 flags, u32 size) {
  // Made at its full size first: resizing a vector built from a list trips GCC 12's -O3
  // -Warray-bounds (GCC bug 107852).
  std::vector<u8> tag(10 + size + (major >= 4 && (flags & 0x10) ? 10 : 0), 0);
  const u8 header[10] = {'I',
                         'D',
                         '3',
                         major,
                         0,
                         flags,
                         static_cast<u8>((size >> 21) & 0x7F),
                         static_cast<u8>((size >> 14) & 0x7F),
                         static_cast<u8>((size >> 7) & 0x7F),
                         static_cast<u8>(size & 0x7F)};
  std::copy(std::begin(header), std::end(header), tag.begin());
  return tag;
}

TEST(MpegHeaderTest, FieldsAndRefusals) {
  struct Case {
    std::array<u8, 4> bytes;
    u32 layer, kbps, rate;
    u16 channels;  // 0: refused
  };
  const Case cases[] = {
      {{0xFF, 0xFB, 0x90, 0x00}, 3, 128, 44100, 2},
      {{0xFF, 0xFB, 0x94, 0xC0}, 3, 128, 48000, 1},  // mono
      {{0xFF, 0xFA, 0xE8, 0x40}, 3, 320, 32000, 2},  // no CRC bit, joint stereo
      {{0xFF, 0xFD, 0xE0, 0x00}, 2, 384, 44100, 2},
      {{0xFF, 0xFF, 0xE0, 0x00}, 1, 448, 44100, 2},
      {{0xFF, 0xFB, 0x00, 0x00}, 3, 0, 44100, 2},  // free bitrate
      {{0xFF, 0xFB, 0xF0, 0x00}, 3, 0, 44100, 2},  // bad bitrate index
      {{0xFF, 0xF3, 0x90, 0x00}, 0, 0, 0, 0},      // MPEG-2
      {{0xFF, 0xE3, 0x90, 0x00}, 0, 0, 0, 0},      // MPEG-2.5
      {{0xFF, 0xF9, 0x90, 0x00}, 0, 0, 0, 0},      // reserved layer
      {{0xFF, 0xFB, 0x9C, 0x00}, 0, 0, 0, 0},      // reserved sample rate
      {{0xFE, 0xFB, 0x90, 0x00}, 0, 0, 0, 0},      // no sync
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int(c.bytes[1]) << " " << int(c.bytes[2]));
    std::optional<MpegFrameHeader> header = ReadMpegFrameHeader(c.bytes);
    if (c.channels == 0) {
      EXPECT_FALSE(header.has_value());
      continue;
    }
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->layer, c.layer);
    EXPECT_EQ(header->bitrateKbps, c.kbps);
    EXPECT_EQ(header->samplesPerSecond, c.rate);
    EXPECT_EQ(header->channels, c.channels);
  }
}

TEST(MpegFileTest, BuildsTheLayer3FormatFromTheFirstHeader) {
  const std::vector<u8> file = MpegFile({}, {0xFF, 0xFB, 0x90, 0x00}, 1000);
  MpegLayout layout;
  ASSERT_TRUE(ParseMpegAudio(file, layout));
  const u8* f = layout.format.data();
  EXPECT_EQ(ReadLe16(f), 0x55);
  EXPECT_EQ(ReadLe16(f + 2), 2);
  EXPECT_EQ(ReadLe32(f + 4), 44100u);
  EXPECT_EQ(ReadLe32(f + 8), 16000u);  // 128 kbit/s
  EXPECT_EQ(ReadLe16(f + 12), 1);
  EXPECT_EQ(ReadLe16(f + 16), 12);
  EXPECT_EQ(ReadLe32(f + 20), 2u);
  EXPECT_EQ(ReadLe16(f + 24), 208);  // 128 x 72000 / 44100
  EXPECT_EQ(ReadLe16(f + 28), 1393);
  EXPECT_EQ(layout.blockSize, 208u);
  EXPECT_EQ(layout.dataOffset, 0u);
  EXPECT_EQ(layout.dataSize, file.size());
}

TEST(MpegFileTest, TagsAndSizes) {
  const std::array<u8, 4> good = {0xFF, 0xFB, 0x90, 0x00};
  struct Case {
    const char* name;
    std::vector<u8> file;
    bool ok;
    u32 dataOffset, dataSize;
  };
  const std::vector<u8> v24footer = Id3v2(4, 0x10, 300);
  const std::vector<u8> v23flag = Id3v2(3, 0x10, 300);  // no footer before version 4
  const Case cases[] = {
      {"129 bytes", MpegFile({}, good, 125), true, 0, 129},
      {"128 bytes", MpegFile({}, good, 124), false, 0, 0},
      {"ID3v2.4 with footer", MpegFile(v24footer, good, 500), true, 320, 504},
      {"ID3v2.3, footer flag ignored", MpegFile(v23flag, good, 500), true, 310, 504},
      {"ID3v1 at the end is left out", MpegFile({}, good, 500, true), true, 0, 504},
      {"both tags", MpegFile(v24footer, good, 500, true), true, 320, 504},
      {"tag leaves no 128 bytes", MpegFile(Id3v2(3, 0, 300), good, 124), false, 0, 0},
      {"ID3v2.3", MpegFile(Id3v2(3, 0, 10), good, 400), true, 20, 404},
      {"junk after the tag", MpegFile(Id3v2(3, 0, 10), {0, 0xFF, 0xFB, 0x90}, 400), false, 0, 0},
      {"MPEG-2, 22050 Hz", MpegFile({}, {0xFF, 0xF3, 0x80, 0x00}, 1000), false, 0, 0},
      {"reserved rate", MpegFile({}, {0xFF, 0xFB, 0x9C, 0x00}, 1000), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MpegLayout layout;
    ASSERT_EQ(ParseMpegAudio(c.file, layout), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(layout.dataOffset, c.dataOffset);
    EXPECT_EQ(layout.dataSize, c.dataSize);
  }
  // A tag whose size runs past the end of the file leaves no header to read.
  std::vector<u8> huge = Id3v2(3, 0, 10);
  huge[6] = 0x7F;
  huge.resize(400, 0);
  MpegLayout layout;
  EXPECT_FALSE(ParseMpegAudio(huge, layout));
}

TEST(RiffParseTest, ChunkWalks) {
  FormatFields ima{0x11, 1, 22050, 11100, 512, 4};
  const std::vector<u8> imaFormat = FormatChunk(ima, 20);
  const std::vector<u8> data = Ramp(1024);
  struct Case {
    const char* name;
    std::vector<u8> file;
    RiffParse result;
    u32 dataSize;
  };
  auto chunks = [](std::initializer_list<std::pair<const char*, std::vector<u8>>> list) {
    std::vector<u8> out;
    for (const auto& [id, body] : list) AppendChunk(out, id, body);
    return Riff(out);
  };
  std::vector<u8> lyingData = chunks({{"fmt ", imaFormat}});
  AppendChunk(lyingData, "data", data, 1u << 30);
  std::vector<u8> lyingFormat = Riff({});
  AppendChunk(lyingFormat, "fmt ", imaFormat, 5000);
  std::vector<u8> hugeSkip = Riff({});
  AppendChunk(hugeSkip, "LIST", Ramp(10), 0xFFFFFFF0u);
  const Case cases[] = {
      {"not RIFF", Ramp(100), RiffParse::NotRiff, 0},
      {"empty", {}, RiffParse::NotRiff, 0},
      {"RIFF only", {'R', 'I', 'F', 'F', 0, 0}, RiffParse::NotWave, 0},
      {"RIFF but AVI", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, RiffParse::NotWave, 0},
      {"PCM", chunks({{"fmt ", FormatChunk({})}, {"data", data}}), RiffParse::Pcm, 0},
      {"IMA", chunks({{"fmt ", imaFormat}, {"data", data}}), RiffParse::Ok, 1024},
      {"data first", chunks({{"data", data}, {"fmt ", imaFormat}}), RiffParse::Ok, 1024},
      {"odd chunk, no pad byte", chunks({{"JUNK", Ramp(3)}, {"fmt ", imaFormat}, {"data", data}}),
       RiffParse::Ok, 1024},
      {"no data", chunks({{"fmt ", imaFormat}}), RiffParse::Incomplete, 0},
      {"no format", chunks({{"data", data}}), RiffParse::Incomplete, 0},
      {"14-byte format", chunks({{"fmt ", FormatChunk(ima, 14)}, {"data", data}}),
       RiffParse::Incomplete, 0},
      {"format cut off", lyingFormat, RiffParse::Incomplete, 0},
      {"data size past the end", lyingData, RiffParse::Ok, 1024},
      {"chunk size past the end", hugeSkip, RiffParse::Incomplete, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RiffLayout layout;
    ASSERT_EQ(ParseRiffWave(c.file, layout), c.result);
    if (c.result != RiffParse::Ok) continue;
    EXPECT_EQ(layout.dataSize, c.dataSize);
    EXPECT_EQ(layout.format.tag, 0x11);
    EXPECT_EQ(layout.formatSize, 20u);
    ASSERT_LE(layout.dataOffset + layout.dataSize, c.file.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), c.file.begin() + layout.dataOffset));
  }
}

TEST(StreamedWaveTest, PlayableFormatsOnly) {
  struct Case {
    const char* name;
    FormatFields format;
    size_t formatSize;
    bool ok;
  };
  const Case cases[] = {
      {"16-bit stereo", {}, 16, true},
      {"8-bit mono", {1, 1, 11025, 11025, 1, 8}, 16, true},
      {"14-byte format: bits from the block", {1, 2, 22050, 88200, 4, 0}, 14, true},
      {"18-byte format", {}, 18, true},
      {"13-byte format", {}, 13, false},
      {"IMA ADPCM", {0x11, 1, 22050, 11100, 512, 4}, 20, false},
      {"zero channels", {1, 0, 44100, 0, 0, 16}, 16, false},
      {"six channels", {1, 6, 44100, 529200, 12, 16}, 16, false},
      {"zero rate", {1, 2, 0, 0, 4, 16}, 16, false},
      {"zero byte rate", {1, 2, 44100, 0, 4, 16}, 16, false},
      {"block does not match", {1, 2, 44100, 176400, 3, 16}, 16, false},
      {"24 bits", {1, 2, 44100, 264600, 6, 24}, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> chunks;
    AppendChunk(chunks, "fmt ", FormatChunk(c.format, c.formatSize));
    AppendChunk(chunks, "data", Ramp(100));
    const std::vector<u8> file = Riff(chunks);
    MemoryChunkReader reader(file);
    StreamedWave wave;
    ASSERT_EQ(ScanStreamedWave(reader, wave), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(wave.dataOffset, 12 + 8 + c.formatSize + 8);
    EXPECT_EQ(wave.dataSize, 100u);
    EXPECT_EQ(wave.format.size(), c.formatSize);
  }
}

TEST(StreamedWaveTest, DamagedChunks) {
  const std::vector<u8> format = FormatChunk({});
  std::vector<u8> lyingData;
  AppendChunk(lyingData, "fmt ", format);
  AppendChunk(lyingData, "data", Ramp(100), 0x7FFFFFFF);
  std::vector<u8> dataFirstLying;
  AppendChunk(dataFirstLying, "data", Ramp(100), 0x7FFFFFFF);
  AppendChunk(dataFirstLying, "fmt ", format);
  std::vector<u8> hugeFormat;
  AppendChunk(hugeFormat, "fmt ", format, 0xFFFFFFFF);
  std::vector<u8> cutFormat;
  AppendChunk(cutFormat, "fmt ", format, 200);
  struct Case {
    const char* name;
    std::vector<u8> file;
    bool ok;
    u32 dataSize;
  };
  const Case cases[] = {
      {"data size past the end is cut", Riff(lyingData), true, 100},
      {"data first, past the end: no format follows", Riff(dataFirstLying), false, 0},
      {"format of 4 GiB", Riff(hugeFormat), false, 0},
      {"format cut off", Riff(cutFormat), false, 0},
      {"header only", Riff({}), false, 0},
      {"eleven bytes", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryChunkReader reader(c.file);
    StreamedWave wave;
    ASSERT_EQ(ScanStreamedWave(reader, wave), c.ok);
    if (c.ok) {
      EXPECT_EQ(wave.dataSize, c.dataSize);
    }
  }
}

}  // namespace
}  // namespace orb
