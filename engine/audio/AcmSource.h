#pragma once

// A compressed sound (a non-PCM RIFF WAVE file or a bare MPEG-1 audio file) held whole in memory
// and decoded to PCM on demand, in the caller's chunk sizes, by the registered AudioCodecs.

#include <array>

#include "audio/AudioCodec.h"
#include "audio/SoundSource.h"
#include "audio/WaveFormat.h"
#include "resource/FileAccess.h"

namespace orb {

// Results of OpenFile and OpenBuffer.
enum class AcmOpenResult : u32 {
  Opened = 0,
  OutOfMemory = 1,
  NoBytes = 2,        // the file cannot be loaded, or no buffer or no bytes were given
  NotCompressed = 3,  // neither a non-PCM RIFF WAVE file nor an MPEG-1 audio file
  NoPcmFormat = 4,    // no decoder offers a PCM format for the compressed format
  NoConversion = 5,   // the conversion cannot be opened or sized
};

class AcmSource final : public SoundSource {
 public:
  // codecs null: the registered ones.
  explicit AcmSource(const AudioCodecs* codecs = nullptr) : m_codecs(codecs) {}
  ~AcmSource() override { Close(); }

  u32 OpenBuffer(std::unique_ptr<ResourceBuffer> buffer) override;
  u32 OpenFile(const FileAccess& files, std::string_view nameSjis) override;
  void Close() override;
  s32 LengthMs() const override { return m_length; }
  u32 DataBytes() const override { return m_pcmTotal; }
  u32 Seek(u32 ms) override;
  s32 TellMs() const override;
  bool IsEnd() const override { return m_atEnd; }
  s32 Read(std::span<u8> destination) override;
  const PcmFormat* Format() const override { return m_decoder ? &m_pcm : nullptr; }

  // Opens bytes the caller keeps alive and unchanged until Close (benchmarks, fuzzing); results
  // as OpenBuffer.
  u32 OpenMemory(std::span<const u8> bytes);

  // The compressed format being decoded (the file's, or the one built for an MPEG file); empty
  // when closed.
  std::span<const u8> SourceFormat() const { return m_sourceFormat; }
  u32 SourceBlock() const { return m_sourceBlock; }
  u32 PcmBlock() const { return m_pcmBlock; }

 private:
  // Parses and prepares m_bytes, closing on failure; an AcmOpenResult.
  u32 ParseAndPrepare();
  // Parses m_bytes; an AcmOpenResult.
  u32 Parse();
  u32 Prepare();

  const AudioCodecs* m_codecs;
  std::unique_ptr<ResourceBuffer> m_file;  // owned bytes, when opened from a buffer or a file
  std::span<const u8> m_bytes;             // the whole file being decoded
  std::unique_ptr<AudioDecoder> m_decoder;
  std::span<const u8> m_sourceFormat;
  std::array<u8, kMpegLayer3FormatBytes> m_mpegFormat{};
  PcmFormat m_pcm;
  u32 m_dataSize = 0;
  u32 m_dataOffset = 0;
  u32 m_sourcePosition = 0;
  u32 m_pcmTotal = 0;
  s32 m_length = -1;
  bool m_atEnd = false;
  u32 m_sourceBlock = 0;
  u32 m_pcmBlock = 0;
};

}  // namespace orb
