// Scene composition on a 640 x 480 screen with 32 listed sprites (64 x 64, alpha-blended, over a
// picture background): the incremental Update when 1, 8 or all 32 sprites move each frame, next to
// redrawing the whole scene every frame (RedrawAll, then Update drawing every sprite whole).
// Each iteration is one frame.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "graphics/Scene.h"
#include "graphics/SurfaceTable.h"

namespace orb {
namespace {

constexpr s32 kWidth = 640;
constexpr s32 kHeight = 480;
constexpr u32 kSprites = 32;
constexpr s32 kSpriteSize = 64;

void FillRandom(Surface& s, std::mt19937& rng, bool softAlpha) {
  for (s32 y = 0; y < s.height; ++y) {
    for (s32 x = 0; x < s.width; ++x) {
      u32 alpha = softAlpha ? ((x / 16 + y / 16) % 2 ? 255u : rng() & 0xFF) : 0u;
      u32 v = alpha << 24 | (rng() & 0x00FFFFFF);
      std::memcpy(s.Row(y) + 4 * x, &v, 4);
    }
  }
}

// The scene: slot 0 the background picture, slots 1..4 sprite pictures.
struct SceneSetup {
  GraphicsSystem graphics;
  std::mt19937 rng{42};

  SceneSetup() {
    (void)graphics.CreateScreen(kWidth, kHeight);
    graphics.CreateSlots(5);
    (void)graphics.Slot(0)->Create(kWidth, kHeight, 32, SurfaceStorage::Memory);
    FillRandom(*graphics.Slot(0), rng, false);
    for (u32 slot = 1; slot < 5; ++slot) {
      (void)graphics.Slot(slot)->Create(kSpriteSize, kSpriteSize, 32, SurfaceStorage::Memory);
      FillRandom(*graphics.Slot(slot), rng, true);
    }
    Scene& scene = graphics.Composition();
    scene.CreateSprites(kSprites);
    scene.SetBackground(Background{0, 0, 0, 0, 0, 0});
    for (u32 n = 0; n < kSprites; ++n) {
      (void)scene.SetSource(n, 1 + n % 4, std::nullopt);
      scene.SetDraw(n, 1, 255, 0, 0);
      scene.SetPosition(n, static_cast<s32>(rng() % (kWidth - kSpriteSize)),
                        static_cast<s32>(rng() % (kHeight - kSpriteSize)));
      (void)scene.AddToList(n, static_cast<u8>(n % 8));
    }
    (void)scene.UpdateTo(graphics.Screen(), true);
  }

  // Moves the first count sprites a few pixels, bouncing inside the screen.
  void MoveSprites(u32 count, u32 frame) {
    Scene& scene = graphics.Composition();
    for (u32 n = 0; n < count; ++n) {
      const Sprite& sprite = *scene.Get(n);
      s32 step = ((frame / 40 + n) % 2) ? 3 : -3;
      s32 x = sprite.position.x + step;
      if (x < 0 || x > kWidth - kSpriteSize) x = sprite.position.x - step;
      scene.SetPosition(n, x, sprite.position.y + (step > 0 ? 1 : -1));
    }
  }
};

void BM_Update(benchmark::State& state) {
  SceneSetup setup;
  u32 moving = static_cast<u32>(state.range(0));
  u32 frame = 0;
  for (auto _ : state) {
    setup.MoveSprites(moving, frame++);
    benchmark::DoNotOptimize(setup.graphics.Composition().Update(setup.graphics.Screen()));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("incremental");
}

void BM_RedrawAllEachFrame(benchmark::State& state) {
  SceneSetup setup;
  u32 moving = static_cast<u32>(state.range(0));
  u32 frame = 0;
  for (auto _ : state) {
    setup.MoveSprites(moving, frame++);
    benchmark::DoNotOptimize(setup.graphics.Composition().UpdateTo(setup.graphics.Screen(), true));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("whole scene");
}

BENCHMARK(BM_Update)->ArgName("moving")->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedrawAllEachFrame)
    ->ArgName("moving")
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
