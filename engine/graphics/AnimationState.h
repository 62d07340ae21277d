#pragma once

// The animation thread's working state, shared by the player's sources.

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/Clock.h"
#include "common/Threads.h"
#include "graphics/AnimationPlayer.h"

namespace orb {

class AnimationPlayer::Thread final : public WorkerThread {
 public:
  explicit Thread(AnimationPlayer& player) : m_player(player) {}
  ~Thread() override { Join(); }

 protected:
  void Run() override { m_player.Play(); }

 private:
  AnimationPlayer& m_player;
};

// A palette fade: mode 1 from black, 2 to black, 3 from white, 4 to white; 0 none.
struct AnimationPlayer::Fade {
  u32 mode = 0;
  u32 start = 0;
  s32 duration = 0;

  bool Running() const { return mode != 0; }
  // The level at now; done when the fade has reached its end (the level is then the end level).
  u32 Level(u32 now, bool& done) const {
    s64 elapsed = std::max<s64>(0, TickDifference(now, start));
    double q = duration > 0 ? std::floor(static_cast<double>(elapsed * 255) / duration) : 255.0;
    done = q >= 255.0;
    u32 level = done ? 255 : static_cast<u32>(q);
    switch (mode) {
      case 1:
        return level;
      case 2:
        return 255 - level;
      case 3:
        return 510 - level;
      case 4:
        return 255 + level;
      default:
        return 255;
    }
  }
  // The time left until the fade ends, in ms (0 when it has).
  s32 Remaining(u32 now) const { return std::max(0, duration - TickDifference(now, start)); }
};

// One overlay track while a track play or a pan view runs.
struct AnimationPlayer::Track {
  const AnimationCommand* spec = nullptr;
  const AnimationImageSet* set = nullptr;
  std::vector<Surface>* surfaces = nullptr;
  bool active = false;
  s32 wait = 0;
  s32 frame = 0;
  s32 cycles = 0;
  u32 last = 0;
  u8 savedTrigger = 0;

  s32 Mode() const { return spec->P(1); }
  s32 Parameter() const { return spec->P(2); }
  s32 CycleLength() const { return static_cast<s32>(set->frames.size()); }
};

// The clock and loop state of the sequence being played.
struct AnimationPlayer::SequenceState {
  size_t i = 0;
  u32 T = 0;  // when the sequence clock started
  s64 A = 0;  // accumulated frame durations since T
  Fade fade;
  bool loopEndFadeRunning = false;  // fade is the declared loop-end fade
  bool loopFadeFinished = false;
  u32 loopEndMode = 0;  // the declared loop-end fade, 0 none
  s32 loopEndDuration = 0;
  bool leaveLoop = false;
  size_t continuation = 0;
  s32 pendingBrightness = -1;
  u64 framesShown = 0;
  u64 framesAtLoopEnd = ~u64{0};

  void ResetClock(u32 now) {
    T = now;
    A = 0;
    fade = Fade{};
    loopEndFadeRunning = false;
  }
};

}  // namespace orb
