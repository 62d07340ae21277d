#pragma once

// A PCM RIFF WAVE file streamed from a loose file or an archive member: only the format chunk is
// held in memory, and Read copies data straight from the file into the caller's memory.

#include <vector>

#include "audio/SoundSource.h"
#include "resource/Archive.h"

namespace orb {

// Results of OpenFile and OpenBuffer.
enum class WaveOpenResult : u32 {
  Opened = 0,
  NotStreamable = 1,  // the file cannot be opened for streaming; OpenBuffer always
  NotPcmWave = 2,     // not RIFF WAVE, no usable format or data chunk, or not a playable PCM format
};

class WaveFileSource final : public SoundSource {
 public:
  WaveFileSource() = default;
  ~WaveFileSource() override { Close(); }

  u32 OpenBuffer(std::unique_ptr<ResourceBuffer> buffer) override;
  u32 OpenFile(const FileAccess& files, std::string_view nameSjis) override;
  void Close() override;
  s32 LengthMs() const override { return m_length; }
  u32 DataBytes() const override { return m_dataSize; }
  u32 Seek(u32 ms) override;
  s32 TellMs() const override;
  bool IsEnd() const override { return m_atEnd; }
  s32 Read(std::span<u8> destination) override;
  const PcmFormat* Format() const override { return m_file.IsOpen() ? &m_pcm : nullptr; }

 private:
  ArchiveStream m_file;
  std::vector<u8> m_format;  // the format chunk as read
  PcmFormat m_pcm;
  u64 m_dataOffset = 0;  // from the start of the file or member
  u32 m_dataSize = 0;
  u32 m_position = 0;  // data bytes read
  s32 m_length = -1;
  bool m_atEnd = false;
};

}  // namespace orb
