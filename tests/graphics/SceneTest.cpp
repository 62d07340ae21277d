/*
 * Checks a sprite scene at two levels: directly through Scene, and through the numbered system
 * functions a script calls. Setters on a sprite record changes, and Update then repaints the 24 by
 * 24 pixel cells those changes reach, so many tests cover the screen with a marker colour first
 * and look for the places where it survives. Sprites share the picture slots and the screen of one
 * GraphicsSystem. A sprite needs a source before its setters or the draw list accept it, and it
 * must be listed before Update composes it. A randomised test compares this partial repaint with a
 * full redraw, byte for byte.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "SystemCallFixture.h"
#include "graphics/Scene.h"
#include "graphics/SurfaceTable.h"
#include "bindings/PendingFunctions.h"

namespace orb::test {
namespace {

constexpr u32 kMarker = 0x00FF00FF;  // painted straight onto the screen to see what a step redraws
// Has to agree with the 0x0A, 0x14, 0x1E that the fixture passes to SetBackground. The top byte is
// zero because a plain background is stored without alpha.
constexpr u32 kBackground = 0x000A141E;

u32 Pixel(const Surface& s, s32 x, s32 y) {
  return static_cast<u32>(s.GetPixel(x, y));
}

class SceneTest : public ::testing::Test {
 protected:
  // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
  // allow. The screen must exist before RedrawAll, which leaves kBackground everywhere so that
  // tests start from known pixels. Slot -1 in Background selects the plain colour instead of a
  // picture.
  explicit SceneTest(s32 width = 640, s32 height = 480) {
    EXPECT_EQ(graphics.CreateScreen(width, height), SurfaceCreateResult::Ok);
    graphics.CreateSlots(8);
    scene.CreateSprites(96);
    scene.SetBackground(Background{-1, 0, 0, 0x0A, 0x14, 0x1E});
    EXPECT_EQ(scene.RedrawAll(&Screen()), 0u);
  }

  Surface& Screen() { return *graphics.Screen(); }
  // A 32-bit slot of one colour (alpha included).
  void Picture(u32 slot, s32 width, s32 height, u32 argb) {
    // The slot must be below the 8 created in the constructor. An ASSERT that fails here leaves
    // this helper but not the calling test.
    Surface& s = *graphics.Slot(slot);
    ASSERT_EQ(s.Create(width, height, 32, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
    // Writes whole 32-bit values by memcpy, so the alpha byte is stored exactly as given. Row
    // returns a byte address, hence 4 * x.
    for (s32 y = 0; y < height; ++y)
      for (s32 x = 0; x < width; ++x) std::memcpy(s.Row(y) + 4 * x, &argb, 4);
  }
  // A listed copy-mode sprite showing the whole slot at (x, y).
  void Show(u32 n, u32 slot, s32 x, s32 y, u8 priority) {
    // The source has to come first: SetPosition returns 0 on a sprite that has none, and AddToList
    // answers Unusable.
    ASSERT_EQ(scene.SetSource(n, slot, std::nullopt), SetSourceResult::Ok);
    scene.SetPosition(n, x, y);
    ASSERT_EQ(scene.AddToList(n, priority), AddToListResult::Ok);
  }
  // Goes straight to the surface, so the scene does not learn of it and marks nothing as changed.
  void PaintMarker() { ASSERT_TRUE(Screen().Fill(0xFF, 0x00, 0xFF, std::nullopt)); }
  // Samples the middle of a 24 by 24 cell, so cell (4, 0) is read at (108, 12). One pixel is
  // enough because cells are repainted whole.
  bool Redrawn(s32 column, s32 row) {
    return Pixel(Screen(), column * 24 + 12, row * 24 + 12) != kMarker;
  }

  GraphicsSystem graphics;
  // Must stay declared after graphics, since members are initialised in declaration order and this
  // one calls into it.
  Scene& scene = graphics.Composition();
};

TEST_F(SceneTest, MovedSpriteRedrawsTheCellsOfBothRectanglesAndNothingElse) {
  Picture(0, 48, 48, 0xFFC00000);
  Show(0, 0, 0, 0, 1);
  ASSERT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
  EXPECT_EQ(Pixel(Screen(), 47, 47), 0xFFC00000u);

  PaintMarker();
  EXPECT_EQ(scene.MoveBy(0, 100, 0), 1u);
  ASSERT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
  for (s32 row = 0; row < 20; ++row) {
    for (s32 column = 0; column < 26; ++column) {  // the last column holds 16 pixels
      // The old rectangle 0 to 48 covers columns 0 and 1. The new one runs from 100 to 148 with
      // the right edge exclusive, so it covers columns 100 / 24 = 4 to 147 / 24 = 6. Both are 48
      // high, which is rows 0 and 1.
      bool expected = row <= 1 && (column <= 1 || (column >= 4 && column <= 6));
      SCOPED_TRACE(testing::Message() << "cell " << column << "," << row);
      EXPECT_EQ(Redrawn(column, row), expected);
    }
  }
  EXPECT_EQ(Pixel(Screen(), 10, 10), kBackground);
  EXPECT_EQ(Pixel(Screen(), 100, 0), 0xFFC00000u);
  EXPECT_EQ(Pixel(Screen(), 147, 47), 0xFFC00000u);
  // Lies outside the sprite but inside column 6 (144 to 167), so it shows the background and not
  // the marker.
  EXPECT_EQ(Pixel(Screen(), 148, 47), kBackground);
  EXPECT_EQ(scene.Get(0)->drawnRect, (Rect{100, 0, 148, 48}));

  // Nothing changed since: no cell is redrawn and the marker stays.
  PaintMarker();
  EXPECT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
  EXPECT_FALSE(Redrawn(4, 0));
  // The return value 1 says the sprite is usable, not that it moved.
  EXPECT_EQ(scene.MoveBy(0, 0, 0), 1u);  // (0, 0) is no change
  EXPECT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
  EXPECT_FALSE(Redrawn(4, 0));
}

TEST_F(SceneTest, LowerPriorityNumbersLieOnTopAndEqualOnesKeepTheFirstAdded) {
  struct Case {
    u8 first, second;
    u32 expectedTop;  // colour seen where both overlap
    std::vector<u16> order;
  };
  const Case cases[] = {
      {5, 2, 0xFF00C000, {1, 0}},
      {2, 5, 0xFFC00000, {0, 1}},
      {3, 3, 0xFFC00000, {0, 1}},
  };
  Picture(0, 30, 30, 0xFFC00000);
  Picture(1, 30, 30, 0xFF00C000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.first) << " then " << int(c.second));
    scene.ClearList();
    // The sprites cover 10 to 40 and 20 to 50 on both axes, so (25, 25) lies in both and shows
    // which one was drawn last.
    Show(0, 0, 10, 10, c.first);
    Show(1, 1, 20, 20, c.second);
    EXPECT_EQ(scene.ListOrder(), c.order);
    // Passing true composes the whole scene, so pixels left by the previous case cannot affect
    // this one.
    ASSERT_EQ(scene.UpdateTo(&Screen(), true), 0u);
    EXPECT_EQ(Pixel(Screen(), 25, 25), c.expectedTop);
    // A sprite touched alone is redrawn in place without changing what lies on top.
    scene.Touch(c.expectedTop == 0xFFC00000 ? 1 : 0);
    // The touched sprite is the lower of the two. Drawing it by itself would cover the upper one
    // at (25, 25), so the update has to redraw both in list order.
    ASSERT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
    EXPECT_EQ(Pixel(Screen(), 25, 25), c.expectedTop);
  }
  // Insertion after every equal priority, among others.
  scene.ClearList();
  Show(2, 0, 0, 0, 4);
  Show(3, 0, 0, 0, 1);
  Show(4, 0, 0, 0, 4);
  Show(5, 0, 0, 0, 9);
  Show(6, 0, 0, 0, 0);
  // Sprites 2 and 4 share priority 4 and keep the order in which they were added. 6 (priority 0)
  // and 3 (priority 1) go before them, 5 (priority 9) after.
  EXPECT_EQ(scene.ListOrder(), (std::vector<u16>{6, 3, 2, 4, 5}));
  // The refused call does not move the sprite either: 3 keeps its place from priority 1 in the
  // order checked below.
  EXPECT_EQ(scene.AddToList(3, 7), AddToListResult::AlreadyListed);
  EXPECT_EQ(scene.AddToList(50, 7), AddToListResult::Unusable);  // never given a source
  EXPECT_EQ(scene.AddToList(96, 7), AddToListResult::Unusable);  // out of range
  scene.RemovePriority(4);
  EXPECT_EQ(scene.ListOrder(), (std::vector<u16>{6, 3, 5}));
  scene.ClearList();
  EXPECT_EQ(scene.Update(&Screen()), UpdateResult::EmptyList);
}

TEST_F(SceneTest, TouchedHiddenSpriteGetsTheBackgroundOverItsOldPlace) {
  Picture(0, 30, 30, 0xFFC00000);
  Show(0, 0, 50, 50, 1);
  ASSERT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
  // Hiding is a change: the sprite's area is repainted at once.
  scene.SetVisible(0, 0);
  ASSERT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
  EXPECT_EQ(Pixel(Screen(), 60, 60), kBackground);
  // The state is 0 for an unused sprite, 1 for a hidden one and 2 for a visible one.
  EXPECT_EQ(scene.SpriteState(0), 1u);
  // A hidden sprite keeps its drawn rectangle, so touching it repaints that place again.
  EXPECT_EQ(scene.Get(0)->drawnRect, (Rect{50, 50, 80, 80}));
  PaintMarker();
  scene.Touch(0);
  ASSERT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
  EXPECT_EQ(Pixel(Screen(), 60, 60), kBackground);
  EXPECT_EQ(Pixel(Screen(), 300, 300), kMarker);
}

TEST_F(SceneTest, BackgroundChangesShowOnlyWhereCellsAreRedrawn) {
  Picture(0, 30, 30, 0xFFC00000);
  // Large enough for the offset used below: the screen needs 640 + 40 = 680 by 480 + 10 = 490
  // pixels.
  Picture(1, 700, 500, 0x00123456);
  ASSERT_TRUE(graphics.Slot(1)->SetPixel(40, 10, 0x11, 0x22, 0x33));
  Show(0, 0, 200, 200, 1);
  ASSERT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
  scene.SetBackground(Background{1, 40, 10, 0, 0, 0});
  EXPECT_EQ(Pixel(Screen(), 0, 0), kBackground);  // no drawing yet
  // Nothing was set on the sprite since the last update, yet its cells are repainted: the
  // background change alone makes the listed sprite redraw.
  ASSERT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
  EXPECT_EQ(Pixel(Screen(), 0, 0), kBackground);  // only the sprite's cells were redrawn
  // The sprite starts at 200, but its first cell starts at 8 * 24 = 192, so (199, 199) is
  // repainted with the new background although no sprite covers it.
  EXPECT_EQ(Pixel(Screen(), 199, 199), 0x00123456u);
  EXPECT_EQ(Pixel(Screen(), 210, 210), 0xFFC00000u);
  ASSERT_EQ(scene.RedrawAll(&Screen()), 0u);
  EXPECT_EQ(Pixel(Screen(), 0, 0), 0x00112233u);      // the background's pixel (40, 10)
  EXPECT_EQ(Pixel(Screen(), 210, 210), 0x00123456u);  // sprites come with the next update
  ASSERT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
  EXPECT_EQ(Pixel(Screen(), 210, 210), 0xFFC00000u);

  scene.SetBackground(Background{7, 0, 0, 0, 0, 0});  // an empty slot
  // Slot 7 exists but holds no picture, so the blit's own code comes back. Slot 9 is beyond the 8
  // slots and gets a separate code.
  EXPECT_EQ(scene.RedrawAll(&Screen()), static_cast<u32>(BlitResult::Empty));
  scene.SetBackground(Background{9, 0, 0, 0, 0, 0});
  EXPECT_EQ(scene.RedrawAll(&Screen()), kRedrawBadBackground);
  EXPECT_EQ(scene.Update(&Screen()), UpdateResult::BadBackground);
  // UpdateTo returns 0 on success and otherwise Update's result plus kUpdateToBase, here 2 for the
  // bad background.
  EXPECT_EQ(scene.UpdateTo(&Screen(), false), 2u + kUpdateToBase);
  // The background is still the unknown slot 9, so this also fixes the order of the checks: the
  // destination comes first.
  EXPECT_EQ(scene.Update(nullptr), UpdateResult::BadDestination);
}

TEST_F(SceneTest, RedrawSpreadsToEveryScaledSpriteUnderIt) {
  // A scaled sprite cannot be redrawn cell by cell: a small sprite moving over it makes it redraw
  // whole, even in cells far from the small one.
  Picture(0, 50, 50, 0xFF0000C0);
  Picture(1, 10, 10, 0xFFC00000);
  Show(0, 0, 0, 0, 10);
  scene.SetSize(0, 100, 100);
  Show(1, 1, 30, 30, 0);
  ASSERT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
  EXPECT_TRUE(scene.AnyScaled());
  PaintMarker();
  scene.MoveBy(1, 5, 0);
  ASSERT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
  // The small sprite covers 30 to 45 at most, which is cell 1 in each direction, while (90, 90) is
  // in cell 3. It loses the marker only because the scaled sprite is redrawn whole.
  EXPECT_EQ(Pixel(Screen(), 90, 90), 0xFF0000C0u);
  EXPECT_EQ(Pixel(Screen(), 36, 36), 0xFFC00000u);
  EXPECT_EQ(Pixel(Screen(), 150, 150), kMarker);

  // Taking the small one off the list spreads the same way.
  PaintMarker();
  scene.RemoveFromList(1);
  ASSERT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
  EXPECT_EQ(Pixel(Screen(), 36, 36), 0xFF0000C0u);
  EXPECT_EQ(Pixel(Screen(), 90, 90), 0xFF0000C0u);

  // Back to unscaled: nothing is scaled any more.
  scene.SetSize(0, 0, 0);
  // AnyScaled follows the new size at once, with no update in between. A size of 0 by 0 means the
  // size of the source.
  EXPECT_FALSE(scene.AnyScaled());
}

class ScenePropagationTest : public SceneTest {
 protected:
  // Makes a screen of 72 by 2 cells, wide enough for the chain of 70 sprites, whose last one ends
  // in column 70.
  ScenePropagationTest() : SceneTest(24 * 72, 48) {}
};

TEST_F(ScenePropagationTest, SpreadingStopsAfterSixtyFourLevels) {
  // Sprite k (scaled, 25 wide) overlaps k + 1 once its drawn rectangle is expanded to cells, and
  // nothing further, so each level reaches exactly one more.
  Picture(0, 5, 5, 0xFF0000C0);
  Picture(1, 10, 10, 0xFFC00000);
  constexpr u32 kChain = 70;
  for (u32 k = 0; k < kChain; ++k) {
    Show(k, 0, static_cast<s32>(24 * k), 0, 10);
    // One pixel wider than a cell, so sprite k occupies columns k and k + 1 and reaches the next
    // sprite but not the one after it. Stretching the 5 by 5 picture also makes it scaled, which
    // is what lets the redraw spread.
    scene.SetSize(k, 25, 24);
  }
  // Covers 0 to 10 by 14 to 24, inside cell (0, 0). It starts the spread at sprite 0 and stays
  // clear of the sampled point (12, 12).
  Show(kChain, 1, 0, 14, 0);
  ASSERT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
  PaintMarker();
  scene.Touch(kChain);
  ASSERT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
  // Levels 1 to 64 redraw sprites 0 to 63; sprite 63's cells end at column 64.
  for (u32 k = 0; k < 64; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Pixel(Screen(), static_cast<s32>(24 * k + 12), 12), 0xFF0000C0u);
  }
  EXPECT_EQ(Pixel(Screen(), 24 * 64 + 12, 12), kBackground);  // redrawn, sprite 64 skipped
  EXPECT_EQ(Pixel(Screen(), 24 * 65 + 12, 12), kMarker);
  EXPECT_EQ(Pixel(Screen(), 24 * 69 + 12, 12), kMarker);
}

TEST_F(SceneTest, HitTestsReadTheSpritesPixel) {
  Surface& picture = *graphics.Slot(0);
  Picture(0, 20, 20, 0xFF808080);
  // Same colour as its neighbours with alpha 0, so only a test that reads alpha can tell this
  // pixel apart.
  u32 clear = 0x00808080;
  std::memcpy(picture.Row(5) + 4 * 5, &clear, 4);
  ASSERT_EQ(scene.SetSource(0, 0, std::nullopt), SetSourceResult::Ok);
  scene.SetPosition(0, 100, 100);
  scene.SetDraw(0, 1, 255, 0, 0);  // alpha
  EXPECT_FALSE(scene.HitTest(0, 105, 105));
  EXPECT_TRUE(scene.HitTestBox(0, 105, 105));
  EXPECT_TRUE(scene.HitTest(0, 106, 105));
  EXPECT_FALSE(scene.HitTestBox(0, 120, 105));  // right edge is exclusive
  EXPECT_FALSE(scene.HitTest(0, 99, 105));
  // Scaled twice as large: (110, 110) maps back to (5, 5).
  scene.SetSize(0, 40, 40);
  EXPECT_FALSE(scene.HitTest(0, 110, 110));
  // (112 - 100) * 20 / 40 = 6, so this reads picture pixel (6, 5), next to the clear one.
  EXPECT_TRUE(scene.HitTest(0, 112, 110));
  EXPECT_TRUE(scene.HitTestBox(0, 139, 139));
  // Other modes test the colour key instead of alpha.
  scene.SetDraw(0, 0, 255, 0, 0);
  EXPECT_TRUE(scene.HitTest(0, 110, 110));
  // Set on the slot after the sprite was given its source, and it still counts: the hit test reads
  // the live surface. The key is compared with its top byte, so 0xFF808080 at (6, 5) misses while
  // 0x00808080 at (5, 5) still hits.
  picture.colourKey = 0xFF808080;
  EXPECT_FALSE(scene.HitTest(0, 112, 110));
  EXPECT_TRUE(scene.HitTest(0, 110, 110));
  // A released slot fails both.
  picture.Release();
  EXPECT_FALSE(scene.HitTestBox(0, 112, 110));
  EXPECT_FALSE(scene.HitTest(0, 112, 110));
  // Sprite 95 is in range but has no source; 96 is out of range.
  EXPECT_FALSE(scene.HitTest(95, 0, 0));
  EXPECT_FALSE(scene.HitTestBox(96, 0, 0));
}

TEST_F(SceneTest, SpriteRecordsAndTheirResults) {
  Picture(0, 20, 10, 0xFF808080);
  EXPECT_EQ(scene.SetSource(96, 0, std::nullopt), SetSourceResult::BadSprite);
  EXPECT_EQ(scene.SetSource(0, 8, std::nullopt), SetSourceResult::BadSlot);
  EXPECT_EQ(scene.SpriteState(0), 0u);
  EXPECT_EQ(scene.SetPosition(0, 1, 1), 0u);  // unused
  ASSERT_EQ(scene.SetSource(0, 0, std::nullopt), SetSourceResult::Ok);
  EXPECT_EQ(scene.Get(0)->sourceRect, (Rect{0, 0, 20, 10}));
  EXPECT_EQ(scene.SpriteState(0), 2u);
  EXPECT_EQ(scene.SetDraw(0, 4, 10, 0, 0), 0u);
  EXPECT_EQ(scene.Get(0)->mode, SpriteMode::Copy);
  // Mode -1 keeps the current mode while the other values are stored, whereas mode 4 above is
  // refused with 0.
  EXPECT_EQ(scene.SetDraw(0, -1, 10, 0, 0), 1u);
  EXPECT_EQ(scene.Get(0)->mode, SpriteMode::Copy);
  EXPECT_EQ(scene.Get(0)->level, 10);
  EXPECT_EQ(scene.Get(0)->changed, SpriteChange::Changed);

  // Setters report a change only for a new value.
  scene.SetPosition(0, 1, 1);
  ASSERT_EQ(scene.AddToList(0, 1), AddToListResult::Ok);
  ASSERT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
  // Update has set changed back to None, so repeating the same values must leave it there.
  scene.SetPosition(0, 1, 1);
  scene.SetDraw(0, -1, 10, 0, 0);
  scene.SetVisible(0, 1);
  scene.SetSize(0, 0, 0);
  EXPECT_EQ(scene.Get(0)->changed, SpriteChange::None);
  scene.SetSize(0, 0, 30);
  EXPECT_EQ(scene.Get(0)->changed, SpriteChange::Changed);

  Rect rect;
  ASSERT_TRUE(scene.GetRect(0, rect));
  // A size of 0 keeps the source's extent on that axis: the width stays 20 (1 to 21) while the
  // height becomes 30 (1 to 31).
  EXPECT_EQ(rect, (Rect{1, 1, 21, 31}));
  EXPECT_FALSE(scene.GetRect(1, rect));

  // CopySprite returns 0 for success and 1 for a refusal, the reverse of the setters.
  EXPECT_EQ(scene.CopySprite(0, 0), 1u);
  EXPECT_EQ(scene.CopySprite(2, 1), 1u);  // unused source
  EXPECT_EQ(scene.CopySprite(2, 0), 0u);
  // The source is listed and marked Changed at this point, but the copy takes over neither.
  EXPECT_EQ(scene.Get(2)->listed, 0);
  EXPECT_EQ(scene.Get(2)->changed, SpriteChange::None);
  EXPECT_TRUE(scene.Overlap(0, 2));
  scene.MoveBy(2, 20, 0);
  // Sprite 0 ends at x = 21 and sprite 2 now starts there. Right edges are exclusive, so they
  // share no pixel.
  EXPECT_FALSE(scene.Overlap(0, 2));  // edges touch
  EXPECT_FALSE(scene.Overlap(0, 3));

  EXPECT_EQ(scene.ReleaseSprite(0), 1u);
  EXPECT_EQ(scene.ReleaseSprite(96), 0u);
  // Releasing also takes the sprite off the list.
  EXPECT_TRUE(scene.ListOrder().empty());
  EXPECT_EQ(scene.SpriteState(0), 0u);

  // DrawSprite's codes.
  ASSERT_EQ(scene.SetSource(4, 3, Rect{0, 0, 5, 5}), SetSourceResult::Ok);
  EXPECT_EQ(scene.DrawSprite(&Screen(), 0), static_cast<u32>(DrawSpriteResult::BadSprite));
  EXPECT_EQ(scene.DrawSprite(nullptr, 2), static_cast<u32>(DrawSpriteResult::BadDestination));
  // Slot 20 does not exist, yet an explicit rectangle is accepted because no slot size is needed
  // for it. The bad slot shows up when the sprite is drawn.
  ASSERT_EQ(scene.SetSource(5, 20, Rect{0, 0, 5, 5}), SetSourceResult::Ok);
  EXPECT_EQ(scene.DrawSprite(&Screen(), 5), static_cast<u32>(DrawSpriteResult::BadSpriteSlot));
  // Slot 3 exists but is empty, so the blit fails and its code is returned with 3 added.
  EXPECT_EQ(scene.DrawSprite(&Screen(), 4), static_cast<u32>(BlitResult::Empty) + 3);
  // The copy inherited level 10; 255 is needed for the picture's colour to arrive unblended.
  scene.SetDraw(2, -1, 255, 0, 0);
  EXPECT_EQ(scene.DrawSprite(&Screen(), 2), 0u);
  EXPECT_EQ(Pixel(Screen(), 25, 5), 0xFF808080u);

  // A new table forgets everything.
  scene.CreateSprites(2);
  EXPECT_EQ(scene.SpriteCount(), 2u);
  EXPECT_EQ(scene.SpriteState(0), 0u);
  // A left edge of -1 marks a sprite that has not been drawn yet.
  EXPECT_EQ(scene.Get(1)->drawnRect.left, -1);
}

TEST_F(SceneTest, ExtremeScriptValuesNeverBreakTheScene) {
  constexpr s32 kMin = INT32_MIN, kMax = INT32_MAX;
  // Pairs the ends of the s32 range with values around zero and around the screen's right edge at
  // 640, 81 combinations in all.
  const s32 values[] = {kMin, kMin + 1, -1, 0, 1, 639, 640, kMax - 1, kMax};
  Picture(0, 16, 16, 0xFF808080);
  for (s32 a : values) {
    for (s32 b : values) {
      SCOPED_TRACE(testing::Message() << a << ", " << b);
      // Mostly gives inverted or empty rectangles, for example left 640 and right 0 for the pair
      // (640, 0). They must be accepted as they are.
      ASSERT_EQ(scene.SetSource(0, 0, Rect{a, b, b, a}), SetSourceResult::Ok);
      (void)scene.AddToList(0, 0);
      ASSERT_EQ(scene.SetSource(1, 0, std::nullopt), SetSourceResult::Ok);
      (void)scene.AddToList(1, 1);
      scene.SetPosition(1, a, b);
      scene.SetSize(1, b, a);
      scene.SetDraw(1, 0, 128, a, b);
      scene.SetPosition(0, b, a);
      // The sum may not fit in s32, as with kMax + kMax, and the following Update must still
      // return Ok.
      scene.MoveBy(0, a, a);
      EXPECT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
      (void)scene.HitTest(1, a, b);
      (void)scene.HitTest(1, 0, 0);
      (void)scene.HitTest(0, b, a);
      (void)scene.Overlap(0, 1);
      (void)scene.DrawSprite(&Screen(), 0);
      (void)scene.DrawSprite(&Screen(), 1);
      scene.SetSize(0, a, b);
      scene.SetDraw(0, 1, 255, b, a);
      EXPECT_EQ(scene.Update(&Screen()), UpdateResult::Ok);
    }
  }
}

// After any sequence of changes, the incremental update leaves the same pixels as redrawing the
// whole scene.
TEST_F(SceneTest, UpdateMatchesRedrawAllAfterRandomChanges) {
  // The fixed seed makes a failure repeatable with the same build. Another compiler or standard
  // library may give another sequence, because argument evaluation order and the distribution's
  // algorithm are not fixed by the language.
  std::mt19937 rng(1234);
  auto random = [&](s32 low, s32 high) {
    return std::uniform_int_distribution<s32>(low, high)(rng);
  };
  // Pictures with varied alpha and colour, one per slot.
  for (u32 slot = 0; slot < 6; ++slot) {
    s32 w = random(8, 90), h = random(8, 90);
    Picture(slot, w, h, 0);
    Surface& s = *graphics.Slot(slot);
    for (s32 y = 0; y < h; ++y)
      for (s32 x = 0; x < w; ++x) {
        u32 v = rng();
        std::memcpy(s.Row(y) + 4 * x, &v, 4);
      }
  }
  Picture(7, 700, 520, 0);
  for (s32 y = 0; y < 520; ++y)
    for (s32 x = 0; x < 700; ++x) {
      // Neighbouring pixels differ, so a cell painted from a wrong background offset shows up in
      // the comparison.
      u32 v = static_cast<u32>(x * 7 + y * 13) & 0x00FFFFFF;
      std::memcpy(graphics.Slot(7)->Row(y) + 4 * x, &v, 4);
    }
  scene.SetBackground(Background{7, 20, 15, 0, 0, 0});
  constexpr u32 kSprites = 14;
  for (u32 n = 0; n < kSprites; ++n) {
    // Negative and far positions let sprites hang over the screen edges, so clipping is exercised
    // too.
    Show(n, static_cast<u32>(random(0, 5)), random(-40, 620), random(-40, 460),
         static_cast<u8>(random(0, 6)));
  }
  // Update repaints changed cells only, so the comparison needs a correct complete picture to
  // start from.
  ASSERT_EQ(scene.UpdateTo(&Screen(), true), 0u);

  std::vector<u8> incremental(static_cast<size_t>(Screen().pitch) * Screen().height);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    int changes = random(1, 4);
    for (int i = 0; i < changes; ++i) {
      u32 n = static_cast<u32>(random(0, kSprites - 1));
      switch (random(0, 8)) {
        case 0:
          scene.MoveBy(n, random(-30, 30), random(-30, 30));
          break;
        case 1:
          scene.SetPosition(n, random(-40, 620), random(-40, 460));
          break;
        case 2:
          scene.SetVisible(n, static_cast<u8>(random(0, 3) != 0));
          break;
        case 3:
          scene.SetDraw(n, random(-1, 3), static_cast<u8>(random(0, 3) == 0 ? 255 : random(0, 255)),
                        random(-3, 3), random(-3, 3));
          break;
        case 4:
          if (random(0, 1))
            scene.SetSize(n, 0, 0);
          else
            scene.SetSize(n, random(0, 120), random(1, 120));
          break;
        case 5:
          scene.Touch(n);
          break;
        case 6:
          if (scene.Get(n)->listed)
            scene.RemoveFromList(n);
          else
            (void)scene.AddToList(n, static_cast<u8>(random(0, 6)));
          break;
        case 7:
          scene.RemovePriority(static_cast<u8>(random(0, 6)));
          break;
        case 8:
          // Puts unlisted sprites back with new priorities. RemovePriority can take several off at
          // once, and this keeps the list from running empty for long.
          for (u32 k = 0; k < kSprites; ++k)
            if (!scene.Get(k)->listed) (void)scene.AddToList(k, static_cast<u8>(random(0, 6)));
          break;
      }
    }
    ASSERT_EQ(scene.Update(&Screen()),
              scene.ListOrder().empty() ? UpdateResult::EmptyList : UpdateResult::Ok);
    // Skips the comparison for this round; the next round with a listed sprite compares the whole
    // screen again.
    if (scene.ListOrder().empty()) continue;
    // The copy must be taken before the full redraw, which draws onto the same screen. That redraw
    // also becomes the starting picture of the next round. The bytes compared include alpha.
    std::memcpy(incremental.data(), Screen().pixels, incremental.size());
    ASSERT_EQ(scene.UpdateTo(&Screen(), true), 0u);
    ASSERT_EQ(std::memcmp(incremental.data(), Screen().pixels, incremental.size()), 0);
  }
}

// ---- Through the system function table ----

class SceneFunctionsTest : public SystemCallTest {
 protected:
  SceneFunctionsTest() {
    run.graphics = &graphics;
    EXPECT_EQ(graphics.CreateScreen(640, 480), SurfaceCreateResult::Ok);
    graphics.CreateSlots(4);
    EXPECT_EQ(graphics.Slot(1)->Create(32, 16, 32, SurfaceStorage::Memory),
              SurfaceCreateResult::Ok);
    EXPECT_TRUE(graphics.Slot(1)->Fill(0x40, 0x50, 0x60, std::nullopt));
  }
  // The graphics member is destroyed before the base class part, so the pointer to it has to be
  // cleared here.
  ~SceneFunctionsTest() override { run.graphics = nullptr; }
  GraphicsSystem graphics;
};

// As a destination this means the screen. As a background slot it is -1 in 32 bits and selects the
// plain colour.
constexpr u32 kScreen = 0xFFFFFFFF;

TEST_F(SceneFunctionsTest, ScriptBuildsAndComposesAScene) {
  EXPECT_EQ(Call(Fn::CreateSprites, {0x10004}), 0u);  // the low 16 bits: 4 sprites
  EXPECT_EQ(graphics.Composition().SpriteCount(), 4u);
  // 65535 in the third place asks for the whole slot. The results are 0 for success, 1 for a bad
  // sprite and 2 for a bad slot.
  EXPECT_EQ(Call(Fn::SetSpriteSource, {4, 1, 65535, 0, 0, 0}), 1u);
  EXPECT_EQ(Call(Fn::SetSpriteSource, {0, 3, 65535, 0, 0, 0}), 0u);  // an empty slot gives an empty rectangle
  EXPECT_EQ(Call(Fn::SetSpriteSource, {0, 9, 65535, 0, 0, 0}), 2u);
  EXPECT_EQ(Call(Fn::SetSpriteSource, {0, 1, 65535, 0, 0, 0}), 0u);
  EXPECT_EQ(Call(Fn::SetSpriteSource, {1, 1, 0, 0, 16, 16}), 0u);
  EXPECT_EQ(Call(Fn::GetSpriteState, {0}), 2u);
  EXPECT_EQ(Call(Fn::SetSpritePosition, {0, 10, 20}), 1u);
  EXPECT_EQ(Call(Fn::MoveSprite, {0, 0xFFFFFFFF, 2}), 1u);  // dx -1
  u32 cells = Buffer(16);
  EXPECT_EQ(Call(Fn::GetSpriteRect, {0, cells, cells + 4, cells + 8, cells + 12}), 1u);
  // The position is (10 - 1, 20 + 2) = (9, 22), and the 32 by 16 picture puts the right and bottom
  // edges at 41 and 38.
  EXPECT_EQ(Word(cells), 9u);
  EXPECT_EQ(Word(cells + 4), 22u);
  EXPECT_EQ(Word(cells + 8), 41u);
  EXPECT_EQ(Word(cells + 12), 38u);
  EXPECT_EQ(Call(Fn::GetSpriteRect, {3, cells, cells + 4, cells + 8, cells + 12}), 0u);
  EXPECT_EQ(Call(Fn::HitTestSpriteRect, {0, 9, 22}), 1u);
  EXPECT_EQ(Call(Fn::HitTestSprite, {0, 9, 22}), 1u);
  EXPECT_EQ(Call(Fn::SpritesOverlap, {0, 1}), 0u);
  EXPECT_EQ(Call(Fn::SetSpritePosition, {1, 30, 30}), 1u);
  // Sprite 1 now starts at (30, 30), inside sprite 0's area of 9 to 41 by 22 to 38.
  EXPECT_EQ(Call(Fn::SpritesOverlap, {0, 1}), 1u);

  EXPECT_EQ(Call(Fn::UpdateScene), 1u);  // empty list
  EXPECT_EQ(Call(Fn::ListSprite, {0, 3}), 0u);
  EXPECT_EQ(Call(Fn::ListSprite, {0, 3}), 2u);
  EXPECT_EQ(Call(Fn::ListSprite, {2, 3}), 1u);
  EXPECT_EQ(Call(Fn::SetBackground, {kScreen, 0, 0, 1, 2, 3}), 0u);
  EXPECT_EQ(Call(Fn::RedrawScene), 0u);
  EXPECT_EQ(Call(Fn::UpdateScene), 0u);
  EXPECT_EQ(static_cast<u32>(graphics.Screen()->GetPixel(9, 22)), 0x00405060u);
  EXPECT_EQ(static_cast<u32>(graphics.Screen()->GetPixel(8, 22)), 0x00010203u);

  u32 background = Buffer(24);
  EXPECT_EQ(Call(Fn::GetBackground, {background, background + 4, background + 8, background + 12, background + 16,
                       background + 20}),
            0u);
  EXPECT_EQ(Word(background), kScreen);
  EXPECT_EQ(Word(background + 12), 1u);
  EXPECT_EQ(Word(background + 20), 3u);

  // SetBackgroundAndDraw repaints the whole screen; the sprite returns with the next update.
  EXPECT_EQ(Call(Fn::SetBackgroundAndDraw, {kScreen, 0, 0, 9, 9, 9}), 0u);
  EXPECT_EQ(static_cast<u32>(graphics.Screen()->GetPixel(9, 22)), 0x00090909u);
  EXPECT_EQ(Call(Fn::SetBackgroundAndDraw, {3, 0, 0, 9, 9, 9}), 1u);  // Copy from an empty slot
  // The call reports the unknown slot but the background is changed all the same, which is why the
  // next update fails on slot 7.
  EXPECT_EQ(Call(Fn::SetBackgroundAndDraw, {7, 0, 0, 9, 9, 9}), 3u);
  EXPECT_EQ(Call(Fn::UpdateSceneTo, {2, 0}), 2u + 3);  // background slot 7 unknown
  EXPECT_EQ(Call(Fn::SetBackground, {kScreen, 0, 0, 9, 9, 9}), 0u);
  EXPECT_EQ(Call(Fn::UpdateSceneTo, {kScreen, 1}), 0u);
  EXPECT_EQ(static_cast<u32>(graphics.Screen()->GetPixel(9, 22)), 0x00405060u);
  // The destination is unknown: Update's code 3 plus the same offset of 3.
  EXPECT_EQ(Call(Fn::UpdateSceneTo, {9, 0}), 3u + 3);
  // Composing into a slot.
  ASSERT_EQ(graphics.Slot(2)->Create(64, 64, 32, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  // The second argument asks for a full composition, so a slot the scene has not drawn to before
  // gets its background as well as the sprite.
  EXPECT_EQ(Call(Fn::UpdateSceneTo, {2, 1}), 0u);
  EXPECT_EQ(static_cast<u32>(graphics.Slot(2)->GetPixel(9, 22)), 0x00405060u);
  EXPECT_EQ(static_cast<u32>(graphics.Slot(2)->GetPixel(60, 60)), 0x00090909u);

  EXPECT_EQ(Call(Fn::DrawSprite, {2, 1}), 0u);
  EXPECT_EQ(Call(Fn::DrawSprite, {9, 1}), 2u);
  EXPECT_EQ(Call(Fn::DrawSprite, {2, 3}), 1u);
  EXPECT_EQ(Call(Fn::SetSpriteDraw, {1, 2, 128, 0, 0}), 1u);  // add at level 128
  EXPECT_EQ(Call(Fn::SetSpriteVisible, {1, 0}), 1u);
  EXPECT_EQ(Call(Fn::GetSpriteState, {1}), 1u);
  EXPECT_EQ(Call(Fn::SetSpriteSize, {1, 40, 40}), 1u);
  EXPECT_EQ(Call(Fn::TouchSprite, {3}), 0u);
  EXPECT_EQ(Call(Fn::UnlistSprite, {0}), 0u);
  // Getting 0 and not 2 (already listed) proves that UnlistSprite worked.
  EXPECT_EQ(Call(Fn::ListSprite, {0, 3}), 0u);
  EXPECT_EQ(Call(Fn::UnlistPriority, {3}), 0u);
  EXPECT_EQ(Call(Fn::UpdateScene), 1u);
  EXPECT_EQ(Call(Fn::ListSprite, {0, 3}), 0u);
  EXPECT_EQ(Call(Fn::ClearSpriteList), 0u);
  EXPECT_EQ(Call(Fn::UpdateScene), 1u);
  EXPECT_EQ(Call(Fn::CopySprite, {2, 0}), 0u);
  EXPECT_EQ(Call(Fn::FreeSprite, {2}), 1u);
  EXPECT_EQ(Call(Fn::FreeSprite, {4}), 0u);
  EXPECT_EQ(Call(Fn::GetSpriteState, {2}), 0u);
  // A bad result address stops the script instead of writing anywhere.
  EXPECT_EQ(Call(Fn::GetSpriteRect, {0, 0, 0, 0, 0}), 0u);
  // Sprite 0 is still in use, so the call gets as far as the result addresses and rejects address
  // 0.
  EXPECT_EQ(TakeFault(), FaultKind::BadArgument);
}

TEST_F(SceneFunctionsTest, EveryFunctionIsRealAndSafeWithoutGraphics) {
  for (u32 index = 151; index <= 176; ++index)
    EXPECT_FALSE(IsPendingSystemFunction(index)) << index;
  run.graphics = nullptr;
  for (u32 index = 151; index <= 176; ++index) {
    // Without graphics even the functions that take result addresses return 0 before looking at
    // them: address 0 raises no fault here, unlike in the test above.
    EXPECT_EQ(Call(index, {0, 0, 0, 0, 0, 0}), 0u) << index;
    EXPECT_EQ(TakeFault(), FaultKind::None);
  }
}

}  // namespace
}  // namespace orb::test
