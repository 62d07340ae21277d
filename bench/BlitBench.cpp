// The blitters on a 640 x 480 frame next to what a user would pick instead, in one run:
//   AlphaCopy next to pixman's OVER on a8r8g8b8 and a plain memcpy of the same bytes;
//   Copy next to memcpy; WeightedBlend; StretchCopy (320 x 240 up to 640 x 480) next to pixman's
//   nearest-neighbour scaled composite.
// Our routines take the tier as the argument: 0 scalar, 1 SSE2, 2 AVX2 (tiers above the
// processor's are skipped). Throughput counts destination bytes.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

#include "graphics/Blit.h"
#include "graphics/BlitTables.h"

namespace orb {
namespace {

// Times the blitters and their pixman and memcpy counterparts on the same pixel memory, so their
// throughput figures compare directly. The surfaces are built on first use and shared by the
// benchmarks, and dst is never reset: each run starts from the pixels the last one left.
// Benchmarks of our own routines go through UseTier first and return before their loop if it
// fails; the others have no tier argument. SetBytes comes after the loop, when the iteration count
// is final.
constexpr s32 kWidth = 640;
constexpr s32 kHeight = 480;

// A picture with opaque, transparent and soft-edged areas, as sprites have.
void MakePicture(Surface& s, s32 w, s32 h, u32 seed) {
  (void)s.Create(w, h, 32, SurfaceStorage::Memory);
  // A fixed seed gives the same picture on each run, so timings from different runs cover the same
  // pixel mix.
  std::mt19937 rng(seed);
  for (s32 y = 0; y < h; ++y) {
    u32* row = reinterpret_cast<u32*>(s.Row(y));
    for (s32 x = 0; x < w; ++x) {
      // Diagonal bands of 40 x 40 squares: at y = 0, x = 0 gives band 0 (transparent), x = 40 band
      // 1 (opaque), x = 80 band 2 (random alpha per pixel).
      u32 band = (x / 40 + y / 40) % 3;
      u32 alpha = band == 0 ? 0 : band == 1 ? 255 : rng() & 0xFF;
      row[x] = alpha << 24 | (rng() & 0x00FFFFFF);
    }
  }
}

bool UseTier(benchmark::State& state) {
  CpuTier tier = static_cast<CpuTier>(state.range(0));
  if (tier > BestCpuTier()) {
    state.SkipWithError("tier not supported by this processor");
    return false;
  }
  SetCpuTier(tier);
  state.SetLabel(CpuTierName(tier));
  return true;
}

void SetBytes(benchmark::State& state) {
  // 640 x 480 x 4 = 1,228,800 bytes per iteration, also for the stretches, whose source is only a
  // quarter of that.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

struct Frames {
  Frames() {
    MakePicture(src, kWidth, kHeight, 1);
    MakePicture(dst, kWidth, kHeight, 2);
    MakePicture(small, kWidth / 2, kHeight / 2, 3);
  }
  Surface src, dst, small;
};
Frames& TheFrames() {
  static Frames frames;
  return frames;
}

void BM_AlphaCopy(benchmark::State& state) {
  if (!UseTier(state)) return;
  SetUseMmx(state.range(1) != 0);
  Frames& f = TheFrames();
  for (auto _ : state) {
    BlitResult r = AlphaCopy(f.dst, f.src, Placement{});
    benchmark::DoNotOptimize(r);
    // Makes the compiler treat the pixels as read here, so the writes to dst count as used.
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_AlphaCopy)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"tier", "mmx"});

// The image borrows the surface's pixels without copying them, so the surface must outlive it; the
// caller releases the image with pixman_image_unref.
pixman_image_t* Wrap(Surface& s) {
  return pixman_image_create_bits(PIXMAN_a8r8g8b8, s.width, s.height,
                                  reinterpret_cast<uint32_t*>(s.pixels), static_cast<int>(s.pitch));
}

void BM_PixmanOver(benchmark::State& state) {
  Frames& f = TheFrames();
  pixman_image_t* src = Wrap(f.src);
  pixman_image_t* dst = Wrap(f.dst);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  SetBytes(state);
}
BENCHMARK(BM_PixmanOver);

void BM_Memcpy(benchmark::State& state) {
  Frames& f = TheFrames();
  size_t bytes = static_cast<size_t>(f.src.pitch) * kHeight;
  for (auto _ : state) {
    std::memcpy(f.dst.pixels, f.src.pixels, bytes);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_Memcpy);

void BM_Copy(benchmark::State& state) {
  if (!UseTier(state)) return;
  Frames& f = TheFrames();
  // The random 24-bit colours are almost never 0, so the keyed run measures the key test with
  // nearly every pixel still copied.
  f.src.colourKey = state.range(1) ? 0x00000000 : kNoColourKey;
  for (auto _ : state) {
    BlitResult r = Copy(f.dst, f.src, Placement{});
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  // src is shared, so a key left set would carry over into later benchmarks.
  f.src.colourKey = kNoColourKey;
  SetBytes(state);
}
BENCHMARK(BM_Copy)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"tier", "keyed"});

void BM_WeightedBlend(benchmark::State& state) {
  if (!UseTier(state)) return;
  SetUseMmx(state.range(1) != 0);
  Frames& f = TheFrames();
  for (auto _ : state) {
    // The two weights add up to 255 in each position (100 + 155).
    BlitResult r = WeightedBlend(f.dst, f.src, {100, 100, 100}, {155, 155, 155}, Placement{});
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_WeightedBlend)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"tier", "mmx"});

void BM_StretchCopy(benchmark::State& state) {
  if (!UseTier(state)) return;
  Frames& f = TheFrames();
  for (auto _ : state) {
    BlitResult r = StretchCopy(f.dst, f.small, ScaledPlacement{});
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_StretchCopy)->Arg(0)->Arg(1)->Arg(2)->ArgName("tier");

void BM_PixmanScaledSrc(benchmark::State& state) {
  Frames& f = TheFrames();
  pixman_image_t* src = Wrap(f.small);
  pixman_image_t* dst = Wrap(f.dst);
  pixman_transform_t transform;
  // pixman's transform maps destination to source, so enlarging twofold takes a scale of 0.5:
  // destination column 639 reads source column 319.
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
  pixman_image_set_transform(src, &transform);
  pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  SetBytes(state);
}
BENCHMARK(BM_PixmanScaledSrc);

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
