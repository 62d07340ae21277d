#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "VirtualClockFixture.h"
#include "common/Clock.h"
#include "common/Timing.h"

namespace orb::test {
namespace {

using Timing = VirtualClockTest;

TEST(FrameTimerRate, SetFpsRoundsToTheNearestMillisecond) {
  struct Case {
    u32 fps;
    u32 interval;
  };
  const Case cases[] = {{60, 17}, {30, 33},  {50, 20},  {1, 1000},      {3, 333},
                        {7, 143}, {2000, 1}, {3000, 0}, {0xFFFFFFFF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    FrameTimer timer;
    timer.SetFps(c.fps);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), c.interval);
  }
}

TEST(FrameTimerRate, ZeroDisablesAndTheIntervalKeepsTheSwitch) {
  FrameTimer timer;
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 20u);
  timer.SetFps(0);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 20u);
  timer.SetInterval(25);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 25u);
  timer.SetFps(40);
  EXPECT_TRUE(timer.Enabled());
  timer.SetInterval(10);
  EXPECT_TRUE(timer.Enabled());
}

TEST_F(Timing, DisabledTimerOnlyYields) {
  FrameTimer timer;
  timer.SetFps(0);
  for (int i = 0; i < 3; ++i) timer.WaitNextFrame(timer.Interval());
  EXPECT_EQ(TickCount(), kStart);
}

// With a 20 ms interval, a frame whose work takes 50 ms leaves a debt of 30; frames of 5 ms then
// leave 15 without sleeping, clear the debt with a zero-length sleep, and finally sleep 15 ms. The
// same must hold where the clock wraps.
TEST_F(Timing, FrameDebtIsCarriedAndPaidBack) {
  struct Step {
    u32 work;
    s32 debt;   // after the wait that follows the work
    u32 slept;  // by that wait
  };
  const Step steps[] = {{50, 30, 0}, {5, 15, 0}, {5, 0, 0}, {5, 0, 15}, {5, 0, 15}, {20, 0, 0}};
  for (u32 start : {kStart, 0xFFFFFFD0u}) {
    SCOPED_TRACE(start);
    UseClockAt(start);
    FrameTimer timer;
    timer.WaitNextFrame(timer.Interval());
    EXPECT_EQ(TickCount(), start + 20);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.work);
      Sleep(step.work);
      const u32 before = TickCount();
      timer.WaitNextFrame(timer.Interval());
      EXPECT_EQ(timer.Debt(), step.debt);
      EXPECT_EQ(TickCount() - before, step.slept);
    }
  }
}

// Runs the frame loop of the script thread: after each wait, a frame whose debt is above 100 ms is
// skipped without work; otherwise the frame takes `work` ms.
struct Pass {
  bool skipped;
  s32 debt;
  u32 at;
};

std::vector<Pass> RunFrames(FrameTimer& timer, int passes, u32 work) {
  std::vector<Pass> result;
  for (int i = 0; i < passes; ++i) {
    timer.WaitNextFrame(timer.Interval());
    const bool skipped = timer.ShouldSkipFrame();
    result.push_back({skipped, timer.Debt(), TickCount()});
    if (!skipped) Sleep(work);
  }
  return result;
}

bool operator==(const Pass& a, const Pass& b) {
  return a.skipped == b.skipped && a.debt == b.debt && a.at == b.at;
}

void PrintTo(const Pass& pass, std::ostream* out) {
  *out << "{" << (pass.skipped ? "skip" : "frame") << " debt " << pass.debt << " at " << pass.at
       << "}";
}

TEST_F(Timing, LargeDebtSkipsFramesWithoutSleeping) {
  FrameTimer timer;
  timer.WaitNextFrame(timer.Interval());
  Sleep(170);  // 150 ms too long
  const u32 t = kStart + 190;
  const std::vector<Pass> expected = {
      {true, 150, t}, {true, 130, t}, {true, 110, t}, {false, 90, t},     {false, 70, t},
      {false, 50, t}, {false, 30, t}, {false, 10, t}, {false, 0, t + 10}, {false, 0, t + 30}};
  EXPECT_EQ(RunFrames(timer, 10, 0), expected);
}

TEST_F(Timing, DebtAboveOneSecondIsForgiven) {
  struct Case {
    u32 work;
    s32 debtAfterWork;
    s32 debtAfterNextWait;
    u32 sleptByNextWait;
  };
  const Case cases[] = {
      {1520, 1500, 0, 20},  // forgiven at once
      {1021, 1001, 0, 20},
      {1020, 1000, 980, 0},  // exactly one second is not forgiven
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.work);
    FrameTimer timer;
    Sleep(c.work);
    timer.WaitNextFrame(timer.Interval());
    EXPECT_EQ(timer.Debt(), c.debtAfterWork);
    const u32 before = TickCount();
    timer.WaitNextFrame(timer.Interval());
    EXPECT_EQ(timer.Debt(), c.debtAfterNextWait);
    EXPECT_EQ(TickCount() - before, c.sleptByNextWait);
  }
}

TEST_F(Timing, FpsMeterReportsWholeFramesPerSecondAfterEachSecond) {
  FpsMeter meter;
  EXPECT_EQ(meter.FramesPerSecond(), -1);
  for (int i = 0; i < 49; ++i) {
    Sleep(20);
    meter.CountFrame();
  }
  EXPECT_EQ(meter.FramesPerSecond(), -1);  // 980 ms
  Sleep(20);
  meter.CountFrame();
  EXPECT_EQ(meter.FramesPerSecond(), 50);

  // 34 frames of 30 ms: the second ends at 1020 ms, 34 * 1000 / 1020 = 33.
  for (int i = 0; i < 33; ++i) {
    Sleep(30);
    meter.CountFrame();
  }
  EXPECT_EQ(meter.FramesPerSecond(), 50);
  Sleep(30);
  meter.CountFrame();
  EXPECT_EQ(meter.FramesPerSecond(), 33);
}

// A callback that counts its calls and its destruction, and may run an action of the test.
struct Probe {
  int fired = 0;
  int destroyed = 0;
  std::vector<u32> firedAt;
};

class ProbeCallback final : public TimerCallback {
 public:
  ProbeCallback(Probe& probe, std::function<void()> action)
      : m_probe(probe), m_action(std::move(action)) {}
  ~ProbeCallback() override { ++m_probe.destroyed; }
  void Invoke() override {
    ++m_probe.fired;
    m_probe.firedAt.push_back(TickCount());
    if (m_action) m_action();
  }

 private:
  Probe& m_probe;
  std::function<void()> m_action;
};

std::unique_ptr<TimerCallback> Counting(Probe& probe, std::function<void()> action = {}) {
  return std::make_unique<ProbeCallback>(probe, std::move(action));
}

TEST_F(Timing, TimerWithACountFiresThatOftenAndIsDropped) {
  TimerList list;
  Probe probe;
  EXPECT_EQ(list.Add(1, 10, 3, Counting(probe)), 1u);
  for (int i = 0; i < 6; ++i) {
    list.Tick();
    Sleep(10);
  }
  EXPECT_EQ(probe.fired, 3);
  EXPECT_EQ(probe.firedAt, (std::vector<u32>{kStart, kStart + 10, kStart + 20}));
  EXPECT_EQ(probe.destroyed, 1);
  EXPECT_EQ(list.Count(), 0u);
}

TEST_F(Timing, RepeatingTimerFiresUntilRemoved) {
  TimerList list;
  Probe probe, other;
  list.Add(1, 10, 0, Counting(probe));
  EXPECT_EQ(list.Add(2, 10, 0, Counting(other)), 2u);
  for (int i = 0; i < 10; ++i) {
    list.Tick();
    Sleep(10);
  }
  EXPECT_EQ(probe.fired, 10);
  list.Remove(1);
  EXPECT_EQ(list.Count(), 2u);  // dropped only by the next tick
  list.Tick();
  EXPECT_EQ(probe.fired, 10);
  EXPECT_EQ(probe.destroyed, 1);
  EXPECT_EQ(other.fired, 11);
  EXPECT_EQ(list.Count(), 1u);
}

TEST_F(Timing, LateTimerFiresOncePerMissedInterval) {
  TimerList list;
  Probe repeating, limited;
  list.Add(1, 10, 0, Counting(repeating));
  list.Add(2, 10, 3, Counting(limited));
  list.Tick();
  Sleep(50);  // five intervals late
  list.Tick();
  EXPECT_EQ(repeating.fired, 1 + 5);
  EXPECT_EQ(limited.fired, 3);
  EXPECT_EQ(list.Count(), 1u);
  // The late calls all happen in the late tick, at its time.
  EXPECT_EQ(repeating.firedAt.back(), kStart + 50);
  Sleep(9);
  list.Tick();
  EXPECT_EQ(repeating.fired, 6);
  Sleep(1);
  list.Tick();
  EXPECT_EQ(repeating.fired, 7);
}

TEST_F(Timing, TimersKeepTimeAcrossTheWrap) {
  UseClockAt(0xFFFFFFEC);
  TimerList list;
  Probe probe;
  list.Add(1, 10, 0, Counting(probe));
  for (int i = 0; i < 4; ++i) {
    list.Tick();
    Sleep(10);
  }
  EXPECT_EQ(probe.firedAt, (std::vector<u32>{0xFFFFFFEC, 0xFFFFFFF6, 0, 10}));
}

TEST_F(Timing, RemovalDuringATickStopsFurtherCalls) {
  TimerList list;
  Probe self, later, earlier;
  list.Add(3, 10, 0, Counting(earlier));
  // Removes its own entries on its second call, in the middle of a late burst, and the entries of
  // owner 2, which come after it in the list.
  list.Add(1, 10, 0, Counting(self, [&] {
             if (self.fired == 2) {
               list.Remove(1);
               list.Remove(2);
               list.Remove(3);
             }
           }));
  list.Add(2, 10, 0, Counting(later));
  Sleep(40);
  list.Tick();
  EXPECT_EQ(earlier.fired, 5);  // had fired before the removal
  EXPECT_EQ(self.fired, 2);
  EXPECT_EQ(later.fired, 0);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(self.destroyed + later.destroyed + earlier.destroyed, 3);
}

TEST_F(Timing, TimerAddedDuringATickFirstFiresAtTheNext) {
  TimerList list;
  Probe adder, added;
  list.Add(1, 10, 1, Counting(adder, [&] { list.Add(2, 10, 0, Counting(added)); }));
  list.Tick();
  EXPECT_EQ(adder.fired, 1);
  EXPECT_EQ(added.fired, 0);
  EXPECT_EQ(list.Count(), 1u);
  list.Tick();
  EXPECT_EQ(added.fired, 1);
}

TEST_F(Timing, NestedTickFromACallbackDoesNothing) {
  TimerList list;
  Probe probe;
  list.Add(1, 10, 0, Counting(probe, [&] { list.Tick(); }));
  Sleep(20);
  list.Tick();
  EXPECT_EQ(probe.fired, 3);
}

TEST_F(Timing, RepeatingTimerWithoutIntervalFiresOncePerTick) {
  TimerList list;
  Probe repeating, limited;
  list.Add(1, 0, 0, Counting(repeating));
  list.Add(2, 0, 4, Counting(limited));
  list.Tick();
  list.Tick();
  EXPECT_EQ(repeating.fired, 2);
  EXPECT_EQ(limited.fired, 4);  // a count runs out within one tick
}

TEST_F(Timing, DestroyingTheListDeletesEveryCallback) {
  Probe a, b;
  {
    TimerList list;
    list.Add(1, 10, 0, Counting(a));
    list.Add(2, 10, 5, Counting(b));
    list.Remove(2);
  }
  EXPECT_EQ(a.destroyed + b.destroyed, 2);
}

TEST_F(Timing, FunctionCallbackPassesItsContext) {
  TimerList list;
  int calls = 0;
  list.Add(1, 10, 2,
           MakeTimerCallback([](void* context) { ++*static_cast<int*>(context); }, &calls));
  list.Tick();
  Sleep(10);
  list.Tick();
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace orb::test
