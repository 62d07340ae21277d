#include "script/ScriptTimers.h"

namespace orb {

void ScriptTimers::Create(u16 count, u32 now) {
  m_timers.assign(count, Timer{now, 0, 0});
}

bool ScriptTimers::Reset(u32 index, u32 now) {
  if (index >= m_timers.size()) return false;
  // The pause time stays as it was; it only counts again after the next pause.
  m_timers[index].start = now;
  m_timers[index].pauseDepth = 0;
  return true;
}

u32 ScriptTimers::Get(u32 index, u32 now) const {
  if (index >= m_timers.size()) return 0;
  const Timer& t = m_timers[index];
  return (t.pauseDepth > 0 ? t.pauseTime : now) - t.start;
}

void ScriptTimers::Pause(u32 index, u32 now) {
  if (index >= m_timers.size()) return;
  Timer& t = m_timers[index];
  if (t.pauseDepth == 0) t.pauseTime = now;
  t.pauseDepth = static_cast<s32>(static_cast<u32>(t.pauseDepth) + 1);
}

void ScriptTimers::Resume(u32 index, u32 now) {
  if (index >= m_timers.size()) return;
  Timer& t = m_timers[index];
  // The depth may go below 0; then the next pause does not stop the timer.
  t.pauseDepth = static_cast<s32>(static_cast<u32>(t.pauseDepth) - 1);
  if (t.pauseDepth == 0) t.start += now - t.pauseTime;
}

void ScriptTimers::PauseAll(u32 now) {
  for (u32 i = 0; i < m_timers.size(); ++i) Pause(i, now);
}

void ScriptTimers::ResumeAll(u32 now) {
  for (u32 i = 0; i < m_timers.size(); ++i) Resume(i, now);
}

}  // namespace orb
