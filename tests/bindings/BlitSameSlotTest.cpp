#include <gtest/gtest.h>

#include "SystemCallFixture.h"
#include "graphics/SurfaceTable.h"
#include "script/SystemFunctionList.h"

namespace orb {
namespace {

constexpr u32 kAbsent = 65535;

class BlitSameSlotTest : public test::SystemCallTest {
 protected:
  BlitSameSlotTest() {
    run.graphics = &graphics;
    EXPECT_EQ(graphics.CreateScreen(16, 8), SurfaceCreateResult::Ok);
    graphics.CreateSlots(2);
  }
  ~BlitSameSlotTest() override { run.graphics = nullptr; }
  GraphicsSystem graphics;
};

// The operations that refuse the same slot as destination and source compare the numbers given:
// two different negative numbers both name the screen and are let through.
TEST_F(BlitSameSlotTest, SameSlotNumbersAreRefusedNotTheSameSurface) {
  struct Case {
    u32 dst, src, result;
  };
  const Case cases[] = {
      {0xFFFFFFFF, 0xFFFFFFFF, 3},  // -1, -1
      {0xFFFFFFFE, 0xFFFFFFFE, 3},  // -2, -2
      {0xFFFFFFFF, 0xFFFFFFFE, 0},  // -1, -2: the screen twice, by two numbers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dst << " " << c.src);
    EXPECT_EQ(Call(SystemFunctionId::DrawImageAlpha, {c.dst, c.src, 0, 0, kAbsent, 0, 0, 0}),
              c.result);
  }
}

}  // namespace
}  // namespace orb
