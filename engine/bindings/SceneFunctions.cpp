/*
 * Turns script calls into operations on the scene owned by the run's graphics system. WithScene
 * opens the argument block and hands a lambda the reader, the graphics system and the scene; the
 * lambda reads its arguments and checks Failed before it changes the scene. That order matters
 * because a failed read does not leave the lambda by itself. Half keeps the low 16 bits of a word
 * and Byte the low 8, so sprite number 65537 reaches the scene as 1.
 */
#include "bindings/SceneFunctions.h"

#include <optional>

#include "bindings/RunContext.h"
#include "graphics/Scene.h"
#include "bindings/SurfaceFunctions.h"
#include "graphics/SurfaceTable.h"
#include "bindings/Arguments.h"

namespace orb {
namespace {

// Runs f(arguments, graphics, scene) when there is a graphics object; 0 otherwise. A failed
// argument read returns 0 too (the result is not stored).
template <class F>
u32 WithScene(RunContext& run, ScriptEngine& engine, u32 block, F f) {
  GraphicsSystem* graphics = run.graphics;
  // Leaves before the reader exists, so without graphics the argument block is not looked at and a
  // bad block address raises no fault.
  if (!graphics) return 0;
  Arguments a(engine, block);
  // f runs before the check below, so that check can only correct the result; it cannot undo a
  // change f made to the scene. The result is a u32, which is why lambdas with several returns
  // write 0u and cast: their return types must match exactly.
  u32 result = f(a, *graphics, graphics->Composition());
  return a.Failed() ? 0 : result;
}

// Reads words 0 to 5 in the order SysGetBackground writes them back. It does not check for
// failure, so the caller must do that before using the result. Colours keep their low 8 bits: 256
// becomes 0 and 511 becomes 255.
Background BackgroundAt(Arguments& a) {
  Background b;
  b.slot = a.Signed(0);
  b.x = a.Signed(1);
  b.y = a.Signed(2);
  b.red = a.Byte(3);
  b.green = a.Byte(4);
  b.blue = a.Byte(5);
  return b;
}

}  // namespace

u32 SysCreateSprites(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 count = a.Half(0);
    if (!a.Failed()) scene.CreateSprites(count);
    return 0u;
  });
}

u32 SysSetSpriteSource(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 sprite = a.Half(0);
    u16 slot = a.Half(1);
    std::optional<Rect> source;
    // The first word of the rectangle decides for all four. If it is kAbsentArgument, words 3 to 5
    // are not read and the scene gets nullopt, which differs from passing an empty rectangle.
    if (a.Word(2) != kAbsentArgument)
      source = Rect{a.Signed(2), a.Signed(3), a.Signed(4), a.Signed(5)};
    // Covers the reads inside the braces as well, so a half-read rectangle does not reach the
    // scene.
    if (a.Failed()) return 0u;
    return static_cast<u32>(scene.SetSource(sprite, slot, source));
  });
}

u32 SysFreeSprite(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 sprite = a.Half(0);
    return a.Failed() ? 0u : scene.ReleaseSprite(sprite);
  });
}

u32 SysCopySprite(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 destination = a.Half(0);
    u16 source = a.Half(1);
    return a.Failed() ? 0u : scene.CopySprite(destination, source);
  });
}

u32 SysGetSpriteState(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 sprite = a.Half(0);
    return a.Failed() ? 0u : scene.SpriteState(sprite);
  });
}

u32 SysSetSpriteDraw(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 sprite = a.Half(0);
    s32 mode = a.Signed(1);
    // Only the low 8 bits count, so a script value of 256 arrives as level 0 and not as the
    // maximum.
    u8 level = a.Byte(2);
    s32 x = a.Signed(3), y = a.Signed(4);
    return a.Failed() ? 0u : scene.SetDraw(sprite, mode, level, x, y);
  });
}

u32 SysSetSpriteVisible(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 sprite = a.Half(0);
    u8 flag = a.Byte(1);
    return a.Failed() ? 0u : scene.SetVisible(sprite, flag);
  });
}

u32 SysSetSpritePosition(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 sprite = a.Half(0);
    s32 x = a.Signed(1), y = a.Signed(2);
    return a.Failed() ? 0u : scene.SetPosition(sprite, x, y);
  });
}

u32 SysSetSpriteSize(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 sprite = a.Half(0);
    s32 width = a.Signed(1), height = a.Signed(2);
    return a.Failed() ? 0u : scene.SetSize(sprite, width, height);
  });
}

u32 SysMoveSprite(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 sprite = a.Half(0);
    s32 dx = a.Signed(1), dy = a.Signed(2);
    return a.Failed() ? 0u : scene.MoveBy(sprite, dx, dy);
  });
}

u32 SysTouchSprite(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 sprite = a.Half(0);
    return a.Failed() ? 0u : scene.Touch(sprite);
  });
}

u32 SysHitTestSprite(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 sprite = a.Half(0);
    s32 x = a.Signed(1), y = a.Signed(2);
    // The answer is 1 for a hit; 0 covers both a miss and a failed read.
    return a.Failed() ? 0u : (scene.HitTest(sprite, x, y) ? 1u : 0u);
  });
}

u32 SysHitTestSpriteRect(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 sprite = a.Half(0);
    s32 x = a.Signed(1), y = a.Signed(2);
    return a.Failed() ? 0u : (scene.HitTestBox(sprite, x, y) ? 1u : 0u);
  });
}

u32 SysSpritesOverlap(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 first = a.Half(0);
    u16 second = a.Half(1);
    return a.Failed() ? 0u : (scene.Overlap(first, second) ? 1u : 0u);
  });
}

u32 SysGetSpriteRect(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 sprite = a.Half(0);
    // All four target addresses are read before the scene is asked, so an unreadable block ends
    // the call with no cell written.
    u32 cells[4] = {a.Word(1), a.Word(2), a.Word(3), a.Word(4)};
    Rect rect;
    // When the scene has no rectangle to give, the script's cells keep their old values and 0
    // tells the script not to use them.
    if (a.Failed() || !scene.GetRect(sprite, rect)) return 0u;
    s32 values[4] = {rect.left, rect.top, rect.right, rect.bottom};
    for (int i = 0; i < 4; ++i) {
      // Cells are written in the order left, top, right, bottom, and a failed store stops there.
      // If the third address is bad, left and top are already written although the answer is 0.
      if (!a.Store(cells[i], static_cast<u32>(values[i]))) return 0u;
    }
    return 1u;
  });
}

u32 SysDrawSprite(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem& graphics, Scene& scene) {
    s32 destination = a.Signed(0);
    u16 sprite = a.Half(1);
    if (a.Failed()) return 0u;
    // The destination is resolved only after the check, since SlotOrScreen would otherwise be
    // asked for a slot number that was not properly read.
    return scene.DrawSprite(graphics.SlotOrScreen(destination), sprite);
  });
}

u32 SysListSprite(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 sprite = a.Half(0);
    u8 priority = a.Byte(1);
    return a.Failed() ? 0u : static_cast<u32>(scene.AddToList(sprite, priority));
  });
}

u32 SysUnlistSprite(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u16 sprite = a.Half(0);
    // The answer is 0 in every case, so the script does not learn whether the sprite was listed.
    if (!a.Failed()) scene.RemoveFromList(sprite);
    return 0u;
  });
}

u32 SysUnlistPriority(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    u8 priority = a.Byte(0);
    if (!a.Failed()) scene.RemovePriority(priority);
    return 0u;
  });
}

u32 SysClearSpriteList(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments&, GraphicsSystem&, Scene& scene) {
    scene.ClearList();
    return 0u;
  });
}

u32 SysSetBackground(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    Background background = BackgroundAt(a);
    if (!a.Failed()) scene.SetBackground(background);
    return 0u;
  });
}

u32 SysSetBackgroundAndDraw(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem& graphics, Scene& scene) {
    Background background = BackgroundAt(a);
    if (a.Failed()) return 0u;
    // The background must be set before the redraw, or the screen would be drawn with the previous
    // one.
    scene.SetBackground(background);
    return scene.RedrawAll(graphics.Screen());
  });
}

u32 SysGetBackground(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem&, Scene& scene) {
    const Background& background = scene.GetBackground();
    // The values are copied out before the first store. Signed fields keep their bit pattern, so x
    // = -1 is stored as 0xFFFFFFFF and reads back as -1 when the script passes it to
    // SysSetBackground.
    u32 values[6] = {static_cast<u32>(background.slot),
                     static_cast<u32>(background.x),
                     static_cast<u32>(background.y),
                     background.red,
                     background.green,
                     background.blue};
    for (u32 i = 0; i < 6; ++i) {
      u32 cell = a.Word(i);
      // Each address is read just before its store, so cells ahead of the first failure are
      // already written. With a bad fourth address, slot, x and y are stored and the colours are
      // not.
      if (a.Failed() || !a.Store(cell, values[i])) break;
    }
    return 0u;
  });
}

u32 SysRedrawScene(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments&, GraphicsSystem& graphics, Scene& scene) {
    return scene.RedrawAll(graphics.Screen());
  });
}

u32 SysUpdateScene(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments&, GraphicsSystem& graphics, Scene& scene) {
    return static_cast<u32>(scene.Update(graphics.Screen()));
  });
}

u32 SysUpdateSceneTo(RunContext& run, ScriptEngine& e, u32 b) {
  return WithScene(run, e, b, [](Arguments& a, GraphicsSystem& graphics, Scene& scene) {
    s32 destination = a.Signed(0);
    u8 full = a.Byte(1);
    if (a.Failed()) return 0u;
    // A nonzero low byte counts as full; the result is whatever the scene reports for that
    // destination.
    return scene.UpdateTo(graphics.SlotOrScreen(destination), full != 0);
  });
}

}  // namespace orb
