#include <gtest/gtest.h>

#include "SystemCallFixture.h"
#include "graphics/SurfaceTable.h"

namespace orb {
namespace {

using test::Fn;

class AnimationFunctionsTest : public test::SystemCallTest {
 protected:
  AnimationFunctionsTest() {
    run.graphics = &graphics;
    graphics.SetAnimationServices(AnimationServices{&memory, &files, nullptr, nullptr, nullptr});
  }
  GraphicsSystem graphics;
};

TEST_F(AnimationFunctionsTest, WithoutAnAreaEveryFunctionAnswersNoPlayer) {
  struct Case {
    Fn function;
    std::vector<u32> arguments;
    u32 result;
  };
  const Case cases[] = {
      {Fn::LoadAnimation, {Put("A.OANM"), 0}, 4},
      {Fn::StartAnimation, {0}, 0},
      {Fn::PauseAnimation, {}, 2},
      {Fn::ResumeAnimation, {}, 2},
      {Fn::HaltAnimation, {}, 0},
      {Fn::SetAnimationVisible, {1, 1}, 0},
      {Fn::IsAnimationWaiting, {}, 0},
      {Fn::ContinueAnimation, {}, 0},
      {Fn::IsAnimationLooping, {}, 0},
      {Fn::EndAnimationLoop, {}, 0},
      {Fn::SetAnimationRandomRange, {1, 9}, 0},
      {Fn::TriggerAnimationTrack1, {3}, 0},
      {Fn::SetAnimationTrackSound2, {5}, 0},
      {Fn::GetAnimationViewState, {}, 0},
      {Fn::DrawAnimationFrame, {0}, 1},
      {Fn::CreateAnimationArea, {0, 0, 10, 10}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.function));
    EXPECT_EQ(Call(c.function, c.arguments), c.result);
  }
}

TEST_F(AnimationFunctionsTest, TheAreaAndItsPlayerThroughTheScriptFunctions) {
  ASSERT_EQ(graphics.CreateScreen(640, 480), SurfaceCreateResult::Ok);
  EXPECT_EQ(Call(Fn::CreateAnimationArea, {65535, 0, 0, 0}), 0u);
  EXPECT_EQ(graphics.AnimationArea(), (Rect{0, 0, 640, 400}));
  // Load's codes: no name, not there, not an animation.
  game.Write("ANIM/JUNK.OANM", {'J', 'U', 'N', 'K'});
  EXPECT_EQ(Call(Fn::LoadAnimation, {0, 0}), 1u);
  EXPECT_EQ(Call(Fn::LoadAnimation, {Put("ANIM/NONE.OANM"), Put("ANIM")}), 2u);
  EXPECT_EQ(Call(Fn::LoadAnimation, {Put("ANIM/JUNK.OANM"), 0}), 3u);
  EXPECT_EQ(Call(Fn::SetAnimationRandomRange, {500, 500}), 0u);
  EXPECT_EQ(Call(Fn::SetAnimationRandomRange, {100, 300}), 1u);
  EXPECT_EQ(Call(Fn::PauseAnimation), 1u);  // not running
  EXPECT_EQ(Call(Fn::ResumeAnimation), 1u);
  EXPECT_EQ(Call(Fn::SetAnimationVisible, {0, 0}), 1u);
  EXPECT_EQ(graphics.ActiveAnimationArea(), nullptr);
  EXPECT_EQ(Call(Fn::DeleteAnimationArea), 0u);
  EXPECT_EQ(graphics.Animation(), nullptr);
}

}  // namespace
}  // namespace orb
