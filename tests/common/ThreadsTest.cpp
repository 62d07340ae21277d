#include <gtest/gtest.h>

#include <atomic>

#include "VirtualClockFixture.h"
#include "common/Clock.h"
#include "common/Threads.h"

namespace orb::test {
namespace {

using Threads = VirtualClockTest;

TEST_F(Threads, CriticalSectionIsRecursiveAndKnowsItsOwner) {
  CriticalSection lock;
  EXPECT_EQ(lock.Owner(), kNoThread);
  EXPECT_FALSE(lock.IsOwnedByCurrentThread());
  EXPECT_EQ(lock.Lock(), 1);
  EXPECT_EQ(lock.Lock(), 2);
  EXPECT_EQ(lock.Owner(), CurrentThreadId());
  EXPECT_TRUE(lock.IsOwnedByCurrentThread());

  bool ownedThere = true;
  TestThread other([&](TestThread&) { ownedThere = lock.IsOwnedByCurrentThread(); });
  ASSERT_EQ(other.Start(0, nullptr), StartResult::Started);
  EXPECT_EQ(other.Join(), JoinResult::Ended);
  EXPECT_FALSE(ownedThere);

  lock.Unlock();
  EXPECT_TRUE(lock.IsOwnedByCurrentThread());
  EXPECT_EQ(lock.Depth(), 1);
  lock.Unlock();
  EXPECT_EQ(lock.Owner(), kNoThread);
  EXPECT_EQ(lock.Depth(), 0);
}

// A thread waiting for a lock counts as waiting, so the virtual clock moves on while the owner
// sleeps with the lock held, and the waiter gets the lock the moment it is given back.
TEST_F(Threads, LockContentionWaitsInVirtualTime) {
  CriticalSection lock;
  SyncEvent holding;
  TestThread owner([&](TestThread&) {
    ScopedLock guard(lock);
    holding.Set();
    Sleep(100);
  });
  ASSERT_EQ(owner.Start(0, nullptr), StartResult::Started);
  ASSERT_EQ(holding.Wait(0), WaitResult::Signalled);
  EXPECT_EQ(lock.Lock(), 1);
  EXPECT_EQ(TickCount(), kStart + 100);
  EXPECT_TRUE(lock.IsOwnedByCurrentThread());
  lock.Unlock();
}

TEST_F(Threads, ScopedLockCountsItsLevels) {
  CriticalSection lock;
  {
    ScopedLock guard(lock);
    EXPECT_EQ(lock.Depth(), 1);
    guard.Relock();
    EXPECT_EQ(lock.Depth(), 2);
    guard.UnlockOnce();
    guard.UnlockOnce();
    EXPECT_EQ(lock.Owner(), kNoThread);
    guard.UnlockOnce();  // holds nothing: no effect
    EXPECT_EQ(lock.Owner(), kNoThread);
    guard.Relock();
    guard.Relock();
    EXPECT_EQ(lock.Depth(), 2);
  }
  EXPECT_EQ(lock.Owner(), kNoThread);
}

TEST_F(Threads, SyncEventResetsItselfAndSetsDoNotAddUp) {
  SyncEvent event;
  EXPECT_EQ(event.Wait(10), WaitResult::TimedOut);
  EXPECT_EQ(TickCount(), kStart + 10);

  event.Set();
  EXPECT_EQ(event.Wait(10), WaitResult::Signalled);
  EXPECT_EQ(event.Wait(10), WaitResult::TimedOut);

  event.Set();
  event.Set();
  EXPECT_EQ(event.Wait(0), WaitResult::Signalled);
  EXPECT_EQ(event.Wait(10), WaitResult::TimedOut);

  event.Set();
  event.Reset();
  EXPECT_EQ(event.Wait(10), WaitResult::TimedOut);
  EXPECT_EQ(TickCount(), kStart + 40);
}

TEST_F(Threads, WorkerRunsJoinsAndGoesIdle) {
  std::atomic<std::uintptr_t> seen{0};
  TestThread worker([&](TestThread& self) {
    seen = self.Parameter();
    while (self.ShouldContinue()) (void)self.SleepFor(0);
  });
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(worker.ThreadId(), kNoThread);
  ASSERT_EQ(worker.Start(42, nullptr), StartResult::Started);
  EXPECT_TRUE(worker.IsRunning());
  EXPECT_TRUE(worker.ShouldContinue());
  EXPECT_NE(worker.ThreadId(), kNoThread);
  EXPECT_EQ(worker.Join(), JoinResult::Ended);
  EXPECT_EQ(seen, 42u);
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_FALSE(worker.ShouldContinue());
  EXPECT_EQ(worker.ThreadId(), kNoThread);
  EXPECT_EQ(worker.Join(), JoinResult::Ended);  // no thread: nothing to wait for
}

TEST_F(Threads, StartJoinsThePreviousRun) {
  std::atomic<int> runs{0};
  TestThread worker([&](TestThread& self) {
    ++runs;
    while (self.ShouldContinue()) (void)self.SleepFor(0);
  });
  ASSERT_EQ(worker.Start(1, nullptr), StartResult::Started);
  ASSERT_EQ(worker.Start(2, nullptr), StartResult::Started);
  EXPECT_TRUE(worker.ShouldContinue());
  EXPECT_EQ(worker.Parameter(), 2u);
  EXPECT_EQ(worker.Join(), JoinResult::Ended);
  EXPECT_EQ(runs, 2);
}

TEST_F(Threads, AThreadCannotJoinOrRestartItself) {
  JoinResult joined = JoinResult::Ended;
  StartResult restarted = StartResult::Started;
  SyncEvent tried;
  TestThread worker([&](TestThread& self) {
    joined = self.Join();
    restarted = self.Start(0, nullptr);
    tried.Set();
  });
  ASSERT_EQ(worker.Start(0, nullptr), StartResult::Started);
  // Joining at once would take the handle away first, and the thread would then find none to
  // refuse.
  ASSERT_EQ(tried.Wait(0), WaitResult::Signalled);
  EXPECT_EQ(worker.Join(), JoinResult::Ended);
  EXPECT_EQ(joined, JoinResult::CalledFromThread);
  EXPECT_EQ(restarted, StartResult::NotStarted);
}

// SleepFor resets the wake-up event first: a Wake given before the sleep does not end it, one given
// during the sleep does, and so does a stop request.
TEST_F(Threads, SleepForWakesOnlyForWhatHappensDuringIt) {
  struct SleepRecord {
    bool woken = false;
    u32 endedAt = 0;
  };
  SleepRecord timed, unlimited, stopped;
  SyncEvent done;
  TestThread worker([&](TestThread& self) {
    auto sleep = [&](SleepRecord& record, u32 ms) {
      record.woken = self.SleepFor(ms);
      record.endedAt = TickCount();
      done.Set();
    };
    sleep(timed, 1000);
    sleep(unlimited, 0);
    sleep(stopped, 0);
  });
  worker.Wake();  // before the thread and its sleep begin
  ASSERT_EQ(worker.Start(0, nullptr), StartResult::Started);
  ASSERT_EQ(done.Wait(0), WaitResult::Signalled);
  EXPECT_FALSE(timed.woken);
  EXPECT_EQ(timed.endedAt, kStart + 1000);

  // Time only moves when the worker waits too, so after this sleep it is inside its own.
  Sleep(500);
  worker.Wake();
  ASSERT_EQ(done.Wait(0), WaitResult::Signalled);
  EXPECT_TRUE(unlimited.woken);
  EXPECT_EQ(unlimited.endedAt, kStart + 1500);

  Sleep(kHour);
  worker.RequestStop();
  ASSERT_EQ(done.Wait(0), WaitResult::Signalled);
  EXPECT_TRUE(stopped.woken);
  EXPECT_EQ(stopped.endedAt, kStart + 1500 + kHour);
  EXPECT_EQ(worker.Join(), JoinResult::Ended);
}

// A stop requested while Run is busy between its ShouldContinue check and its sleep must still end
// the sleep; otherwise an unlimited sleep, and the Join that gave the only stop request, would
// never return.
TEST_F(Threads, StopDuringAStepEndsTheFollowingSleep) {
  SyncEvent stepBegun, stepMayEnd;
  int passes = 0;
  TestThread worker([&](TestThread& self) {
    while (self.ShouldContinue()) {
      stepBegun.Set();
      (void)stepMayEnd.Wait(0);
      (void)self.SleepFor(0);
      ++passes;
    }
  });
  TestThread helper([&](TestThread&) {
    Sleep(100);
    stepMayEnd.Set();
  });
  ASSERT_EQ(worker.Start(0, nullptr), StartResult::Started);
  ASSERT_EQ(stepBegun.Wait(0), WaitResult::Signalled);
  ASSERT_EQ(helper.Start(0, nullptr), StartResult::Started);
  EXPECT_EQ(worker.Join(), JoinResult::Ended);
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(TickCount(), kStart + 100);
}

class EndRecorder final : public ThreadEndTarget {
 public:
  void ThreadEnded(WorkerThread& thread) override {
    ++notices;
    runningAtNotice = thread.IsRunning();
    continuingAtNotice = thread.ShouldContinue();
    noticeThread = CurrentThreadId();
    worker = &thread;
    noticed.Set();
  }

  SyncEvent noticed;
  int notices = 0;
  bool runningAtNotice = true;
  bool continuingAtNotice = false;
  u32 noticeThread = kNoThread;
  WorkerThread* worker = nullptr;
};

TEST_F(Threads, EndNoticeComesFromTheWorkerAfterRunAndBeforeTheFinalStop) {
  EndRecorder recorder;
  u32 runThread = kNoThread;
  TestThread worker([&](TestThread&) { runThread = CurrentThreadId(); });
  ASSERT_EQ(worker.Start(0, &recorder), StartResult::Started);
  ASSERT_EQ(recorder.noticed.Wait(0), WaitResult::Signalled);
  EXPECT_EQ(worker.Join(), JoinResult::Ended);
  EXPECT_EQ(recorder.notices, 1);
  EXPECT_EQ(recorder.worker, &worker);
  EXPECT_FALSE(recorder.runningAtNotice);
  // Run returned by itself and the notice precedes the thread's own RequestStop.
  EXPECT_TRUE(recorder.continuingAtNotice);
  EXPECT_EQ(recorder.noticeThread, runThread);
  EXPECT_NE(runThread, CurrentThreadId());
}

TEST_F(Threads, DestructorStopsAndJoins) {
  std::atomic<bool> sawStop{false};
  {
    TestThread worker([&](TestThread& self) {
      while (self.ShouldContinue()) (void)self.SleepFor(0);
      sawStop = true;
    });
    ASSERT_EQ(worker.Start(0, nullptr), StartResult::Started);
  }
  EXPECT_TRUE(sawStop);
}

}  // namespace
}  // namespace orb::test
