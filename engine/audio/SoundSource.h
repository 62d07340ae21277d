#pragma once

// Every sound a game plays is read through a SoundSource: opened from a file name, it tells its
// PCM format, length and position, seeks in milliseconds and hands out decoded PCM bytes.

#include <memory>
#include <span>
#include <string_view>

#include "audio/AudioDevice.h"
#include "common/Types.h"

namespace orb {

class FileAccess;
class ResourceBuffer;

class SoundSource {
 public:
  virtual ~SoundSource() = default;

  // 0 opened; the other results are the implementation's.
  virtual u32 OpenBuffer(std::unique_ptr<ResourceBuffer> buffer) = 0;
  virtual u32 OpenFile(const FileAccess& files, std::string_view nameSjis) = 0;
  virtual void Close() = 0;
  // -1 when closed.
  virtual s32 LengthMs() const = 0;
  virtual u32 DataBytes() const = 0;
  // 0 moved; 1 the format has no byte rate; 2 not before the end; 3 the platform refused.
  virtual u32 Seek(u32 ms) = 0;
  virtual s32 TellMs() const = 0;
  // The last Read reached the end.
  virtual bool IsEnd() const = 0;
  // Bytes written into destination, or -1 when not open.
  virtual s32 Read(std::span<u8> destination) = 0;
  // The PCM format Read delivers; null when closed.
  virtual const PcmFormat* Format() const = 0;
};

// A new open source for the file (a compressed one decoded, a PCM WAVE file streamed), or null.
std::unique_ptr<SoundSource> CreateSoundSource(const FileAccess& files, std::string_view nameSjis);

}  // namespace orb
