#include "common/Threads.h"

#include <cassert>
#include <system_error>

namespace orb {
namespace {

std::atomic<u32> g_nextThreadId{1};
thread_local u32 t_threadId = 0;

u32 NewThreadId() {
  return g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

u32 CurrentThreadId() {
  if (t_threadId == 0) t_threadId = NewThreadId();
  return t_threadId;
}

s32 CriticalSection::Lock() {
  const u32 self = CurrentThreadId();
  // Only the owner can see itself here, and only the owner changes the depth.
  if (m_owner.load(std::memory_order_relaxed) == self) return ++m_depth;
  (void)CurrentClock().Wait(m_released, 0, [&] {
    if (m_owner.load(std::memory_order_relaxed) != kNoThread) return false;
    m_owner.store(self, std::memory_order_release);
    return true;
  });
  m_depth = 1;
  return m_depth;
}

void CriticalSection::Unlock() {
  assert(IsOwnedByCurrentThread() && m_depth > 0);
  if (--m_depth > 0) return;
  CurrentClock().Signal(m_released, [&] { m_owner.store(kNoThread, std::memory_order_release); });
}

bool CriticalSection::IsOwnedByCurrentThread() const {
  return Owner() == CurrentThreadId();
}

void SyncEvent::Set() {
  CurrentClock().Signal(m_point, [&] { m_signalled = true; });
}

void SyncEvent::Reset() {
  CurrentClock().Update(m_point, [&] { m_signalled = false; });
}

WaitResult SyncEvent::Wait(u32 ms) {
  return CurrentClock().Wait(m_point, ms, [&] {
    if (!m_signalled) return false;
    m_signalled = false;
    return true;
  });
}

StartResult WorkerThread::Start(std::uintptr_t parameter, ThreadEndTarget* notify) {
  ScopedLock guard(m_lock);
  // A thread that restarts its own object cannot wait for itself; going on would lose its handle.
  if (Join() != JoinResult::Ended) return StartResult::NotStarted;
  m_parameter = parameter;
  m_notify = notify;
  m_keepGoing.store(1, std::memory_order_release);
  m_running.store(1, std::memory_order_release);

  ProcessClock& clock = CurrentClock();
  clock.Update(m_endPoint, [&] { m_ended = false; });
  clock.ReserveMember();
  m_clock = &clock;
  const u32 threadId = NewThreadId();
  // The id is stored before the new thread can look at it: anything it does with its own object
  // takes the lock that is held here.
  m_threadId = threadId;
  try {
    m_handle = std::thread(&WorkerThread::Entry, this, threadId);
  } catch (const std::system_error&) {
    m_threadId = kNoThread;
    m_running.store(0, std::memory_order_release);
    clock.CancelMember();
    return StartResult::NotStarted;
  }
  return StartResult::Started;
}

JoinResult WorkerThread::Join() {
  ScopedLock guard(m_lock);
  RequestStop();
  if (!m_handle.joinable()) return JoinResult::Ended;
  if (m_threadId == CurrentThreadId()) return JoinResult::CalledFromThread;
  std::thread handle = std::move(m_handle);
  const u32 threadId = m_threadId;
  m_threadId = kNoThread;

  // Every level this thread holds is let go while waiting, not only Join's own: Start (or a
  // subclass) may have entered the lock already, and the ending thread's final RequestStop needs
  // it.
  const s32 outerLevels = m_lock.Depth() - 1;
  for (s32 i = 0; i < outerLevels; ++i) m_lock.Unlock();
  guard.UnlockOnce();
  WaitResult waited = m_clock->Wait(m_endPoint, 0, [&] { return m_ended; });
  guard.Relock();
  for (s32 i = 0; i < outerLevels; ++i) m_lock.Lock();

  if (waited != WaitResult::Signalled) {
    m_handle = std::move(handle);
    m_threadId = threadId;
    return JoinResult::WaitFailed;
  }
  // The thread has signalled its end and only returns from its entry now.
  handle.join();
  return JoinResult::Ended;
}

void WorkerThread::RequestStop() {
  ScopedLock guard(m_lock);
  m_keepGoing.store(0, std::memory_order_release);
  m_event.Set();
}

bool WorkerThread::SleepFor(u32 ms) {
  m_event.Reset();
  // A stop requested before the Reset would otherwise be lost, and a sleep without limit would
  // never end (nor the Join waiting for it). A Wake given before the sleep is dropped as intended.
  if (!ShouldContinue()) return true;
  return m_event.Wait(ms) == WaitResult::Signalled;
}

WorkerThread::~WorkerThread() {
  // A thread that destroys its own object, or a failed wait, leaves a handle the object cannot
  // keep.
  if (Join() != JoinResult::Ended && m_handle.joinable()) m_handle.detach();
}

void WorkerThread::Entry(u32 threadId) {
  t_threadId = threadId;
  ProcessClock& clock = *m_clock;
  clock.AdoptMember();
  Run();
  m_running.store(0, std::memory_order_release);
  if (m_notify != nullptr) m_notify->ThreadEnded(*this);
  RequestStop();
  // Joiners are released before the thread leaves the clock, so a virtual clock cannot move on in
  // between and they wake at the instant the thread ended.
  clock.Signal(m_endPoint, [&] { m_ended = true; });
  clock.LeaveMember();
}

}  // namespace orb
