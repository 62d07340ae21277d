#include "audio/WaveFileSource.h"

#include <algorithm>
#include <string>

#include "audio/WaveFormat.h"
#include "resource/FileAccess.h"

namespace orb {
namespace {

class StreamChunkReader final : public ChunkReader {
 public:
  explicit StreamChunkReader(ArchiveStream& stream) : m_stream(stream) {}
  std::optional<size_t> Read(std::span<u8> out) override {
    // A short count may only mean the end: keep reading until the span is full.
    size_t done = 0;
    while (done < out.size()) {
      std::optional<size_t> got = m_stream.Read(out.subspan(done));
      if (!got) return std::nullopt;
      if (*got == 0) break;
      done += *got;
    }
    return done;
  }
  bool Skip(u64 bytes) override {
    if (bytes > Remaining()) return false;
    return m_stream.Seek(m_stream.Position() + bytes);
  }
  u64 Remaining() const override { return m_stream.Size() - m_stream.Position(); }

 private:
  ArchiveStream& m_stream;
};

}  // namespace

u32 WaveFileSource::OpenBuffer(std::unique_ptr<ResourceBuffer> /*buffer*/) {
  Close();
  return static_cast<u32>(WaveOpenResult::NotStreamable);
}

u32 WaveFileSource::OpenFile(const FileAccess& files, std::string_view nameSjis) {
  Close();
  const std::string name(nameSjis);
  if (OpenArchiveStream(files, name.c_str(), m_file, StreamShare::Shared) != StreamResult::Opened) {
    return static_cast<u32>(WaveOpenResult::NotStreamable);
  }
  StreamChunkReader reader(m_file);
  StreamedWave wave;
  if (!ScanStreamedWave(reader, wave)) {
    Close();
    return static_cast<u32>(WaveOpenResult::NotPcmWave);
  }
  m_format = std::move(wave.format);
  m_pcm = wave.pcm;
  m_dataOffset = wave.dataOffset;
  m_dataSize = wave.dataSize;
  m_length = static_cast<s32>(BytesToMs(m_dataSize, m_pcm.avgBytesPerSecond).value_or(0));
  // An empty data chunk has nowhere to seek to; its source is simply at its end on the first Read.
  if (Seek(0) == 3) {
    Close();
    return static_cast<u32>(WaveOpenResult::NotStreamable);
  }
  return static_cast<u32>(WaveOpenResult::Opened);
}

void WaveFileSource::Close() {
  m_file.Close();
  m_format.clear();
  m_format.shrink_to_fit();
  m_pcm = {};
  m_dataOffset = 0;
  m_dataSize = 0;
  m_position = 0;
  m_length = -1;
  m_atEnd = false;
}

u32 WaveFileSource::Seek(u32 ms) {
  if (!m_file.IsOpen()) return 1;
  std::optional<u32> bytes = MsToBytes(ms, m_pcm.avgBytesPerSecond);
  if (!bytes) return 1;
  // The start is always there, so a sound shorter than a millisecond (length 0) still rewinds
  // when it loops.
  if (m_length < 0 || (ms >= static_cast<u32>(m_length) && ms != 0)) return 2;
  const u32 position = *bytes / m_pcm.blockAlign * m_pcm.blockAlign;
  if (!m_file.Seek(m_dataOffset + position)) return 3;
  m_position = position;
  m_atEnd = false;
  return 0;
}

s32 WaveFileSource::TellMs() const {
  if (!m_file.IsOpen()) return -1;
  return static_cast<s32>(BytesToMs(m_position, m_pcm.avgBytesPerSecond).value_or(0));
}

s32 WaveFileSource::Read(std::span<u8> destination) {
  if (!m_file.IsOpen()) return -1;
  if (m_position >= m_dataSize) {
    m_atEnd = true;
    return 0;
  }
  // The count is returned as s32, so one call reads at most 2 GiB.
  const u32 want =
      static_cast<u32>(std::min<u64>({destination.size(), m_dataSize - m_position, 0x7FFFFFFFu}));
  u32 done = 0;
  while (done < want) {
    std::optional<size_t> got = m_file.Read(destination.subspan(done, want - done));
    if (!got || *got == 0) {
      // The file ended (or failed) before its data did: what was read is all there is.
      m_dataSize = m_position + done;
      break;
    }
    done += static_cast<u32>(*got);
  }
  m_position += done;
  if (done == 0) m_atEnd = true;
  return static_cast<s32>(done);
}

}  // namespace orb
