// The screen effect functions as scripts call them, on the virtual clock: slot checks, the absent
// markers, the run's frame services (stop request, frame counting, strips) and the player's
// options.
#include "../common/VirtualClockFixture.h"
#include "BlitTestSupport.h"
#include "SystemCallFixture.h"
#include "common/Timing.h"
#include "graphics/SurfaceTable.h"
#include "settings/ShellSettings.h"

namespace orb::test {
namespace {

constexpr u32 kAbsent = 65535;
constexpr u32 kNone = 0xFFFFFFFF;  // -1

class FakeFrames final : public FrameServices {
 public:
  bool StopRequested() override { return stopAfter != 0 && frames >= stopAfter; }
  bool DisplayModeChanging() override { return false; }
  void TickTimers() override { ++ticks; }
  void SampleFrame() override { ++frames; }
  void PresentScreen() override { ++presents; }
  void PresentStrip(const Surface&, s32, s32) override { ++strips; }
  void StripsDone() override {}

  u32 frames = 0, ticks = 0, presents = 0, strips = 0, stopAfter = 0;
};

class EffectFunctionsTest : public SystemCallTest {
 protected:
  EffectFunctionsTest() : clockOwner(CreateVirtualClock(5000)), clock(*clockOwner) {
    run.graphics = &graphics;
    run.frames = &frames;
    run.frameTimer = &timer;
    run.settings = &settings;
    timer.Restart();
    EXPECT_EQ(graphics.CreateScreen(640, 480), SurfaceCreateResult::Ok);
    graphics.CreateSlots(4);
    Fill32(*graphics.Slot(0), 640, 480, 0xFF806040);
    Fill32(*graphics.Slot(1), 640, 480, 0xFF204060);
    Fill32(*graphics.Screen(), 640, 480, 0xFF102030);
  }
  ~EffectFunctionsTest() override {
    run.graphics = nullptr;
    run.frames = nullptr;
    run.frameTimer = nullptr;
    run.settings = nullptr;
  }
  u32 ScreenPixel(s32 x, s32 y) { return Pixel32(*graphics.Screen(), x, y) & 0x00FFFFFF; }

  std::unique_ptr<ProcessClock> clockOwner;
  ScopedProcessClock clock;
  GraphicsSystem graphics;
  FakeFrames frames;
  FrameTimer timer;
  ShellSettings settings;
};

TEST_F(EffectFunctionsTest, FadesCheckTheirSlotsAndRunTheirFrames) {
  EXPECT_EQ(Call(Fn::ScreenEffect1, {0, 0, 100, 0, 3, 0}), 0u);  // slot 3 is empty
  EXPECT_EQ(Call(Fn::ScreenEffect1, {4, 0, 100, 0, 0, 9}), 0u);  // no second slot
  EXPECT_EQ(frames.frames, 0u);
  EXPECT_EQ(ScreenPixel(0, 0), 0x102030u);
  // 100 ms at the default 20 ms frames: 5 passes of 60 strips, the ending pass, the final frame.
  EXPECT_EQ(Call(Fn::ScreenEffect1, {0, 0, 100, 0, 0, 0}), 0u);
  EXPECT_EQ(frames.frames, 7u);
  EXPECT_EQ(frames.ticks, 7u);
  EXPECT_EQ(frames.strips, 5u * 60);
  EXPECT_EQ(ScreenPixel(320, 240), 0u);
  // The rectangle form with the whole-screen marker presents instead of copying strips.
  frames = FakeFrames{};
  EXPECT_EQ(Call(Fn::ScreenEffect1Rect, {1, 0, 100, 0, 0, 0, kAbsent, 0, 0, 0}), 0u);
  EXPECT_EQ(frames.strips, 0u);
  EXPECT_EQ(ScreenPixel(639, 479), 0x806040u);
  // A rectangle off the screen draws nothing and still runs its time.
  Fill32(*graphics.Screen(), 640, 480, 0xFF102030);
  EXPECT_EQ(Call(Fn::ScreenEffect1Rect, {2, 0, 60, 0, 0, 0, 700, 10, 900, 20}), 0u);
  EXPECT_EQ(ScreenPixel(639, 15), 0x102030u);
}

TEST_F(EffectFunctionsTest, TheStopRequestEndsAnEffectWithOne) {
  frames.stopAfter = 3;
  EXPECT_EQ(Call(Fn::ScreenEffect1, {0, 0, 1000, 0, 0, 0}), 1u);
  EXPECT_EQ(frames.frames, 3u);
  EXPECT_EQ(Call(Fn::ScreenEffect2, {0, 1000, 0, 0, 1, kNone, 16}), 1u);
  EXPECT_EQ(Call(Fn::ScreenEffect3, {0, 1000, kAbsent, 0, 0, 0, 0, 0, 0, 0}), 1u);
}

TEST_F(EffectFunctionsTest, FastOptionsEndTheEffectsThatAllowIt) {
  {
    ScopedLock hold(settings.Lock());
    settings.settings.OptionFlags |= 0x04;
  }
  EXPECT_EQ(Call(Fn::ScreenEffect1, {3, 2, 1000, 500, 0, 0}), 0u);
  EXPECT_EQ(frames.frames, 1u);  // the final frame only, and no hold
  EXPECT_EQ(ScreenPixel(0, 0), 0x806040u);
  {
    ScopedLock hold(settings.Lock());
    settings.settings.OptionFlags &= ~0x04;
    settings.RuntimeFlags = static_cast<u8>((settings.RuntimeFlags & ~kFastForwardModeMask) | 2);
  }
  frames = FakeFrames{};
  EXPECT_EQ(Call(Fn::ScreenEffect2, {2, 1000, 0, 0, 1, kNone, 16}), 0u);
  EXPECT_EQ(frames.frames, 1u);
  EXPECT_EQ(ScreenPixel(0, 0), 0x204060u);
  // Without flag 1 fast-forward does nothing to the effect.
  frames = FakeFrames{};
  EXPECT_EQ(Call(Fn::ScreenEffect2, {0, 100, 0, 0, 1, kNone, 16}), 0u);
  EXPECT_EQ(frames.frames, 7u);
}

TEST_F(EffectFunctionsTest, RuleTransitionsNeedAnExistingRule) {
  EXPECT_EQ(Call(Fn::ScreenEffect2, {0, 100, 0, 0, 1, 3, 16}), 0u);   // empty rule slot
  EXPECT_EQ(Call(Fn::ScreenEffect2, {0, 100, 0, 0, 1, 40, 16}), 0u);  // beyond the slots
  EXPECT_EQ(Call(Fn::ScreenEffect2, {0, 100, 0, 0, 9, kNone, 16}), 0u);
  EXPECT_EQ(frames.frames, 0u);
  ASSERT_EQ(graphics.Slot(2)->Create(640, 480, 8, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  EXPECT_EQ(Call(Fn::ScreenEffect2Rect, {0, 100, 0, 0, 1, 2, 16, 10, 10, 20, 20}), 0u);
  EXPECT_EQ(ScreenPixel(15, 15), 0x204060u);
  EXPECT_EQ(ScreenPixel(25, 25), 0x102030u);
}

TEST_F(EffectFunctionsTest, ShortEffectsTakeTheirArgumentsAndEndOnAnUnpacedTimer) {
  EXPECT_EQ(Call(Fn::ScreenEffect3, {22, 100, kAbsent, 0, 0, 0, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(Call(Fn::ScreenEffect3, {2, 100, 0, 0, 3, 0, kAbsent, 0, 0, 0}), 0u);  // empty source
  EXPECT_EQ(frames.frames, 0u);
  // Darken a rectangle; the positions far off the screen are harmless.
  EXPECT_EQ(Call(Fn::ScreenEffect3, {0, 0, 10, 20, 5, 5, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(ScreenPixel(10, 20), 0u);
  EXPECT_EQ(ScreenPixel(15, 20), 0x102030u);
  EXPECT_EQ(Call(Fn::ScreenEffect3, {1, 40, 0x7FFFFFF0, 0x80000000, 5, 5, 0, 0, 0, 0}), 0u);
  // A source rectangle of slot 0 at (100, 100), opening from the middle column.
  EXPECT_EQ(Call(Fn::ScreenEffect3, {3, 100, 100, 100, 0, 0, 7, 7, 30, 10}), 0u);
  EXPECT_EQ(ScreenPixel(100, 100), 0x806040u);
  EXPECT_EQ(ScreenPixel(129, 109), 0x806040u);
  EXPECT_EQ(ScreenPixel(130, 100), 0x102030u);
  // A script that turned the frame pacing off still sees the effect end on virtual time.
  timer.SetFps(0);
  frames = FakeFrames{};
  EXPECT_EQ(Call(Fn::ScreenEffect3, {9, 50, 0, 0, 64, 64, 1, 16, 16, 16}), 0u);
  EXPECT_GE(frames.frames, 50u);
  EXPECT_EQ(ScreenPixel(63, 63), 0x203040u);
}

}  // namespace
}  // namespace orb::test
