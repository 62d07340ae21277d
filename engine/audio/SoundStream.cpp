#include "audio/SoundStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audio/SoundSystem.h"
#include "audio/SoundTimers.h"
#include "common/Clock.h"

namespace orb {
namespace {

using namespace audio_buffer;

// A fade's callback on the timer list; generation tells its fade from a later one.
class FadeCallback final : public TimerCallback {
 public:
  FadeCallback(SoundStream& stream, u32 generation) : m_stream(stream), m_generation(generation) {}
  void Invoke() override { m_stream.FadeTick(m_generation); }

 private:
  SoundStream& m_stream;
  u32 m_generation;
};

// elapsed * target / duration as the fades compute it: the product in 32 bits, the division in
// double precision, truncated. A fade of no length is at its end at once.
s64 FadeStep(u32 elapsed, s32 target, u32 duration) {
  if (duration == 0) return target;
  u32 product = elapsed * static_cast<u32>(target);
  return static_cast<s64>(std::trunc(static_cast<double>(product) / static_cast<double>(duration)));
}

// Reads until destination is full or the source has no more for now: a decoder may hand out
// its PCM a frame at a time, and one read per wake-up would fall behind the play cursor. A read
// that claims more than it was given counts as nothing.
u32 ReadFully(SoundSource& source, u8* destination, u32 bytes) {
  u32 got = 0;
  while (got < bytes) {
    s32 read = source.Read(std::span<u8>(destination + got, bytes - got));
    if (read <= 0 || static_cast<u32>(read) > bytes - got) break;
    got += static_cast<u32>(read);
    if (source.IsEnd()) break;
  }
  return got;
}

u8 SilenceByte(const PcmFormat* format) {
  return format && format->bitsPerSample == 8 ? 0x80 : 0x00;
}

}  // namespace

SoundStream::SoundStream(SoundSystem& system) : m_system(system) {}

SoundStream::~SoundStream() {
  Release();
  (void)Join();
}

u32 SoundStream::OpenStream(std::string_view nameSjis,
                            std::optional<std::string_view> loopNameSjis) {
  Release();
  if (nameSjis.empty()) return 1;
  std::unique_ptr<SoundSource> source = m_system.OpenSource(nameSjis);
  if (!source) return 2;
  std::unique_ptr<SoundSource> loop;
  if (loopNameSjis) {
    loop = m_system.OpenSource(*loopNameSjis);
    if (!loop) return 3;
  }
  return OpenSources(std::move(source), std::move(loop));
}

u32 SoundStream::OpenSources(std::unique_ptr<SoundSource> source,
                             std::unique_ptr<SoundSource> loop) {
  Release();
  if (!source) return 5;
  {
    ScopedLock hold(m_lock);
    const PcmFormat* format = source->Format();
    u32 byteRate = format ? format->avgBytesPerSecond : 0;
    // Below 1000 bytes a second the thread's bytes per millisecond would be 0: such a format
    // cannot be paced, so it is refused rather than streamed wrongly.
    if (byteRate < 1000) return 2;
    if (loop) {
      const PcmFormat* loopFormat = loop->Format();
      if (!loopFormat || loopFormat->avgBytesPerSecond != byteRate) return 4;
    }
    if (!m_system.device) return 5;
    AudioBufferDesc desc;
    desc.bytes = 3 * byteRate;
    desc.format = *format;
    const u32 software = m_system.softwareBuffers ? kSoftware : 0;
    for (u32 flags : {kGlobalFocus | kControlVolume | kControlPan | kControlFrequency,
                      kGlobalFocus | kControlVolume, kControlVolume}) {
      desc.flags = flags | software;
      m_buffer = m_system.device->CreateBuffer(desc);
      if (m_buffer) break;
    }
    if (!m_buffer) return 6;
    m_byteRate = byteRate;
    m_bufferSize = desc.bytes;
    s32 length = source->LengthMs();
    m_total = length > 0 ? static_cast<u32>(static_cast<u64>(length) * byteRate / 1000) : 0;
    m_source = std::move(source);
    m_loopSource = std::move(loop);
    m_fadeState = kNoFade;
    ++m_fadeGeneration;
  }
  SetVolume(m_volume);
  (void)SeekMs(0);
  return 0;
}

u32 SoundStream::Play() {
  bool playing = false;
  {
    ScopedLock hold(m_lock);
    if (!m_buffer) return 1;
    playing = IsPlaying();
  }
  if (playing) StopAll();
  {
    ScopedLock hold(m_lock);
    if (!m_buffer) return 1;
    m_pauseCount = 0;
    if (Prime() != 0) return 2;
  }
  AudioResult played;
  {
    ScopedLock hold(m_lock);
    played = m_buffer ? m_buffer->Play(true) : AudioResult::Failed;
  }
  if (played != AudioResult::Ok) {
    StopAll();
    return 3;
  }
  if (!m_manual && Start(0, nullptr) != StartResult::Started) {
    StopAll();
    return 4;
  }
  return 0;
}

u32 SoundStream::Prime() {
  ScopedLock hold(m_lock);
  if (!m_buffer || !m_source) return 2;
  m_lastWriteCursor = 0;
  m_fillPosition = 0;
  m_pending = 0;
  m_lastPlayCursor = 0;
  (void)m_buffer->SetCurrentPosition(0);
  (void)m_buffer->SetVolume(VolumeToAttenuation(m_volume));
  const u32 bytes = static_cast<u32>(static_cast<u64>(m_bufferSize) * 7 / 8);
  AudioLock lock;
  if (m_buffer->Lock(0, bytes, false, lock) != AudioResult::Ok || !lock.first) return 2;
  u32 space = std::min(bytes, lock.firstBytes);
  const s32 read = static_cast<s32>(ReadFully(*m_source, lock.first, space));
  // What the sound does not fill is silence until the first fill writes there, so a short
  // sound is not followed by whatever the buffer held.
  const u8 silence = SilenceByte(m_source->Format());
  std::memset(lock.first + read, silence, lock.firstBytes - static_cast<u32>(read));
  if (lock.second) std::memset(lock.second, silence, lock.secondBytes);
  if (m_buffer->Unlock(lock) != AudioResult::Ok) return 4;
  m_fillPosition = static_cast<u32>(read) % m_bufferSize;
  m_pending = bytes > static_cast<u32>(read) ? bytes - static_cast<u32>(read) : 0;
  return 0;
}

s32 SoundStream::Fill(SoundSource& source, FillMode mode) {
  ScopedLock hold(m_lock);
  m_lastFillRead = 0;
  if (!m_buffer || m_bufferSize == 0) return 2;
  u32 play = 0;
  u32 write = 0;
  if (m_buffer->GetCurrentPosition(play, write) != AudioResult::Ok) return 2;
  play %= m_bufferSize;
  write %= m_bufferSize;
  // 1. Nothing was played since the last fill.
  if (write == m_lastWriteCursor && mode != FillMode::LoopStart) return -1;
  // 2. Refill in portions of half a second or more.
  const u32 advance =
      write >= m_lastWriteCursor ? write - m_lastWriteCursor : write + m_bufferSize - m_lastWriteCursor;
  u32 n = std::min(advance + m_pending, m_bufferSize);
  if (n < m_byteRate / 2) return 0;
  // 3. Never write over what has not been played yet.
  if (m_fillPosition < play && play < m_fillPosition + n) n = play - m_fillPosition;
  if (m_fillPosition + n > m_bufferSize && m_fillPosition + n - m_bufferSize > play) {
    n = m_bufferSize - m_fillPosition + play;
  }
  m_lastWriteCursor = write;
  // 4. Lock the span (restoring a lost buffer once) and read the source into it.
  AudioLock lock;
  AudioResult locked = m_buffer->Lock(m_fillPosition, n, false, lock);
  if (locked == AudioResult::BufferLost && m_buffer->Restore() == AudioResult::Ok) {
    locked = m_buffer->Lock(m_fillPosition, n, false, lock);
  }
  if (locked != AudioResult::Ok) return 2;
  s32 read = 0;
  if (lock.second && lock.secondBytes > 0) {
    n = std::min(n, lock.firstBytes + lock.secondBytes);
    std::unique_ptr<u8[]> block(new (std::nothrow) u8[n]);
    if (!block) {
      (void)m_buffer->Unlock(lock);
      return 3;
    }
    read = static_cast<s32>(ReadFully(source, block.get(), n));
    const u32 first = std::min(static_cast<u32>(read), lock.firstBytes);
    std::memcpy(lock.first, block.get(), first);
    std::memcpy(lock.second, block.get() + first, static_cast<u32>(read) - first);
  } else {
    n = std::min(n, lock.firstBytes);
    read = lock.first ? static_cast<s32>(ReadFully(source, lock.first, n)) : 0;
  }
  // 5.
  if (m_buffer->Unlock(lock) != AudioResult::Ok) return 4;
  m_lastFillRead = static_cast<u32>(read);
  if (read > 0) m_rewound = false;
  m_fillPosition = (m_fillPosition + static_cast<u32>(read)) % m_bufferSize;
  m_pending = n - static_cast<u32>(read);
  // 6. At the end of a sound that does not go on, what is owed becomes silence.
  if (!source.IsEnd()) return 0;
  if (!m_loop && mode == FillMode::Ordinary && m_pending > 0) {
    AudioLock quiet;
    if (m_buffer->Lock(m_fillPosition, m_pending, false, quiet) == AudioResult::Ok) {
      const u8 silence = SilenceByte(source.Format());
      u32 written = 0;
      if (quiet.first) {
        std::memset(quiet.first, silence, quiet.firstBytes);
        written += quiet.firstBytes;
      }
      if (quiet.second) {
        std::memset(quiet.second, silence, quiet.secondBytes);
        written += quiet.secondBytes;
      }
      (void)m_buffer->Unlock(quiet);
      written = std::min(written, m_pending);
      m_fillPosition = (m_fillPosition + written) % m_bufferSize;
      m_pending -= written;
    }
  }
  return 1;
}

void SoundStream::BeginRun() {
  ScopedLock hold(m_lock);
  m_endedOnce = false;
  m_continueFill = false;
  m_rewound = false;
  if (m_loopSource) {
    m_phase = Phase::Intro;
    m_loop = false;
  } else {
    m_phase = Phase::Single;
  }
}

u32 SoundStream::SleepAfterPass(u32 playCursor) const {
  const u32 chunk = m_bufferSize / 6;
  const u32 perMs = m_bufferSize / 3000;
  if (chunk == 0 || perMs == 0) return 10;
  u32 ms = (chunk - playCursor % chunk) / perMs;
  // SleepFor(0) would wait without a limit.
  return std::max<u32>(ms, 1);
}

StreamPass SoundStream::Rewind(SoundSource& source, u32 playCursor) {
  (void)source.Seek(0);
  ScopedLock hold(m_lock);
  // A source that ends without giving anything would be rewound without end: it waits for the
  // next wake-up like any other pass.
  const bool empty = m_rewound && m_lastFillRead == 0;
  m_rewound = true;
  if (empty) return {false, SleepAfterPass(playCursor)};
  // What the ring is owed is filled now, not half a second later: a loop part shorter than the
  // time between wake-ups would otherwise fall behind the play cursor.
  m_continueFill = true;
  return {false, 0};
}

StreamPass SoundStream::Pass() {
  u32 play = 0;
  Phase phase;
  SoundSource* source = nullptr;
  bool continued = false;
  {
    ScopedLock hold(m_lock);
    continued = m_continueFill;
    m_continueFill = false;
    phase = m_phase;
    source = phase == Phase::Loop ? m_loopSource.get() : m_source.get();
    if (!m_buffer || !source || m_bufferSize == 0) return {true, 0};
    u32 write = 0;
    if (m_buffer->GetCurrentPosition(play, write) != AudioResult::Ok) return {true, 0};
    play %= m_bufferSize;
    const u32 played = play >= m_lastPlayCursor ? play - m_lastPlayCursor
                                                : play + m_bufferSize - m_lastPlayCursor;
    m_position += played;
    m_lastPlayCursor = play;
    const u32 total = phase == Phase::Loop ? m_loopTotal : m_total;
    if ((phase != Phase::Single || !m_endedOnce) && total != 0) m_position %= total;
  }
  switch (phase) {
    case Phase::Single: {
      s32 r = Fill(*source, continued ? FillMode::LoopStart : FillMode::Ordinary);
      bool loop = false;
      {
        ScopedLock hold(m_lock);
        loop = m_loop;
      }
      if (r == 1 && loop) return Rewind(*source, play);
      if (r == 1) {
        ScopedLock hold(m_lock);
        m_endedOnce = true;
        if (m_position >= m_total) return {true, 0};
      }
      if (r >= 2) return {true, 0};
      break;
    }
    case Phase::Intro: {
      s32 r = Fill(*source, FillMode::Intro);
      if (r >= 2) return {true, 0};
      if (r == 1) {
        {
          ScopedLock hold(m_lock);
          m_loop = true;
          s32 length = m_loopSource->LengthMs();
          m_loopTotal =
              length > 0 ? static_cast<u32>(static_cast<u64>(length) * m_byteRate / 1000) : 0;
          m_position = 0;
          m_phase = Phase::Loop;
        }
        s32 first = Fill(*m_loopSource, FillMode::LoopStart);
        if (first >= 2) return {true, 0};
        if (first == 1) return Rewind(*m_loopSource, play);
      }
      break;
    }
    case Phase::Loop: {
      s32 r = Fill(*source, continued ? FillMode::LoopStart : FillMode::Ordinary);
      if (r == 1) return Rewind(*source, play);
      if (r >= 2) return {true, 0};
      break;
    }
  }
  return {false, SleepAfterPass(play)};
}

void SoundStream::Run() {
  BeginRun();
  while (ShouldContinue()) {
    StreamPass pass = Pass();
    if (pass.finished) break;
    if (pass.sleepMs != 0) (void)SleepFor(pass.sleepMs);
  }
  (void)StopBuffer();
}

u32 SoundStream::StopBuffer() {
  ScopedLock hold(m_lock);
  if (!m_buffer || !m_source) return 1;
  u32 result = m_buffer->Stop() == AudioResult::Ok ? 0 : 2;
  (void)m_buffer->SetCurrentPosition(0);
  (void)m_source->Seek(0);
  // The next play starts with the intro, and the loop part from its beginning after it.
  if (m_loopSource) (void)m_loopSource->Seek(0);
  m_position = 0;
  m_pauseCount = 0;
  if (m_fadeState != kNoFade) (void)EndFadeLocked();
  return result;
}

u32 SoundStream::StopAll() {
  // Timers first, without the stream's lock (the lock order); the thread needs the lock to end.
  RemoveFadeTimers();
  (void)Join();
  return StopBuffer();
}

void SoundStream::Release() {
  StopAll();
  ScopedLock hold(m_lock);
  m_source.reset();
  m_loopSource.reset();
  m_buffer.reset();
  m_byteRate = 0;
  m_bufferSize = 0;
  m_total = 0;
  m_position = 0;
  m_fillPosition = 0;
  m_pending = 0;
  m_lastWriteCursor = 0;
  m_lastPlayCursor = 0;
  m_pauseCount = 0;
}

bool SoundStream::Pause() {
  ScopedLock hold(m_lock);
  if (m_pauseCount > 0) {
    ++m_pauseCount;
  } else if (m_pauseCount < 0) {
    --m_pauseCount;
  }
  if (!IsPlaying()) return true;
  m_pauseCount = 1;
  return m_buffer->Stop() == AudioResult::Ok;
}

u32 SoundStream::Resume() {
  ScopedLock hold(m_lock);
  if (m_pauseCount > 0 && --m_pauseCount == 0 && m_buffer) {
    if (m_buffer->Play(true) != AudioResult::Ok) return 1;
  }
  return 0;
}

s32 SoundStream::SetVolume(s32 volume) {
  ScopedLock hold(m_lock);
  m_volume = ClampVolume(volume);
  if (!m_buffer) return -1;
  return m_buffer->SetVolume(VolumeToAttenuation(m_volume)) == AudioResult::Ok ? 0 : 1;
}

s32 SoundStream::GetVolume() const {
  ScopedLock hold(m_lock);
  return m_volume;
}

void SoundStream::SetLoop(bool loop) {
  ScopedLock hold(m_lock);
  m_loop = loop;
}

bool SoundStream::EndFadeLocked() {
  m_fadeState = kNoFade;
  ++m_fadeGeneration;
  SetVolume(m_fadeTarget);
  return true;
}

void SoundStream::AddFadeTimer(u32 durationMs, u32 generation) {
  if (!m_system.timers) {
    // Without a timer list nobody ticks the fade: it ends at once.
    {
      ScopedLock hold(m_lock);
      if (generation == m_fadeGeneration) m_fadeTime = 0;
    }
    FadeTick(generation);
    return;
  }
  const s32 volume = std::max(GetVolume(), 1);
  const u32 interval = std::max<u32>(durationMs / static_cast<u32>(volume), 20);
  m_system.timers->AddTimer(Owner(), interval, std::make_unique<FadeCallback>(*this, generation));
}

void SoundStream::RemoveFadeTimers() {
  if (m_system.timers) m_system.timers->RemoveTimers(Owner());
}

s32 SoundStream::FadeIn(u32 durationMs, bool loop) {
  bool removeTimers = false;
  bool paused = false;
  {
    ScopedLock hold(m_lock);
    if (!m_buffer) return 1;
    if (m_fadeState == kFadingIn) return 2;
    if (m_fadeState == kFadingOut) removeTimers = EndFadeLocked();
    (void)m_buffer->SetVolume(kSilentAttenuation);
    paused = m_pauseCount > 0;
    if (!paused) m_loop = loop;
  }
  if (removeTimers) RemoveFadeTimers();
  if (paused) {
    if (Resume() != 0) {
      SetVolume(GetVolume());
      return 2;
    }
  } else if (Play() != 0) {
    SetVolume(GetVolume());
    return 3;
  }
  u32 generation = 0;
  {
    ScopedLock hold(m_lock);
    if (!m_buffer) return 3;
    // Play primes the buffer at the stored volume: the fade starts from silence all the same.
    (void)m_buffer->SetVolume(kSilentAttenuation);
    if (m_volume == 0) return -1;
    m_fadeState = kFadingIn;
    m_fadeTime = durationMs;
    m_fadeStart = TickCount();
    m_fadeTarget = m_volume;
    m_fadeLast = 0;
    generation = ++m_fadeGeneration;
  }
  AddFadeTimer(durationMs, generation);
  return 0;
}

s32 SoundStream::FadeOut(u32 durationMs) {
  bool removeTimers = false;
  u32 generation = 0;
  {
    ScopedLock hold(m_lock);
    if (!m_buffer) return 1;
    if (!IsPlaying()) return 2;
    if (m_fadeState == kFadingOut) return 3;
    if (m_fadeState == kFadingIn) removeTimers = EndFadeLocked();
    if (m_volume == 0) {
      (void)Pause();
    } else {
      m_fadeState = kFadingOut;
      m_fadeTime = durationMs;
      m_fadeStart = TickCount();
      m_fadeTarget = m_volume;
      m_fadeLast = 0;
      generation = ++m_fadeGeneration;
    }
  }
  if (removeTimers) RemoveFadeTimers();
  if (generation == 0) return -1;
  AddFadeTimer(durationMs, generation);
  return 0;
}

void SoundStream::FadeTick(u32 generation) {
  bool ended = false;
  {
    ScopedLock hold(m_lock);
    if (generation != m_fadeGeneration || m_fadeState == kNoFade) return;
    const u32 elapsed = TickCount() - m_fadeStart;
    const s64 step = FadeStep(elapsed, m_fadeTarget, m_fadeTime);
    const bool playing = IsPlaying();
    if (m_fadeState == kFadingIn) {
      if (playing) {
        if (step == m_fadeLast) return;
        if (step < m_fadeTarget) {
          m_fadeLast = static_cast<s32>(step);
          SetVolume(m_fadeLast);
          return;
        }
      }
      SetVolume(m_fadeTarget);
    } else {
      const s64 v = m_fadeTarget - step;
      if (playing) {
        if (v == m_fadeLast) return;
        if (v > 0) {
          m_fadeLast = static_cast<s32>(v);
          SetVolume(m_fadeLast);
          return;
        }
      }
      SetVolume(0);
      Sleep(10);
      (void)Pause();
      // The next play starts at the full volume again.
      SetVolume(m_fadeTarget);
    }
    m_fadeState = kNoFade;
    ++m_fadeGeneration;
    ended = true;
  }
  if (ended) RemoveFadeTimers();
}

u32 SoundStream::SeekMs(u32 ms) {
  bool playing = false;
  {
    ScopedLock hold(m_lock);
    if (!m_source || m_byteRate == 0) return 1;
    playing = IsPlaying();
  }
  StopAll();
  {
    ScopedLock hold(m_lock);
    if (!m_source) return 1;
    (void)m_source->Seek(ms);
    m_position = static_cast<u32>(static_cast<u64>(ms) * m_byteRate / 1000);
  }
  return playing ? Play() : 0;
}

bool SoundStream::IsPlaying() const {
  ScopedLock hold(m_lock);
  return m_buffer && (m_buffer->Status() & audio_status::kPlaying) != 0;
}

s32 SoundStream::LengthMs() const {
  ScopedLock hold(m_lock);
  return m_source ? m_source->LengthMs() : 0;
}

const PcmFormat* SoundStream::Format() const {
  ScopedLock hold(m_lock);
  return m_source ? m_source->Format() : nullptr;
}

u32 SoundStream::Position() const {
  ScopedLock hold(m_lock);
  return m_position;
}

u32 SoundStream::LastWriteCursor() const {
  ScopedLock hold(m_lock);
  return m_lastWriteCursor;
}

u32 SoundStream::FillPosition() const {
  ScopedLock hold(m_lock);
  return m_fillPosition;
}

u32 SoundStream::Pending() const {
  ScopedLock hold(m_lock);
  return m_pending;
}

u32 SoundStream::PauseCount() const {
  ScopedLock hold(m_lock);
  return static_cast<u32>(m_pauseCount);
}

}  // namespace orb
