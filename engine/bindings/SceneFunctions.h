#pragma once

// The system functions of scene composition: sprites, the draw list, the background and the
// compositor. They reach the scene through the run's graphics; without one they do nothing and
// return 0.

#include "common/Types.h"

namespace orb {

class ScriptEngine;
struct RunContext;

// clang-format off
#define ORB_SCENE_FUNCTIONS(X) \
  X(CreateSprites) X(SetSpriteSource) X(FreeSprite) X(CopySprite) X(GetSpriteState) \
  X(SetSpriteDraw) X(SetSpriteVisible) X(SetSpritePosition) X(SetSpriteSize) X(MoveSprite) \
  X(TouchSprite) X(HitTestSprite) X(HitTestSpriteRect) X(SpritesOverlap) X(GetSpriteRect) \
  X(DrawSprite) X(ListSprite) X(UnlistSprite) X(UnlistPriority) X(ClearSpriteList) \
  X(SetBackground) X(SetBackgroundAndDraw) X(GetBackground) X(RedrawScene) X(UpdateScene) \
  X(UpdateSceneTo)
// clang-format on

#define ORB_DECLARE_SCENE_FUNCTION(name) u32 Sys##name(RunContext& run, ScriptEngine& engine, u32 block);
ORB_SCENE_FUNCTIONS(ORB_DECLARE_SCENE_FUNCTION)
#undef ORB_DECLARE_SCENE_FUNCTION

}  // namespace orb
