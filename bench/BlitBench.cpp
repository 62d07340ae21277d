// The blitters next to what a user would pick instead, in one run, at 640 x 480 and 1920 x 1080:
//   AlphaCopy (both formulas) next to pixman's OVER on a8r8g8b8 on three pictures: bands of
//     transparent, opaque and random alpha ("mixed"), random alpha on every pixel ("random") and an
//     opaque sprite with a soft rim on a transparent ground ("sprite"). pixman is handed the same
//     picture premultiplied, as it expects: transparent pixels all zero, colour at most alpha, so
//     it may skip them as it is built to;
//   the scalar tier next to the reference formula as a plain loop built with -O2;
//   the keyed Copy of a sprite on a key colour next to a plain loop built with -O3 -march=native;
//   the unkeyed Copy (the same row copy on every tier) next to memcpy;
//   WeightedBlend; StretchCopy (half size up) next to pixman's nearest-neighbour scaled composite.
// The tier argument of our rows: 0 scalar, 1 SSE2, 2 AVX2, 3 AVX-512 (tiers above the processor's
// are skipped); rows whose code is the same on every tier have none. Throughput counts destination
// bytes.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "BlitBenchLoops.h"
#include "graphics/Blit.h"
#include "graphics/BlitTables.h"

namespace orb {
namespace {

struct Size {
  s32 width, height;
};
constexpr Size kSizes[] = {{640, 480}, {1920, 1080}};
constexpr const char* kPictureNames[] = {"mixed", "random", "sprite"};
enum Picture { kMixed, kRandom, kSprite, kPictureCount };
constexpr u32 kKey = 0x00FF00FF;

// Straight alpha as the engine keeps it; the colour bytes of transparent pixels are random.
void MakePicture(Surface& s, Picture picture, Size size, u32 seed) {
  (void)s.Create(size.width, size.height, 32, SurfaceStorage::Memory);
  std::mt19937 rng(seed);
  const double cx = size.width / 2.0, cy = size.height / 2.0;
  const double radius = 0.4 * std::min(size.width, size.height), rim = 12.0;
  for (s32 y = 0; y < size.height; ++y) {
    u32* row = reinterpret_cast<u32*>(s.Row(y));
    for (s32 x = 0; x < size.width; ++x) {
      u32 alpha = 0;
      if (picture == kMixed) {
        u32 band = (x / 40 + y / 40) % 3;
        alpha = band == 0 ? 0 : band == 1 ? 255 : rng() & 0xFF;
      } else if (picture == kRandom) {
        alpha = rng() & 0xFF;
      } else {
        double r = std::hypot(x - cx, y - cy);
        double t = (radius - r) / rim;
        alpha = t >= 1 ? 255 : t <= 0 ? 0 : static_cast<u32>(t * 255);
      }
      row[x] = alpha << 24 | (rng() & 0x00FFFFFF);
    }
  }
}

// The same picture as pixman's a8r8g8b8 wants it: each colour scaled by its alpha.
void Premultiply(Surface& to, const Surface& from) {
  (void)to.Create(from.width, from.height, 32, SurfaceStorage::Memory);
  for (s32 y = 0; y < from.height; ++y) {
    const u32* s = reinterpret_cast<const u32*>(from.Row(y));
    u32* d = reinterpret_cast<u32*>(to.Row(y));
    for (s32 x = 0; x < from.width; ++x) {
      u32 a = s[x] >> 24, v = a << 24;
      for (int shift = 0; shift < 24; shift += 8)
        v |= ((s[x] >> shift & 0xFF) * a + 127) / 255 << shift;
      d[x] = v;
    }
  }
}

// An opaque sprite with a hard edge on the key colour (which has alpha 0, so no sprite pixel has
// it).
void MakeKeyedSprite(Surface& s, Size size, u32 seed) {
  MakePicture(s, kSprite, size, seed);
  for (s32 y = 0; y < size.height; ++y) {
    u32* row = reinterpret_cast<u32*>(s.Row(y));
    for (s32 x = 0; x < size.width; ++x) {
      u32 v = row[x];
      row[x] = (v >> 24) < 128 ? kKey : v | 0xFF000000;
    }
  }
  s.colourKey = kKey;
}

struct Frames {
  Surface src[kPictureCount], premultiplied[kPictureCount], dst, keyed, small;
};
Frames& TheFrames(s32 sizeIndex) {
  static std::map<s32, std::unique_ptr<Frames>> frames;
  std::unique_ptr<Frames>& f = frames[sizeIndex];
  if (!f) {
    f = std::make_unique<Frames>();
    Size size = kSizes[sizeIndex];
    for (int p = 0; p < kPictureCount; ++p) {
      MakePicture(f->src[p], static_cast<Picture>(p), size, 1 + p);
      Premultiply(f->premultiplied[p], f->src[p]);
    }
    MakePicture(f->dst, kRandom, size, 9);
    MakeKeyedSprite(f->keyed, size, 10);
    MakePicture(f->small, kMixed, {size.width / 2, size.height / 2}, 11);
  }
  return *f;
}

bool UseTier(benchmark::State& state, s64 tierArg) {
  CpuTier tier = static_cast<CpuTier>(tierArg);
  if (tier > BestCpuTier()) {
    state.SkipWithError("tier not supported by this processor");
    return false;
  }
  SetCpuTier(tier);
  return true;
}

Size SizeOf(s64 index) {
  return kSizes[index];
}
void SetBytes(benchmark::State& state, Size size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size.width * size.height * 4);
}
std::string Label(const char* picture, Size size, const char* what) {
  return std::string(picture) + " " + std::to_string(size.width) + "x" +
         std::to_string(size.height) + " " + what;
}

// Args: picture, size, tier, mmx.
void BM_AlphaCopy(benchmark::State& state) {
  if (!UseTier(state, state.range(2))) return;
  SetUseMmx(state.range(3) != 0);
  Frames& f = TheFrames(static_cast<s32>(state.range(1)));
  const Surface& src = f.src[state.range(0)];
  for (auto _ : state) {
    BlitResult r = AlphaCopy(f.dst, src, Placement{});
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  Size size = SizeOf(state.range(1));
  state.SetLabel(Label(kPictureNames[state.range(0)], size,
                       CpuTierName(static_cast<CpuTier>(state.range(2)))));
  SetBytes(state, size);
}
BENCHMARK(BM_AlphaCopy)
    ->ArgsProduct({{kMixed, kRandom, kSprite}, {0, 1}, {0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"picture", "size", "tier", "mmx"});

// The image borrows the surface's pixels without copying them, so the surface must outlive it; the
// caller releases the image with pixman_image_unref.
pixman_image_t* Wrap(Surface& s) {
  return pixman_image_create_bits(PIXMAN_a8r8g8b8, s.width, s.height,
                                  reinterpret_cast<uint32_t*>(s.pixels), static_cast<int>(s.pitch));
}

// Args: picture, size.
void BM_PixmanOver(benchmark::State& state) {
  Frames& f = TheFrames(static_cast<s32>(state.range(1)));
  Size size = SizeOf(state.range(1));
  pixman_image_t* src = Wrap(f.premultiplied[state.range(0)]);
  pixman_image_t* dst = Wrap(f.dst);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, size.width,
                             size.height);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetLabel(Label(kPictureNames[state.range(0)], size, "pixman"));
  SetBytes(state, size);
}
BENCHMARK(BM_PixmanOver)
    ->ArgsProduct({{kMixed, kRandom, kSprite}, {0, 1}})
    ->ArgNames({"picture", "size"});

// The reference formula as a plain loop (its own file, built with -O2), row by row like ours.
// Args: picture, size, mmx.
void BM_PlainAlphaCopyLoop(benchmark::State& state) {
  Frames& f = TheFrames(static_cast<s32>(state.range(1)));
  Size size = SizeOf(state.range(1));
  const Surface& src = f.src[state.range(0)];
  bool mmx = state.range(2) != 0;
  for (auto _ : state) {
    for (s32 y = 0; y < size.height; ++y)
      bench::PlainAlphaCopyRow(reinterpret_cast<u32*>(f.dst.Row(y)),
                               reinterpret_cast<const u32*>(src.Row(y)), size.width, mmx);
    benchmark::ClobberMemory();
  }
  state.SetLabel(Label(kPictureNames[state.range(0)], size, "plain -O2"));
  SetBytes(state, size);
}
BENCHMARK(BM_PlainAlphaCopyLoop)
    ->ArgsProduct({{kMixed, kRandom, kSprite}, {0, 1}, {0, 1}})
    ->ArgNames({"picture", "size", "mmx"});

// Args: size.
void BM_Memcpy(benchmark::State& state) {
  Frames& f = TheFrames(static_cast<s32>(state.range(0)));
  Size size = SizeOf(state.range(0));
  size_t bytes = static_cast<size_t>(f.dst.pitch) * size.height;
  for (auto _ : state) {
    std::memcpy(f.dst.pixels, f.src[kMixed].pixels, bytes);
    benchmark::ClobberMemory();
  }
  SetBytes(state, size);
}
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->ArgName("size");

// The unkeyed copy is a row copy on every tier. Args: size.
void BM_Copy(benchmark::State& state) {
  Frames& f = TheFrames(static_cast<s32>(state.range(0)));
  for (auto _ : state) {
    BlitResult r = Copy(f.dst, f.src[kMixed], Placement{});
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  SetBytes(state, SizeOf(state.range(0)));
}
BENCHMARK(BM_Copy)->Arg(0)->Arg(1)->ArgName("size");

// A sprite on its key colour. Args: size, tier.
void BM_KeyedCopy(benchmark::State& state) {
  if (!UseTier(state, state.range(1))) return;
  Frames& f = TheFrames(static_cast<s32>(state.range(0)));
  for (auto _ : state) {
    BlitResult r = Copy(f.dst, f.keyed, Placement{});
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  Size size = SizeOf(state.range(0));
  state.SetLabel(Label("sprite", size, CpuTierName(static_cast<CpuTier>(state.range(1)))));
  SetBytes(state, size);
}
BENCHMARK(BM_KeyedCopy)->ArgsProduct({{0, 1}, {0, 1, 2, 3}})->ArgNames({"size", "tier"});

// The same keyed copy as a plain loop built with -O3 -march=native. Args: size.
void BM_NativeKeyedCopyLoop(benchmark::State& state) {
  Frames& f = TheFrames(static_cast<s32>(state.range(0)));
  Size size = SizeOf(state.range(0));
  for (auto _ : state) {
    for (s32 y = 0; y < size.height; ++y)
      bench::NativeKeyedCopyRow(reinterpret_cast<u32*>(f.dst.Row(y)),
                                reinterpret_cast<const u32*>(f.keyed.Row(y)), size.width, kKey);
    benchmark::ClobberMemory();
  }
  state.SetLabel(Label("sprite", size, "plain -O3 -march=native"));
  SetBytes(state, size);
}
BENCHMARK(BM_NativeKeyedCopyLoop)->Arg(0)->Arg(1)->ArgName("size");

// Args: tier, mmx.
void BM_WeightedBlend(benchmark::State& state) {
  if (!UseTier(state, state.range(0))) return;
  SetUseMmx(state.range(1) != 0);
  Frames& f = TheFrames(0);
  for (auto _ : state) {
    BlitResult r =
        WeightedBlend(f.dst, f.src[kMixed], {100, 100, 100}, {155, 155, 155}, Placement{});
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetLabel(CpuTierName(static_cast<CpuTier>(state.range(0))));
  SetBytes(state, SizeOf(0));
}
BENCHMARK(BM_WeightedBlend)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->ArgNames({"tier", "mmx"});

// Args: tier.
void BM_StretchCopy(benchmark::State& state) {
  if (!UseTier(state, state.range(0))) return;
  Frames& f = TheFrames(0);
  for (auto _ : state) {
    BlitResult r = StretchCopy(f.dst, f.small, ScaledPlacement{});
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetLabel(CpuTierName(static_cast<CpuTier>(state.range(0))));
  SetBytes(state, SizeOf(0));
}
BENCHMARK(BM_StretchCopy)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("tier");

void BM_PixmanScaledSrc(benchmark::State& state) {
  Frames& f = TheFrames(0);
  Size size = SizeOf(0);
  pixman_image_t* src = Wrap(f.small);
  pixman_image_t* dst = Wrap(f.dst);
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
  pixman_image_set_transform(src, &transform);
  pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, size.width,
                             size.height);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  SetBytes(state, size);
}
BENCHMARK(BM_PixmanScaledSrc);

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
