#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "VirtualClockFixture.h"
#include "common/Clock.h"
#include "common/Threads.h"

namespace orb::test {
namespace {

TEST(TickDifference, IsSignedAcrossTheWrap) {
  EXPECT_EQ(TickDifference(0x00000010, 0xFFFFFFF0), 0x20);
  EXPECT_EQ(TickDifference(0xFFFFFFF0, 0x00000010), -0x20);
  EXPECT_EQ(TickDifference(5, 5), 0);
}

TEST(RealClock, EventsWaitForReal) {
  ASSERT_EQ(&CurrentClock(), &RealClock());
  SyncEvent event;
  event.Set();
  EXPECT_EQ(event.Wait(0), WaitResult::Signalled);
  EXPECT_EQ(event.Wait(1), WaitResult::TimedOut);
  u32 before = TickCount();
  EXPECT_GE(TickDifference(TickCount(), before), 0);
}

using VirtualClock = VirtualClockTest;

TEST_F(VirtualClock, SleepsJumpToTheDeadlineAndYieldsStandStill) {
  EXPECT_EQ(TickCount(), kStart);
  Sleep(0);
  EXPECT_EQ(TickCount(), kStart);
  Sleep(kHour);
  EXPECT_EQ(TickCount(), kStart + kHour);
  Sleep(1);
  EXPECT_EQ(TickCount(), kStart + kHour + 1);
}

TEST_F(VirtualClock, RunsAcrossTheWrap) {
  UseClockAt(0xFFFFFF00);
  Sleep(0x180);
  EXPECT_EQ(TickCount(), 0x80u);
}

// One thread ticks every hour and signals; the other waits for the signal with a limit of an hour
// and a half, so it sees three signals and then a time-out. The times are exact and the run takes
// no real time (real time would take hours).
TEST_F(VirtualClock, TwoThreadsWithSleepsAndTimedWaitsRunInLockstep) {
  const std::vector<std::string> expected = {
      "ticker 3601000",  "listener 0 3601000",  "ticker 7201000",     "listener 0 7201000",
      "ticker 10801000", "listener 0 10801000", "listener 1 16201000"};
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    UseClockAt(kStart);
    SyncEvent tick;
    CriticalSection logLock;
    std::vector<std::string> log;
    auto note = [&](const std::string& line) {
      ScopedLock guard(logLock);
      log.push_back(line + " " + std::to_string(TickCount()));
    };
    TestThread ticker([&](TestThread& self) {
      for (int i = 0; i < 3; ++i) {
        if (self.SleepFor(kHour)) note("ticker woken");
        note("ticker");
        tick.Set();
      }
    });
    TestThread listener([&](TestThread&) {
      for (int i = 0; i < 4; ++i) {
        WaitResult result = tick.Wait(kHour + kHour / 2);
        note("listener " + std::to_string(static_cast<u32>(result)));
      }
    });
    ASSERT_EQ(ticker.Start(0, nullptr), StartResult::Started);
    ASSERT_EQ(listener.Start(0, nullptr), StartResult::Started);
    EXPECT_EQ(listener.Join(), JoinResult::Ended);
    EXPECT_EQ(ticker.Join(), JoinResult::Ended);
    EXPECT_EQ(log, expected);
    EXPECT_EQ(TickCount(), kStart + 4 * kHour + kHour / 2);
  }
}

TEST_F(VirtualClock, JoinWaitsInVirtualTime) {
  TestThread sleeper([](TestThread& self) { (void)self.SleepFor(kHour); });
  ASSERT_EQ(sleeper.Start(0, nullptr), StartResult::Started);
  // Join requests a stop, which wakes the sleeper at once: no time passes.
  EXPECT_EQ(sleeper.Join(), JoinResult::Ended);
  EXPECT_EQ(TickCount(), kStart);

  SyncEvent done;
  TestThread worker([&](TestThread&) {
    Sleep(250);
    done.Set();
    Sleep(250);
  });
  ASSERT_EQ(worker.Start(0, nullptr), StartResult::Started);
  EXPECT_EQ(done.Wait(0), WaitResult::Signalled);
  EXPECT_EQ(TickCount(), kStart + 250);
  EXPECT_EQ(worker.Join(), JoinResult::Ended);
  EXPECT_EQ(TickCount(), kStart + 500);
}

// A thread that is no member (here a plain std::thread that never waits through the clock) must not
// hold time back, and a member's sleep still ends on time.
TEST_F(VirtualClock, ThreadsThatAreNoMembersDoNotStallIt) {
  std::atomic<bool> release{false};
  std::thread spinner([&] {
    while (!release.load()) std::this_thread::yield();
  });
  Sleep(500);
  EXPECT_EQ(TickCount(), kStart + 500);
  release = true;
  spinner.join();

  // A non-member's own timed wait ends when virtual time reaches it. The test thread waits for it
  // through the clock: blocking in std::thread::join instead would hold time back for good.
  u32 wokeAt = 0;
  SyncEvent napped;
  std::thread napper([&] {
    Sleep(300);
    wokeAt = TickCount();
    napped.Set();
  });
  EXPECT_EQ(napped.Wait(0), WaitResult::Signalled);
  napper.join();
  EXPECT_EQ(wokeAt, kStart + 800);
  EXPECT_EQ(TickCount(), kStart + 800);
}

TEST_F(VirtualClock, WithNoMembersEveryWaitEndsAtOnce) {
  CurrentClock().LeaveMember();
  Sleep(250);
  EXPECT_EQ(TickCount(), kStart + 250);
  SyncEvent never;
  EXPECT_EQ(never.Wait(100), WaitResult::TimedOut);
  EXPECT_EQ(TickCount(), kStart + 350);
}

}  // namespace
}  // namespace orb::test
