#include "platform/audio/WavFileWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orb {
namespace {

constexpr u32 kHeaderBytes = 44;
constexpr u32 kFrameBytes = 4;
// Frames are gathered into writes of this size, so the audio thread makes few system calls.
constexpr size_t kFlushBytes = 64 * 1024;

void PutLe(u8* at, u32 value, u32 bytes) {
  for (u32 i = 0; i < bytes; ++i) at[i] = static_cast<u8>(value >> (8 * i));
}

void MakeHeader(u8* header, u32 rate, u32 dataBytes) {
  std::memcpy(header, "RIFF", 4);
  PutLe(header + 4, 36 + dataBytes, 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLe(header + 16, 16, 4);
  PutLe(header + 20, 1, 2);  // PCM
  PutLe(header + 22, 2, 2);  // stereo
  PutLe(header + 24, rate, 4);
  PutLe(header + 28, rate * kFrameBytes, 4);
  PutLe(header + 32, kFrameBytes, 2);
  PutLe(header + 34, 16, 2);
  std::memcpy(header + 36, "data", 4);
  PutLe(header + 40, dataBytes, 4);
}

}  // namespace

bool WavFileWriter::Begin(const std::string& path, u32 rate, std::string& error) {
  m_path = path;
  m_rate = rate;
  m_dataBytes = 0;
  m_dropped = 0;
  m_pending.clear();
  if (!m_file.Begin(path)) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // The sizes are filled in by Finish; until then the header stands in for an empty file.
  m_pending.resize(kHeaderBytes);
  MakeHeader(m_pending.data(), rate, 0);
  return true;
}

void WavFileWriter::Write(const s16* frames, u32 count) {
  if (!m_file.IsOpen()) return;
  u32 room = (kMaxDataBytes - m_dataBytes) / kFrameBytes;
  if (count > room) {
    m_dropped += count - room;
    count = room;
  }
  size_t at = m_pending.size();
  m_pending.resize(at + size_t{count} * kFrameBytes);
  for (u32 i = 0; i < 2 * count; ++i) {
    PutLe(m_pending.data() + at + 2 * i, static_cast<u16>(frames[i]), 2);
  }
  m_dataBytes += count * kFrameBytes;
  if (m_pending.size() >= kFlushBytes) Flush();
}

bool WavFileWriter::Flush() {
  bool ok = m_file.Write(m_pending.data(), m_pending.size());
  m_pending.clear();
  return ok;
}

bool WavFileWriter::Finish(std::string& error) {
  if (!m_file.IsOpen()) {
    error = "cannot write " + m_path + ": it was not started";
    return false;
  }
  bool ok = Flush();
  u8 header[kHeaderBytes];
  MakeHeader(header, m_rate, m_dataBytes);
  if (ok) {
    ssize_t n;
    do {
      n = pwrite(m_file.Descriptor(), header, sizeof header, 0);
    } while (n < 0 && errno == EINTR);
    ok = n == static_cast<ssize_t>(sizeof header);
    if (n >= 0 && !ok) errno = EIO;
  }
  if (!ok || !m_file.Commit()) {
    error = "cannot write " + m_path + ": " + std::strerror(errno);
    m_file.Abandon();
    return false;
  }
  return true;
}

}  // namespace orb
