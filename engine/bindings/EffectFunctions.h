#pragma once

// The system functions of the screen transitions (149) and the screen effects (115-118, 150).
// The effects run their own frames through the run's FrameServices; without them (tests, tools)
// they still pace themselves and end.

#include "common/Types.h"

namespace orb {

class ScriptEngine;
struct RunContext;

#define ORB_EFFECT_FUNCTIONS(X) \
  X(ScreenEffect1)              \
  X(ScreenEffect1Rect) X(ScreenEffect2) X(ScreenEffect2Rect) X(Transition) X(ScreenEffect3)

#define ORB_DECLARE_EFFECT_FUNCTION(name) \
  u32 Sys##name(RunContext& run, ScriptEngine& engine, u32 block);
ORB_EFFECT_FUNCTIONS(ORB_DECLARE_EFFECT_FUNCTION)
#undef ORB_DECLARE_EFFECT_FUNCTION

}  // namespace orb
