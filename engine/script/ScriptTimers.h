#pragma once

#include <vector>

#include "common/Types.h"

namespace orb {

// ScriptTimers: millisecond stopwatches that nest pauses. Times are passed in so the logic does not
// depend on the clock; the system functions pass TickCount. Invalid indexes are ignored.
class ScriptTimers {
 public:
  void Create(u16 count, u32 now);
  bool Reset(u32 index, u32 now);
  u32 Get(u32 index, u32 now) const;
  void Pause(u32 index, u32 now);
  void Resume(u32 index, u32 now);
  void PauseAll(u32 now);
  void ResumeAll(u32 now);
  u16 Count() const { return static_cast<u16>(m_timers.size()); }

 private:
  struct Timer {
    u32 start = 0;
    u32 pauseTime = 0;
    s32 pauseDepth = 0;
  };
  std::vector<Timer> m_timers;
};

// The timer table belongs to the run, not to one engine, so it survives a script restart; scripts
// create it with CreateTimers.

}  // namespace orb
