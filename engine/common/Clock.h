#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "common/Types.h"

namespace orb {

// A non-owning reference to a callable, for the short callbacks the clock runs under its lock. The
// callable must outlive the call it is passed to (a lambda argument always does).
template <typename Signature>
class FunctionRef;

template <typename F, typename Self, typename R, typename... Args>
concept CallableAs =
    !std::is_same_v<std::remove_cvref_t<F>, Self> && std::is_invocable_r_v<R, F&, Args...>;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <CallableAs<FunctionRef, R, Args...> F>
  FunctionRef(F&& function)  // NOLINT: implicit on purpose, callers pass lambdas
      : m_object(const_cast<void*>(static_cast<const void*>(std::addressof(function)))),
        m_call([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return m_call(m_object, std::forward<Args>(args)...); }

 private:
  void* m_object;
  R (*m_call)(void*, Args...);
};

// The result of a timed wait, with the values the thread kit reports to its callers.
enum class WaitResult : u32 {
  Signalled = 0,
  TimedOut = 1,
  Failed = 2,  // any other failure of the platform wait
};

// Something threads block on: an event's signal, a lock's release, a thread's end. The state it
// stands for is changed only inside ProcessClock::Signal or Update and tested only inside
// ProcessClock::Wait, so the clock always knows who waits for what. The mutex and condition
// variable serve the real clock; the virtual clock keeps its own single lock for every point.
class WaitPoint {
 public:
  WaitPoint() = default;
  WaitPoint(const WaitPoint&) = delete;
  WaitPoint& operator=(const WaitPoint&) = delete;

 private:
  friend class SystemClock;
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

// The process clock: milliseconds, wrapping at 2^32 like the platform tick counts games were
// written for. Every reading of time and every wait (sleeps, timed event waits, lock contention,
// joins) goes through it, so a headless run can replace it with a virtual clock and stay
// deterministic.
//
// Membership (virtual clock only; the real clock ignores it): time moves only while every member
// thread is waiting. A WorkerThread is a member while it runs, and the thread that installs a clock
// with SetProcessClock becomes one. Other threads are not members: they never hold time back, their
// timed waits still end when virtual time reaches them, and they see time as it is when they get to
// run. A member must block only through the clock (the thread kit does); blocking elsewhere, for
// example on a std::mutex that a waiting member holds, would stop time for everyone.
class ProcessClock {
 public:
  virtual ~ProcessClock() = default;

  virtual u32 Now() = 0;
  // Sleeps ms milliseconds; 0 yields the processor once. A yield never moves virtual time.
  virtual void Sleep(u32 ms) = 0;
  // Blocks until ready() answers true (Signalled) or ms milliseconds have passed (TimedOut); 0
  // means no limit. ready runs under the point's lock, may consume what it finds (an auto-reset
  // event clears itself) and must not call back into the clock.
  virtual WaitResult Wait(WaitPoint& point, u32 ms, FunctionRef<bool()> ready) = 0;
  // Runs change under the point's lock, then lets the point's waiters test again.
  virtual void Signal(WaitPoint& point, FunctionRef<void()> change) = 0;
  // Runs change under the point's lock without waking anyone (a change no waiter can be waiting
  // for).
  virtual void Update(WaitPoint& point, FunctionRef<void()> change) = 0;

  // Counts one more member for a thread that is about to start, so time cannot move between its
  // creation and its first step. The new thread then calls AdoptMember; if it never starts, the
  // starter calls CancelMember.
  virtual void ReserveMember() {}
  virtual void AdoptMember() {}
  virtual void CancelMember() {}
  // The calling thread stops being a member (no effect when it is not one).
  virtual void LeaveMember() {}
  // The calling thread becomes a member at once.
  void EnterMember() {
    ReserveMember();
    AdoptMember();
  }
};

// The real clock: the monotonic system clock; sleeps and timed waits take real time.
ProcessClock& RealClock();

// A virtual clock for deterministic runs. It starts at startTime and moves only when every member
// is waiting; it then jumps to the earliest deadline and releases that waiter alone. Waiters due at
// the same instant are released one after the other in the order they began waiting, each once all
// members wait again, so threads that would wake together still run in a fixed order. When every
// member waits without a time limit, time stands still, and so it does while a member polls with
// yields instead of waiting.
std::unique_ptr<ProcessClock> CreateVirtualClock(u32 startTime = 0);

// The clock every reading and wait goes through; the real clock unless another was installed.
ProcessClock& CurrentClock();

// Installs clock as the process clock (nullptr restores the real clock). The calling thread leaves
// the clock it was a member of and becomes a member of the new one. Install a clock at start-up,
// before any thread that uses the kit runs, and keep it alive until those threads have ended.
void SetProcessClock(ProcessClock* clock);

// Installs a clock for a scope (a headless run, a test) and puts the previous one back afterwards.
class ScopedProcessClock {
 public:
  explicit ScopedProcessClock(ProcessClock& clock) : m_previous(&CurrentClock()) {
    SetProcessClock(&clock);
  }
  ~ScopedProcessClock() { SetProcessClock(m_previous); }
  ScopedProcessClock(const ScopedProcessClock&) = delete;
  ScopedProcessClock& operator=(const ScopedProcessClock&) = delete;

 private:
  ProcessClock* m_previous;
};

// The millisecond clock of the whole program. Differences of two readings are taken as signed
// 32-bit values, so the wrap every 49.7 days does no harm.
u32 TickCount();

// Sleeps through the process clock; 0 yields once.
void Sleep(u32 ms);

// The signed distance from earlier to later, correct across the 32-bit wrap.
constexpr s32 TickDifference(u32 later, u32 earlier) {
  return static_cast<s32>(later - earlier);
}

}  // namespace orb
