// OLG decoding next to libpng decoding the same 640 x 480 picture saved as PNG, both into 32-bit
// pixels as a game loads a background. The picture has a photographic half (smooth shading with
// sensor-like noise) and a half of flat areas and hard edges, as game pictures mix them.
// Counters: olg_bytes and png_bytes, the two file sizes.

#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "graphics/ImageFiles.h"
#include "graphics/OlgEncoder.h"
#include "platform/PngFile.h"

namespace orb {
namespace {

constexpr s32 kWidth = 640;
constexpr s32 kHeight = 480;

Picture MakePicture() {
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 2.5);
  Picture picture;
  picture.width = kWidth;
  picture.height = kHeight;
  picture.pixels.resize(static_cast<size_t>(kWidth) * kHeight);
  for (s32 y = 0; y < kHeight; ++y) {
    for (s32 x = 0; x < kWidth; ++x) {
      u32 r, g, b;
      if (x < kWidth / 2) {
        const double shade = 0.5 + 0.5 * std::sin(x * 0.021) * std::cos(y * 0.017);
        auto channel = [&](double base) {
          return static_cast<u32>(std::clamp(base * shade + noise(rng), 0.0, 255.0));
        };
        r = channel(230);
        g = channel(180);
        b = channel(140);
      } else {
        const bool window = (x / 80 + y / 60) % 3 == 0;
        const bool edge = y % 120 < 2;
        r = edge ? 20 : window ? 250 : 60;
        g = edge ? 20 : window ? 240 : 90;
        b = edge ? 20 : window ? 200 : 160;
      }
      picture.pixels[static_cast<size_t>(y) * kWidth + x] = PackColour(r, g, b);
    }
  }
  return picture;
}

const Picture& SourcePicture() {
  static const Picture picture = MakePicture();
  return picture;
}

const std::vector<u8>& OlgFile() {
  static const std::vector<u8> file = *EncodeOlg(SourcePicture(), 24);
  return file;
}

// Written by the tree's own PNG writer, as orbtool would write it, with the alpha channel.
const std::vector<u8>& PngFile() {
  static const std::vector<u8> file = [] {
    std::vector<u8> rgba(SourcePicture().pixels.size() * 4);
    for (size_t k = 0; k < SourcePicture().pixels.size(); ++k) {
      const u32 pixel = SourcePicture().pixels[k];
      rgba[4 * k + 0] = static_cast<u8>(pixel >> 16);
      rgba[4 * k + 1] = static_cast<u8>(pixel >> 8);
      rgba[4 * k + 2] = static_cast<u8>(pixel);
      rgba[4 * k + 3] = static_cast<u8>(pixel >> 24);
    }
    PngPicture picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.format = PngPixelFormat::Rgba;
    picture.pixels = rgba.data();
    picture.stride = static_cast<size_t>(kWidth) * 4;
    std::vector<u8> out;
    (void)EncodePng(picture, out, nullptr);  // an empty file makes the decode benchmark fail
    return out;
  }();
  return file;
}

void Sizes(benchmark::State& state) {
  state.counters["olg_bytes"] = static_cast<double>(OlgFile().size());
  state.counters["png_bytes"] = static_cast<double>(PngFile().size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

void BM_OlgDecode(benchmark::State& state) {
  Surface surface;
  if (surface.Create(kWidth, kHeight, 32, SurfaceStorage::Section) != SurfaceCreateResult::Ok)
    return state.SkipWithError("no surface");
  for (auto _ : state) {
    // The loader's own path: straight into the surface.
    DrawImageResult result = DrawImageFile(surface, OlgFile(), 0, 0, 0);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(surface.pixels);
  }
  if (std::memcmp(surface.pixels, SourcePicture().pixels.data(), surface.pitch * kHeight) != 0)
    state.SkipWithError("OLG round trip differs");
  Sizes(state);
}

void BM_PngDecode(benchmark::State& state) {
  std::vector<u32> pixels(static_cast<size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, PngFile().data(), PngFile().size());
    image.format = PNG_FORMAT_BGRA;
    int ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(pixels.data());
  }
  for (u32& p : pixels) p &= 0x00FFFFFF;
  if (pixels != SourcePicture().pixels) state.SkipWithError("PNG round trip differs");
  Sizes(state);
}

void BM_OlgEncode(benchmark::State& state) {
  for (auto _ : state) {
    auto file = EncodeOlg(SourcePicture(), 24);
    benchmark::DoNotOptimize(file);
  }
  Sizes(state);
}

BENCHMARK(BM_OlgDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PngDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OlgEncode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
