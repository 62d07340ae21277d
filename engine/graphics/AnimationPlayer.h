#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/RandomGenerator.h"
#include "common/Threads.h"
#include "common/Types.h"
#include "graphics/AnimationFile.h"
#include "graphics/Surface.h"

namespace orb {

class FileAccess;
class PreloadSet;
class ScriptMemory;

// Where the player's pictures reach the window: the copy of a rectangle of a section surface to a
// place in the window. Called from the animation thread and the script thread.
class AnimationWindow {
 public:
  virtual void CopyToWindow(const Surface& source, const Rect& rect, s32 x, s32 y) = 0;

 protected:
  ~AnimationWindow() = default;
};

// Whether a sound channel is playing, for tracks tied to a voice. A channel the sound system does
// not know counts as not playing. Called from the animation thread.
class AnimationSoundStatus {
 public:
  virtual bool IsChannelPlaying(s32 channel) = 0;

 protected:
  ~AnimationSoundStatus() = default;
};

// The controls a held pan view is steered with, read from the animation thread.
struct SteeringSample {
  bool foreground = false;  // the window has the keyboard; keys count only then
  bool up = false;
  bool down = false;
  bool left = false;
  bool right = false;
  bool rightButton = false;
  s32 cursorX = 0;
  s32 cursorY = 0;
};

class AnimationControls {
 public:
  virtual SteeringSample ReadSteering() = 0;

 protected:
  ~AnimationControls() = default;
};

// What a player works with; any pointer may be null (no window: nothing is shown; no sound: every
// channel is silent; no controls: a held view is not steered). memory and files are needed for
// Load and playing.
struct AnimationServices {
  ScriptMemory* memory = nullptr;
  const FileAccess* files = nullptr;
  AnimationWindow* window = nullptr;
  AnimationSoundStatus* sound = nullptr;
  AnimationControls* controls = nullptr;
};

enum class AnimationLoadResult : u32 {
  Ok = 0,
  NoName = 1,
  NotLoaded = 2,  // the file cannot be loaded
  BadFile = 3,    // not "OANM", or a file whose counts or references do not hold
};

// Pattern animations in the animation area: a thread of their own plays the sequences of an OANM
// file into an 8-bit frame surface the size of the area and copies what changes straight to the
// window. The script thread drives it through the small flags below, which the thread polls.
class AnimationPlayer {
 public:
  explicit AnimationPlayer(const AnimationServices& services);
  ~AnimationPlayer();
  AnimationPlayer(const AnimationPlayer&) = delete;
  AnimationPlayer& operator=(const AnimationPlayer&) = delete;

  // Resets, then makes the frame surface (colour 0) for an area of width x height at (left, top)
  // of the window: 0, or 1 when it cannot be made.
  u32 Create(s32 width, s32 height, s32 left, s32 top);
  AnimationLoadResult Load(const char* name, const char* folder);
  // Load from a file image already in memory (the file part of Load).
  AnimationLoadResult LoadImage(std::span<const u8> file, const char* folder);
  void Reset();
  void Start(s32 sequence);
  // 1 when the thread was running, else 0.
  u32 Halt();

  // The script's side (system functions 181-194).
  u32 Pause();   // 0; 1 not running or already paused
  u32 Resume();  // 0; 1 not paused
  bool IsWaiting() const { return m_sequenceWaiting.load() != 0; }
  u32 Continue();  // 1 when sequences remain
  bool IsLooping() const { return m_inLoop.load() != 0; }
  u32 EndLoop();  // 1 when a loop was running
  u32 SetRandomRange(s32 minimum, s32 maximum);
  void SetTrigger(u32 track, u8 value);
  void SetTrackSound(u32 track, s32 channel);
  u8 ViewState() const { return m_viewState.load(); }
  bool Running() const { return m_running.load() != 0; }

  // Paints the rectangle (area coordinates) of the current picture to window (x, y): 0, or 1 when
  // there is no picture worth painting.
  u32 PaintPart(AnimationWindow& window, s32 x, s32 y, const Rect& rect);
  // Copies the current picture (or the pan view's last window copy) into surface at the area's
  // place: 0, or 1 without a surface or frame surface.
  u32 DrawFrameTo(Surface* surface);

  const Surface& FrameSurface() const { return m_frame; }

  // The thread's working state (AnimationState.h).
  struct Fade;
  struct Track;
  struct SequenceState;
  s32 AreaLeft() const { return m_areaLeft; }
  s32 AreaTop() const { return m_areaTop; }
  s32 SequenceCount() const { return static_cast<s32>(m_data.sequences.size()); }
  s32 CurrentSequence() const { return m_currentSequence.load(); }

 private:
  class Thread;
  enum class Outcome : u8 { Go, Stopped, Failed };

  void Play();
  Outcome PlaySequence(const AnimationSequence& sequence, u16 base);
  Outcome FrameEntry(const AnimationSequence& sequence, u16 base, SequenceState& state);
  Outcome LoopEnd(const AnimationSequence& sequence, const AnimationCommand& command,
                  SequenceState& state);
  Outcome LoadTrackSet(u32 track, s32 set);
  Outcome PlayTracks(const AnimationSequence& sequence, SequenceState& state);
  Outcome PanView(const AnimationSequence& sequence, u16 base, SequenceState& state);

  // Interruptible waits of the thread; false when running was cleared.
  bool Nap(s32 ms);
  bool WaitWhilePaused(u32* pausedFor);
  void StopPlaying();  // waits for the loader and clears running
  s32 RandomPause();
  void PresentChanged();
  void PresentChangedLocked();
  const AnimationCommand* CommandAt(const AnimationSequence& sequence, size_t entry) const;
  std::span<const u8> SlotBytes(u16 slot) const;

  AnimationServices m_services;
  std::unique_ptr<Thread> m_thread;
  // Held while the frame surface is drawn or read, so a paint never sees it half replaced.
  CriticalSection m_frameLock;
  Surface m_frame;
  bool m_hasSurface = false;
  s32 m_areaLeft = 0;
  s32 m_areaTop = 0;
  std::unique_ptr<PreloadSet> m_preload;
  std::vector<Surface> m_trackSurfaces[2];
  AnimationData m_data;
  std::string m_prefix;
  s32 m_currentSet[2] = {-1, -1};
  RandomGenerator m_random;
  u8 m_preloadHalf = 0;

  // The pan view's last window copy.
  struct ViewBlit {
    const Surface* source = nullptr;
    s32 x = 0, y = 0, width = 0, height = 0, sourceX = 0, sourceY = 0;
  } m_viewBlit;

  // Written by the script thread, polled by the animation thread.
  std::atomic<s32> m_randomRange{5001};
  std::atomic<s32> m_randomMin{250};
  std::atomic<s32> m_currentSequence{0};
  std::atomic<u8> m_running{0};
  std::atomic<u8> m_paused{0};
  std::atomic<u8> m_sequenceWaiting{0};
  std::atomic<u8> m_inLoop{0};
  std::atomic<u8> m_stopRequested{0};
  std::atomic<u8> m_trigger[2] = {1, 1};
  std::atomic<s32> m_soundChannel[2] = {-1, -1};
  std::atomic<u8> m_viewState{0};
  std::atomic<u8> m_hasFrame{0};
};

}  // namespace orb
