#pragma once

// The byte-level parsers of sound files: RIFF WAVE chunks (in memory for AcmSource, through a
// reader for the streamed WaveFileSource) and the first frame header of a bare MPEG-1 audio file.
// Every read is checked against the bytes there are; sizes that lie are cut to the file.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "audio/AudioDevice.h"
#include "common/Types.h"

namespace orb {

// The fields every wave format starts with. A 14-byte format (no bits field) has bits 0.
struct WaveFormatFields {
  u16 tag = 0;
  u16 channels = 0;
  u32 samplesPerSecond = 0;
  u32 avgBytesPerSecond = 0;
  u16 blockAlign = 0;
  u16 bitsPerSample = 0;
};
inline constexpr u32 kMinWaveFormatBytes = 14;
std::optional<WaveFormatFields> ReadWaveFormat(std::span<const u8> format);

// The PCM format a PCM wave format describes, when the device can play it: 1 or 2 channels of 8 or
// 16 bits, a block alignment that matches, and non-zero rates. Anything else is refused rather than
// played as noise or divided by.
std::optional<PcmFormat> UsablePcmFormat(const WaveFormatFields& fields);

// Bytes <-> milliseconds with 64-bit intermediates; nullopt for a format without a byte rate or a
// result that does not fit.
std::optional<u32> MsToBytes(u32 ms, u32 avgBytesPerSecond);
std::optional<u32> BytesToMs(u32 bytes, u32 avgBytesPerSecond);

// --- RIFF WAVE in memory (AcmSource) ---

// The results match the codes AcmSource's open maps them to.
enum class RiffParse : u32 {
  Ok = 0,
  NotRiff = 2,     // no "RIFF": try the file as MPEG audio
  NotWave = 3,     // "RIFF" but not "WAVE"
  Pcm = 4,         // a PCM format: the streamed source takes such files
  Incomplete = 5,  // no usable format chunk (missing, shorter than 16 bytes or cut off) or no data
};

struct RiffLayout {
  u32 formatOffset = 0;  // the first "fmt " chunk's bytes
  u32 formatSize = 0;
  u32 dataOffset = 0;  // the first "data" chunk's bytes, cut to the end of the file
  u32 dataSize = 0;
  WaveFormatFields format;
};

// Chunks are walked by their sizes as they stand, without the pad byte after an odd size, and only
// the first "fmt " and "data" count.
RiffParse ParseRiffWave(std::span<const u8> file, RiffLayout& layout);

// --- RIFF WAVE through a reader (WaveFileSource) ---

class ChunkReader {
 public:
  virtual ~ChunkReader() = default;
  // Reads up to out.size() bytes: the count read (0 at the end), nullopt on an error.
  virtual std::optional<size_t> Read(std::span<u8> out) = 0;
  // Moves on by bytes; false when that passes the end.
  virtual bool Skip(u64 bytes) = 0;
  // Bytes from the position to the end.
  virtual u64 Remaining() const = 0;
};

// A reader over bytes in memory (the fuzz target's and the tests').
class MemoryChunkReader final : public ChunkReader {
 public:
  explicit MemoryChunkReader(std::span<const u8> bytes) : m_bytes(bytes) {}
  std::optional<size_t> Read(std::span<u8> out) override;
  bool Skip(u64 bytes) override;
  u64 Remaining() const override { return m_bytes.size() - m_position; }

 private:
  std::span<const u8> m_bytes;
  size_t m_position = 0;
};

struct StreamedWave {
  std::vector<u8> format;  // the whole "fmt " chunk
  PcmFormat pcm;
  u64 dataOffset = 0;  // from the start of the file
  u32 dataSize = 0;    // cut to the bytes the file holds
};

// The largest format chunk kept: a PCM format needs 16 bytes, the largest any tag defines is 40.
inline constexpr u32 kMaxFormatChunkBytes = 4096;

// Walks the chunks from the file's start until a format and a data chunk are known. False when
// the file is not RIFF WAVE, its first format chunk is not a playable PCM format, or a chunk is
// missing.
bool ScanStreamedWave(ChunkReader& reader, StreamedWave& wave);

// --- Bare MPEG-1 audio ---

struct MpegFrameHeader {
  u32 layer = 0;        // 1, 2 or 3
  u32 bitrateKbps = 0;  // 0 for the free and the bad bitrate index
  u32 samplesPerSecond = 0;
  u16 channels = 0;
};
// The 4 header bytes of an MPEG-1 frame; nullopt for no sync, another MPEG version, the reserved
// layer or the reserved sample rate.
std::optional<MpegFrameHeader> ReadMpegFrameHeader(std::span<const u8, 4> bytes);

inline constexpr u32 kMpegLayer3FormatBytes = 30;
inline constexpr u16 kMpegCodecDelay = 1393;

struct MpegLayout {
  MpegFrameHeader header;
  std::array<u8, kMpegLayer3FormatBytes> format{};  // the MPEG Layer-3 wave format built for it
  u32 blockSize = 0;                                // bitrate x 72000 / rate
  u32 tagSize = 0;                                  // the ID3v2 tag in front, 0 without one
  u32 dataOffset = 0;                               // the first frame header
  u32 dataSize = 0;                                 // to the end, less an ID3v1 tag
};

// An MPEG-1 audio file longer than 128 bytes, optionally with an ID3v2 tag in front (its footer
// counted from version 4 on) and an ID3v1 tag ("TAG", 128 bytes) at the end, whose first frame
// header follows the tag directly.
bool ParseMpegAudio(std::span<const u8> file, MpegLayout& layout);

}  // namespace orb
