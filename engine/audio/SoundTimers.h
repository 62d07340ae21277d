#pragma once

// The periodic callbacks the music fades run on. They belong to the script thread (its timer
// list, ticked once a frame); audio sits below the script layer, so it names only what it needs
// and the bindings hand it the script thread's list.
//
// Lock order: the list's own lock is always taken before a stream's lock. A tick holds the list's
// lock while a callback takes the stream's; a stream therefore adds and removes its timers only
// while it does not hold its own lock (a callback that removes its timers from inside the tick
// already holds the list's lock, so it takes nothing in the other order).

#include <cstdint>
#include <memory>

#include "common/Timing.h"
#include "common/Types.h"

namespace orb {

class SoundTimers {
 public:
  // A callback every interval ms from the next tick on, until its owner's timers are removed.
  virtual void AddTimer(std::uintptr_t owner, u32 interval,
                        std::unique_ptr<TimerCallback> callback) = 0;
  // None of owner's callbacks fires again.
  virtual void RemoveTimers(std::uintptr_t owner) = 0;

 protected:
  ~SoundTimers() = default;
};

}  // namespace orb
