#pragma once

// A sound device, buffers and sources that tests drive by hand: a buffer's play cursor moves only
// when the test advances it, and what the "mixer" hears is read back from the buffer's bytes.

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/SoundSource.h"
#include "common/Clock.h"

namespace orb::test {

inline PcmFormat MakeFormat(u16 channels, u32 rate, u16 bits) {
  PcmFormat format;
  format.channels = channels;
  format.samplesPerSecond = rate;
  format.bitsPerSample = bits;
  format.blockAlign = static_cast<u16>(bits / 8 * channels);
  format.avgBytesPerSecond = format.blockAlign * rate;
  return format;
}

class FakeBuffer final : public AudioBuffer {
 public:
  FakeBuffer(const AudioBufferDesc& desc, std::shared_ptr<std::vector<u8>> data)
      : m_desc(desc), m_data(std::move(data)) {}

  const AudioBufferDesc& Desc() const { return m_desc; }
  std::vector<u8>& Data() { return *m_data; }
  // The mixer plays bytes: what it hears from the play cursor on, which then moves past them. A
  // buffer that does not loop stops at its end.
  std::vector<u8> Consume(u32 bytes) {
    std::vector<u8> heard;
    if (!m_playing) return heard;
    for (u32 i = 0; i < bytes; ++i) {
      heard.push_back((*m_data)[m_play]);
      m_play = (m_play + 1) % Size();
      if (m_play == 0 && !m_looping) {
        m_playing = false;
        break;
      }
    }
    m_write = (m_play + m_writeLead) % Size();
    return heard;
  }
  void SetWriteLead(u32 lead) { m_writeLead = lead; m_write = (m_play + lead) % Size(); }
  // From now on the play cursor moves by itself with the process clock, at the format's byte
  // rate, as a mixer would move it.
  void FollowClock() { m_clocked = true; }
  void SetLost(bool lost) { m_lost = lost; }
  void RefusePlay(bool refuse) { m_refusePlay = refuse; }
  bool Looping() const { return m_looping; }
  u32 PlayCount() const { return m_playCount; }
  std::shared_ptr<std::vector<u8>> SharedData() const { return m_data; }

  u32 Size() const override { return static_cast<u32>(m_data->size()); }
  PcmFormat Format() const override { return m_desc.format; }
  AudioResult Lock(u32 offset, u32 bytes, bool whole, AudioLock& lock) override {
    if (m_lost) return AudioResult::BufferLost;
    if (whole) {
      offset = 0;
      bytes = Size();
    }
    if (offset >= Size() || bytes > Size() || bytes == 0) return AudioResult::Failed;
    lock = {};
    lock.first = m_data->data() + offset;
    lock.firstBytes = std::min(bytes, Size() - offset);
    if (lock.firstBytes < bytes) {
      lock.second = m_data->data();
      lock.secondBytes = bytes - lock.firstBytes;
    }
    ++m_locks;
    return AudioResult::Ok;
  }
  AudioResult Unlock(const AudioLock&) override {
    if (m_locks == 0) return AudioResult::Failed;
    --m_locks;
    return AudioResult::Ok;
  }
  AudioResult Play(bool looping) override {
    if (m_lost) return AudioResult::BufferLost;
    if (m_refusePlay) return AudioResult::Failed;
    Follow();
    m_since = TickCount();
    m_playing = true;
    m_looping = looping;
    ++m_playCount;
    return AudioResult::Ok;
  }
  AudioResult Stop() override {
    Follow();
    m_playing = false;
    return AudioResult::Ok;
  }
  AudioResult GetCurrentPosition(u32& play, u32& write) const override {
    Follow();
    play = m_play;
    write = m_write;
    return AudioResult::Ok;
  }
  AudioResult SetCurrentPosition(u32 play) override {
    if (play >= Size()) return AudioResult::Failed;
    m_play = play;
    m_write = (play + m_writeLead) % Size();
    return AudioResult::Ok;
  }
  AudioResult SetVolume(s32 attenuation) override {
    if ((m_desc.flags & audio_buffer::kControlVolume) == 0 && !IsPrimary()) return AudioResult::Failed;
    if (attenuation > 0 || attenuation < kSilentAttenuation) return AudioResult::Failed;
    m_volume = attenuation;
    volumes.push_back(attenuation);
    return AudioResult::Ok;
  }
  s32 Volume() const override { return m_volume; }
  AudioResult SetPan(s32 pan) override {
    if ((m_desc.flags & audio_buffer::kControlPan) == 0 && !IsPrimary()) return AudioResult::Failed;
    if (pan < kPanLeft || pan > kPanRight) return AudioResult::Failed;
    m_pan = pan;
    return AudioResult::Ok;
  }
  s32 Pan() const override { return m_pan; }
  AudioResult SetFrequency(u32 hz) override {
    if ((m_desc.flags & audio_buffer::kControlFrequency) == 0) return AudioResult::Failed;
    if (hz != 0 && (hz < 100 || hz > 100000)) return AudioResult::Failed;
    m_frequency = hz == 0 ? m_desc.format.samplesPerSecond : hz;
    return AudioResult::Ok;
  }
  u32 Frequency() const override { return m_frequency ? m_frequency : m_desc.format.samplesPerSecond; }
  u32 Status() const override {
    Follow();
    u32 status = 0;
    if (m_playing) status |= audio_status::kPlaying;
    if (m_playing && m_looping) status |= audio_status::kLooping;
    if (m_lost) status |= audio_status::kLost;
    return status;
  }
  AudioResult Restore() override {
    m_lost = false;
    return AudioResult::Ok;
  }

  // Every attenuation set, in order.
  std::vector<s32> volumes;

 private:
  bool IsPrimary() const { return (m_desc.flags & audio_buffer::kPrimary) != 0; }
  // Moves a clocked buffer's cursor on to now.
  void Follow() const {
    if (!m_clocked || !m_playing) return;
    const u32 now = TickCount();
    const u64 bytes = static_cast<u64>(now - m_since) * m_desc.format.avgBytesPerSecond / 1000;
    if (bytes == 0) return;
    m_since += static_cast<u32>(bytes * 1000 / m_desc.format.avgBytesPerSecond);
    const u64 to = m_play + bytes;
    if (!m_looping && to >= Size()) {
      m_play = 0;
      m_playing = false;
    } else {
      m_play = static_cast<u32>(to % Size());
    }
    m_write = (m_play + m_writeLead) % Size();
  }

  AudioBufferDesc m_desc;
  std::shared_ptr<std::vector<u8>> m_data;
  mutable u32 m_play = 0;
  mutable u32 m_write = 0;
  u32 m_writeLead = 0;
  mutable bool m_playing = false;
  bool m_clocked = false;
  mutable u32 m_since = 0;
  bool m_looping = false;
  bool m_lost = false;
  bool m_refusePlay = false;
  u32 m_playCount = 0;
  u32 m_locks = 0;
  s32 m_volume = 0;
  s32 m_pan = 0;
  u32 m_frequency = 0;
};

class FakeDevice final : public AudioDevice {
 public:
  FakeDevice() {
    AudioBufferDesc desc;
    desc.flags = audio_buffer::kPrimary;
    m_primary = std::make_unique<FakeBuffer>(desc, std::make_shared<std::vector<u8>>(4));
  }

  std::unique_ptr<AudioBuffer> CreateBuffer(const AudioBufferDesc& desc) override {
    if (desc.bytes == 0 || (refuse && refuse(desc))) return nullptr;
    auto buffer =
        std::make_unique<FakeBuffer>(desc, std::make_shared<std::vector<u8>>(desc.bytes, 0x55));
    last = buffer.get();
    created.push_back(desc);
    return buffer;
  }
  std::unique_ptr<AudioBuffer> DuplicateBuffer(const AudioBuffer& original) override {
    if (refuseDuplicates) return nullptr;
    const auto& fake = static_cast<const FakeBuffer&>(original);
    auto copy = std::make_unique<FakeBuffer>(fake.Desc(), fake.SharedData());
    last = copy.get();
    return copy;
  }
  AudioBuffer* PrimaryBuffer() override { return withPrimary ? m_primary.get() : nullptr; }
  AudioResult SetPrimaryFormat(const PcmFormat& format) override {
    primaryFormat = format;
    return format.channels >= 1 && format.channels <= 2 &&
                   (format.bitsPerSample == 8 || format.bitsPerSample == 16) &&
                   format.samplesPerSecond >= 1000
               ? AudioResult::Ok
               : AudioResult::Failed;
  }
  FakeBuffer& Primary() { return *m_primary; }

  std::function<bool(const AudioBufferDesc&)> refuse;
  bool refuseDuplicates = false;
  bool withPrimary = true;
  PcmFormat primaryFormat;
  FakeBuffer* last = nullptr;
  std::vector<AudioBufferDesc> created;

 private:
  std::unique_ptr<FakeBuffer> m_primary;
};

// Hands out one device (kept by the test through device) or none.
class FakeOutput final : public AudioOutput {
 public:
  std::unique_ptr<AudioDevice> OpenDevice() override {
    if (!available) return nullptr;
    auto made = std::make_unique<FakeDevice>();
    if (prepare) prepare(*made);
    device = made.get();
    return made;
  }
  bool available = true;
  std::function<void(FakeDevice&)> prepare;
  FakeDevice* device = nullptr;
};

// When a source says it has reached its end: with the read that took its last byte, or only
// with a read that found nothing more (as a decoder that cannot look ahead does).
enum class EndSeen : u8 { WithLastByte, OnEmptyRead };

// PCM bytes in memory; at most maxRead bytes a Read when set.
class FakeSource final : public SoundSource {
 public:
  FakeSource(PcmFormat format, std::vector<u8> data, u32 maxRead = 0,
             EndSeen endSeen = EndSeen::WithLastByte)
      : m_format(format), m_data(std::move(data)), m_maxRead(maxRead), m_endSeen(endSeen) {}

  u32 OpenBuffer(std::unique_ptr<ResourceBuffer>) override { return 1; }
  u32 OpenFile(const FileAccess&, std::string_view) override { return 1; }
  void Close() override {}
  s32 LengthMs() const override {
    return static_cast<s32>(static_cast<u64>(m_data.size()) * 1000 / m_format.avgBytesPerSecond);
  }
  u32 DataBytes() const override { return static_cast<u32>(m_data.size()); }
  u32 Seek(u32 ms) override {
    u64 at = static_cast<u64>(ms) * m_format.avgBytesPerSecond / 1000;
    at -= at % m_format.blockAlign;
    m_position = static_cast<u32>(std::min<u64>(at, m_data.size()));
    m_end = false;
    ++seeks;
    return 0;
  }
  s32 TellMs() const override {
    return static_cast<s32>(static_cast<u64>(m_position) * 1000 / m_format.avgBytesPerSecond);
  }
  bool IsEnd() const override { return m_end; }
  s32 Read(std::span<u8> destination) override {
    u32 n = std::min<u32>(static_cast<u32>(destination.size()),
                          static_cast<u32>(m_data.size()) - m_position);
    if (m_maxRead) n = std::min(n, m_maxRead);
    if (n > 0) std::memcpy(destination.data(), m_data.data() + m_position, n);
    m_position += n;
    m_end = m_endSeen == EndSeen::WithLastByte ? m_position >= m_data.size() : n == 0;
    return static_cast<s32>(n);
  }
  const PcmFormat* Format() const override { return &m_format; }

  u32 seeks = 0;

 private:
  PcmFormat m_format;
  std::vector<u8> m_data;
  u32 m_maxRead;
  EndSeen m_endSeen;
  u32 m_position = 0;
  bool m_end = false;
};

// Bytes that tell their place: byte i of a sound tagged t.
inline std::vector<u8> Pattern(u32 bytes, u8 tag) {
  std::vector<u8> data(bytes);
  for (u32 i = 0; i < bytes; ++i) data[i] = static_cast<u8>((i * 7 + tag * 31 + i / 251) & 0xFF);
  return data;
}

}  // namespace orb::test
