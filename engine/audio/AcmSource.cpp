#include "audio/AcmSource.h"

#include <algorithm>
#include <new>
#include <string>

namespace orb {

u32 AcmSource::OpenBuffer(std::unique_ptr<ResourceBuffer> buffer) {
  Close();
  if (!buffer || buffer->Data() == nullptr || buffer->Size() == 0) {
    return static_cast<u32>(AcmOpenResult::NoBytes);
  }
  m_file = std::move(buffer);
  m_bytes = std::span<const u8>(m_file->Data(), m_file->Size());
  return ParseAndPrepare();
}

u32 AcmSource::OpenMemory(std::span<const u8> bytes) {
  Close();
  if (bytes.empty()) return static_cast<u32>(AcmOpenResult::NoBytes);
  m_bytes = bytes;
  return ParseAndPrepare();
}

u32 AcmSource::ParseAndPrepare() {
  u32 result = Parse();
  if (result == 0) result = Prepare();
  if (result != 0) Close();
  return result;
}

u32 AcmSource::OpenFile(const FileAccess& files, std::string_view nameSjis) {
  Close();
  std::unique_ptr<ResourceBuffer> buffer(new (std::nothrow) ResourceBuffer);
  if (!buffer) return static_cast<u32>(AcmOpenResult::OutOfMemory);
  const std::string name(nameSjis);
  if (buffer->Load(files, name.c_str()) != LoadResult::Loaded) {
    return static_cast<u32>(AcmOpenResult::NoBytes);
  }
  return OpenBuffer(std::move(buffer));
}

u32 AcmSource::Parse() {
  const std::span<const u8> file = m_bytes;
  RiffLayout riff;
  const RiffParse parsed = ParseRiffWave(file, riff);
  if (parsed == RiffParse::Ok) {
    m_sourceFormat = file.subspan(riff.formatOffset, riff.formatSize);
    m_dataOffset = riff.dataOffset;
    m_dataSize = riff.dataSize;
    m_sourceBlock = riff.format.blockAlign;
    return 0;
  }
  if (parsed != RiffParse::NotRiff) return static_cast<u32>(AcmOpenResult::NotCompressed);
  MpegLayout mpeg;
  if (!ParseMpegAudio(file, mpeg)) return static_cast<u32>(AcmOpenResult::NotCompressed);
  m_mpegFormat = mpeg.format;
  m_sourceFormat = m_mpegFormat;
  m_dataOffset = mpeg.dataOffset;
  m_dataSize = mpeg.dataSize;
  m_sourceBlock = mpeg.blockSize;
  return 0;
}

u32 AcmSource::Prepare() {
  const AudioCodecs* codecs = m_codecs ? m_codecs : RegisteredAudioCodecs();
  if (!codecs) return static_cast<u32>(AcmOpenResult::NoPcmFormat);
  std::optional<PcmFormat> pcm = codecs->SuggestPcm(m_sourceFormat);
  if (!pcm || pcm->tag != 1 || pcm->avgBytesPerSecond == 0 || pcm->blockAlign == 0) {
    return static_cast<u32>(AcmOpenResult::NoPcmFormat);
  }
  m_pcm = *pcm;
  m_decoder = codecs->Open(m_sourceFormat, m_pcm, m_bytes.subspan(m_dataOffset, m_dataSize));
  if (!m_decoder) return static_cast<u32>(AcmOpenResult::NoConversion);
  std::optional<u32> total = m_decoder->PcmBytesFor(m_dataSize);
  std::optional<u32> block = m_decoder->PcmBytesFor(m_sourceBlock);
  std::optional<u32> length = total ? BytesToMs(*total, m_pcm.avgBytesPerSecond) : std::nullopt;
  if (!total || !block || !length) return static_cast<u32>(AcmOpenResult::NoConversion);
  m_pcmTotal = *total;
  m_pcmBlock = *block;
  m_length = static_cast<s32>(*length);
  // A sound too short to have a position to seek to still reads from its start.
  if (Seek(0) == 3) return static_cast<u32>(AcmOpenResult::NoConversion);
  return 0;
}

void AcmSource::Close() {
  m_decoder.reset();
  m_file.reset();
  m_bytes = {};
  m_sourceFormat = {};
  m_mpegFormat = {};
  m_pcm = {};
  m_dataSize = 0;
  m_dataOffset = 0;
  m_sourcePosition = 0;
  m_pcmTotal = 0;
  m_length = -1;
  m_atEnd = false;
  m_sourceBlock = 0;
  m_pcmBlock = 0;
}

u32 AcmSource::Seek(u32 ms) {
  if (!m_decoder) return 1;
  std::optional<u32> bytes = MsToBytes(ms, m_pcm.avgBytesPerSecond);
  if (!bytes) return 1;
  // The start is always there, so a sound shorter than a millisecond (length 0) still rewinds
  // when it loops.
  if (m_length < 0 || (ms >= static_cast<u32>(m_length) && ms != 0)) return 2;
  const u32 pcmBytes = *bytes / m_pcm.blockAlign * m_pcm.blockAlign;
  std::optional<u32> source = m_decoder->SourceBytesFor(pcmBytes);
  if (!source) return 3;
  const u32 position = std::min(*source, m_dataSize);
  if (!m_decoder->Restart(position)) return 3;
  m_sourcePosition = position;
  m_atEnd = false;
  return 0;
}

s32 AcmSource::TellMs() const {
  if (!m_decoder) return -1;
  std::optional<u32> pcm = m_decoder->PcmBytesFor(m_sourcePosition);
  std::optional<u32> ms = pcm ? BytesToMs(*pcm, m_pcm.avgBytesPerSecond) : std::nullopt;
  return ms ? static_cast<s32>(*ms) : 0;
}

s32 AcmSource::Read(std::span<u8> destination) {
  if (!m_decoder) return -1;
  if (m_atEnd) return 0;
  // The decoder keeps what a frame gives beyond the request for the next call, so any request
  // size makes progress and the end is always reached.
  const size_t want = std::min<size_t>(destination.size(), 0x7FFFFFFF);
  const AudioDecoder::Decoded decoded = m_decoder->Decode(destination.first(want));
  m_sourcePosition = std::min(m_decoder->SourcePosition(), m_dataSize);
  if (decoded.end) {
    m_sourcePosition = m_dataSize;
    m_atEnd = true;
  }
  return static_cast<s32>(decoded.pcmBytes);
}

}  // namespace orb
