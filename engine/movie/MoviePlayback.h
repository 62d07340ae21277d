#pragma once

// One movie playing: a decoder thread keeps a few pictures queued and the sound ring ahead of its
// play cursor; whoever runs the frames calls ShowDue, which puts the picture due by the movie's
// clock into the window. The clock is the sound's play cursor when the movie plays sound, else
// the process clock (in headless runs always the process clock, which paces their mixer too).

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "audio/AudioDevice.h"
#include "common/Threads.h"
#include "common/Types.h"
#include "graphics/AnimationPlayer.h"
#include "graphics/Surface.h"
#include "movie/MovieSource.h"

namespace orb {

// A gap this long between two pictures (or before the first) is a damaged or lying time stamp:
// the pictures end there rather than the movie hanging on a frozen picture.
inline constexpr u32 kMaxMoviePictureGapMs = 10000;

enum class MovieClockKind : u8 { Sound, Process };

class MoviePlayback final : public WorkerThread {
 public:
  // device may be null (no sound device: the movie plays silent on the process clock); format is
  // the one source converts its sound to. window receives the pictures at the area's origin.
  MoviePlayback(std::unique_ptr<MovieSource> source, std::unique_ptr<AudioDevice> device,
                const MovieSoundFormat& format, AnimationWindow& window, MovieClockKind clock);
  ~MoviePlayback() override;
  MoviePlayback(const MoviePlayback&) = delete;
  MoviePlayback& operator=(const MoviePlayback&) = delete;

  // Primes the sound, starts it and the decoder thread; false when the thread cannot start or
  // the picture cannot be made (nothing plays then).
  [[nodiscard]] bool Begin();
  // Stops the decoder and the sound and closes the device; ShowDue does nothing afterwards. Any
  // thread but the decoder's; safe to call again.
  void Halt();

  // Shows the latest picture due by the movie's clock, if it changed. With waitForDecoder, a
  // picture not decoded yet is waited for, so the one shown is exactly the one due (headless).
  // True once the movie is over: every picture shown, its sound played, or halted.
  bool ShowDue(bool waitForDecoder);
  // The movie's clock in ms since Begin.
  u32 ElapsedMs();
  // When the next queued picture is due, on the movie's clock; nullopt when none is queued.
  std::optional<u32> NextDueMs();
  bool HasSound() const { return m_buffer != nullptr; }
  // Sound frames that came too late for the play cursor and were dropped to stay in step.
  u64 DroppedSoundFrames();

 protected:
  void Run() override;

 private:
  void UpdatePlayedLocked();
  u32 ElapsedLocked();
  // Decodes sound until the ring is ahead of the play cursor by the lead; decoder thread (or
  // Begin, before it runs).
  void FeedSound();
  void WriteRing(u64 frame, const s16* samples, u32 frames);
  void ZeroRing(u64 fromFrame, u64 toFrame);
  std::vector<u32> TakeSpare();

  std::unique_ptr<MovieSource> m_source;
  std::unique_ptr<AudioDevice> m_device;
  std::unique_ptr<AudioBuffer> m_buffer;
  AnimationWindow& m_window;
  MovieClockKind m_clock;
  MovieSoundFormat m_format;

  CriticalSection m_lock;  // everything below
  SyncEvent m_space;       // a picture was taken, or the thread must stop
  SyncEvent m_decoded;     // a picture was queued, or the pictures ended
  std::deque<MoviePicture> m_queue;
  std::vector<std::vector<u32>> m_spares;
  Surface m_picture;
  bool m_shownAny = false;
  bool m_halted = false;
  bool m_began = false;
  bool m_picturesEnded = false;
  bool m_soundEnded = false;
  u32 m_lastPictureMs = 0;
  u32 m_pictureEndMs = 0;  // when the last picture stops being shown
  u32 m_startTick = 0;

  // The sound ring, in frames of the movie's timeline.
  u32 m_ringFrames = 0;
  u32 m_lastCursor = 0;
  u64 m_played = 0;
  u32 m_playedMovedTick = 0;  // when the play cursor last moved
  u64 m_written = 0;
  u64 m_zeroed = 0;
  u64 m_dropped = 0;
  u64 m_skip = 0;  // frames still to drop from the decoded sound
  std::vector<s16> m_pending;  // decoded, not yet in the ring (decoder thread only)
  size_t m_pendingAt = 0;
};

}  // namespace orb
