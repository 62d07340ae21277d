// AcmSource over a stand-in decoder whose every answer the test chooses, CreateSoundSource's
// order between the two sources, and the platform decoder on Layer I frames made here.

#include <gtest/gtest.h>

#include <algorithm>

#include "AudioTestSupport.h"
#include "audio/AcmSource.h"
#include "audio/WaveFileSource.h"
#include "audio/WaveFormat.h"
#include "platform/audio/codecs/AudioCodecs.h"
#include "resource/FileAccess.h"

namespace orb {
namespace {

using namespace testing;

constexpr u16 kTestTag = 0x7777;

// Decodes one source byte b into the 16-bit sample (b - 128) * 256, mono.
class FakeCodecs final : public AudioCodecs {
 public:
  bool suggest = true;
  bool open = true;
  bool estimate = true;
  bool restart = true;
  mutable std::vector<u32> restarts;

  std::optional<PcmFormat> SuggestPcm(std::span<const u8> format) const override {
    std::optional<WaveFormatFields> fields = ReadWaveFormat(format);
    if (!suggest || !fields || fields->tag != kTestTag) return std::nullopt;
    PcmFormat pcm;
    pcm.channels = 1;
    pcm.samplesPerSecond = fields->samplesPerSecond;
    pcm.avgBytesPerSecond = fields->samplesPerSecond * 2;
    pcm.blockAlign = 2;
    pcm.bitsPerSample = 16;
    return pcm;
  }
  std::unique_ptr<AudioDecoder> Open(std::span<const u8>, const PcmFormat&,
                                     std::span<const u8> data) const override {
    if (!open) return nullptr;
    return std::make_unique<Decoder>(*this, data);
  }

 private:
  class Decoder final : public AudioDecoder {
   public:
    Decoder(const FakeCodecs& codecs, std::span<const u8> data) : m_codecs(codecs), m_data(data) {}
    std::optional<u32> PcmBytesFor(u32 source) const override {
      if (!m_codecs.estimate) return std::nullopt;
      return source * 2;
    }
    std::optional<u32> SourceBytesFor(u32 pcm) const override { return pcm / 2; }
    Decoded Decode(std::span<u8> out) override {
      Decoded d;
      while (d.pcmBytes + 2 <= out.size() && m_position < m_data.size()) {
        WriteLe16(out.data() + d.pcmBytes, static_cast<u16>((m_data[m_position++] - 128) * 256));
        d.pcmBytes += 2;
      }
      d.end = m_position == m_data.size();
      return d;
    }
    u32 SourcePosition() const override { return m_position; }
    bool Restart(u32 offset) override {
      m_codecs.restarts.push_back(offset);
      if (!m_codecs.restart) return false;
      m_position = offset;
      return true;
    }

   private:
    const FakeCodecs& m_codecs;
    std::span<const u8> m_data;
    u32 m_position = 0;
  };
};

std::vector<u8> TestCodecWave(const std::vector<u8>& data, u32 rate = 8000) {
  std::vector<u8> chunks;
  AppendChunk(chunks, "fmt ", FormatChunk({kTestTag, 1, rate, rate, 4, 8}, 18));
  AppendChunk(chunks, "data", data);
  return Riff(chunks);
}

std::unique_ptr<ResourceBuffer> BufferOf(const TempFolder& temp, const std::vector<u8>& bytes) {
  WriteFile(temp.Path() / "game" / "SE" / "BUFFER.BIN", bytes);
  FileAccess files((temp.Path() / "game").string());
  auto buffer = std::make_unique<ResourceBuffer>();
  EXPECT_EQ(buffer->Load(files, "SE\\BUFFER.BIN"), LoadResult::Loaded);
  return buffer;
}

std::vector<s16> Expected(const std::vector<u8>& data) {
  std::vector<s16> samples;
  for (u8 b : data) samples.push_back(static_cast<s16>((b - 128) * 256));
  return samples;
}

TEST(AcmSourceTest, DecodesSeeksAndEnds) {
  TempFolder temp;
  FakeCodecs codecs;
  const std::vector<u8> data = Ramp(8000);  // one second
  AcmSource source(&codecs);
  ASSERT_EQ(source.OpenBuffer(BufferOf(temp, TestCodecWave(data))), 0u);
  ASSERT_NE(source.Format(), nullptr);
  EXPECT_EQ(source.Format()->avgBytesPerSecond, 16000u);
  EXPECT_EQ(source.DataBytes(), 16000u);
  EXPECT_EQ(source.LengthMs(), 1000);
  EXPECT_EQ(source.SourceBlock(), 4u);
  EXPECT_EQ(source.PcmBlock(), 8u);
  EXPECT_EQ(source.SourceFormat().size(), 18u);
  EXPECT_EQ(Samples(ReadAll(source, 999)), Expected(data));  // odd sizes: whole samples only
  EXPECT_EQ(source.TellMs(), 1000);
  EXPECT_EQ(ReadCount(source, 100), 0);

  EXPECT_EQ(source.Seek(1000), 2u);
  codecs.restarts.clear();
  ASSERT_EQ(source.Seek(250), 0u);
  EXPECT_FALSE(source.IsEnd());
  EXPECT_EQ(codecs.restarts, std::vector<u32>{2000});
  EXPECT_EQ(source.TellMs(), 250);
  const std::vector<s16> all = Expected(data);
  EXPECT_EQ(Samples(ReadAll(source, 4096)), std::vector<s16>(all.begin() + 2000, all.end()));

  codecs.restart = false;
  EXPECT_EQ(source.Seek(0), 3u);

  source.Close();
  EXPECT_EQ(source.LengthMs(), -1);
  EXPECT_EQ(source.Format(), nullptr);
  EXPECT_EQ(ReadCount(source, 10), -1);
  EXPECT_EQ(source.Seek(0), 1u);
}

TEST(AcmSourceTest, OpenResults) {
  TempFolder temp;
  const std::vector<u8> good = TestCodecWave(Ramp(800));
  struct Case {
    const char* name;
    std::vector<u8> file;
    void (*setup)(FakeCodecs&);
    u32 result;
  };
  const Case cases[] = {
      {"opens", good, [](FakeCodecs&) {}, 0},
      {"PCM is left to the streamed source", PcmWave({}, Ramp(400)), [](FakeCodecs&) {}, 3},
      {"RIFF but not WAVE",
       {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '},
       [](FakeCodecs&) {},
       3},
      {"neither RIFF nor MPEG", Ramp(1000), [](FakeCodecs&) {}, 3},
      {"RIFF without data", Riff({}), [](FakeCodecs&) {}, 3},
      {"no PCM format", good, [](FakeCodecs& c) { c.suggest = false; }, 4},
      {"no conversion", good, [](FakeCodecs& c) { c.open = false; }, 5},
      {"no size estimate", good, [](FakeCodecs& c) { c.estimate = false; }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCodecs codecs;
    c.setup(codecs);
    AcmSource source(&codecs);
    EXPECT_EQ(source.OpenBuffer(BufferOf(temp, c.file)), c.result);
    EXPECT_EQ(source.LengthMs() >= 0, c.result == 0);
  }
  FakeCodecs codecs;
  AcmSource source(&codecs);
  EXPECT_EQ(source.OpenBuffer(nullptr), 2u);
  EXPECT_EQ(source.OpenBuffer(std::make_unique<ResourceBuffer>()), 2u);
  FileAccess files((temp.Path() / "game").string());
  EXPECT_EQ(source.OpenFile(files, "SE\\NONE.WAV"), 2u);
  WriteFile(temp.Path() / "game" / "SE" / "A.WAV", good);
  EXPECT_EQ(source.OpenFile(files, "SE\\A.WAV"), 0u);
  // A zero rate leaves nothing to measure the length by.
  EXPECT_EQ(source.OpenBuffer(BufferOf(temp, TestCodecWave(Ramp(80), 0))), 4u);
}

TEST(CreateSoundSourceTest, CompressedFirstThenStreamed) {
  TempFolder temp;
  const fs::path game = temp.Path() / "game";
  WriteFile(game / "SE" / "PCM.WAV", PcmWave({}, Ramp(4000)));
  WriteFile(game / "SE" / "CODED.WAV", TestCodecWave(Ramp(4000)));
  WriteFile(game / "SE" / "NOISE.WAV", Ramp(4000));
  FileAccess files(game.string());
  FakeCodecs codecs;
  SetAudioCodecs(&codecs);

  std::unique_ptr<SoundSource> pcm = CreateSoundSource(files, "SE\\PCM.WAV");
  ASSERT_NE(pcm, nullptr);
  EXPECT_NE(dynamic_cast<WaveFileSource*>(pcm.get()), nullptr);
  EXPECT_EQ(pcm->DataBytes(), 4000u);
  std::unique_ptr<SoundSource> coded = CreateSoundSource(files, "SE\\CODED.WAV");
  ASSERT_NE(coded, nullptr);
  EXPECT_NE(dynamic_cast<AcmSource*>(coded.get()), nullptr);
  EXPECT_EQ(coded->DataBytes(), 8000u);
  EXPECT_EQ(CreateSoundSource(files, "SE\\NOISE.WAV"), nullptr);
  EXPECT_EQ(CreateSoundSource(files, "SE\\NONE.WAV"), nullptr);

  // Without a decoder, PCM still plays and compressed sounds are refused.
  SetAudioCodecs(nullptr);
  EXPECT_NE(CreateSoundSource(files, "SE\\PCM.WAV"), nullptr);
  EXPECT_EQ(CreateSoundSource(files, "SE\\CODED.WAV"), nullptr);
}

}  // namespace
}  // namespace orb

namespace orb {
namespace {

// No encoder at hand writes Layer I, so the file is made here: frames of 32 kbit/s at 32 kHz,
// stereo, every subband's allocation 0, which decode to silence.
TEST(PlatformDecoderTest, DecodesLayerOneFrames) {
  std::vector<u8> file;
  for (int frame = 0; frame < 100; ++frame) {
    const u8 header[] = {0xFF, 0xFF, 0x18, 0x00};
    file.insert(file.end(), header, header + 4);
    file.resize(file.size() + 44, 0);  // 12 slots of 4 bytes a frame
  }
  const std::unique_ptr<AudioCodecs> codecs = CreatePlatformAudioCodecs();
  AcmSource source(codecs.get());
  ASSERT_EQ(source.OpenMemory(file), 0u);
  ASSERT_NE(source.Format(), nullptr);
  EXPECT_EQ(source.Format()->samplesPerSecond, 32000u);
  EXPECT_EQ(source.Format()->channels, 2);
  EXPECT_EQ(source.LengthMs(), 1200);  // 4800 bytes at 4000 a second
  const std::vector<u8> pcm = ReadAll(source, 5000);
  EXPECT_EQ(pcm.size(), 100u * 384 * 4);
  EXPECT_EQ(std::count(pcm.begin(), pcm.end(), 0), static_cast<long>(pcm.size()));
}

}  // namespace
}  // namespace orb
