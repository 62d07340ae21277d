#pragma once

// SoundStream: one long sound (the background music) played from a SoundSource through a
// three-second ring buffer that a worker thread refills in half-second portions, optionally as an
// intro that flows straight into a looped part. Fades run on the script thread's timer list.
//
// Every field is guarded by the stream's recursive lock; the thread takes it only around its
// cursor bookkeeping and inside Fill, and sleeps without it. Timers are added and removed only
// without the lock held (see SoundTimers.h for the order of the two locks).

#include <memory>
#include <optional>
#include <string_view>

#include "audio/AudioDevice.h"
#include "audio/SoundSource.h"
#include "common/Threads.h"
#include "common/Types.h"

namespace orb {

struct SoundSystem;

enum class FillMode : u8 {
  Ordinary = 0,
  Intro = 1,      // no silence after the end: the loop part follows
  LoopStart = 2,  // the loop part's first fill, right after its intro ended
};

// What one pass of the streaming loop asks for next.
struct StreamPass {
  bool finished = false;  // leave the loop (the thread then stops the buffer)
  u32 sleepMs = 0;        // 0: go on at once
};

class SoundStream final : public WorkerThread {
 public:
  explicit SoundStream(SoundSystem& system);
  ~SoundStream() override;

  // 0 ready; 1 no name; 2 the source cannot be made (or has a byte rate below 1000, which cannot
  // be streamed); 3 the loop source cannot be made; 4 its byte rate differs; 5 no device or no
  // source; 6 no buffer can be made.
  u32 OpenStream(std::string_view nameSjis, std::optional<std::string_view> loopNameSjis);
  // The same with sources already made (null loop: no loop part).
  u32 OpenSources(std::unique_ptr<SoundSource> source, std::unique_ptr<SoundSource> loop);
  // 0 playing; 1 no buffer; 2 the first fill failed; 3 the platform refused to play; 4 the thread
  // cannot start.
  u32 Play();
  // Stops the fade, the thread and the buffer: the StopBuffer result.
  u32 StopAll();
  bool Pause();
  u32 Resume();
  // 0 set; 1 refused by the platform; -1 no buffer.
  s32 SetVolume(s32 volume);
  s32 GetVolume() const;
  void SetLoop(bool loop);
  // 0 started; 1 no buffer; 2 already fading in, or resuming failed; 3 starting failed; -1 the
  // volume is 0 (played at once, silent).
  s32 FadeIn(u32 durationMs, bool loop);
  // 0 started; 1 no buffer; 2 not playing; 3 already fading out; -1 the volume is 0 (paused).
  s32 FadeOut(u32 durationMs);
  u32 SeekMs(u32 ms);
  void Release();
  bool IsPlaying() const;
  s32 LengthMs() const;
  const PcmFormat* Format() const;
  u32 Position() const;
  u32 LastWriteCursor() const;
  AudioBuffer* Buffer() const { return m_buffer.get(); }
  u32 BufferSize() const { return m_bufferSize; }
  u32 ByteRate() const { return m_byteRate; }
  u32 PauseCount() const;
  u32 FillPosition() const;
  u32 Pending() const;

  // The pieces of the thread, public so tests can drive the ring by hand. Play without the
  // thread (ManualThread) primes and starts the buffer; BeginRun and Pass then do what Run does.
  void ManualThread(bool manual) { m_manual = manual; }
  u32 Prime();
  s32 Fill(SoundSource& source, FillMode mode);
  void BeginRun();
  StreamPass Pass();
  u32 StopBuffer();
  // One tick of the running fade (the timer's callback).
  void FadeTick(u32 generation);

 protected:
  void Run() override;

 private:
  enum class Phase : u8 { Single, Intro, Loop };
  enum FadeState : u8 { kNoFade = 0, kFadingIn = 1, kFadingOut = 2 };

  u32 ReleaseLocked();
  // Ends a running fade at its target; true when the caller must remove the timers.
  bool EndFadeLocked();
  void AddFadeTimer(u32 durationMs, u32 generation);
  void RemoveFadeTimers();
  u32 SleepAfterPass(u32 playCursor) const;
  std::uintptr_t Owner() const { return reinterpret_cast<std::uintptr_t>(this); }

  SoundSystem& m_system;
  mutable CriticalSection m_lock;
  std::unique_ptr<SoundSource> m_source;
  std::unique_ptr<SoundSource> m_loopSource;
  std::unique_ptr<AudioBuffer> m_buffer;
  u32 m_byteRate = 0;
  u32 m_bufferSize = 0;
  u32 m_total = 0;
  u32 m_position = 0;
  s32 m_volume = 256;
  bool m_loop = false;
  s32 m_pauseCount = 0;
  u32 m_lastWriteCursor = 0;
  u32 m_fillPosition = 0;
  u32 m_pending = 0;
  u32 m_lastPlayCursor = 0;
  u32 m_fadeTime = 0;
  u8 m_fadeState = kNoFade;
  u32 m_fadeStart = 0;
  s32 m_fadeTarget = 0;
  s32 m_fadeLast = 0;
  // Bumped by every fade started or ended, so a callback of an earlier fade that is still on the
  // list does nothing.
  u32 m_fadeGeneration = 0;

  // Rewinds a looping source that ended: the next pass goes on filling at once, even though the
  // write cursor has not moved since, unless the source gave nothing since it was last rewound.
  StreamPass Rewind(SoundSource& source, u32 playCursor);

  // The thread's loop state.
  bool m_manual = false;
  bool m_continueFill = false;  // the next fill follows a rewind straight away
  bool m_rewound = false;       // the source was rewound and has given nothing since
  u32 m_lastFillRead = 0;
  Phase m_phase = Phase::Single;
  bool m_endedOnce = false;
  u32 m_loopTotal = 0;
};

}  // namespace orb
