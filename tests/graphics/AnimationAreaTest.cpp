#include <gtest/gtest.h>

#include "graphics/SurfaceTable.h"

namespace orb {
namespace {

constexpr Rect kEnd{-1, 0, 0, 0};

TEST(AnimationAreaTest, TheAreaIsClampedToTheScreenAndBordersCoverTheRest) {
  GraphicsSystem graphics;
  EXPECT_EQ(graphics.SetAnimationArea(0, 0, 10, 10, false), 1u);  // no screen
  ASSERT_EQ(graphics.CreateScreen(640, 480), SurfaceCreateResult::Ok);
  struct Case {
    Rect asked;
    Rect area;
    std::array<Rect, 4> borders;
  };
  const Case cases[] = {
      {{-10, -10, 2000, 2000}, {0, 0, 640, 480}, {kEnd, kEnd, kEnd, kEnd}},
      {{100, 100, 300, 200},
       {100, 100, 300, 200},
       {Rect{0, 0, 640, 100}, Rect{0, 100, 100, 200}, Rect{300, 100, 640, 200},
        Rect{0, 200, 640, 480}}},
      {{0, 0, 640, 400}, {0, 0, 640, 400}, {Rect{0, 400, 640, 480}, kEnd, kEnd, kEnd}},
      {{0, 50, 640, 480}, {0, 50, 640, 480}, {Rect{0, 0, 640, 50}, kEnd, kEnd, kEnd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked.left);
    ASSERT_EQ(
        graphics.SetAnimationArea(c.asked.left, c.asked.top, c.asked.right, c.asked.bottom, false),
        0u);
    EXPECT_EQ(graphics.AnimationArea(), c.area);
    EXPECT_EQ(graphics.AnimationBorders(), c.borders);
    EXPECT_EQ(graphics.AnimationAreaState(), 1u);
    ASSERT_NE(graphics.Animation(), nullptr);
    EXPECT_EQ(graphics.Animation()->FrameSurface().width, c.area.Width());
  }
  // An area with nothing left of it is refused.
  EXPECT_EQ(graphics.SetAnimationArea(700, 0, 800, 10, false), 1u);
  EXPECT_EQ(graphics.SetAnimationArea(10, 10, 10, 20, false), 1u);
  graphics.ClearAnimationArea();
  EXPECT_EQ(graphics.Animation(), nullptr);
  EXPECT_EQ(graphics.AnimationAreaState(), 0u);
  EXPECT_EQ(graphics.ShowAnimationArea(1, false), 0u);
  EXPECT_EQ(graphics.DrawAnimationFrame(-1), 1u);
}

TEST(AnimationAreaTest, DrawAnimationFrameCopiesTheBordersAndThePlayersPicture) {
  GraphicsSystem graphics;
  ASSERT_EQ(graphics.CreateScreen(640, 480), SurfaceCreateResult::Ok);
  ASSERT_TRUE(graphics.Screen()->Fill(10, 20, 30, std::nullopt));
  graphics.CreateSlots(2);
  ASSERT_EQ(graphics.Slot(0)->Create(640, 480, 32, SurfaceStorage::Memory),
            SurfaceCreateResult::Ok);
  ASSERT_TRUE(graphics.Slot(0)->Fill(0, 0, 0, std::nullopt));
  ASSERT_EQ(graphics.SetAnimationArea(100, 100, 300, 200, false), 0u);
  EXPECT_EQ(graphics.DrawAnimationFrame(2), 1u);  // beyond the slots
  ASSERT_EQ(graphics.DrawAnimationFrame(0), 0u);
  Surface& slot = *graphics.Slot(0);
  // Borders from the screen; the player's frame (colour 0 of its grey palette) at the area.
  EXPECT_EQ(static_cast<u32>(slot.GetPixel(5, 5)) & 0xFFFFFF, PackColour(10, 20, 30));
  EXPECT_EQ(static_cast<u32>(slot.GetPixel(639, 479)) & 0xFFFFFF, PackColour(10, 20, 30));
  EXPECT_EQ(static_cast<u32>(slot.GetPixel(150, 150)) & 0xFFFFFF, 0u);
  // The screen itself: the borders are skipped, the picture goes on it.
  ASSERT_EQ(graphics.DrawAnimationFrame(-1), 0u);
  EXPECT_EQ(static_cast<u32>(graphics.Screen()->GetPixel(150, 150)) & 0xFFFFFF, 0u);
  EXPECT_EQ(static_cast<u32>(graphics.Screen()->GetPixel(99, 150)) & 0xFFFFFF,
            PackColour(10, 20, 30));
}

}  // namespace
}  // namespace orb
