// The platform decoders against an independent one: a tone made by sox, encoded by sox into each
// format a game may use, decoded by sox and by us, compared within what the codec allows. Without
// sox the tests are skipped.

#include <gtest/gtest.h>

#include <cmath>

#include "AudioTestSupport.h"
#include "audio/AcmSource.h"
#include "audio/WaveFileSource.h"
#include "audio/WaveFormat.h"
#include "platform/audio/codecs/AudioCodecs.h"
#include "resource/FileAccess.h"

namespace orb {
namespace {

using namespace testing;

// Signal to error in dB of ours against ref, both interleaved, ours taken from frame offset 0 and
// ref from frame `offset`, over `frames` frames.
double SnrDb(const std::vector<s16>& ours, const std::vector<s16>& ref, size_t offset,
             size_t channels, size_t frames) {
  double signal = 0;
  double error = 0;
  for (size_t i = 0; i < frames * channels; ++i) {
    const double r = ref[offset * channels + i];
    const double d = r - ours[i];
    signal += r * r;
    error += d * d;
  }
  return error == 0 ? 200.0 : 10 * std::log10(signal / error);
}

// The frame offset into ref, within [from, to], where ours matches best: decoders of the same
// MPEG file may differ in the delay and padding they trim.
size_t BestOffset(const std::vector<s16>& ours, const std::vector<s16>& ref, size_t from, size_t to,
                  size_t channels, size_t frames) {
  size_t best = from;
  double bestError = INFINITY;
  for (size_t o = from; o <= to && (o + frames) * channels <= ref.size(); ++o) {
    double error = 0;
    for (size_t i = 0; i < frames * channels && error < bestError; i += channels) {
      const double d = static_cast<double>(ref[o * channels + i]) - ours[i];
      error += d * d;
    }
    if (error < bestError) {
      bestError = error;
      best = o;
    }
  }
  return best;
}

class DecodeReferenceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!ToolAvailable("sox")) return;
    s_temp = new TempFolder;
    s_game = s_temp->Path() / "game";
    fs::create_directories(s_game / "SE");
    s_codecs = CreatePlatformAudioCodecs().release();
    // Two tones, one a channel, at the rates the formats are used at.
    for (const char* rate : {"22050", "44100"}) {
      const std::string out = (s_temp->Path() / (std::string("tone") + rate + ".wav")).string();
      s_soxWorks = RunTool({"sox", "-n", "-r", rate, "-c", "2", "-b", "16", out, "synth", "1",
                            "sine", "440", "sine", "660", "vol", "0.5"}) == 0;
      if (!s_soxWorks) return;
    }
  }
  static void TearDownTestSuite() {
    delete s_codecs;
    s_codecs = nullptr;
    delete s_temp;
    s_temp = nullptr;
  }
  void SetUp() override {
    if (!s_soxWorks) GTEST_SKIP() << "sox is not installed (scripts/install-deps all)";
  }

  static std::string Tone(const char* rate) {
    return (s_temp->Path() / (std::string("tone") + rate + ".wav")).string();
  }
  // sox's own decoding of a file, as 16-bit samples.
  static std::vector<s16> SoxDecode(const fs::path& file) {
    const fs::path raw = file.string() + ".raw";
    EXPECT_EQ(RunTool({"sox", file.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", "-L",
                       raw.string()}),
              0);
    return Samples(ReadFile(raw));
  }
  std::unique_ptr<AcmSource> Open(const std::vector<u8>& bytes, u32 expected = 0) {
    WriteFile(s_game / "SE" / "SOUND.BIN", bytes);
    FileAccess files(s_game.string());
    auto source = std::make_unique<AcmSource>(s_codecs);
    EXPECT_EQ(source->OpenFile(files, "SE\\SOUND.BIN"), expected);
    return source;
  }

  static inline TempFolder* s_temp = nullptr;
  static inline fs::path s_game;
  static inline AudioCodecs* s_codecs = nullptr;
  static inline bool s_soxWorks = false;
};

TEST_F(DecodeReferenceTest, WaveFormatsMatchSox) {
  struct Case {
    const char* name;
    const char* encoding;  // sox -e
    u16 tag;
    double snrVsSox;   // dB against sox's decoding of the same file
    double snrVsTone;  // dB against the tone before encoding
  };
  const Case cases[] = {
      {"IMA ADPCM", "ima-adpcm", 0x11, 60, 20},
      {"Microsoft ADPCM", "ms-adpcm", 0x02, 60, 20},
      {"mu-law", "u-law", 0x07, 60, 30},
      {"A-law", "a-law", 0x06, 60, 30},
  };
  const std::vector<s16> tone = Samples(ReadFile(Tone("22050")));  // header bytes are noise here
  const std::vector<s16> toneData(tone.begin() + 22, tone.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = s_temp->Path() / (std::string(c.encoding) + ".wav");
    ASSERT_EQ(RunTool({"sox", Tone("22050"), "-e", c.encoding, file.string()}), 0);
    const std::vector<s16> reference = SoxDecode(file);
    std::unique_ptr<AcmSource> source = Open(ReadFile(file));
    ASSERT_NE(source->Format(), nullptr);
    EXPECT_EQ(ReadLe16(source->SourceFormat().data()), c.tag);
    EXPECT_EQ(source->Format()->channels, 2);
    EXPECT_EQ(source->Format()->samplesPerSecond, 22050u);
    EXPECT_EQ(source->Format()->bitsPerSample, 16);
    EXPECT_NEAR(source->LengthMs(), 1000, 15);
    const std::vector<s16> ours = Samples(ReadAll(*source, 1234));
    ASSERT_GE(ours.size(), 2 * 22050u);
    ASSERT_GE(reference.size(), ours.size() - 2 * 2048);
    const size_t frames = std::min(ours.size(), reference.size()) / 2;
    EXPECT_GE(SnrDb(ours, reference, 0, 2, frames), c.snrVsSox);
    EXPECT_GE(SnrDb(ours, toneData, 0, 2, std::min<size_t>(frames, 22050)), c.snrVsTone);

    // A seek lands at or before the time asked for, on a point decoding can start from.
    ASSERT_EQ(source->Seek(500), 0u);
    const std::vector<s16> after = Samples(ReadAll(*source, 4000));
    const size_t at = BestOffset(after, reference, 11025 - 2100, 11025, 2, 1000);
    EXPECT_GE(SnrDb(after, reference, at, 2, 1000), c.snrVsSox);
    EXPECT_NEAR(source->TellMs(), source->LengthMs(), 1);
  }
}

TEST_F(DecodeReferenceTest, MpegFilesMatchSox) {
  struct Case {
    const char* name;
    const char* file;
    const char* kbps;
    u32 layer;
  };
  const Case cases[] = {
      {"Layer III, 128 kbit/s", "tone.mp3", "128", 3},
      {"Layer II, 192 kbit/s", "tone.mp2", "192", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = s_temp->Path() / c.file;
    if (RunTool({"sox", Tone("44100"), "-C", c.kbps, file.string()}) != 0) {
      GTEST_SKIP() << "sox cannot write MPEG audio (libsox-fmt-mp3)";
    }
    const std::vector<u8> bytes = ReadFile(file);
    MpegLayout layout;
    ASSERT_TRUE(ParseMpegAudio(bytes, layout));
    EXPECT_EQ(layout.header.layer, c.layer);
    const std::vector<s16> reference = SoxDecode(file);

    std::unique_ptr<AcmSource> source = Open(bytes);
    ASSERT_NE(source->Format(), nullptr);
    EXPECT_EQ(source->Format()->samplesPerSecond, 44100u);
    EXPECT_EQ(source->Format()->channels, 2);
    EXPECT_NEAR(source->LengthMs(), 1000, 120);  // from the byte rate: the estimate
    const std::vector<s16> ours = Samples(ReadAll(*source, 3333));
    // Decoders trim the encoder's delay differently; the sound itself must agree.
    ASSERT_GE(ours.size(), 2 * 40000u);
    const size_t at = BestOffset(std::vector<s16>(ours.begin() + 2 * 4000, ours.end()), reference,
                                 1000, 7000, 2, 4096);
    const std::vector<s16> middle(ours.begin() + 2 * 4000, ours.end());
    EXPECT_GE(SnrDb(middle, reference, at, 2, 30000), 40);

    // Cut inside a frame, the sound ends early and cleanly.
    std::vector<u8> cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2 + 101));
    std::unique_ptr<AcmSource> shorter = Open(cut);
    const size_t shorterBytes = ReadAll(*shorter, 4096).size();
    EXPECT_LT(shorterBytes, ours.size() * 2);
    EXPECT_GT(shorterBytes, ours.size() / 2);

    // The middle of the file after a seek; the position follows what has been decoded.
    ASSERT_EQ(source->Seek(500), 0u);
    EXPECT_EQ(source->TellMs(), 500);
    std::vector<u8> tenth(17640);
    ASSERT_EQ(source->Read(tenth), 17640);
    EXPECT_NEAR(source->TellMs(), 600, 2);
    ASSERT_EQ(source->Seek(500), 0u);
    const std::vector<s16> after = Samples(ReadAll(*source, 4096));
    // The first frames after a seek may lack the bits an earlier frame held for them.
    ASSERT_GE(after.size(), 2 * 16000u);
    const std::vector<s16> settled(after.begin() + 2 * 6000, after.end());
    const size_t seekAt = BestOffset(settled, reference, 22050 + 3000, 22050 + 9000, 2, 2048);
    EXPECT_GE(SnrDb(settled, reference, seekAt, 2, 8192), 40);
  }
}

TEST_F(DecodeReferenceTest, MpegLayer3InWave) {
  const fs::path file = s_temp->Path() / "wrapped.mp3";
  if (RunTool({"sox", Tone("44100"), "-C", "128", file.string()}) != 0) {
    GTEST_SKIP() << "sox cannot write MPEG audio (libsox-fmt-mp3)";
  }
  const std::vector<u8> bytes = ReadFile(file);
  MpegLayout layout;
  ASSERT_TRUE(ParseMpegAudio(bytes, layout));
  const std::vector<u8> frames(bytes.begin() + layout.dataOffset,
                               bytes.begin() + layout.dataOffset + layout.dataSize);
  std::vector<u8> chunks;
  AppendChunk(chunks, "fmt ", std::vector<u8>(layout.format.begin(), layout.format.end()));
  AppendChunk(chunks, "fact", Ramp(4));
  AppendChunk(chunks, "data", frames);
  std::unique_ptr<AcmSource> wave = Open(Riff(chunks));
  std::unique_ptr<AcmSource> bare = Open(bytes);
  ASSERT_NE(wave->Format(), nullptr);
  EXPECT_EQ(*wave->Format(), *bare->Format());
  EXPECT_EQ(ReadAll(*wave, 5000), ReadAll(*bare, 5000));

  // MPEG-2 at 22050 Hz is not taken as a bare file, but plays from a WAVE file that says what it
  // is.
  const fs::path half = s_temp->Path() / "half.mp3";
  ASSERT_EQ(RunTool({"sox", Tone("22050"), "-C", "64", half.string()}), 0);
  const std::vector<u8> halfBytes = ReadFile(half);
  std::vector<u8> halfFormat(layout.format.begin(), layout.format.end());
  MpegLayout halfLayout;
  ASSERT_FALSE(ParseMpegAudio(halfBytes, halfLayout));
  WriteLe32(halfFormat.data() + 4, 22050);
  WriteLe32(halfFormat.data() + 8, 8000);
  std::vector<u8> halfChunks;
  AppendChunk(halfChunks, "fmt ", halfFormat);
  AppendChunk(halfChunks, "data", halfBytes);
  std::unique_ptr<AcmSource> halfWave = Open(Riff(halfChunks));
  ASSERT_NE(halfWave->Format(), nullptr);
  EXPECT_EQ(halfWave->Format()->samplesPerSecond, 22050u);
  const std::vector<s16> halfOurs = Samples(ReadAll(*halfWave, 5000));
  const std::vector<s16> halfReference = SoxDecode(half);
  ASSERT_GE(halfOurs.size(), 2 * 20000u);
  const std::vector<s16> halfMiddle(halfOurs.begin() + 2 * 4000, halfOurs.end());
  const size_t at = BestOffset(halfMiddle, halfReference, 1000, 7000, 2, 4096);
  EXPECT_GE(SnrDb(halfMiddle, halfReference, at, 2, 12000), 40);
}

TEST_F(DecodeReferenceTest, CreateSoundSourcePicksTheSourceByContent) {
  const fs::path folder = s_game / "BGM";
  fs::create_directories(folder);
  fs::copy_file(Tone("22050"), folder / "PCM.WAV");
  ASSERT_EQ(RunTool({"sox", Tone("22050"), "-e", "ima-adpcm", (folder / "IMA.WAV").string()}), 0);
  if (RunTool({"sox", Tone("44100"), "-C", "128", (folder / "TRACK.MP3").string()}) != 0) {
    GTEST_SKIP() << "sox cannot write MPEG audio (libsox-fmt-mp3)";
  }
  FileAccess files(s_game.string());
  SetAudioCodecs(s_codecs);
  std::unique_ptr<SoundSource> pcm = CreateSoundSource(files, "BGM\\PCM.WAV");
  std::unique_ptr<SoundSource> ima = CreateSoundSource(files, "BGM\\IMA.WAV");
  std::unique_ptr<SoundSource> mp3 = CreateSoundSource(files, "BGM\\TRACK.MP3");
  SetAudioCodecs(nullptr);
  EXPECT_NE(dynamic_cast<WaveFileSource*>(pcm.get()), nullptr);
  EXPECT_NE(dynamic_cast<AcmSource*>(ima.get()), nullptr);
  EXPECT_NE(dynamic_cast<AcmSource*>(mp3.get()), nullptr);
}

TEST_F(DecodeReferenceTest, DamagedFilesAreRefusedOrEndEarly) {
  const fs::path imaFile = s_temp->Path() / "damage-ima.wav";
  ASSERT_EQ(RunTool({"sox", Tone("22050"), "-e", "ima-adpcm", imaFile.string()}), 0);
  const std::vector<u8> ima = ReadFile(imaFile);
  RiffLayout riff;
  ASSERT_EQ(ParseRiffWave(ima, riff), RiffParse::Ok);
  auto with = [&](u32 offset, u16 value) {
    std::vector<u8> copy = ima;
    WriteLe16(copy.data() + riff.formatOffset + offset, value);
    return copy;
  };
  auto with32 = [&](u32 offset, u32 value) {
    std::vector<u8> copy = ima;
    WriteLe32(copy.data() + riff.formatOffset + offset, value);
    return copy;
  };
  std::vector<u8> cutBlock(ima.begin(),
                           ima.begin() + riff.dataOffset + 3 * riff.format.blockAlign + 100);
  std::vector<u8> noFrames = {0xFF, 0xFB, 0x90, 0x00};
  std::vector<u8> noise = Ramp(5000);
  noFrames.insert(noFrames.end(), noise.begin(), noise.end());
  std::vector<u8> muLawWrongBlock;
  AppendChunk(muLawWrongBlock, "fmt ", FormatChunk({7, 1, 8000, 8000, 2, 8}, 18));
  AppendChunk(muLawWrongBlock, "data", Ramp(100));
  std::vector<u8> msNoTable;
  AppendChunk(msNoTable, "fmt ", FormatChunk({2, 1, 22050, 11000, 256, 4}, 18));
  AppendChunk(msNoTable, "data", Ramp(1000));
  std::vector<u8> unknownTag;
  AppendChunk(unknownTag, "fmt ", FormatChunk({0x31, 1, 8000, 1625, 65, 0}, 20));
  AppendChunk(unknownTag, "data", Ramp(650));

  struct Case {
    const char* name;
    std::vector<u8> file;
    u32 result;
    size_t maxBytes;  // of PCM an opened one may give
  };
  const Case cases[] = {
      {"zero channels", with(2, 0), 4, 0},
      {"nine channels", with(2, 9), 4, 0},
      {"zero rate", with32(4, 0), 4, 0},
      {"absurd rate", with32(4, 0xFFFFFFF0u), 4, 0},
      {"zero block", with(12, 0), 4, 0},
      {"block shorter than its header", with(12, 7), 4, 0},
      {"channels that do not match the blocks", with(2, 1), 5, 0},
      {"cut inside a block", cutBlock, 0, 4 * 2041 * 4},
      {"MPEG header then no frame", noFrames, 0, 4608},
      {"mu-law with a wrong block", Riff(muLawWrongBlock), 4, 0},
      {"Microsoft ADPCM without coefficients", Riff(msNoTable), 4, 0},
      {"GSM is not decoded", Riff(unknownTag), 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<AcmSource> source = Open(c.file, c.result);
    if (c.result != 0) continue;
    EXPECT_LE(ReadAll(*source, 4096).size(), c.maxBytes);
  }
}

}  // namespace
}  // namespace orb
