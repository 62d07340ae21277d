#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "common/Types.h"

namespace orb {

// Paces a frame loop at a set interval. The debt is how late the previous frame finished; a frame
// loop skips its work while the debt is above kSkipDebt, which pays the debt down by about one
// interval per pass without sleeping. A debt above kForgivenDebt is forgiven at the next wait.
class FrameTimer {
 public:
  static constexpr u32 kDefaultInterval = 20;
  static constexpr s32 kSkipDebt = 100;
  static constexpr s32 kForgivenDebt = 1000;

  FrameTimer();

  // 0 disables pacing (each wait only yields); otherwise the interval becomes 1000 / fps rounded to
  // the nearest millisecond.
  void SetFps(u32 fps);
  // The interval in milliseconds; enabled keeps its value.
  void SetInterval(u32 ms) { m_interval = ms; }
  // Waits for the next frame; callers pass Interval().
  void WaitNextFrame(u32 target);
  // Time since the reference, the planned start of the current frame.
  s32 Elapsed() const;
  // Starts over from now with no debt, for a timer built before the process clock was installed.
  void Restart();

  s32 Debt() const { return m_debt; }
  u32 Interval() const { return m_interval; }
  bool Enabled() const { return m_enabled != 0; }
  // True when the frame that was just waited for should be skipped.
  bool ShouldSkipFrame() const { return m_debt > kSkipDebt; }

 private:
  s32 m_debt = 0;
  u32 m_reference;
  u8 m_enabled = 1;
  u32 m_interval = kDefaultInterval;
};

// Frames per second, measured over stretches of at least one second.
class FpsMeter {
 public:
  FpsMeter();

  void CountFrame();
  // -1 until the first second has been measured.
  s32 FramesPerSecond() const { return m_framesPerSecond; }
  void Restart();

 private:
  s32 m_frameCount = 0;
  u32 m_reference;
  s32 m_framesPerSecond = -1;
};

class TimerCallback {
 public:
  virtual void Invoke() = 0;
  virtual ~TimerCallback() = default;
};

using TimerFunction = void (*)(void* context);

// The callback every timer uses: a plain function and the context it is called with.
class FunctionTimerCallback final : public TimerCallback {
 public:
  FunctionTimerCallback(TimerFunction function, void* context)
      : m_function(function), m_context(context) {}
  void Invoke() override { m_function(m_context); }

 private:
  TimerFunction m_function;
  void* m_context;
};

inline std::unique_ptr<TimerCallback> MakeTimerCallback(TimerFunction function, void* context) {
  return std::make_unique<FunctionTimerCallback>(function, context);
}

class TimerListBase {
 public:
  virtual u32 Add(std::uintptr_t owner, u32 interval, u32 count,
                  std::unique_ptr<TimerCallback> callback) = 0;
  virtual void Remove(std::uintptr_t owner) = 0;
  virtual void Tick() = 0;
  virtual ~TimerListBase() = default;
};

// Periodic callbacks, ticked once per frame by the script thread and used only under its lock. An
// entry that is late fires once for every interval it missed, so a fade keeps its length whatever
// the frame rate.
class TimerList final : public TimerListBase {
 public:
  TimerList() = default;
  ~TimerList() override = default;
  TimerList(const TimerList&) = delete;
  TimerList& operator=(const TimerList&) = delete;

  // owner is any value that identifies who registers (usually its address); count 0 repeats until
  // removed. The entry is due at once, so it first fires at the next tick. Returns the number of
  // entries, counting removed ones the next tick has not dropped yet.
  u32 Add(std::uintptr_t owner, u32 interval, u32 count,
          std::unique_ptr<TimerCallback> callback) override;
  // Marks every entry of owner removed: none fires again, and the next tick drops them.
  void Remove(std::uintptr_t owner) override;
  void Tick() override;

  u32 Count() const { return static_cast<u32>(m_entries.size()); }

 private:
  struct Entry {
    std::uintptr_t owner = 0;
    u32 due = 0;
    u32 interval = 0;
    u32 remaining = 0;  // 0 repeats until removed
    std::unique_ptr<TimerCallback> callback;
    bool removed = false;
  };

  std::list<Entry> m_entries;
  bool m_ticking = false;
};

}  // namespace orb
