#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "audio/AudioDevice.h"
#include "platform/audio/SoftwareMixer.h"

namespace orb::test {

inline constexpr u32 kAllControls = audio_buffer::kControlVolume | audio_buffer::kControlPan |
                                    audio_buffer::kControlFrequency | audio_buffer::kGlobalFocus;

inline PcmFormat Pcm(u16 channels, u32 rate, u16 bits) {
  u16 block = static_cast<u16>(channels * bits / 8);
  return {1, channels, rate, block * rate, block, bits};
}

inline std::unique_ptr<AudioBuffer> MakeBuffer(AudioDevice& device, const PcmFormat& format,
                                               u32 bytes, u32 flags = kAllControls) {
  return device.CreateBuffer({flags, bytes, format});
}

// Writes bytes at offset through a lock, as the sound code does.
inline void WriteBytes(AudioBuffer& buffer, u32 offset, const std::vector<u8>& bytes) {
  AudioLock lock;
  ASSERT_EQ(buffer.Lock(offset, static_cast<u32>(bytes.size()), false, lock), AudioResult::Ok);
  std::memcpy(lock.first, bytes.data(), lock.firstBytes);
  if (lock.second) std::memcpy(lock.second, bytes.data() + lock.firstBytes, lock.secondBytes);
  ASSERT_EQ(buffer.Unlock(lock), AudioResult::Ok);
}

inline std::vector<u8> Samples16(const std::vector<s16>& samples) {
  std::vector<u8> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// A buffer of 16-bit samples (interleaved when stereo) filled with samples.
inline std::unique_ptr<AudioBuffer> MakeSound16(AudioDevice& device, u16 channels, u32 rate,
                                                const std::vector<s16>& samples,
                                                u32 flags = kAllControls) {
  auto buffer =
      MakeBuffer(device, Pcm(channels, rate, 16), static_cast<u32>(samples.size() * 2), flags);
  if (buffer) WriteBytes(*buffer, 0, Samples16(samples));
  return buffer;
}

inline std::vector<s16> Render(SoftwareMixer& mixer, u32 frames) {
  std::vector<s16> out(2 * frames);
  mixer.Render(out.data(), frames);
  return out;
}

// Keeps every frame a mixer hands out.
class RecordingSink final : public MixSink {
 public:
  void Write(const s16* frames, u32 count) override {
    samples.insert(samples.end(), frames, frames + 2 * count);
  }
  std::vector<s16> samples;
};

}  // namespace orb::test
