#pragma once

// Timed screen effects: fades, rule transitions and 22 short effects that run to their end inside
// one call, keeping the game alive with their own frames. What a frame needs of the run (waiting,
// input, presenting) comes through EffectHost, so the effects themselves only draw.

#include <optional>

#include "common/Types.h"
#include "graphics/Surface.h"

namespace orb {

enum class EffectFrameResult : s32 {
  Stopped = -1,  // the run was asked to stop: the effect ends at once
  Draw = 0,      // the pass may draw one step
  Late = 1,      // the frame timer's debt is too high: the pass draws nothing
};

// The run around an effect. Every call comes from the thread that runs the effect.
class EffectHost {
 public:
  // One frame without the script: timers, the stop request, the frame wait, the input sample.
  virtual EffectFrameResult EffectFrame() = 0;
  // Presents the changed cells of the screen surface.
  virtual void PresentScreen() = 0;
  // Copies rows [0, rows) of the screen surface straight to the window at row windowTop.
  virtual void PresentStrip(s32 windowTop, s32 rows) = 0;
  // Every strip of a pass has been copied.
  virtual void StripsDone() = 0;
  // Enter, keypad Enter or Z, the left button or joystick entry 4 newly pressed in the last sample.
  virtual bool SkipPressed() = 0;
  // A Ctrl key held right now, or message fast-forward on.
  virtual bool FastHeld() = 0;
  // The fast-screen-effects option on, or message fast-forward on.
  virtual bool FastEffects() = 0;
  virtual void Sleep(u32 ms) = 0;

 protected:
  ~EffectHost() = default;
};

enum class ScreenEffectResult : u32 { Finished = 0, Stopped = 1 };

// Effect flags of the fades and the rule transitions.
inline constexpr u8 kEffectSkippable = 0x01;
inline constexpr u8 kEffectMayBeAtOnce = 0x02;
inline constexpr u8 kEffectKeepScreenWhenCut = 0x04;

enum class FadeKind : u32 {
  ToBlack = 0,
  FromBlack = 1,
  ToWhite = 2,
  FromWhite = 3,
  CrossFade = 4,  // from the picture to the second picture
};

// A fade of the whole screen (no rectangle: the strip path) or of a rectangle of it.
struct FadeRequest {
  u32 kind = 0;  // a FadeKind; kinds above 4 run their time and draw nothing
  u8 flags = 0;
  u32 duration = 0;  // ms
  u32 hold = 0;      // ms
  Surface* picture = nullptr;
  Surface* second = nullptr;  // kind 4
  std::optional<Rect> rect;
};
ScreenEffectResult ScreenEffect1(Surface& screen, EffectHost& host, const FadeRequest& request);
// One drawing pass of a 32-bit fade at a brightness level (0..510; for the cross-fade, the second
// picture's weight 0..255): the strips of the whole screen, or the rectangle through the screen.
void DrawFadeStep(Surface& screen, EffectHost& host, const FadeRequest& request, s32 level);

// A rule transition from first to second: the rule's 8-bit values (or the second picture's alpha
// without a rule) say where the second picture shows first.
struct RuleRequest {
  u8 flags = 0;
  u32 duration = 0;
  u32 hold = 0;
  Surface* first = nullptr;
  Surface* second = nullptr;
  const Surface* rule = nullptr;
  u32 edgeWidth = 1;
  std::optional<Rect> rect;
};
ScreenEffectResult ScreenEffect2(Surface& screen, EffectHost& host, const RuleRequest& request);

inline constexpr u32 kShortEffectCount = 22;

// One of the 22 short effects. The colour effects (0, 1, 8 to 13) work on area of the screen; the
// picture effects draw sourceRect of source with its top-left corner at (x, y).
struct ShortEffectRequest {
  u32 effect = 0;
  u32 duration = 1;  // ms, at least 1
  Rect area;
  s32 x = 0;
  s32 y = 0;
  const Surface* source = nullptr;
  u32 method = 0;  // 0 Copy, otherwise AlphaCopy
  Rect sourceRect;
  // Effects 8 to 13: 1 add, 2 subtract (colour), 3 brightness (level in red), 0 and above 255
  // blend to the colour by half, 4 to 255 blend by that amount.
  u32 operation = 0;
  u32 red = 0;
  u32 green = 0;
  u32 blue = 0;
};
// True for the effects that draw a source picture.
bool ShortEffectUsesSource(u32 effect);
ScreenEffectResult ScreenEffect3(Surface& screen, EffectHost& host,
                                 const ShortEffectRequest& request);

}  // namespace orb
