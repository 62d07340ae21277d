// The cost of one transition step at 640 x 480 with Copy, for the cheapest effects (one square,
// whole-column blinds), typical ones (staggered blinds, the pixel spiral) and the many-piece ones
// (dissolves, scatters and rotations of 4 x 2 and 2 x 2 pieces), next to one full-screen Copy; and
// one frame of the full-screen cross-fade (60 strips built in the screen's top rows and copied to
// the shown frame) next to pixman's blend of the same two pictures through a solid mask.
// The goal: no step above a quarter of a 60 fps frame (4 ms) on one core.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <random>

#include "graphics/Blit.h"
#include "graphics/ScreenEffects.h"
#include "graphics/Transitions.h"
#include "platform/Display.h"

namespace orb {
namespace {

constexpr s32 kWidth = 640;
constexpr s32 kHeight = 480;

void MakePicture(Surface& s, u32 seed, SurfaceStorage storage = SurfaceStorage::Memory) {
  (void)s.Create(kWidth, kHeight, 32, storage);
  std::mt19937 rng(seed);
  for (s32 y = 0; y < kHeight; ++y) {
    u32* row = reinterpret_cast<u32*>(s.Row(y));
    for (s32 x = 0; x < kWidth; ++x) row[x] = 0xFF000000u | (rng() & 0x00FFFFFF);
  }
}

struct Pictures {
  Pictures() {
    MakePicture(from, 1);
    MakePicture(to, 2);
    MakePicture(screen, 3, SurfaceStorage::SectionWithGrid);
    (void)ScatterTable();
  }
  Surface from, to, screen;
};
Pictures& ThePictures() {
  static Pictures pictures;
  return pictures;
}

void BM_TransitionStep(benchmark::State& state) {
  Pictures& p = ThePictures();
  const u32 effect = static_cast<u32>(state.range(0));
  const s32 progress = static_cast<s32>(state.range(1));
  state.SetLabel(TransitionTable[effect].name);
  for (auto _ : state) {
    s32 r = RunTransition(effect, p.from, p.to, 0, 0, progress, 0);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
}
// Effect numbers: 11 square, 35 blinds, 71 staggered blinds, 45 pixel spiral, 31 iris, 2 bulge,
// 6 dissolve, 20 dissolve from the centre, 54 scatter, 60 rotation of 2 x 2, 63 swirl scatter.
BENCHMARK(BM_TransitionStep)
    ->ArgsProduct({{11, 35, 71, 45, 31, 2, 6, 20, 54, 60, 63}, {128}})
    ->ArgNames({"effect", "p"})
    ->Unit(benchmark::kMicrosecond);

void BM_FullScreenCopy(benchmark::State& state) {
  Pictures& p = ThePictures();
  for (auto _ : state) {
    BlitResult r = Copy(p.from, p.to, Placement{});
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FullScreenCopy)->Unit(benchmark::kMicrosecond);

// Takes the strips into a presented frame, as a run does.
class StripHost final : public EffectHost {
 public:
  explicit StripHost(PresentedFrame& frame, Surface& screen) : m_frame(frame), m_screen(screen) {}
  EffectFrameResult EffectFrame() override { return EffectFrameResult::Draw; }
  void PresentScreen() override { (void)m_frame.Present(m_screen); }
  void PresentStrip(s32 top, s32 rows) override { m_frame.PresentStrip(m_screen, top, rows); }
  void StripsDone() override {}
  bool SkipPressed() override { return false; }
  bool FastHeld() override { return false; }
  bool FastEffects() override { return false; }
  void Sleep(u32) override {}

 private:
  PresentedFrame& m_frame;
  Surface& m_screen;
};

// One cross-fade pass halfway (level 128): 60 strips of copy, blend and copy to the frame.
void BM_CrossFadeFrame(benchmark::State& state) {
  Pictures& p = ThePictures();
  PresentedFrame frame;
  (void)frame.Present(p.screen);
  StripHost host(frame, p.screen);
  FadeRequest request;
  request.kind = static_cast<u32>(FadeKind::CrossFade);
  request.picture = &p.from;
  request.second = &p.to;
  for (auto _ : state) {
    DrawFadeStep(p.screen, host, request, 128);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_CrossFadeFrame)->Unit(benchmark::kMicrosecond);

// The same blend with pixman: the second picture over a copy of the first through a solid mask
// of the level (the first picture's copy stands for what the effect copies into its strips).
void BM_PixmanCrossFade(benchmark::State& state) {
  Pictures& p = ThePictures();
  auto wrap = [](Surface& s) {
    return pixman_image_create_bits(PIXMAN_x8r8g8b8, s.width, s.height,
                                    reinterpret_cast<uint32_t*>(s.pixels),
                                    static_cast<int>(s.pitch));
  };
  pixman_image_t* from = wrap(p.from);
  pixman_image_t* to = wrap(p.to);
  pixman_image_t* out = wrap(p.screen);
  pixman_color_t level{0, 0, 0, 0x8000};
  pixman_image_t* mask = pixman_image_create_solid_fill(&level);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, out, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    pixman_image_composite32(PIXMAN_OP_OVER, to, mask, out, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
  pixman_image_unref(mask);
  pixman_image_unref(out);
  pixman_image_unref(to);
  pixman_image_unref(from);
}
BENCHMARK(BM_PixmanCrossFade)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
