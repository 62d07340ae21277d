#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "common/Clock.h"
#include "common/Types.h"

namespace orb {

// Thread ids are small numbers of the program's own, handed out once per thread; no thread ever has
// kNoThread.
constexpr u32 kNoThread = 0xFFFFFFFF;
u32 CurrentThreadId();

class LockBase {
 public:
  virtual ~LockBase() = default;
  // Returns the lock depth the caller holds afterwards.
  virtual s32 Lock() = 0;
  virtual void Unlock() = 0;
  virtual bool IsOwnedByCurrentThread() const = 0;
};

// A recursive lock that knows its owner, so code that may be entered with or without it can ask.
// Waiting for it goes through the process clock: a thread blocked here counts as waiting, and a
// virtual clock moves on while the owner sleeps.
class CriticalSection final : public LockBase {
 public:
  CriticalSection() = default;
  ~CriticalSection() override = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  s32 Lock() override;
  void Unlock() override;
  bool IsOwnedByCurrentThread() const override;

  u32 Owner() const { return m_owner.load(std::memory_order_acquire); }
  // Meaningful to the owner only.
  s32 Depth() const { return m_depth; }

 private:
  WaitPoint m_released;
  std::atomic<u32> m_owner{kNoThread};
  s32 m_depth = 0;
};

class EventBase {
 public:
  virtual void Set() = 0;
  virtual void Reset() = 0;
  // 0 ms means no time limit.
  [[nodiscard]] virtual WaitResult Wait(u32 ms) = 0;
  virtual ~EventBase() = default;
};

// An auto-reset event, created non-signalled: one Wait consumes one Set, and Sets given while it is
// already signalled do not add up.
class SyncEvent final : public EventBase {
 public:
  SyncEvent() = default;
  ~SyncEvent() override = default;
  SyncEvent(const SyncEvent&) = delete;
  SyncEvent& operator=(const SyncEvent&) = delete;

  void Set() override;
  void Reset() override;
  [[nodiscard]] WaitResult Wait(u32 ms) override;

 private:
  WaitPoint m_point;
  bool m_signalled = false;  // changed and tested only through the clock, under m_point
};

// Holds a lock for a scope, possibly several levels deep; the destructor gives back every level it
// still holds.
class ScopedLock {
 public:
  explicit ScopedLock(LockBase& lock) : m_lock(&lock) {
    m_lock->Lock();
    m_count = 1;
  }
  ~ScopedLock() {
    for (; m_count > 0; --m_count) m_lock->Unlock();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  void UnlockOnce() {
    if (m_count > 0) {
      m_lock->Unlock();
      --m_count;
    }
  }
  void Relock() {
    m_lock->Lock();
    ++m_count;
  }

 private:
  LockBase* m_lock;
  s32 m_count = 0;
};

enum class StartResult : u32 { Started = 0, NotStarted = 1 };
enum class JoinResult : u32 {
  Ended = 0,  // the thread has ended, or there was none
  WaitFailed = 1,
  CalledFromThread = 2,  // a thread cannot join itself
};

// The window message number of a worker's end notice, for the event the app shell turns it into.
constexpr u32 kThreadEndedMessage = 0x7FFE;

class WorkerThread;

// Receives a worker's end notice (in the shell, the main window). It is called on the worker's own
// thread after Run has returned (IsRunning is already false) and before the thread's final
// RequestStop, and the worker waits until it returns, so the handler must not wait for that worker.
// A target that has gone away (its window was destroyed) just returns; the app shell keeps the
// object alive as long as any worker may call it.
class ThreadEndTarget {
 public:
  virtual void ThreadEnded(WorkerThread& thread) = 0;

 protected:
  ~ThreadEndTarget() = default;
};

class ThreadBase {
 public:
  [[nodiscard]] virtual StartResult Start(std::uintptr_t parameter, ThreadEndTarget* notify) = 0;
  virtual JoinResult Join() = 0;
  virtual bool IsRunning() const = 0;
  virtual bool ShouldContinue() const = 0;
  virtual void RequestStop() = 0;
  // True when woken (by Wake or RequestStop) before the time ran out; 0 ms means no limit. A Wake
  // given before the sleep began does not count; a stop requested before it ends it at once.
  virtual bool SleepFor(u32 ms) = 0;
  virtual ~ThreadBase() = default;
};

// A thread object with a virtual Run, a stop flag and a wake-up event. Run loops while
// ShouldContinue, doing one step at a time and optionally sleeping with SleepFor.
//
// While it runs, the thread is a member of the process clock it was started under (counted from
// inside Start, before the thread exists), so a virtual clock waits for it; it leaves after its end
// has been signalled to joiners. Subclasses whose Run uses their own members must Join in their own
// destructor: the base destructor joins too late for them.
class WorkerThread : public ThreadBase {
 public:
  WorkerThread() = default;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Joins a previous run first. NotStarted when the platform refuses the thread, or when Start is
  // called from the running thread itself (which cannot be joined).
  [[nodiscard]] StartResult Start(std::uintptr_t parameter, ThreadEndTarget* notify) override;
  JoinResult Join() override;
  bool IsRunning() const override { return m_running.load(std::memory_order_acquire) != 0; }
  bool ShouldContinue() const override { return m_keepGoing.load(std::memory_order_acquire) != 0; }
  void RequestStop() override;
  bool SleepFor(u32 ms) override;
  ~WorkerThread() override;
  virtual void Wake() { m_event.Set(); }

  u32 ThreadId() const { return m_threadId; }
  std::uintptr_t Parameter() const { return m_parameter; }

 protected:
  virtual void Run() {}

  // Guards the thread's state changes; subclasses may use it for their own state too.
  CriticalSection& ThreadLock() { return m_lock; }

 private:
  void Entry(u32 threadId);

  std::thread m_handle;  // not joinable when there is no thread
  u32 m_threadId = kNoThread;
  std::atomic<u8> m_running{0};
  std::atomic<u8> m_keepGoing{0};
  ThreadEndTarget* m_notify = nullptr;
  std::uintptr_t m_parameter = 0;
  SyncEvent m_event;
  CriticalSection m_lock;

  // The thread's end, for Join to wait on through the clock the thread is a member of.
  ProcessClock* m_clock = nullptr;
  WaitPoint m_endPoint;
  bool m_ended = false;  // under m_endPoint
};

}  // namespace orb
