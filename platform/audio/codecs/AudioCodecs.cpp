#include "platform/audio/codecs/AudioCodecs.h"

#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "audio/WaveFormat.h"

namespace orb {
namespace {

// Rates a decoder takes at all; beyond them a format is taken for damage.
constexpr u32 kMaxRate = 192000;

PcmFormat Pcm16(u16 channels, u32 rate) {
  PcmFormat pcm;
  pcm.tag = 1;
  pcm.channels = channels;
  pcm.samplesPerSecond = rate;
  pcm.blockAlign = static_cast<u16>(channels * 2);
  pcm.avgBytesPerSecond = rate * pcm.blockAlign;
  pcm.bitsPerSample = 16;
  return pcm;
}

std::optional<u32> Fit(u64 value) {
  if (value > std::numeric_limits<u32>::max()) return std::nullopt;
  return static_cast<u32>(value);
}

// Sample frames in one block of an ADPCM format, from its block alignment (which is what the
// decoders go by; the count a format may store beside it is not trusted).
u32 AdpcmFramesPerBlock(u16 tag, u16 channels, u16 blockAlign) {
  if (tag == wave_tag::kImaAdpcm) {
    // A 4-byte header per channel, then 4-byte words of eight samples per channel.
    if (blockAlign <= 4u * channels || (blockAlign - 4u * channels) % (4u * channels) != 0)
      return 0;
    return (blockAlign - 4u * channels) * 2 / channels + 1;
  }
  if (tag == wave_tag::kMsAdpcm) {
    // A 7-byte header per channel holding two samples, then two samples per byte of a channel.
    if (blockAlign < 7u * channels) return 0;
    return (blockAlign - 7u * channels) * 2 / channels + 2;
  }
  return 0;
}

// --- MPEG audio through libmpg123 ---

class MpegDecoder final : public AudioDecoder {
 public:
  MpegDecoder(std::span<const u8> data, const PcmFormat& pcm, u32 sourceByteRate)
      : m_data(data), m_pcm(pcm), m_sourceByteRate(sourceByteRate) {}
  ~MpegDecoder() override {
    if (m_handle) {
      mpg123_close(m_handle);
      mpg123_delete(m_handle);
    }
  }

  bool Init() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    int error = MPG123_OK;
    m_handle = mpg123_new(nullptr, &error);
    if (!m_handle) return false;
    mpg123_param(m_handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // One output format, the one promised: a stream that says otherwise is converted or ends.
    if (mpg123_format_none(m_handle) != MPG123_OK ||
        mpg123_format(m_handle, static_cast<long>(m_pcm.samplesPerSecond),
                      m_pcm.channels == 1 ? MPG123_MONO : MPG123_STEREO,
                      MPG123_ENC_SIGNED_16) != MPG123_OK) {
      return false;
    }
    return Restart(0);
  }

  std::optional<u32> PcmBytesFor(u32 sourceBytes) const override {
    if (m_sourceByteRate == 0) return std::nullopt;
    const u64 bytes = static_cast<u64>(sourceBytes) * m_pcm.avgBytesPerSecond / m_sourceByteRate;
    return Fit(bytes / m_pcm.blockAlign * m_pcm.blockAlign);
  }
  std::optional<u32> SourceBytesFor(u32 pcmBytes) const override {
    if (m_pcm.avgBytesPerSecond == 0) return std::nullopt;
    return Fit(static_cast<u64>(pcmBytes) * m_sourceByteRate / m_pcm.avgBytesPerSecond);
  }

  Decoded Decode(std::span<u8> destination) override {
    Decoded result;
    const size_t room = destination.size() / m_pcm.blockAlign * m_pcm.blockAlign;
    // Each round either gives PCM, feeds input or ends; a decoder that does neither for a while
    // is stuck on damage.
    int idle = 0;
    while (result.pcmBytes < room && !m_ended) {
      size_t got = 0;
      const int status = mpg123_decode(m_handle, nullptr, 0, destination.data() + result.pcmBytes,
                                       room - result.pcmBytes, &got);
      result.pcmBytes += static_cast<u32>(got);
      m_produced += got;
      if (status == MPG123_NEED_MORE) {
        if (m_fed >= m_data.size()) {
          m_ended = true;
          break;
        }
        const size_t chunk = std::min<size_t>(kFeedBytes, m_data.size() - m_fed);
        if (mpg123_feed(m_handle, m_data.data() + m_fed, chunk) != MPG123_OK) {
          m_ended = true;
          break;
        }
        m_fed += chunk;
        idle = 0;
      } else if (status == MPG123_OK || status == MPG123_NEW_FORMAT) {
        if (status == MPG123_NEW_FORMAT && !FormatIsPromised()) m_ended = true;
        idle = got > 0 ? 0 : idle + 1;
        if (idle > kMaxIdleRounds) m_ended = true;
      } else {
        // MPG123_DONE, or an error that leaves nothing more to decode.
        m_ended = true;
      }
    }
    result.end = m_ended;
    return result;
  }

  // The feed runs ahead of what has been heard by up to a feed and a frame, so the position is
  // told from the PCM given since the restart instead.
  u32 SourcePosition() const override {
    const u64 heard = m_pcm.avgBytesPerSecond == 0 ? 0
                                                   : static_cast<u64>(m_produced) *
                                                         m_sourceByteRate / m_pcm.avgBytesPerSecond;
    return static_cast<u32>(std::min<u64>(m_start + heard, m_fed));
  }

  bool Restart(u32 sourceOffset) override {
    if (sourceOffset > m_data.size()) return false;
    mpg123_close(m_handle);
    if (mpg123_open_feed(m_handle) != MPG123_OK) return false;
    m_fed = sourceOffset;
    m_start = sourceOffset;
    m_produced = 0;
    m_ended = false;
    return true;
  }

 private:
  bool FormatIsPromised() {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(m_handle, &rate, &channels, &encoding) != MPG123_OK) return false;
    return rate == static_cast<long>(m_pcm.samplesPerSecond) && channels == m_pcm.channels &&
           encoding == MPG123_ENC_SIGNED_16;
  }

  // Small feeds keep the source position close to what has been heard.
  static constexpr size_t kFeedBytes = 2048;
  static constexpr int kMaxIdleRounds = 64;

  std::span<const u8> m_data;
  PcmFormat m_pcm;
  u32 m_sourceByteRate;
  mpg123_handle* m_handle = nullptr;
  size_t m_fed = 0;    // bytes of data given to libmpg123
  size_t m_start = 0;  // where the last restart began
  u64 m_produced = 0;  // PCM bytes given since then
  bool m_ended = false;
};

// --- WAVE formats through libsndfile ---

// libsndfile reads whole files, so the decoder shows it one: a RIFF header of its own making with
// the sound's format chunk, followed by the data read in place from the file's bytes.
class SndfileDecoder final : public AudioDecoder {
 public:
  SndfileDecoder(std::span<const u8> format, std::span<const u8> data, const PcmFormat& pcm)
      : m_data(data), m_pcm(pcm) {
    const WaveFormatFields fields = *ReadWaveFormat(format);
    m_tag = fields.tag;
    m_sourceBlock = fields.blockAlign;
    m_framesPerBlock = m_tag == wave_tag::kALaw || m_tag == wave_tag::kMuLaw
                           ? 1
                           : AdpcmFramesPerBlock(m_tag, fields.channels, fields.blockAlign);
    const u32 formatBytes = static_cast<u32>(format.size());
    const u32 pad = formatBytes & 1;
    m_header.resize(12 + 8 + formatBytes + pad + 8);
    u8* h = m_header.data();
    std::memcpy(h, "RIFF", 4);
    WriteLe32(h + 4, static_cast<u32>(std::min<u64>(
                         m_header.size() - 8 + static_cast<u64>(data.size()), 0xFFFFFFFFu)));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    WriteLe32(h + 16, formatBytes);
    std::memcpy(h + 20, format.data(), formatBytes);
    if (pad) h[20 + formatBytes] = 0;
    u8* d = h + 20 + formatBytes + pad;
    std::memcpy(d, "data", 4);
    WriteLe32(d + 4, static_cast<u32>(data.size()));
  }
  ~SndfileDecoder() override {
    if (m_file) sf_close(m_file);
  }

  bool Init() {
    if (m_framesPerBlock == 0) return false;
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* self) { return static_cast<SndfileDecoder*>(self)->Length(); };
    io.seek = [](sf_count_t offset, int whence, void* self) {
      return static_cast<SndfileDecoder*>(self)->SeekTo(offset, whence);
    };
    io.read = [](void* out, sf_count_t count, void* self) {
      return static_cast<SndfileDecoder*>(self)->ReadAt(out, count);
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* self) { return static_cast<SndfileDecoder*>(self)->m_offset; };
    SF_INFO info{};
    m_file = sf_open_virtual(&io, SFM_READ, &info, this);
    if (!m_file) return false;
    // The format libsndfile found must be the one promised, or the PCM would be misread.
    return info.channels == m_pcm.channels &&
           info.samplerate == static_cast<int>(m_pcm.samplesPerSecond);
  }

  std::optional<u32> PcmBytesFor(u32 sourceBytes) const override {
    const u64 frames = static_cast<u64>(sourceBytes) * m_framesPerBlock / m_sourceBlock;
    return Fit(frames * m_pcm.blockAlign);
  }
  std::optional<u32> SourceBytesFor(u32 pcmBytes) const override {
    // Whole blocks: a seek lands on a block's start, where decoding can begin.
    const u64 blocks = static_cast<u64>(pcmBytes) / m_pcm.blockAlign / m_framesPerBlock;
    return Fit(blocks * m_sourceBlock);
  }

  Decoded Decode(std::span<u8> destination) override {
    Decoded result;
    const sf_count_t frames = static_cast<sf_count_t>(destination.size() / m_pcm.blockAlign);
    sf_count_t done = 0;
    while (done < frames && !m_ended) {
      const sf_count_t want = std::min<sf_count_t>(frames - done, kScratchFrames);
      m_scratch.resize(static_cast<size_t>(want) * m_pcm.channels);
      const sf_count_t got = sf_readf_short(m_file, m_scratch.data(), want);
      if (got > 0) {
        std::memcpy(destination.data() + done * m_pcm.blockAlign, m_scratch.data(),
                    static_cast<size_t>(got) * m_pcm.blockAlign);
        done += got;
        m_frame += got;
      }
      if (got < want) m_ended = true;
    }
    result.pcmBytes = static_cast<u32>(done * m_pcm.blockAlign);
    result.end = m_ended;
    return result;
  }

  u32 SourcePosition() const override {
    const u64 bytes = static_cast<u64>(m_frame) * m_sourceBlock / m_framesPerBlock;
    return static_cast<u32>(std::min<u64>(bytes, m_data.size()));
  }

  bool Restart(u32 sourceOffset) override {
    const sf_count_t frame =
        static_cast<sf_count_t>(sourceOffset / m_sourceBlock) * m_framesPerBlock;
    if (sf_seek(m_file, frame, SEEK_SET) < 0) {
      // Past the last decodable frame: nothing more to give.
      if (sourceOffset >= m_data.size()) {
        m_ended = true;
        return true;
      }
      return false;
    }
    m_frame = frame;
    m_ended = false;
    return true;
  }

 private:
  sf_count_t Length() const { return static_cast<sf_count_t>(m_header.size() + m_data.size()); }
  sf_count_t SeekTo(sf_count_t offset, int whence) {
    sf_count_t base = whence == SEEK_CUR ? m_offset : whence == SEEK_END ? Length() : 0;
    const sf_count_t target = base + offset;
    if (target < 0 || target > Length()) return -1;
    m_offset = target;
    return m_offset;
  }
  sf_count_t ReadAt(void* out, sf_count_t count) {
    u8* to = static_cast<u8*>(out);
    sf_count_t done = 0;
    while (done < count && m_offset < Length()) {
      const u64 at = static_cast<u64>(m_offset);
      std::span<const u8> from;
      if (at < m_header.size()) {
        from = std::span<const u8>(m_header).subspan(at);
      } else {
        from = m_data.subspan(at - m_header.size());
      }
      const size_t n = std::min<size_t>(from.size(), static_cast<size_t>(count - done));
      std::memcpy(to + done, from.data(), n);
      done += static_cast<sf_count_t>(n);
      m_offset += static_cast<sf_count_t>(n);
    }
    return done;
  }

  static constexpr sf_count_t kScratchFrames = 4096;

  std::span<const u8> m_data;
  PcmFormat m_pcm;
  u16 m_tag = 0;
  u32 m_sourceBlock = 0;
  u32 m_framesPerBlock = 0;
  std::vector<u8> m_header;
  sf_count_t m_offset = 0;  // in the virtual file
  SNDFILE* m_file = nullptr;
  sf_count_t m_frame = 0;  // frames decoded, from the start of the data
  std::vector<short> m_scratch;
  bool m_ended = false;
};

class PlatformAudioCodecs final : public AudioCodecs {
 public:
  std::optional<PcmFormat> SuggestPcm(std::span<const u8> sourceFormat) const override {
    std::optional<WaveFormatFields> fields = ReadWaveFormat(sourceFormat);
    if (!fields || fields->channels < 1 || fields->channels > 2 || fields->samplesPerSecond == 0 ||
        fields->samplesPerSecond > kMaxRate) {
      return std::nullopt;
    }
    switch (fields->tag) {
      case wave_tag::kMpeg:
      case wave_tag::kMpegLayer3:
        return Pcm16(fields->channels, fields->samplesPerSecond);
      case wave_tag::kALaw:
      case wave_tag::kMuLaw:
        if (fields->blockAlign != fields->channels) return std::nullopt;
        return Pcm16(fields->channels, fields->samplesPerSecond);
      case wave_tag::kImaAdpcm:
      case wave_tag::kMsAdpcm:
        if (AdpcmFramesPerBlock(fields->tag, fields->channels, fields->blockAlign) == 0) {
          return std::nullopt;
        }
        // Microsoft ADPCM keeps its coefficient table in the format's extra bytes.
        if (fields->tag == wave_tag::kMsAdpcm && sourceFormat.size() < 22) return std::nullopt;
        return Pcm16(fields->channels, fields->samplesPerSecond);
      default:
        return std::nullopt;
    }
  }

  std::unique_ptr<AudioDecoder> Open(std::span<const u8> sourceFormat, const PcmFormat& pcm,
                                     std::span<const u8> data) const override {
    std::optional<PcmFormat> suggested = SuggestPcm(sourceFormat);
    if (!suggested || !(*suggested == pcm)) return nullptr;
    const WaveFormatFields fields = *ReadWaveFormat(sourceFormat);
    if (fields.tag == wave_tag::kMpeg || fields.tag == wave_tag::kMpegLayer3) {
      auto decoder = std::make_unique<MpegDecoder>(data, pcm, fields.avgBytesPerSecond);
      if (!decoder->Init()) return nullptr;
      return decoder;
    }
    auto decoder = std::make_unique<SndfileDecoder>(sourceFormat, data, pcm);
    if (!decoder->Init()) return nullptr;
    return decoder;
  }
};

}  // namespace

std::unique_ptr<AudioCodecs> CreatePlatformAudioCodecs() {
  return std::make_unique<PlatformAudioCodecs>();
}

}  // namespace orb
