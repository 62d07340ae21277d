// The cost of getting a frame from the 640 x 480 screen surface onto the window, when none, 10
// (side by side, or scattered over the screen) or all of its 24 x 24 cells changed.
//
// Script thread: PresentScreen copying the marked cells into the shown frame, next to a plain
// memcpy of the whole screen (what a renderer without a dirty grid would do every frame).
//
// Main thread (only with SDL): TakeChanges, SDL_UpdateTexture of the changed rectangle,
// SDL_RenderCopy and SDL_RenderPresent with the software renderer on SDL's dummy video driver,
// next to uploading and drawing the whole frame every time. Those are timed by hand so that the
// script side of each frame (drawing and PresentScreen) stays out of the figures. A frame with no
// changes is not drawn, as the display's loop skips it too.
//
// Each iteration is one frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "graphics/SurfaceTable.h"
#include "platform/Display.h"

#ifdef ORB_BENCH_SDL
#include <SDL.h>

#include <cstdlib>
#endif

namespace orb {
namespace {

constexpr s32 kWidth = 640;
constexpr s32 kHeight = 480;
constexpr s32 kCell = DirtyGrid::kCellSize;
constexpr s32 kColumns = (kWidth + kCell - 1) / kCell;
constexpr s32 kRows = (kHeight + kCell - 1) / kCell;
constexpr s64 kAllCells = static_cast<s64>(kColumns) * kRows;

// The screen with a picture on it, presented once so the frame has its size.
struct Screen {
  GraphicsSystem graphics;
  PresentedFrame frame;

  Screen() {
    (void)graphics.CreateScreen(kWidth, kHeight);
    Surface& screen = *graphics.Screen();
    for (s32 y = 0; y < kHeight; ++y) {
      for (s32 x = 0; x < kWidth; ++x) {
        u32 pixel = 0xFF000000u | static_cast<u32>(x * 0x0301 + y * 0x010003);
        std::memcpy(screen.Row(y) + 4 * x, &pixel, 4);
      }
    }
    screen.MarkChanged(std::nullopt);
    (void)PresentScreen(graphics, frame);
  }

  // One pixel drawn into each of count cells; the colour changes with the frame so that every
  // frame really has new pixels. Side by side the cells run along a line of the message window
  // near the bottom (as text does), wrapping on; scattered they lie on a diagonal over the whole
  // screen, so that the rectangle around the changes is nearly all of it.
  void Draw(s64 count, bool scattered, u32 frameNumber) {
    Surface& screen = *graphics.Screen();
    constexpr s64 kLineStart = static_cast<s64>(kRows - 4) * kColumns + 3;
    for (s64 n = 0; n < count; ++n) {
      s32 column = 0, row = 0;
      if (scattered) {
        column = static_cast<s32>(n * kColumns / count);
        row = static_cast<s32>(n * kRows / count);
      } else {
        s64 cell = (kLineStart + n) % kAllCells;
        column = static_cast<s32>(cell % kColumns);
        row = static_cast<s32>(cell / kColumns);
      }
      (void)screen.SetPixel(column * kCell + 5, row * kCell + 5, frameNumber & 0xFF, 0x40,
                            static_cast<u32>(n & 0xFF));
    }
  }
};

// Arguments: changed cells, and whether they are scattered.
void ChangeCases(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"changed", "scattered"});
  for (auto [count, scattered] : {std::pair<s64, s64>{0, 0}, {10, 0}, {10, 1}, {kAllCells, 0}})
    benchmark->Args({count, scattered});
}

void BM_PresentScreen(benchmark::State& state) {
  Screen screen;
  s64 changed = state.range(0);
  bool scattered = state.range(1) != 0;
  u32 frameNumber = 0;
  for (auto _ : state) {
    screen.Draw(changed, scattered, frameNumber++);
    benchmark::DoNotOptimize(PresentScreen(screen.graphics, screen.frame));
  }
  state.SetBytesProcessed(state.iterations() * changed * kCell * kCell * 4);
  state.SetLabel("changed cells");
}

void BM_CopyWholeScreen(benchmark::State& state) {
  Screen screen;
  const Surface& surface = *screen.graphics.Screen();
  std::vector<u32> shown(static_cast<size_t>(kWidth) * kHeight);
  size_t bytes = static_cast<size_t>(surface.pitch) * kHeight;
  for (auto _ : state) {
    std::memcpy(shown.data(), surface.pixels, bytes);
    benchmark::DoNotOptimize(shown.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<s64>(bytes));
  state.SetLabel("memcpy");
}

BENCHMARK(BM_PresentScreen)->Apply(ChangeCases)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyWholeScreen)->Unit(benchmark::kMicrosecond);

#ifdef ORB_BENCH_SDL

// One window with the software renderer and a texture like the display's, shared by every run.
struct SdlTarget {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  const char* driver = nullptr;

  SdlTarget() {
    // Never a real window. The dummy driver first: its window surface is plain memory, whereas the
    // offscreen driver may route the software renderer's present through an emulated GL
    // framebuffer that costs far more than the work measured here.
    for (const char* candidate : {"dummy", "offscreen"}) {
      setenv("SDL_VIDEODRIVER", candidate, 1);
      if (SDL_Init(SDL_INIT_VIDEO) == 0) {
        driver = candidate;
        break;
      }
    }
    if (!driver) return;
    window = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight, 0);
    if (window) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (renderer) {
      texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                  kWidth, kHeight);
    }
  }
  bool Ready() const { return texture != nullptr; }

  void Draw() {
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
  }
};

SdlTarget& Target() {
  static SdlTarget target;
  return target;
}

using Clock = std::chrono::steady_clock;

void BM_ShowFrame(benchmark::State& state) {
  SdlTarget& target = Target();
  if (!target.Ready()) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  Screen screen;
  s64 changed = state.range(0);
  bool scattered = state.range(1) != 0;
  u32 frameNumber = 0;
  for (auto _ : state) {
    screen.Draw(changed, scattered, frameNumber++);
    (void)PresentScreen(screen.graphics, screen.frame);
    auto start = Clock::now();
    bool any = screen.frame.TakeChanges([&](const u32* pixels, s32 pitch, const Rect& rect) {
      SDL_Rect area{rect.left, rect.top, rect.Width(), rect.Height()};
      SDL_UpdateTexture(target.texture, &area,
                        pixels + static_cast<size_t>(rect.top) * static_cast<size_t>(pitch) +
                            static_cast<size_t>(rect.left),
                        pitch * 4);
    });
    if (any) target.Draw();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetLabel(target.driver);
}

void BM_ShowWholeFrame(benchmark::State& state) {
  SdlTarget& target = Target();
  if (!target.Ready()) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  Screen screen;
  s64 changed = state.range(0);
  bool scattered = state.range(1) != 0;
  u32 frameNumber = 0;
  for (auto _ : state) {
    screen.Draw(changed, scattered, frameNumber++);
    (void)PresentScreen(screen.graphics, screen.frame);
    auto start = Clock::now();
    screen.frame.ReadAll([&](const u32* pixels, s32 pitch, s32, s32) {
      SDL_UpdateTexture(target.texture, nullptr, pixels, pitch * 4);
    });
    target.Draw();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetLabel(target.driver);
}

BENCHMARK(BM_ShowFrame)->Apply(ChangeCases)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShowWholeFrame)->Apply(ChangeCases)->UseManualTime()->Unit(benchmark::kMicrosecond);

#endif  // ORB_BENCH_SDL

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
