#include "bindings/EffectFunctions.h"

#include <algorithm>
#include <optional>

#include "bindings/Arguments.h"
#include "bindings/RunContext.h"
#include "common/Clock.h"
#include "common/Timing.h"
#include "graphics/ScreenEffects.h"
#include "graphics/SurfaceTable.h"
#include "graphics/Transitions.h"
#include "input/InputState.h"
#include "settings/ShellSettings.h"

namespace orb {
namespace {

constexpr u32 kAbsent = 65535;
constexpr s32 kBadSlots = -2;
constexpr u32 kModeChangePause = 50;
// OptionFlags bit 2: the player's fast screen effects.
constexpr u8 kFastScreenEffects = 0x04;
constexpr u8 kFastForwardOn = 2;
constexpr u32 kJoystickSkipEntry = 4;

u32 ResultOf(ScreenEffectResult result) {
  return static_cast<u32>(result);
}

// The run as a screen effect's frame loop sees it.
class RunEffectHost final : public EffectHost {
 public:
  RunEffectHost(RunContext& run, Surface& screen) : m_run(run), m_screen(screen) {}

  EffectFrameResult EffectFrame() override {
    FrameServices* frames = m_run.frames;
    if (frames) {
      frames->TickTimers();
      if (frames->DisplayModeChanging()) orb::Sleep(kModeChangePause);
      if (frames->StopRequested()) return EffectFrameResult::Stopped;
    }
    if (FrameTimer* timer = m_run.frameTimer) {
      timer->WaitNextFrame(timer->Interval());
      // An unpaced timer only yields, and an effect waits for time to pass: on the virtual clock
      // a yield moves no time, so the effect would never end.
      if (!timer->Enabled()) orb::Sleep(1);
      if (timer->ShouldSkipFrame()) return EffectFrameResult::Late;
    } else {
      orb::Sleep(FrameTimer::kDefaultInterval);
    }
    if (frames) {
      frames->SampleFrame();
    } else if (m_run.input) {
      (void)m_run.input->Sample();
    }
    if (m_run.fpsMeter) m_run.fpsMeter->CountFrame();
    return EffectFrameResult::Draw;
  }
  void PresentScreen() override {
    if (m_run.frames) m_run.frames->PresentScreen();
  }
  void PresentStrip(s32 windowTop, s32 rows) override {
    if (m_run.frames) m_run.frames->PresentStrip(m_screen, windowTop, rows);
  }
  void StripsDone() override {
    if (m_run.frames) m_run.frames->StripsDone();
  }
  bool SkipPressed() override {
    const InputState* input = m_run.input;
    if (!input) return false;
    return input->KeyPressed(scan::kEnter) || input->KeyPressed(scan::kNumEnter) ||
           input->KeyPressed(scan::kZ) || input->ButtonPressed(0) ||
           input->JoyPressed(kJoystickSkipEntry);
  }
  bool FastHeld() override {
    const InputState* input = m_run.input;
    bool ctrl = input && (input->KeyDown(scan::kLeftCtrl) || input->KeyDown(scan::kRightCtrl));
    return ctrl || FastForwardOn();
  }
  bool FastEffects() override {
    ShellSettings* settings = m_run.settings;
    if (!settings) return false;
    ScopedLock hold(settings->Lock());
    return (settings->settings.OptionFlags & kFastScreenEffects) != 0 ||
           settings->FastForwardMode() == kFastForwardOn;
  }
  void Sleep(u32 ms) override { orb::Sleep(ms); }

 private:
  bool FastForwardOn() {
    ShellSettings* settings = m_run.settings;
    if (!settings) return false;
    ScopedLock hold(settings->Lock());
    return settings->FastForwardMode() == kFastForwardOn;
  }

  RunContext& m_run;
  Surface& m_screen;
};

Surface* Screen(RunContext& run) {
  return run.graphics ? run.graphics->Screen() : nullptr;
}
Surface* Slot16(RunContext& run, u16 slot) {
  return run.graphics ? run.graphics->Slot(slot) : nullptr;
}

// The rectangle in words k..k+3 (left 65535: the fixed 640 x 480 game area), kept inside the
// screen so that no effect draws or fills outside it.
Rect EffectRect(Arguments& a, u32 k, const Surface& screen) {
  Rect r{0, 0, 640, 480};
  if (a.Word(k) != kAbsent)
    r = Rect{a.Signed(k), a.Signed(k + 1), a.Signed(k + 2), a.Signed(k + 3)};
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, screen.width);
  r.bottom = std::min(r.bottom, screen.height);
  if (r.Empty()) r = Rect{};
  return r;
}

u32 Fade(RunContext& run, ScriptEngine& engine, u32 block, bool withRect) {
  Arguments a(engine, block);
  FadeRequest request;
  request.kind = a.Byte(0);
  request.flags = a.Byte(1);
  request.duration = a.Word(2);
  request.hold = a.Word(3);
  u16 picture = a.Half(4);
  u16 second = a.Half(5);
  Surface* screen = Screen(run);
  if (a.Failed() || !screen) return 0;
  if (withRect) {
    request.rect = EffectRect(a, 6, *screen);
    if (a.Failed()) return 0;
  }
  request.picture = Slot16(run, picture);
  if (request.kind == static_cast<u32>(FadeKind::CrossFade)) request.second = Slot16(run, second);
  RunEffectHost host(run, *screen);
  return ResultOf(ScreenEffect1(*screen, host, request));
}

u32 Rule(RunContext& run, ScriptEngine& engine, u32 block, bool withRect) {
  Arguments a(engine, block);
  RuleRequest request;
  request.flags = a.Byte(0);
  request.duration = a.Word(1);
  request.hold = a.Word(2);
  u16 first = a.Half(3);
  u16 second = a.Half(4);
  s32 rule = a.Signed(5);
  request.edgeWidth = a.Word(6);
  Surface* screen = Screen(run);
  if (a.Failed() || !screen) return 0;
  if (withRect) {
    request.rect = EffectRect(a, 7, *screen);
    if (a.Failed()) return 0;
  }
  request.first = Slot16(run, first);
  request.second = Slot16(run, second);
  if (rule >= 0) {
    const Surface* ruleSurface = run.graphics->Slot(static_cast<u32>(rule));
    if (!ruleSurface || ruleSurface->IsEmpty()) return 0;
    request.rule = ruleSurface;
  }
  RunEffectHost host(run, *screen);
  return ResultOf(ScreenEffect2(*screen, host, request));
}

}  // namespace

u32 SysScreenEffect1(RunContext& run, ScriptEngine& engine, u32 block) {
  return Fade(run, engine, block, false);
}

u32 SysScreenEffect1Rect(RunContext& run, ScriptEngine& engine, u32 block) {
  return Fade(run, engine, block, true);
}

u32 SysScreenEffect2(RunContext& run, ScriptEngine& engine, u32 block) {
  return Rule(run, engine, block, false);
}

u32 SysScreenEffect2Rect(RunContext& run, ScriptEngine& engine, u32 block) {
  return Rule(run, engine, block, true);
}

u32 SysTransition(RunContext& run, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  u32 effect = a.Word(0);
  s32 destination = a.Signed(1);
  s32 source = a.Signed(2);
  s32 progress = a.Signed(3);
  s32 method = a.Signed(4);
  s32 x = a.Signed(5);
  s32 y = a.Signed(6);
  if (a.Failed()) return 0;
  // The numbers are compared before they are resolved: -1 and -2 both name the screen.
  if (destination == source || !run.graphics) return static_cast<u32>(kBadSlots);
  Surface* dst = run.graphics->SlotOrScreen(destination);
  Surface* src = run.graphics->SlotOrScreen(source);
  if (!dst || !src) return static_cast<u32>(kBadSlots);
  return static_cast<u32>(RunTransition(effect, *dst, *src, x, y, progress, method));
}

u32 SysScreenEffect3(RunContext& run, ScriptEngine& engine, u32 block) {
  Arguments a(engine, block);
  ShortEffectRequest request;
  request.effect = a.Word(0);
  request.duration = a.Word(1);
  u32 x = a.Word(2);
  u32 y = a.Word(3);
  // Without a position the effect takes the whole screen and every other argument is 0.
  u16 words[6] = {0, 0, static_cast<u16>(kAbsent), 0, 0, 0};
  if (x != kAbsent) {
    words[0] = a.Half(4);
    words[1] = a.Half(5);
    u32 left = a.Word(6);
    if (left != kAbsent) {
      words[2] = static_cast<u16>(left);
      words[3] = a.Half(7);
      words[4] = a.Half(8);
      words[5] = a.Half(9);
    }
  }
  Surface* screen = Screen(run);
  if (a.Failed() || !screen || request.effect >= kShortEffectCount) return 0;
  // Positions far off the screen draw nothing; keeping them within +-2^24 keeps every band's
  // arithmetic inside 32 bits.
  constexpr s32 kLimit = 1 << 24;
  request.x = std::clamp(static_cast<s32>(x), -kLimit, kLimit);
  request.y = std::clamp(static_cast<s32>(y), -kLimit, kLimit);
  if (ShortEffectUsesSource(request.effect)) {
    request.source = Slot16(run, words[0]);
    if (!request.source || request.source->IsEmpty()) return 0;
    request.method = words[1];
    request.sourceRect = words[2] == kAbsent
                             ? request.source->Whole()
                             : Rect{words[2], words[3], words[2] + words[4], words[3] + words[5]};
  } else {
    request.area = x == kAbsent
                       ? screen->Whole()
                       : Rect{request.x, request.y, request.x + words[0], request.y + words[1]};
    request.operation = words[2];
    request.red = words[3];
    request.green = words[4];
    request.blue = words[5];
  }
  RunEffectHost host(run, *screen);
  return ResultOf(ScreenEffect3(*screen, host, request));
}

}  // namespace orb
