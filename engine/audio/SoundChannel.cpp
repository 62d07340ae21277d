#include "audio/SoundChannel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/SoundSource.h"
#include "audio/SoundSystem.h"
#include "common/Clock.h"

namespace orb {
namespace {

using namespace audio_buffer;

s64 FadeStep(u32 elapsed, s32 target, u32 duration) {
  if (duration == 0) return target;
  u32 product = elapsed * static_cast<u32>(target);
  return static_cast<s64>(std::trunc(static_cast<double>(product) / static_cast<double>(duration)));
}

}  // namespace

// A fade of one channel: it wakes every 10 ms and steps the volume toward (in) or away from
// (out) the target.
class SoundChannel::FadeThread final : public WorkerThread {
 public:
  FadeThread(SoundChannel& channel, bool fadeIn, s32 target, u32 durationMs)
      : m_channel(channel), m_fadeIn(fadeIn), m_target(target), m_duration(durationMs) {}
  ~FadeThread() override { (void)Join(); }

 protected:
  void Run() override {
    const u32 start = TickCount();
    s64 last = m_fadeIn ? 0 : m_target;
    while (ShouldContinue()) {
      if (!m_channel.IsPlaying()) break;
      const s64 step = FadeStep(TickCount() - start, m_target, m_duration);
      const s64 v = m_fadeIn ? step : m_target - step;
      if (v != last) {
        if (m_fadeIn ? v >= m_target : v < 1) break;
        last = v;
        m_channel.SetVolume(static_cast<s32>(v));
      }
      (void)SleepFor(10);
    }
    if (m_fadeIn) {
      m_channel.SetVolume(m_target);
      return;
    }
    // Left paused at its full volume, so a resume plays it as loud as before.
    m_channel.SetVolume(0);
    (void)SleepFor(10);
    (void)m_channel.Pause();
    m_channel.SetVolume(m_target);
  }

 private:
  SoundChannel& m_channel;
  bool m_fadeIn;
  s32 m_target;
  u32 m_duration;
};

SoundChannel::SoundChannel(SoundSystem& system) : m_system(system) {}

SoundChannel::~SoundChannel() {
  Empty();
}

s32 SoundChannel::LoadSound(std::string_view nameSjis) {
  if (!m_system.device || nameSjis.empty()) return 1;
  // The name may be our own (a reload): keep a copy before emptying.
  const std::string name(nameSjis);
  Empty();
  std::unique_ptr<SoundSource> source = m_system.OpenSource(name);
  if (!source || !source->Format()) return 2;
  const u32 bytes = source->DataBytes();
  AudioBufferDesc desc;
  desc.bytes = bytes;
  desc.format = *source->Format();
  const u32 software = m_system.softwareBuffers ? kSoftware : 0;
  s32 result = 0;
  desc.flags = kGlobalFocus | kControlVolume | kControlPan | kControlFrequency | software;
  std::unique_ptr<AudioBuffer> buffer = bytes ? m_system.device->CreateBuffer(desc) : nullptr;
  if (!buffer && bytes) {
    desc.flags = kControlVolume | software;
    buffer = m_system.device->CreateBuffer(desc);
    result = -1;
  }
  if (!buffer) return 3;

  AudioLock lock;
  AudioResult locked = buffer->Lock(0, 0, true, lock);
  if (locked == AudioResult::BufferLost && buffer->Restore() == AudioResult::Ok) {
    locked = buffer->Lock(0, 0, true, lock);
  }
  if (locked != AudioResult::Ok || !lock.first) return 4;
  // A decoder may hand out its PCM in pieces: read until the region is full or the sound ends.
  const u32 space = std::min(bytes, lock.firstBytes);
  u32 filled = 0;
  bool bad = false;
  while (filled < space) {
    s32 read = source->Read(std::span<u8>(lock.first + filled, space - filled));
    if (read <= 0) break;
    if (static_cast<u32>(read) > space - filled) {
      bad = true;
      break;
    }
    filled += static_cast<u32>(read);
  }
  if (filled == 0) bad = true;
  if (!bad && filled < lock.firstBytes) {
    const u8 silence = desc.format.bitsPerSample == 8 ? 0x80 : 0x00;
    std::memset(lock.first + filled, silence, lock.firstBytes - filled);
  }
  if (buffer->Unlock(lock) != AudioResult::Ok) return 6;
  if (bad) return 5;

  ScopedLock hold(m_lock);
  m_buffer = std::move(buffer);
  m_fileName = name;
  m_size = bytes;
  (void)m_buffer->SetVolume(VolumeToAttenuation(m_volume));
  return result;
}

u32 SoundChannel::CopyFrom(SoundChannel& other) {
  if (!m_system.device) return 1;
  Empty();
  std::unique_ptr<AudioBuffer> copy;
  u32 size = 0;
  {
    ScopedLock hold(other.m_lock);
    if (!other.m_buffer) return 3;
    copy = m_system.device->DuplicateBuffer(*other.m_buffer);
    size = other.m_size;
  }
  if (!copy) return 2;
  ScopedLock hold(m_lock);
  m_buffer = std::move(copy);
  m_size = size;
  (void)m_buffer->Stop();
  (void)m_buffer->SetCurrentPosition(0);
  (void)m_buffer->SetVolume(VolumeToAttenuation(m_volume));
  return 0;
}

u32 SoundChannel::Play(PlayMode mode) {
  {
    ScopedLock hold(m_lock);
    if (!m_buffer) return 1;
    if (mode == PlayMode::Once && m_mode != PlayMode::Stopped) (void)m_buffer->Stop();
    (void)m_buffer->SetCurrentPosition(0);
    m_mode = mode;
    m_pauseCount = 0;
    AudioResult played = m_buffer->Play(mode == PlayMode::Looped);
    if (played == AudioResult::Ok) return 0;
    if (played != AudioResult::BufferLost && (m_buffer->Status() & audio_status::kLost) == 0) {
      return 2;
    }
  }
  // Lost: reload it (which empties the channel) and try once more.
  if (ReloadIfLost() != 0) return 2;
  ScopedLock hold(m_lock);
  if (!m_buffer) return 2;
  m_mode = mode;
  return m_buffer->Play(mode == PlayMode::Looped) == AudioResult::Ok ? 0 : 2;
}

u32 SoundChannel::PlayOnce() {
  return Play(PlayMode::Once);
}

u32 SoundChannel::PlayLooped() {
  return Play(PlayMode::Looped);
}

bool SoundChannel::Pause() {
  ScopedLock hold(m_lock);
  if (!m_buffer) return false;
  ++m_pauseCount;
  if ((m_buffer->Status() & audio_status::kPlaying) != 0) (void)m_buffer->Stop();
  return true;
}

u32 SoundChannel::Resume() {
  PlayMode mode;
  {
    ScopedLock hold(m_lock);
    if (!m_buffer) return 1;
    m_pauseCount = std::max(m_pauseCount - 1, 0);
    if (m_pauseCount != 0 || m_mode == PlayMode::Stopped) return 0;
    mode = m_mode;
    AudioResult played = m_buffer->Play(mode == PlayMode::Looped);
    if (played == AudioResult::Ok) return 0;
    if (played != AudioResult::BufferLost && (m_buffer->Status() & audio_status::kLost) == 0) {
      return 2;
    }
  }
  if (ReloadIfLost() != 0) return 2;
  ScopedLock hold(m_lock);
  if (!m_buffer) return 2;
  m_mode = mode;
  return m_buffer->Play(mode == PlayMode::Looped) == AudioResult::Ok ? 0 : 2;
}

bool SoundChannel::Stop(bool silence) {
  ScopedLock hold(m_lock);
  if (!m_buffer) return true;
  if (silence && (m_buffer->Status() & audio_status::kPlaying) != 0) m_system.PlaySilence();
  (void)m_buffer->Stop();
  (void)m_buffer->SetCurrentPosition(0);
  m_mode = PlayMode::Stopped;
  m_pauseCount = 0;
  return true;
}

void SoundChannel::StopFades() {
  // Joined without the channel's lock: a fade needs it for every step.
  m_fadeIn.reset();
  m_fadeOut.reset();
}

void SoundChannel::Empty() {
  Stop(false);
  StopFades();
  ScopedLock hold(m_lock);
  m_fileName.clear();
  m_buffer.reset();
  m_size = 0;
  m_mode = PlayMode::Stopped;
  m_pauseCount = 0;
}

s32 SoundChannel::SetVolume(s32 volume) {
  ScopedLock hold(m_lock);
  m_volume = ClampVolume(volume);
  if (!m_buffer) return -1;
  return m_buffer->SetVolume(VolumeToAttenuation(m_volume)) == AudioResult::Ok ? 0 : 1;
}

s32 SoundChannel::FadeIn(u32 durationMs, bool loop) {
  if (!HasSound()) return 1;
  // A fade-out still running would go on lowering the volume and then pause the sound just
  // faded in: it ends first (paused, at its volume), and the fade-in resumes from there.
  StopFades();
  bool paused = false;
  {
    ScopedLock hold(m_lock);
    (void)m_buffer->SetVolume(kSilentAttenuation);
    paused = m_pauseCount > 0;
  }
  auto restore = [this] { SetVolume(Volume()); };
  if (paused) {
    if (Resume() != 0) return restore(), 2;
  } else if (loop) {
    if (PlayLooped() != 0) return restore(), 3;
  } else if (PlayOnce() != 0) {
    return restore(), 4;
  }
  const s32 target = Volume();
  if (target == 0) return -1;
  m_fadeIn = std::make_unique<FadeThread>(*this, true, target, durationMs);
  if (m_fadeIn->Start(0, nullptr) != StartResult::Started) {
    restore();
    return 5;
  }
  return 0;
}

s32 SoundChannel::FadeOut(u32 durationMs) {
  if (!HasSound()) return 1;
  if (!IsPlaying()) return 2;
  // Likewise a fade-in still running ends first, at its target.
  StopFades();
  if (!IsPlaying()) return 2;
  const s32 target = Volume();
  if (target == 0) {
    (void)Pause();
    return -1;
  }
  m_fadeOut = std::make_unique<FadeThread>(*this, false, target, durationMs);
  if (m_fadeOut->Start(0, nullptr) != StartResult::Started) return 3;
  return 0;
}

s32 SoundChannel::ReloadIfLost() {
  std::string name;
  {
    ScopedLock hold(m_lock);
    if (!m_buffer || (m_buffer->Status() & audio_status::kLost) == 0) return 0;
    if (m_fileName.empty()) return m_buffer->Restore() == AudioResult::Ok ? 0 : 1;
    name = m_fileName.substr(0, 259);
  }
  s32 result = LoadSound(name);
  return result > 0 ? result : 0;
}

bool SoundChannel::HasSound() const {
  ScopedLock hold(m_lock);
  return m_buffer != nullptr;
}

bool SoundChannel::IsPlaying() const {
  ScopedLock hold(m_lock);
  return m_buffer && (m_buffer->Status() & audio_status::kPlaying) != 0;
}

u32 SoundChannel::BytesPerMs() const {
  if (!m_buffer) return 0;
  PcmFormat format = m_buffer->Format();
  if (format.samplesPerSecond < 1000) return 0;
  return static_cast<u32>(static_cast<u64>(format.blockAlign) * format.samplesPerSecond / 1000);
}

u32 SoundChannel::LengthMs() const {
  ScopedLock hold(m_lock);
  u32 perMs = BytesPerMs();
  return perMs ? m_size / perMs : 0;
}

u32 SoundChannel::PositionMs() const {
  ScopedLock hold(m_lock);
  u32 perMs = BytesPerMs();
  u32 play = 0;
  u32 write = 0;
  if (!perMs || m_buffer->GetCurrentPosition(play, write) != AudioResult::Ok) return 0;
  return play / perMs;
}

bool SoundChannel::Cursors(u32& play, u32& write) const {
  ScopedLock hold(m_lock);
  if (!m_buffer) return false;
  return m_buffer->GetCurrentPosition(play, write) == AudioResult::Ok;
}

s32 SoundChannel::Volume() const {
  ScopedLock hold(m_lock);
  return m_volume;
}

PlayMode SoundChannel::Mode() const {
  ScopedLock hold(m_lock);
  return m_mode;
}

s32 SoundChannel::PauseCount() const {
  ScopedLock hold(m_lock);
  return m_pauseCount;
}

u32 SoundChannel::Size() const {
  ScopedLock hold(m_lock);
  return m_size;
}

AudioBuffer* SoundChannel::Buffer() const {
  ScopedLock hold(m_lock);
  return m_buffer.get();
}

}  // namespace orb
