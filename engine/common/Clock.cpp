#include "common/Clock.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <thread>
#include <vector>

namespace orb {

class SystemClock final : public ProcessClock {
 public:
  u32 Now() override {
    using namespace std::chrono;
    return static_cast<u32>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

  void Sleep(u32 ms) override {
    if (ms == 0) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  }

  WaitResult Wait(WaitPoint& point, u32 ms, FunctionRef<bool()> ready) override {
    std::unique_lock lock(point.m_mutex);
    auto test = [&] { return ready(); };
    if (ms == 0) {
      point.m_changed.wait(lock, test);
      return WaitResult::Signalled;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return point.m_changed.wait_until(lock, deadline, test) ? WaitResult::Signalled
                                                            : WaitResult::TimedOut;
  }

  void Signal(WaitPoint& point, FunctionRef<void()> change) override {
    std::lock_guard lock(point.m_mutex);
    change();
    // Notified under the lock: a woken waiter may destroy the point as soon as it can take the
    // lock.
    point.m_changed.notify_all();
  }

  void Update(WaitPoint& point, FunctionRef<void()> change) override {
    std::lock_guard lock(point.m_mutex);
    change();
  }
};

namespace {

class VirtualClock final : public ProcessClock {
 public:
  explicit VirtualClock(u32 startTime) : m_now(startTime) {}

  ~VirtualClock() override { assert(m_waiters.empty()); }

  u32 Now() override { return m_now.load(std::memory_order_acquire); }

  void Sleep(u32 ms) override {
    if (ms == 0) {
      std::this_thread::yield();
      return;
    }
    WaitPoint nothing;
    (void)Wait(nothing, ms, [] { return false; });
  }

  WaitResult Wait(WaitPoint& point, u32 ms, FunctionRef<bool()> ready) override {
    std::unique_lock lock(m_mutex);
    if (ready()) return WaitResult::Signalled;
    // Deadlines are compared as signed distances, so a limit must stay below 2^31 ms (24.8 days).
    ms = std::min<u32>(ms, 0x7FFFFFFF);
    Waiter self;
    self.point = &point;
    self.timed = ms != 0;
    self.deadline = m_now.load(std::memory_order_relaxed) + ms;
    self.member = t_memberOf == this;
    self.order = m_nextOrder++;
    m_waiters.push_back(&self);

    WaitResult result;
    for (;;) {
      if (ready()) {
        result = WaitResult::Signalled;
        break;
      }
      if (self.timed && TickDifference(self.deadline, m_now.load(std::memory_order_relaxed)) <= 0) {
        result = WaitResult::TimedOut;
        break;
      }
      self.blocked = true;
      if (self.member) ++m_waitingMembers;
      AdvanceIfIdle();
      m_released.wait(lock, [&] { return !self.blocked; });
    }
    m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &self));
    return result;
  }

  void Signal(WaitPoint& point, FunctionRef<void()> change) override {
    std::lock_guard lock(m_mutex);
    change();
    bool any = false;
    for (Waiter* waiter : m_waiters) {
      if (waiter->point == &point && waiter->blocked) {
        Release(*waiter);
        any = true;
      }
    }
    if (any) m_released.notify_all();
  }

  void Update(WaitPoint&, FunctionRef<void()> change) override {
    std::lock_guard lock(m_mutex);
    change();
  }

  void ReserveMember() override {
    std::lock_guard lock(m_mutex);
    ++m_members;
  }

  void AdoptMember() override { t_memberOf = this; }

  void CancelMember() override {
    std::lock_guard lock(m_mutex);
    --m_members;
    AdvanceIfIdle();
  }

  void LeaveMember() override {
    if (t_memberOf != this) return;
    t_memberOf = nullptr;
    CancelMember();
  }

 private:
  struct Waiter {
    WaitPoint* point = nullptr;
    u32 deadline = 0;
    u64 order = 0;  // when it began waiting, to release equal deadlines in a fixed order
    bool timed = false;
    bool member = false;
    bool blocked = false;  // counted as waiting; cleared by whoever releases it
  };

  // A released waiter counts as running from this moment, before its thread has even woken, so time
  // cannot move on while it still has work to do at the current instant.
  void Release(Waiter& waiter) {
    waiter.blocked = false;
    if (waiter.member) --m_waitingMembers;
  }

  void AdvanceIfIdle() {
    bool released = false;
    while (m_waitingMembers == m_members) {
      u32 now = m_now.load(std::memory_order_relaxed);
      Waiter* next = nullptr;
      for (Waiter* waiter : m_waiters) {
        if (!waiter->blocked || !waiter->timed) continue;
        if (next == nullptr) {
          next = waiter;
          continue;
        }
        s32 distance = TickDifference(waiter->deadline, now);
        s32 best = TickDifference(next->deadline, now);
        if (distance < best || (distance == best && waiter->order < next->order)) next = waiter;
      }
      if (next == nullptr) break;  // every member waits for another thread, not for time
      if (TickDifference(next->deadline, now) > 0) {
        m_now.store(next->deadline, std::memory_order_release);
      }
      Release(*next);
      released = true;
      // A thread that is no member does not hold time back, so releasing one goes on to the next.
      if (next->member) break;
    }
    if (released) m_released.notify_all();
  }

  static thread_local VirtualClock* t_memberOf;

  std::mutex m_mutex;
  std::condition_variable m_released;
  std::atomic<u32> m_now;
  s32 m_members = 0;
  s32 m_waitingMembers = 0;
  u64 m_nextOrder = 0;
  std::vector<Waiter*> m_waiters;
};

thread_local VirtualClock* VirtualClock::t_memberOf = nullptr;

std::atomic<ProcessClock*> g_processClock{nullptr};

}  // namespace

ProcessClock& RealClock() {
  // Never destroyed: threads of static objects may still read the clock while the program exits.
  static SystemClock* clock = new SystemClock;
  return *clock;
}

std::unique_ptr<ProcessClock> CreateVirtualClock(u32 startTime) {
  return std::make_unique<VirtualClock>(startTime);
}

ProcessClock& CurrentClock() {
  ProcessClock* clock = g_processClock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : RealClock();
}

void SetProcessClock(ProcessClock* clock) {
  CurrentClock().LeaveMember();
  g_processClock.store(clock, std::memory_order_release);
  CurrentClock().EnterMember();
}

u32 TickCount() {
  return CurrentClock().Now();
}

void Sleep(u32 ms) {
  CurrentClock().Sleep(ms);
}

}  // namespace orb
