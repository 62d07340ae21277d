#pragma once

// SoundChannel: one effect channel of the script's table. A sound is decoded whole into one static
// buffer; it plays once or looped, pauses with nesting, and fades on a thread of its own.
//
// The fades change the channel from their threads while the script thread may call anything else,
// so the channel's fields and its buffer calls are guarded by a lock of the channel's own. The
// fade threads are joined without it (they need it to end).

#include <memory>
#include <string>
#include <string_view>

#include "audio/AudioDevice.h"
#include "common/Threads.h"
#include "common/Types.h"

namespace orb {

struct SoundSystem;

enum class PlayMode : u8 { Stopped = 0, Once = 1, Looped = 2 };

class SoundChannel {
 public:
  explicit SoundChannel(SoundSystem& system);
  ~SoundChannel();
  SoundChannel(const SoundChannel&) = delete;
  SoundChannel& operator=(const SoundChannel&) = delete;

  // 0 loaded (-1 with fewer controls than asked); 1 no device or no name; 2 no source; 3 no
  // buffer; 4 the buffer cannot be locked; 5 the source gave nothing; 6 the unlock failed.
  s32 LoadSound(std::string_view nameSjis);
  // This channel plays the other's sound (shared data, own position, volume and state): 0; 1 no
  // device; 2 the platform refused; 3 the other is empty.
  u32 CopyFrom(SoundChannel& other);
  // 0 playing; 1 empty; 2 failed.
  u32 PlayOnce();
  u32 PlayLooped();
  // False when empty.
  bool Pause();
  // 0; 1 empty; 2 failed.
  u32 Resume();
  // Stops and rewinds; with silence, a playing output ends on the silent buffer.
  bool Stop(bool silence = true);
  void Empty();
  // 0 set; 1 refused; -1 no buffer (the volume is kept all the same).
  s32 SetVolume(s32 volume);
  // 0 started; 1 empty; 2 resuming, 3 looping, 4 playing failed; 5 no thread; -1 volume 0.
  s32 FadeIn(u32 durationMs, bool loop);
  // 0 started; 1 empty; 2 not playing; 3 no thread; -1 volume 0 (paused at once).
  s32 FadeOut(u32 durationMs);
  // 0 unless the buffer was lost and could not be reloaded.
  s32 ReloadIfLost();

  bool HasSound() const;
  bool IsPlaying() const;
  // Milliseconds of the sound and of the play cursor; 0 when the format does not say.
  u32 LengthMs() const;
  u32 PositionMs() const;
  // The buffer's play and write cursors; false when empty.
  bool Cursors(u32& play, u32& write) const;
  s32 Volume() const;
  PlayMode Mode() const;
  s32 PauseCount() const;
  u32 Size() const;
  // For pan and frequency, which the buffer guards itself; null when empty. Valid until the next
  // load, copy or empty, which only the script thread does.
  AudioBuffer* Buffer() const;

 private:
  class FadeThread;

  u32 Play(PlayMode mode);
  u32 BytesPerMs() const;
  void StopFades();

  SoundSystem& m_system;
  mutable CriticalSection m_lock;
  std::unique_ptr<AudioBuffer> m_buffer;
  std::string m_fileName;  // empty for a copied channel
  u32 m_size = 0;
  PlayMode m_mode = PlayMode::Stopped;
  s32 m_pauseCount = 0;
  s32 m_volume = 256;
  std::unique_ptr<FadeThread> m_fadeIn;
  std::unique_ptr<FadeThread> m_fadeOut;
};

}  // namespace orb
