#include "platform/audio/SoftwareMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "common/Clock.h"

namespace orb {
namespace {

constexpr u32 kUnityGain = 1u << 16;
constexpr u64 kOneFrame = u64{1} << 32;  // positions are frames in 32.32 fixed point
// Frames mixed at one go: the accumulator's size, and the step a catch-up advances by.
constexpr u32 kMixChunk = 1024;

bool IsPlayablePcm(const PcmFormat& format) {
  return format.tag == 1 && (format.channels == 1 || format.channels == 2) &&
         (format.bitsPerSample == 8 || format.bitsPerSample == 16) &&
         format.samplesPerSecond >= kMinBufferFrequency &&
         format.samplesPerSecond <= kMaxBufferFrequency &&
         format.blockAlign == format.channels * (format.bitsPerSample / 8);
}

// The silence of a format: 8-bit samples are unsigned around 128.
u8 SilenceByte(const PcmFormat& format) {
  return format.bitsPerSample == 8 ? 0x80 : 0x00;
}

// The attenuation one side of a stereo pair gets from a pan: a positive pan turns the left side
// down by its amount, a negative one the right side.
s32 PanAttenuation(s32 pan, bool right) {
  if (right) return pan < 0 ? pan : 0;
  return pan > 0 ? -pan : 0;
}

}  // namespace

u32 AttenuationToGain(s32 attenuation) {
  if (attenuation <= kSilentAttenuation) return 0;
  if (attenuation >= 0) return kUnityGain;
  return static_cast<u32>(std::lround(std::pow(10.0, attenuation / 2000.0) * kUnityGain));
}

// What a buffer and its duplicates share: the sound data and how it was made.
struct SoundData {
  std::vector<u8> bytes;
  PcmFormat format;
  u32 flags = 0;
  u32 frames = 0;  // whole blocks in bytes
};

// The primary buffer's settings of one open device, which every buffer of the device plays
// through.
struct DeviceState {
  bool open = true;
  OutputLine line = OutputLine::Wave;
  PcmFormat primaryFormat;
  s32 volume = 0;
  s32 pan = 0;
  u32 version = 0;  // grows with every change, so buffers know to work out their gains again
};

class MixerBuffer;

// Everything the mixer's lock guards: the buffers being mixed, the clock bookkeeping and the sink.
class MixerCore {
 public:
  MixerCore(u32 rate, MixPacing pacing, MixSink* sink)
      : m_rate(rate), m_pacing(pacing), m_sink(sink), m_lastTick(TickCount()) {}

  std::mutex& Lock() { return m_lock; }
  u32 Rate() const { return m_rate; }

  // Called with the lock held before every operation, so that in clock pacing the operation takes
  // effect at the exact frame of its moment.
  void CatchUpLocked();
  void MixLocked(s16* out, u32 frames);

  void AddLocked(MixerBuffer* buffer) { m_buffers.push_back(buffer); }
  void RemoveLocked(MixerBuffer* buffer) {
    m_buffers.erase(std::remove(m_buffers.begin(), m_buffers.end(), buffer), m_buffers.end());
  }
  void CloseDeviceLocked(DeviceState& device);

  u64 FramesMixed() const { return m_framesMixed; }
  void SetSink(MixSink* sink) { m_sink = sink; }

  // The output lines' gains; lineVersion grows with every change, so buffers work theirs out again.
  void SetLineGainLocked(OutputLine line, u32 gain) {
    m_lineGain[static_cast<u32>(line)] = std::min(gain, kFullLineGain);
    ++m_lineVersion;
  }
  u32 LineGainLocked(OutputLine line) const { return m_lineGain[static_cast<u32>(line)]; }
  u32 LineVersion() const { return m_lineVersion; }

 private:
  std::mutex m_lock;
  const u32 m_rate;
  const MixPacing m_pacing;
  MixSink* m_sink;
  std::vector<MixerBuffer*> m_buffers;
  // Clock pacing: the reading of the clock last caught up to and the milliseconds since creation;
  // frames made = rate × milliseconds ÷ 1000 exactly, with no drift however the steps fall.
  u32 m_lastTick;
  u64 m_elapsedMs = 0;
  u64 m_framesMixed = 0;
  u32 m_lineGain[kOutputLineCount] = {kFullLineGain, kFullLineGain, kFullLineGain, kFullLineGain};
  u32 m_lineVersion = 0;
  s32 m_accumulator[2 * kMixChunk];
  s16 m_scratch[2 * kMixChunk];
};

// A secondary buffer. Every member below the constructor's is guarded by the mixer's lock.
class MixerBuffer final : public AudioBuffer {
 public:
  MixerBuffer(std::shared_ptr<MixerCore> core, std::shared_ptr<DeviceState> device,
              std::shared_ptr<SoundData> data)
      : m_core(std::move(core)), m_device(std::move(device)), m_data(std::move(data)) {
    m_frequency = m_data->format.samplesPerSecond;
    UpdateStep();
  }
  ~MixerBuffer() override {
    std::lock_guard hold(m_core->Lock());
    m_core->CatchUpLocked();
    m_core->RemoveLocked(this);
  }

  // A duplicate: the same data, settings copied, stopped at the start.
  std::unique_ptr<MixerBuffer> Duplicate() const {
    auto copy = std::make_unique<MixerBuffer>(m_core, m_device, m_data);
    copy->m_volume = m_volume;
    copy->m_pan = m_pan;
    copy->m_frequency = m_frequency;
    copy->UpdateStep();
    return copy;
  }
  const std::shared_ptr<MixerCore>& Core() const { return m_core; }
  bool Detached() const { return !m_device->open; }

  u32 Size() const override { return static_cast<u32>(m_data->bytes.size()); }
  PcmFormat Format() const override { return m_data->format; }

  AudioResult Lock(u32 offset, u32 bytes, bool whole, AudioLock& lock) override {
    lock = {};
    std::lock_guard hold(m_core->Lock());
    m_core->CatchUpLocked();
    u32 size = Size();
    if (Detached()) return AudioResult::Failed;
    if (whole) {
      offset = 0;
      bytes = size;
    }
    if (offset >= size || bytes == 0 || bytes > size) return AudioResult::Failed;
    // The caller writes into a copy of the span; Unlock puts it into the buffer at once, so the
    // mixer never sees a half-written region.
    Pending pending;
    pending.offset = offset;
    pending.firstBytes = std::min(bytes, size - offset);
    pending.secondBytes = bytes - pending.firstBytes;
    pending.staging.reset(new (std::nothrow) u8[bytes]);
    if (!pending.staging) return AudioResult::OutOfMemory;
    const u8* data = m_data->bytes.data();
    std::memcpy(pending.staging.get(), data + offset, pending.firstBytes);
    std::memcpy(pending.staging.get() + pending.firstBytes, data, pending.secondBytes);
    lock.first = pending.staging.get();
    lock.firstBytes = pending.firstBytes;
    if (pending.secondBytes > 0) {
      lock.second = pending.staging.get() + pending.firstBytes;
      lock.secondBytes = pending.secondBytes;
    }
    m_locks.push_back(std::move(pending));
    return AudioResult::Ok;
  }

  AudioResult Unlock(const AudioLock& lock) override {
    std::lock_guard hold(m_core->Lock());
    m_core->CatchUpLocked();
    auto found = std::find_if(m_locks.begin(), m_locks.end(), [&](const Pending& pending) {
      return lock.first != nullptr && pending.staging.get() == lock.first;
    });
    if (found == m_locks.end()) return AudioResult::Failed;
    if (lock.second != nullptr && lock.second != found->staging.get() + found->firstBytes) {
      return AudioResult::Failed;
    }
    // Only what the caller says it wrote is taken, never more than was locked.
    u32 first = std::min(lock.firstBytes, found->firstBytes);
    u32 second = lock.second ? std::min(lock.secondBytes, found->secondBytes) : 0;
    if (!Detached()) {
      u8* data = m_data->bytes.data();
      std::memcpy(data + found->offset, found->staging.get(), first);
      std::memcpy(data, found->staging.get() + found->firstBytes, second);
    }
    m_locks.erase(found);
    return AudioResult::Ok;
  }

  AudioResult Play(bool looping) override {
    std::lock_guard hold(m_core->Lock());
    m_core->CatchUpLocked();
    if (Detached()) return AudioResult::Failed;
    m_playing = true;
    m_looping = looping;
    return AudioResult::Ok;
  }

  AudioResult Stop() override {
    std::lock_guard hold(m_core->Lock());
    m_core->CatchUpLocked();
    if (Detached()) return AudioResult::Failed;
    m_playing = false;
    return AudioResult::Ok;
  }

  AudioResult GetCurrentPosition(u32& play, u32& write) const override {
    play = write = 0;
    std::lock_guard hold(m_core->Lock());
    m_core->CatchUpLocked();
    if (Detached()) return AudioResult::Failed;
    const SoundData& data = *m_data;
    u32 frame = static_cast<u32>(m_position >> 32);
    play = frame * data.format.blockAlign;
    write = play;
    if (m_playing) {
      u32 lead = std::max<u32>(1, static_cast<u32>(u64{m_frequency} * kWriteLeadMs / 1000));
      write = static_cast<u32>((u64{frame} + lead) % data.frames) * data.format.blockAlign;
    }
    return AudioResult::Ok;
  }

  AudioResult SetCurrentPosition(u32 play) override {
    std::lock_guard hold(m_core->Lock());
    m_core->CatchUpLocked();
    if (Detached() || play >= Size()) return AudioResult::Failed;
    u32 frame = std::min(play / m_data->format.blockAlign, m_data->frames - 1);
    m_position = u64{frame} << 32;
    return AudioResult::Ok;
  }

  AudioResult SetVolume(s32 attenuation) override {
    std::lock_guard hold(m_core->Lock());
    m_core->CatchUpLocked();
    if (Detached() || (m_data->flags & audio_buffer::kControlVolume) == 0) {
      return AudioResult::Failed;
    }
    if (attenuation < kSilentAttenuation || attenuation > 0) return AudioResult::Failed;
    m_volume = attenuation;
    m_gainVersion = ~0u;
    return AudioResult::Ok;
  }
  s32 Volume() const override {
    std::lock_guard hold(m_core->Lock());
    return m_volume;
  }

  AudioResult SetPan(s32 pan) override {
    std::lock_guard hold(m_core->Lock());
    m_core->CatchUpLocked();
    if (Detached() || (m_data->flags & audio_buffer::kControlPan) == 0) return AudioResult::Failed;
    if (pan < kPanLeft || pan > kPanRight) return AudioResult::Failed;
    m_pan = pan;
    m_gainVersion = ~0u;
    return AudioResult::Ok;
  }
  s32 Pan() const override {
    std::lock_guard hold(m_core->Lock());
    return m_pan;
  }

  AudioResult SetFrequency(u32 samplesPerSecond) override {
    std::lock_guard hold(m_core->Lock());
    m_core->CatchUpLocked();
    if (Detached() || (m_data->flags & audio_buffer::kControlFrequency) == 0) {
      return AudioResult::Failed;
    }
    if (samplesPerSecond == 0) samplesPerSecond = m_data->format.samplesPerSecond;
    if (samplesPerSecond < kMinBufferFrequency || samplesPerSecond > kMaxBufferFrequency) {
      return AudioResult::Failed;
    }
    m_frequency = samplesPerSecond;
    UpdateStep();
    return AudioResult::Ok;
  }
  u32 Frequency() const override {
    std::lock_guard hold(m_core->Lock());
    return m_frequency;
  }

  u32 Status() const override {
    std::lock_guard hold(m_core->Lock());
    m_core->CatchUpLocked();
    if (!m_playing || Detached()) return 0;
    return audio_status::kPlaying | (m_looping ? audio_status::kLooping : 0);
  }

  // Memory buffers are never lost.
  AudioResult Restore() override { return AudioResult::Ok; }

  // Adds frames of this buffer into the accumulator (lock held).
  void MixInto(s32* accumulator, u32 frames);

 private:
  struct Pending {
    u32 offset = 0;
    u32 firstBytes = 0;
    u32 secondBytes = 0;
    std::unique_ptr<u8[]> staging;
  };

  void UpdateStep() { m_step = (u64{m_frequency} << 32) / m_core->Rate(); }
  void UpdateGains();

  std::shared_ptr<MixerCore> m_core;
  std::shared_ptr<DeviceState> m_device;
  std::shared_ptr<SoundData> m_data;
  u64 m_position = 0;  // the play cursor in frames, 32.32 fixed point
  u64 m_step = kOneFrame;
  u32 m_frequency = 0;
  s32 m_volume = 0;
  s32 m_pan = 0;
  bool m_playing = false;
  bool m_looping = false;
  // The gains of the two sides, worked out from the buffer's and the device's settings when either
  // changed.
  u32 m_gainVersion = ~0u;
  u32 m_lineVersion = ~0u;
  s32 m_gainLeft = kUnityGain;
  s32 m_gainRight = kUnityGain;
  std::vector<Pending> m_locks;
};

void MixerBuffer::UpdateGains() {
  if (m_gainVersion == m_device->version && m_lineVersion == m_core->LineVersion()) return;
  m_gainVersion = m_device->version;
  m_lineVersion = m_core->LineVersion();
  // Attenuations add up in decibels: the buffer's volume and pan, then the primary buffer's; the
  // device's output line and the Main line scale the result.
  u64 line = u64{m_core->LineGainLocked(m_device->line)} *
             m_core->LineGainLocked(OutputLine::Main) / kFullLineGain;
  auto side = [&](bool right) {
    s32 total = m_volume + PanAttenuation(m_pan, right) + m_device->volume +
                PanAttenuation(m_device->pan, right);
    u64 gain = AttenuationToGain(std::max(total, kSilentAttenuation));
    return static_cast<s32>(gain * line / kFullLineGain);
  };
  m_gainLeft = side(false);
  m_gainRight = side(true);
}

namespace {

inline s32 LoadSample(const u8* at, u16 bits) {
  if (bits == 8) return (static_cast<s32>(*at) - 128) * 256;
  s16 value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Four-point cubic (Catmull-Rom) interpolation at fraction t (2^-24 steps) between y0 and y1,
// with ym1 before and y2 after: it passes through every frame and, unlike a straight line between
// two, keeps the top of the band and adds little aliasing. Worked in doubled coefficients so that
// every step stays in integers.
inline s32 Cubic(s32 ym1, s32 y0, s32 y1, s32 y2, s64 t) {
  s64 c1 = y1 - ym1;
  s64 c2 = 2 * s64{ym1} - 5 * s64{y0} + 4 * s64{y1} - y2;
  s64 c3 = (s64{y2} - ym1) + 3 * (s64{y0} - y1);
  // Each step rounds to nearest, so the truncations do not pile up into a bias.
  constexpr s64 kHalf = s64{1} << 23;
  s64 v = (c3 * t + kHalf) >> 24;
  v = ((v + c2) * t + kHalf) >> 24;
  v = ((v + c1) * t + kHalf) >> 24;
  // The curve may overshoot between frames; the gains that follow expect 16-bit values.
  return std::clamp<s32>(y0 + static_cast<s32>((v + 1) >> 1), -32768, 32767);
}

// The four frames around frame when some lie before the start or past the end: the other end
// again when looping, silence otherwise. Kept out of line, as it runs only near the ends.
template <u16 Bits, u16 Channels>
[[gnu::noinline]] void LoadAroundEdge(const u8* data, u32 frameCount, bool looping, u32 frame,
                                      s32* left, s32* right) {
  for (s64 i = 0; i < 4; ++i) {
    s64 k = s64{frame} - 1 + i;
    if (k < 0 || k >= static_cast<s64>(frameCount)) {
      if (!looping) {
        left[i] = right[i] = 0;
        continue;
      }
      k = ((k % frameCount) + frameCount) % frameCount;
    }
    const u8* at = data + static_cast<u64>(k) * (Channels * (Bits / 8));
    left[i] = LoadSample(at, Bits);
    right[i] = Channels == 2 ? LoadSample(at + Bits / 8, Bits) : left[i];
  }
}

// Mixes one buffer's frames into the accumulator, interpolating at the position's fraction (none
// when the rates match, so equal rates copy exactly). Before the first and past the last frame
// come the other end again when looping, silence otherwise. Samples are scaled by the gains
// (1/65536 steps) into the accumulator's 1/256 steps. Gives false when a buffer that does not loop
// reached its end; position then is past its last frame.
template <u16 Bits, u16 Channels, bool kInterpolate>
bool MixFrames(const u8* data, u32 frameCount, bool looping, u64& position, u64 step, s32 gainLeft,
               s32 gainRight, s32* accumulator, u32 frames) {
  constexpr u32 kBlock = Channels * (Bits / 8);
  constexpr u32 kSide = Bits / 8;
  const u64 end = u64{frameCount} << 32;
  for (u32 i = 0; i < frames; ++i) {
    if (position >= end) {
      if (!looping) return false;
      position %= end;
    }
    u32 frame = static_cast<u32>(position >> 32);
    s32 left, right;
    if constexpr (!kInterpolate) {
      const u8* at = data + u64{frame} * kBlock;
      left = LoadSample(at, Bits);
      right = Channels == 2 ? LoadSample(at + kSide, Bits) : left;
    } else {
      s64 t = static_cast<s64>((position >> 8) & 0xFFFFFF);
      s32 l[4], r[4];
      if (frame >= 1 && u64{frame} + 2 < frameCount) {
        const u8* at = data + u64{frame - 1} * kBlock;
        for (u32 k = 0; k < 4; ++k, at += kBlock) {
          l[k] = LoadSample(at, Bits);
          r[k] = Channels == 2 ? LoadSample(at + kSide, Bits) : l[k];
        }
      } else {
        LoadAroundEdge<Bits, Channels>(data, frameCount, looping, frame, l, r);
      }
      left = Cubic(l[0], l[1], l[2], l[3], t);
      right = Channels == 2 ? Cubic(r[0], r[1], r[2], r[3], t) : left;
    }
    accumulator[2 * i] += (left * gainLeft) >> 8;
    accumulator[2 * i + 1] += (right * gainRight) >> 8;
    position += step;
  }
  if (position >= end) {
    if (!looping) return false;
    position %= end;
  }
  return true;
}

}  // namespace

void MixerBuffer::MixInto(s32* accumulator, u32 frames) {
  if (!m_playing || !m_device->open) return;
  UpdateGains();
  const SoundData& data = *m_data;
  const u8* bytes = data.bytes.data();
  // The routine is picked once per buffer and block: by format, and whether the rates differ.
  using Routine = bool (*)(const u8*, u32, bool, u64&, u64, s32, s32, s32*, u32);
  static constexpr Routine kRoutines[8] = {
      MixFrames<8, 1, false>,  MixFrames<8, 2, false>, MixFrames<16, 1, false>,
      MixFrames<16, 2, false>, MixFrames<8, 1, true>,  MixFrames<8, 2, true>,
      MixFrames<16, 1, true>,  MixFrames<16, 2, true>,
  };
  u32 kind = (m_step != kOneFrame ? 4u : 0u) + (data.format.bitsPerSample == 16 ? 2u : 0u) +
             (data.format.channels == 2 ? 1u : 0u);
  bool going = kRoutines[kind](bytes, data.frames, m_looping, m_position, m_step, m_gainLeft,
                               m_gainRight, accumulator, frames);
  // A sound played once stops at its end with the play cursor back at its start.
  if (!going) {
    m_playing = false;
    m_position = 0;
  }
}

void MixerCore::MixLocked(s16* out, u32 frames) {
  while (frames > 0) {
    u32 n = std::min(frames, kMixChunk);
    std::fill_n(m_accumulator, 2 * n, 0);
    for (MixerBuffer* buffer : m_buffers) buffer->MixInto(m_accumulator, n);
    for (u32 i = 0; i < 2 * n; ++i) {
      s32 value = (m_accumulator[i] + 128) >> 8;
      out[i] = static_cast<s16>(std::clamp(value, -32768, 32767));
    }
    if (m_sink) m_sink->Write(out, n);
    m_framesMixed += n;
    out += 2 * n;
    frames -= n;
  }
}

void MixerCore::CatchUpLocked() {
  if (m_pacing != MixPacing::ProcessClock) return;
  u32 now = TickCount();
  s32 step = TickDifference(now, m_lastTick);
  if (step <= 0) return;
  m_lastTick = now;
  m_elapsedMs += static_cast<u64>(step);
  u64 target = m_elapsedMs * m_rate / 1000;
  while (m_framesMixed < target) {
    u32 n = static_cast<u32>(std::min<u64>(target - m_framesMixed, kMixChunk));
    MixLocked(m_scratch, n);
  }
}

void MixerCore::CloseDeviceLocked(DeviceState& device) {
  device.open = false;
  ++device.version;
}

namespace {

// The primary buffer: the output's format and the master volume and pan. It has no data of its
// own to lock, and plays as long as the device is open.
class MixerPrimaryBuffer final : public AudioBuffer {
 public:
  MixerPrimaryBuffer(std::shared_ptr<MixerCore> core, std::shared_ptr<DeviceState> device)
      : m_core(std::move(core)), m_device(std::move(device)) {}

  u32 Size() const override { return 0; }
  PcmFormat Format() const override {
    std::lock_guard hold(m_core->Lock());
    return m_device->primaryFormat;
  }
  AudioResult Lock(u32, u32, bool, AudioLock& lock) override {
    lock = {};
    return AudioResult::Failed;
  }
  AudioResult Unlock(const AudioLock&) override { return AudioResult::Failed; }
  AudioResult Play(bool) override { return AudioResult::Ok; }
  AudioResult Stop() override { return AudioResult::Ok; }
  AudioResult GetCurrentPosition(u32& play, u32& write) const override {
    play = write = 0;
    return AudioResult::Failed;
  }
  AudioResult SetCurrentPosition(u32) override { return AudioResult::Failed; }
  AudioResult SetVolume(s32 attenuation) override {
    if (attenuation < kSilentAttenuation || attenuation > 0) return AudioResult::Failed;
    std::lock_guard hold(m_core->Lock());
    m_core->CatchUpLocked();
    m_device->volume = attenuation;
    ++m_device->version;
    return AudioResult::Ok;
  }
  s32 Volume() const override {
    std::lock_guard hold(m_core->Lock());
    return m_device->volume;
  }
  AudioResult SetPan(s32 pan) override {
    if (pan < kPanLeft || pan > kPanRight) return AudioResult::Failed;
    std::lock_guard hold(m_core->Lock());
    m_core->CatchUpLocked();
    m_device->pan = pan;
    ++m_device->version;
    return AudioResult::Ok;
  }
  s32 Pan() const override {
    std::lock_guard hold(m_core->Lock());
    return m_device->pan;
  }
  AudioResult SetFrequency(u32) override { return AudioResult::Failed; }
  u32 Frequency() const override {
    std::lock_guard hold(m_core->Lock());
    return m_device->primaryFormat.samplesPerSecond;
  }
  u32 Status() const override {
    std::lock_guard hold(m_core->Lock());
    return m_device->open ? audio_status::kPlaying | audio_status::kLooping : 0;
  }
  AudioResult Restore() override { return AudioResult::Ok; }

 private:
  std::shared_ptr<MixerCore> m_core;
  std::shared_ptr<DeviceState> m_device;
};

class MixerDevice final : public AudioDevice {
 public:
  MixerDevice(std::shared_ptr<MixerCore> core, OutputLine line, std::function<void()> closed)
      : m_core(std::move(core)),
        m_device(std::make_shared<DeviceState>()),
        m_primary(m_core, m_device),
        m_closed(std::move(closed)) {
    m_device->line = line;
    // Until the game sets one, the primary format is the usual 22050 Hz 8-bit stereo.
    m_device->primaryFormat = {1, 2, 22050, 44100, 2, 8};
  }
  ~MixerDevice() override {
    {
      std::lock_guard hold(m_core->Lock());
      m_core->CatchUpLocked();
      m_core->CloseDeviceLocked(*m_device);
    }
    if (m_closed) m_closed();
  }

  std::unique_ptr<AudioBuffer> CreateBuffer(const AudioBufferDesc& desc) override {
    if ((desc.flags & audio_buffer::kPrimary) != 0) return nullptr;
    if (!IsPlayablePcm(desc.format)) return nullptr;
    if (desc.bytes < kMinBufferBytes || desc.bytes > kMaxBufferBytes ||
        desc.bytes < desc.format.blockAlign) {
      return nullptr;
    }
    auto data = std::make_shared<SoundData>();
    data->format = desc.format;
    data->flags = desc.flags;
    data->frames = desc.bytes / desc.format.blockAlign;
    try {
      data->bytes.assign(desc.bytes, SilenceByte(desc.format));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    auto buffer = std::make_unique<MixerBuffer>(m_core, m_device, std::move(data));
    std::lock_guard hold(m_core->Lock());
    m_core->CatchUpLocked();
    m_core->AddLocked(buffer.get());
    return buffer;
  }

  std::unique_ptr<AudioBuffer> DuplicateBuffer(const AudioBuffer& original) override {
    auto* source = dynamic_cast<const MixerBuffer*>(&original);
    if (!source || source->Core() != m_core) return nullptr;
    std::lock_guard hold(m_core->Lock());
    m_core->CatchUpLocked();
    if (source->Detached()) return nullptr;
    std::unique_ptr<MixerBuffer> copy = source->Duplicate();
    m_core->AddLocked(copy.get());
    return copy;
  }

  AudioBuffer* PrimaryBuffer() override { return &m_primary; }

  AudioResult SetPrimaryFormat(const PcmFormat& format) override {
    if (!IsPlayablePcm(format) ||
        format.avgBytesPerSecond != format.blockAlign * format.samplesPerSecond) {
      return AudioResult::Failed;
    }
    std::lock_guard hold(m_core->Lock());
    m_device->primaryFormat = format;
    return AudioResult::Ok;
  }

 private:
  std::shared_ptr<MixerCore> m_core;
  std::shared_ptr<DeviceState> m_device;
  MixerPrimaryBuffer m_primary;
  std::function<void()> m_closed;
};

}  // namespace

SoftwareMixer::SoftwareMixer(u32 rate, MixPacing pacing, MixSink* sink)
    : m_core(std::make_shared<MixerCore>(rate == 0 ? kDefaultMixRate : rate, pacing, sink)) {}

SoftwareMixer::~SoftwareMixer() {
  DetachSink();
}

u32 SoftwareMixer::Rate() const {
  return m_core->Rate();
}

std::unique_ptr<AudioDevice> SoftwareMixer::OpenDevice(std::function<void()> closed) {
  return OpenDevice(OutputLine::Wave, std::move(closed));
}

std::unique_ptr<AudioDevice> SoftwareMixer::OpenDevice(OutputLine line,
                                                       std::function<void()> closed) {
  if (line == OutputLine::Main) return nullptr;
  {
    std::lock_guard hold(m_core->Lock());
    m_core->CatchUpLocked();
  }
  return std::make_unique<MixerDevice>(m_core, line, std::move(closed));
}

void SoftwareMixer::SetLineGain(OutputLine line, u32 gain) {
  std::lock_guard hold(m_core->Lock());
  m_core->CatchUpLocked();
  m_core->SetLineGainLocked(line, gain);
}

void SoftwareMixer::Render(s16* out, u32 frames) {
  std::lock_guard hold(m_core->Lock());
  m_core->MixLocked(out, frames);
}

void SoftwareMixer::CatchUp() {
  std::lock_guard hold(m_core->Lock());
  m_core->CatchUpLocked();
}

u64 SoftwareMixer::FramesMixed() const {
  std::lock_guard hold(m_core->Lock());
  return m_core->FramesMixed();
}

void SoftwareMixer::DetachSink() {
  std::lock_guard hold(m_core->Lock());
  m_core->SetSink(nullptr);
}

}  // namespace orb
