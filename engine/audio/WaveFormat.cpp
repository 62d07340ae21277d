#include "audio/WaveFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace orb {
namespace {

bool IdIs(const u8* p, const char (&id)[5]) {
  return std::memcmp(p, id, 4) == 0;
}

// Kilobits per second of MPEG-1 by layer (1..3) and bitrate index (ISO/IEC 11172-3); the free
// index 0 and the bad index 15 give 0.
constexpr u16 kMpeg1Bitrates[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
};
constexpr u32 kMpeg1Rates[3] = {44100, 48000, 32000};

constexpr u32 kId3v1Bytes = 128;
constexpr u32 kId3v2HeaderBytes = 10;

}  // namespace

std::optional<WaveFormatFields> ReadWaveFormat(std::span<const u8> format) {
  if (format.size() < kMinWaveFormatBytes) return std::nullopt;
  const u8* p = format.data();
  WaveFormatFields fields;
  fields.tag = ReadLe16(p);
  fields.channels = ReadLe16(p + 2);
  fields.samplesPerSecond = ReadLe32(p + 4);
  fields.avgBytesPerSecond = ReadLe32(p + 8);
  fields.blockAlign = ReadLe16(p + 12);
  fields.bitsPerSample = format.size() >= 16 ? ReadLe16(p + 14) : 0;
  return fields;
}

std::optional<PcmFormat> UsablePcmFormat(const WaveFormatFields& fields) {
  if (fields.tag != 1 || fields.channels < 1 || fields.channels > 2) return std::nullopt;
  u16 bits = fields.bitsPerSample;
  // A 14-byte format does not say; its block alignment does.
  if (bits == 0 && fields.blockAlign % fields.channels == 0) {
    bits = static_cast<u16>(fields.blockAlign / fields.channels * 8);
  }
  if (bits != 8 && bits != 16) return std::nullopt;
  if (fields.blockAlign != fields.channels * bits / 8) return std::nullopt;
  if (fields.samplesPerSecond == 0 || fields.avgBytesPerSecond == 0) return std::nullopt;
  PcmFormat pcm;
  pcm.tag = 1;
  pcm.channels = fields.channels;
  pcm.samplesPerSecond = fields.samplesPerSecond;
  pcm.avgBytesPerSecond = fields.avgBytesPerSecond;
  pcm.blockAlign = fields.blockAlign;
  pcm.bitsPerSample = bits;
  return pcm;
}

std::optional<u32> MsToBytes(u32 ms, u32 avgBytesPerSecond) {
  if (avgBytesPerSecond == 0) return std::nullopt;
  const u64 bytes = static_cast<u64>(ms) * avgBytesPerSecond / 1000;
  if (bytes > std::numeric_limits<u32>::max()) return std::nullopt;
  return static_cast<u32>(bytes);
}

std::optional<u32> BytesToMs(u32 bytes, u32 avgBytesPerSecond) {
  if (avgBytesPerSecond == 0) return std::nullopt;
  const u64 ms = static_cast<u64>(bytes) * 1000 / avgBytesPerSecond;
  // A length must stay a non-negative s32 (-1 is the closed state).
  if (ms > static_cast<u64>(std::numeric_limits<s32>::max())) return std::nullopt;
  return static_cast<u32>(ms);
}

RiffParse ParseRiffWave(std::span<const u8> file, RiffLayout& layout) {
  layout = {};
  if (file.size() < 4 || !IdIs(file.data(), "RIFF")) return RiffParse::NotRiff;
  if (file.size() < 12 || !IdIs(file.data() + 8, "WAVE")) return RiffParse::NotWave;
  bool haveFormat = false;
  bool haveData = false;
  u64 pos = 12;
  while (!(haveFormat && haveData) && pos + 8 <= file.size()) {
    const u8* header = file.data() + pos;
    const u32 size = ReadLe32(header + 4);
    const u64 body = pos + 8;
    const u64 left = file.size() - body;
    if (IdIs(header, "fmt ") && !haveFormat) {
      // The decoder reads the whole format, so it must be there whole.
      if (size < 16 || size > left) return RiffParse::Incomplete;
      layout.formatOffset = static_cast<u32>(body);
      layout.formatSize = size;
      layout.format = *ReadWaveFormat(file.subspan(body, size));
      if (layout.format.tag == 1) return RiffParse::Pcm;
      haveFormat = true;
    } else if (IdIs(header, "data") && !haveData) {
      layout.dataOffset = static_cast<u32>(body);
      layout.dataSize = static_cast<u32>(std::min<u64>(size, left));
      haveData = true;
    }
    pos = body + size;
  }
  return haveFormat && haveData ? RiffParse::Ok : RiffParse::Incomplete;
}

std::optional<size_t> MemoryChunkReader::Read(std::span<u8> out) {
  const size_t n = std::min<size_t>(out.size(), m_bytes.size() - m_position);
  if (n > 0) std::memcpy(out.data(), m_bytes.data() + m_position, n);
  m_position += n;
  return n;
}

bool MemoryChunkReader::Skip(u64 bytes) {
  if (bytes > Remaining()) return false;
  m_position += static_cast<size_t>(bytes);
  return true;
}

bool ScanStreamedWave(ChunkReader& reader, StreamedWave& wave) {
  wave = {};
  u8 head[12];
  if (reader.Read(head) != std::optional<size_t>(12)) return false;
  if (!IdIs(head, "RIFF") || !IdIs(head + 8, "WAVE")) return false;
  u64 pos = 12;
  bool haveFormat = false;
  bool haveData = false;
  while (!(haveFormat && haveData)) {
    u8 chunk[8];
    if (reader.Read(chunk) != std::optional<size_t>(8)) break;
    pos += 8;
    const u32 size = ReadLe32(chunk + 4);
    if (IdIs(chunk, "fmt ") && !haveFormat) {
      if (size < kMinWaveFormatBytes || size > kMaxFormatChunkBytes) return false;
      wave.format.resize(size);
      if (reader.Read(wave.format) != std::optional<size_t>(size)) return false;
      std::optional<PcmFormat> pcm = UsablePcmFormat(*ReadWaveFormat(wave.format));
      if (!pcm) return false;
      wave.pcm = *pcm;
      pos += size;
      haveFormat = true;
    } else if (IdIs(chunk, "data") && !haveData) {
      wave.dataOffset = pos;
      // A size that passes the end of the file is cut to it, so the sound's length is what
      // can be read.
      wave.dataSize = static_cast<u32>(std::min<u64>(size, reader.Remaining()));
      haveData = true;
      if (!haveFormat && !reader.Skip(size)) break;
    } else {
      if (!reader.Skip(size)) break;
      pos += size;
    }
  }
  return haveFormat && haveData;
}

std::optional<MpegFrameHeader> ReadMpegFrameHeader(std::span<const u8, 4> b) {
  // Frame sync and MPEG version 1 only; MPEG-2 and 2.5 are not recognised.
  if (b[0] != 0xFF || (b[1] & 0xF8) != 0xF8) return std::nullopt;
  const u32 layer = 4 - ((b[1] >> 1) & 3);
  if (layer == 4) return std::nullopt;
  const u32 rateIndex = (b[2] >> 2) & 3;
  if (rateIndex == 3) return std::nullopt;
  MpegFrameHeader header;
  header.layer = layer;
  header.bitrateKbps = kMpeg1Bitrates[layer - 1][b[2] >> 4];
  header.samplesPerSecond = kMpeg1Rates[rateIndex];
  header.channels = (b[3] & 0xC0) == 0xC0 ? 1 : 2;
  return header;
}

bool ParseMpegAudio(std::span<const u8> file, MpegLayout& layout) {
  layout = {};
  if (file.size() <= kId3v1Bytes) return false;
  u32 tagSize = 0;
  if (file.size() >= kId3v2HeaderBytes && std::memcmp(file.data(), "ID3", 3) == 0) {
    const u8* h = file.data();
    tagSize = ((h[6] & 0x7Fu) << 21 | (h[7] & 0x7Fu) << 14 | (h[8] & 0x7Fu) << 7 | (h[9] & 0x7Fu)) +
              kId3v2HeaderBytes;
    if (h[3] >= 4 && (h[5] & 0x10) != 0) tagSize += kId3v2HeaderBytes;  // the footer
    if (file.size() <= static_cast<u64>(tagSize) + kId3v1Bytes) return false;
  }
  std::optional<MpegFrameHeader> header =
      ReadMpegFrameHeader(std::span<const u8, 4>(file.data() + tagSize, 4));
  if (!header) return false;
  layout.header = *header;
  layout.tagSize = tagSize;

  const u32 avgBytes = header->bitrateKbps * 125;
  layout.blockSize = header->bitrateKbps * 72000 / header->samplesPerSecond;
  u8* f = layout.format.data();
  WriteLe16(f + 0, 0x55);
  WriteLe16(f + 2, header->channels);
  WriteLe32(f + 4, header->samplesPerSecond);
  WriteLe32(f + 8, avgBytes);
  WriteLe16(f + 12, 1);   // block alignment
  WriteLe16(f + 14, 0);   // bits per sample
  WriteLe16(f + 16, 12);  // extra bytes
  WriteLe16(f + 18, 1);   // identifier: MPEG
  WriteLe32(f + 20, 2);   // flags: no padding
  WriteLe16(f + 24, static_cast<u16>(layout.blockSize));
  WriteLe16(f + 26, 1);  // frames per block
  WriteLe16(f + 28, kMpegCodecDelay);

  u64 end = file.size();
  if (std::memcmp(file.data() + end - kId3v1Bytes, "TAG", 3) == 0) end -= kId3v1Bytes;
  // The data begins at the first frame header, so the first frame is heard too.
  layout.dataOffset = tagSize;
  layout.dataSize = static_cast<u32>(end - tagSize);
  return true;
}

}  // namespace orb
