#include "common/Timing.h"

#include <iterator>

#include "common/Clock.h"

namespace orb {

FrameTimer::FrameTimer() : m_reference(TickCount()) {}

void FrameTimer::SetFps(u32 fps) {
  m_enabled = fps != 0 ? 1 : 0;
  if (fps != 0) m_interval = static_cast<u32>(1000.0 / static_cast<double>(fps) + 0.5);
}

s32 FrameTimer::Elapsed() const {
  return TickDifference(TickCount(), m_reference);
}

void FrameTimer::Restart() {
  m_debt = 0;
  m_reference = TickCount();
}

void FrameTimer::WaitNextFrame(u32 target) {
  if (m_enabled == 0) {
    Sleep(0);
    return;
  }
  if (m_debt > kForgivenDebt) m_debt = 0;
  const s32 remaining =
      static_cast<s32>(target - static_cast<u32>(m_debt) - static_cast<u32>(Elapsed()));
  m_reference = TickCount();
  if (remaining >= 0) {
    m_debt = 0;
    Sleep(static_cast<u32>(remaining));
    // The planned wake-up time, not the actual one, so a late wake-up is paid back next frame.
    m_reference += static_cast<u32>(remaining);
  } else {
    m_debt = static_cast<s32>(0u - static_cast<u32>(remaining));
    Sleep(0);
  }
}

FpsMeter::FpsMeter() : m_reference(TickCount()) {}

void FpsMeter::Restart() {
  m_frameCount = 0;
  m_reference = TickCount();
  m_framesPerSecond = -1;
}

void FpsMeter::CountFrame() {
  ++m_frameCount;
  const u32 now = TickCount();
  const s32 elapsed = TickDifference(now, m_reference);
  if (elapsed < 1000) return;
  m_framesPerSecond = static_cast<s32>(static_cast<s64>(m_frameCount) * 1000 / elapsed);
  m_frameCount = 0;
  m_reference = now;
}

u32 TimerList::Add(std::uintptr_t owner, u32 interval, u32 count,
                   std::unique_ptr<TimerCallback> callback) {
  Entry& entry = m_entries.emplace_back();
  entry.owner = owner;
  entry.due = TickCount();
  entry.interval = interval;
  entry.remaining = count;
  entry.callback = std::move(callback);
  return Count();
}

void TimerList::Remove(std::uintptr_t owner) {
  for (Entry& entry : m_entries) {
    if (entry.owner == owner) entry.removed = true;
  }
}

void TimerList::Tick() {
  // A callback that ticks the list again would fire itself once more before its due time moved on,
  // without end; such a nested tick does nothing.
  if (m_ticking || m_entries.empty()) return;
  m_ticking = true;
  const u32 now = TickCount();
  // Entries that callbacks add during this tick are due from now on but first fire at the next
  // tick.
  const auto last = std::prev(m_entries.end());
  for (auto it = m_entries.begin();; ++it) {
    Entry& entry = *it;
    while (!entry.removed && TickDifference(now, entry.due) >= 0) {
      if (entry.callback) entry.callback->Invoke();
      if (entry.remaining != 0 && --entry.remaining == 0) {
        entry.removed = true;
        break;
      }
      // A repeating entry with no interval would never catch up: once per tick is all it gets.
      if (entry.interval == 0 && entry.remaining == 0) break;
      entry.due += entry.interval;
    }
    if (it == last) break;
  }
  m_ticking = false;
  m_entries.remove_if([](const Entry& entry) { return entry.removed; });
}

}  // namespace orb
