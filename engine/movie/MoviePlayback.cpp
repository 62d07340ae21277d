#include "movie/MoviePlayback.h"

#include <algorithm>
#include <cstring>

#include "audio/AudioRing.h"
#include "common/Clock.h"

namespace orb {
namespace {

constexpr size_t kQueuedPictures = 4;
constexpr u32 kRingMs = 1000;
constexpr u32 kSoundLeadMs = 300;
constexpr u32 kDecoderPollMs = 10;
constexpr u32 kDefaultPictureMs = 40;
// A play cursor that stands still this long belongs to an output that does not play (a dummy
// driver, a stalled device): the pictures go on by the process clock rather than freeze.
constexpr s32 kStalledSoundMs = 500;

}  // namespace

MoviePlayback::MoviePlayback(std::unique_ptr<MovieSource> source,
                             std::unique_ptr<AudioDevice> device, const MovieSoundFormat& format,
                             AnimationWindow& window, MovieClockKind clock)
    : m_source(std::move(source)),
      m_device(std::move(device)),
      m_window(window),
      m_clock(clock),
      m_format(format) {}

MoviePlayback::~MoviePlayback() {
  Halt();
}

bool MoviePlayback::Begin() {
  if (!m_source || m_began) return false;
  if (m_picture.Create(kMovieAreaWidth, kMovieAreaHeight, 32, SurfaceStorage::Memory) !=
      SurfaceCreateResult::Ok) {
    return false;
  }
  const MovieInfo& info = m_source->Info();
  m_picturesEnded = !info.hasVideo;
  m_soundEnded = !info.hasAudio;
  if (m_device && info.hasAudio && m_format.channels >= 1 && m_format.channels <= 2 &&
      m_format.rate >= 8000) {
    u16 block = static_cast<u16>(m_format.channels * 2);
    m_ringFrames = m_format.rate * kRingMs / 1000;
    AudioBufferDesc desc;
    desc.flags = audio_buffer::kGlobalFocus | audio_buffer::kControlVolume;
    desc.bytes = m_ringFrames * block;
    desc.format = PcmFormat{1, m_format.channels, m_format.rate, m_format.rate * block, block, 16};
    m_buffer = m_device->CreateBuffer(desc);
    if (m_buffer) {
      AudioLock lock;
      if (m_buffer->Lock(0, 0, true, lock) == AudioResult::Ok) {
        std::memset(lock.first, 0, lock.firstBytes);
        if (lock.second) std::memset(lock.second, 0, lock.secondBytes);
        (void)m_buffer->Unlock(lock);
      }
    }
  }
  if (!m_buffer) {
    // Without a ring the sound is not decoded at all, and the process clock runs the pictures.
    m_soundEnded = true;
    m_clock = MovieClockKind::Process;
  }
  FeedSound();
  m_startTick = TickCount();
  if (m_buffer && m_buffer->Play(true) != AudioResult::Ok) {
    m_buffer.reset();
    m_soundEnded = true;
    m_clock = MovieClockKind::Process;
  }
  m_began = true;
  if (Start(0, nullptr) != StartResult::Started) {
    Halt();
    return false;
  }
  return true;
}

void MoviePlayback::Halt() {
  {
    ScopedLock hold(m_lock);
    if (m_halted) return;
    m_halted = true;
  }
  RequestStop();
  m_space.Set();
  (void)Join();
  ScopedLock hold(m_lock);
  if (m_buffer) (void)m_buffer->Stop();
  m_buffer.reset();
  m_device.reset();
  m_queue.clear();
  m_decoded.Set();
}

void MoviePlayback::UpdatePlayedLocked() {
  if (!m_buffer) return;
  m_played += AdvanceRingCursor(*m_buffer, m_ringFrames, m_format.channels * 2u, m_lastCursor);
}

u32 MoviePlayback::ElapsedLocked() {
  if (m_clock == MovieClockKind::Sound && m_buffer) {
    u64 before = m_played;
    UpdatePlayedLocked();
    u32 now = TickCount();
    u32 elapsed = static_cast<u32>(m_played * 1000 / m_format.rate);
    if (m_played != before) m_playedMovedTick = now;
    u32 since = m_played != 0 ? m_playedMovedTick : m_startTick;
    if (TickDifference(now, since) < kStalledSoundMs) return elapsed;
    m_clock = MovieClockKind::Process;
    m_startTick = now - elapsed;
  }
  s32 elapsed = TickDifference(TickCount(), m_startTick);
  return elapsed > 0 ? static_cast<u32>(elapsed) : 0;
}

u32 MoviePlayback::ElapsedMs() {
  ScopedLock hold(m_lock);
  return ElapsedLocked();
}

std::optional<u32> MoviePlayback::NextDueMs() {
  ScopedLock hold(m_lock);
  if (m_queue.empty()) return std::nullopt;
  return m_queue.front().timeMs;
}

u64 MoviePlayback::DroppedSoundFrames() {
  ScopedLock hold(m_lock);
  return m_dropped;
}

std::vector<u32> MoviePlayback::TakeSpare() {
  ScopedLock hold(m_lock);
  if (m_spares.empty()) return {};
  std::vector<u32> spare = std::move(m_spares.back());
  m_spares.pop_back();
  return spare;
}

bool MoviePlayback::ShowDue(bool waitForDecoder) {
  ScopedLock hold(m_lock);
  if (m_halted || !m_began) return true;
  u32 now = ElapsedLocked();
  std::optional<MoviePicture> due;
  for (;;) {
    while (!m_queue.empty() && m_queue.front().timeMs <= now) {
      if (due) m_spares.push_back(std::move(due->pixels));
      due = std::move(m_queue.front());
      m_queue.pop_front();
      m_space.Set();
    }
    if (!waitForDecoder || !m_queue.empty() || m_picturesEnded || m_halted) break;
    hold.UnlockOnce();
    (void)m_decoded.Wait(1000);
    hold.Relock();
  }
  if (m_halted) return true;
  if (due) {
    const size_t bytes = static_cast<size_t>(kMovieAreaWidth) * kMovieAreaHeight * 4;
    if (due->pixels.size() * 4 >= bytes) std::memcpy(m_picture.pixels, due->pixels.data(), bytes);
    m_spares.push_back(std::move(due->pixels));
    m_window.CopyToWindow(m_picture, Rect{0, 0, kMovieAreaWidth, kMovieAreaHeight}, 0, 0);
    m_shownAny = true;
  }
  bool soundDone = !m_buffer || (m_soundEnded && m_played >= m_written);
  return m_picturesEnded && m_queue.empty() && soundDone && now >= m_pictureEndMs;
}

void MoviePlayback::ZeroRing(u64 fromFrame, u64 toFrame) {
  if (!m_buffer || toFrame <= fromFrame) return;
  u64 frames = std::min<u64>(toFrame - fromFrame, m_ringFrames);
  u32 block = m_format.channels * 2u;
  AudioLock lock;
  u32 offset = static_cast<u32>(fromFrame % m_ringFrames) * block;
  if (m_buffer->Lock(offset, static_cast<u32>(frames) * block, false, lock) != AudioResult::Ok)
    return;
  std::memset(lock.first, 0, lock.firstBytes);
  if (lock.second) std::memset(lock.second, 0, lock.secondBytes);
  (void)m_buffer->Unlock(lock);
}

void MoviePlayback::WriteRing(u64 frame, const s16* samples, u32 frames) {
  u32 block = m_format.channels * 2u;
  (void)WriteToBuffer(*m_buffer, static_cast<u32>(frame % m_ringFrames) * block, samples,
                      frames * block);
}

void MoviePlayback::FeedSound() {
  if (!m_buffer) return;
  const u64 lead = u64{m_format.rate} * kSoundLeadMs / 1000;
  const u32 channels = m_format.channels;
  for (int pass = 0; pass < 256; ++pass) {
    u64 target = 0;
    {
      ScopedLock hold(m_lock);
      UpdatePlayedLocked();
      // What has played is silenced, so a lap of the ring after the sound ends (or runs dry)
      // never plays it again.
      ZeroRing(m_zeroed, m_played);
      m_zeroed = m_played;
      if (m_soundEnded) return;
      if (m_written < m_played) {
        // The decoder fell behind the cursor: the late sound is dropped to stay in step.
        m_skip += m_played - m_written;
        m_dropped += m_played - m_written;
        m_written = m_played;
      }
      target = m_played + lead;
      if (m_written >= target) return;
    }
    if (m_pendingAt >= m_pending.size()) {
      m_pending.clear();
      m_pendingAt = 0;
      if (m_source->NextSound(m_pending) == MovieRead::End) {
        ScopedLock hold(m_lock);
        m_soundEnded = true;
        return;
      }
      m_pending.resize(m_pending.size() / channels * channels);
      continue;
    }
    u64 available = (m_pending.size() - m_pendingAt) / channels;
    ScopedLock hold(m_lock);
    if (m_skip > 0) {
      u64 skipped = std::min(available, m_skip);
      m_skip -= skipped;
      m_pendingAt += static_cast<size_t>(skipped * channels);
      continue;
    }
    u32 frames = static_cast<u32>(std::min<u64>(available, target - m_written));
    WriteRing(m_written, m_pending.data() + m_pendingAt, frames);
    m_written += frames;
    m_pendingAt += static_cast<size_t>(frames) * channels;
  }
}

void MoviePlayback::Run() {
  const MovieInfo& info = m_source->Info();
  const u32 pictureMs = info.framesPerThousandSeconds >= 1000
                            ? std::max<u32>(1, 1000000 / info.framesPerThousandSeconds)
                            : kDefaultPictureMs;
  while (ShouldContinue()) {
    FeedSound();
    bool decode = false;
    {
      ScopedLock hold(m_lock);
      decode = !m_picturesEnded && m_queue.size() < kQueuedPictures;
    }
    if (!decode) {
      (void)m_space.Wait(kDecoderPollMs);
      continue;
    }
    MoviePicture picture;
    picture.pixels = TakeSpare();
    MovieRead read = m_source->NextPicture(picture);
    ScopedLock hold(m_lock);
    if (read == MovieRead::Ok) {
      u32 time = std::max(picture.timeMs, m_lastPictureMs);
      u32 since =
          m_queue.empty() && !m_shownAny && m_lastPictureMs == 0 ? time : time - m_lastPictureMs;
      if (since > kMaxMoviePictureGapMs) {
        read = MovieRead::End;
      } else {
        picture.timeMs = time;
        m_lastPictureMs = time;
        m_pictureEndMs = time + pictureMs;
        m_queue.push_back(std::move(picture));
      }
    }
    if (read == MovieRead::End) m_picturesEnded = true;
    m_decoded.Set();
  }
}

}  // namespace orb
