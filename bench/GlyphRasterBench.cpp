// The engine's side of glyph drawing: a page of 400 glyphs of 24 pixels (20 lines of 20) drawn
// with DrawGlyphText on a 640 x 480 frame, from a platform font that hands out bitmaps it already
// holds (what a glyph cache gives), so only the layout and the blending are measured. Next to it
// pixman compositing the same coverage as a8 masks with a solid colour (OVER), which is what a
// user would reach for to put glyph masks on a frame.
//
// DrawGlyphTextPage/0 is two-level, /2 seventeen grey levels, /3 sixty-five.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "text/TextFont.h"

namespace orb {
namespace {

constexpr s32 kSize = 24;
constexpr s32 kGlyphBox = 22;
constexpr s32 kPerLine = 20;
constexpr s32 kLines = 20;

// One glyph, a disc with a soft edge, in every format; every two-byte code gets it.
class HeldGlyphFont final : public PlatformFont {
 public:
  HeldGlyphFont() {
    for (GlyphFormat format :
         {GlyphFormat::Bitmap, GlyphFormat::Grey5, GlyphFormat::Grey17, GlyphFormat::Grey65}) {
      const u32 levels = format == GlyphFormat::Grey5    ? 4
                         : format == GlyphFormat::Grey17 ? 16
                         : format == GlyphFormat::Grey65 ? 64
                                                         : 1;
      const bool twoLevel = format == GlyphFormat::Bitmap;
      const u32 rowBytes = ((twoLevel ? (kGlyphBox + 7) / 8 : kGlyphBox) + 3) & ~3u;
      std::vector<u8>& bits = m_bits[static_cast<size_t>(format)];
      bits.assign(rowBytes * kGlyphBox, 0);
      for (s32 y = 0; y < kGlyphBox; ++y) {
        for (s32 x = 0; x < kGlyphBox; ++x) {
          s32 dx = 2 * x - kGlyphBox, dy = 2 * y - kGlyphBox;
          s32 d = kGlyphBox * kGlyphBox - (dx * dx + dy * dy);
          // Full in the middle, fading out over the outer part of the disc.
          u32 value =
              std::clamp<s32>(d * static_cast<s32>(levels) / 300, 0, static_cast<s32>(levels));
          if (twoLevel) {
            if (value) bits[y * rowBytes + x / 8] |= static_cast<u8>(0x80 >> (x % 8));
          } else {
            bits[y * rowBytes + x] = static_cast<u8>(value);
          }
        }
      }
    }
  }

  TextMetrics Metrics() override { return {kSize, kSize - 3, 3}; }
  u32 GlyphSize(u32, GlyphFormat format, const GlyphTransform&, GlyphMetrics& m) override {
    m = {kGlyphBox, kGlyphBox, 1, kSize - 4, kSize, 0};
    return static_cast<u32>(m_bits[static_cast<size_t>(format)].size());
  }
  u32 GlyphBitmap(u32 code, GlyphFormat format, const GlyphTransform& t, GlyphMetrics& m,
                  std::span<u8> buffer) override {
    const std::vector<u8>& bits = m_bits[static_cast<size_t>(format)];
    std::memcpy(buffer.data(), bits.data(), bits.size());
    return GlyphSize(code, format, t, m);
  }
  TextExtent Extent(std::string_view text) override {
    return {static_cast<s32>(text.size() / 2) * kSize, kSize};
  }
  bool DrawText(const TextTarget&, s32, s32, std::string_view, const TextOutput&) override {
    return false;
  }

  const std::vector<u8>& Grey65() const { return m_bits[static_cast<size_t>(GlyphFormat::Grey65)]; }

 private:
  std::array<std::vector<u8>, 4> m_bits;
};

// 20 lines of 20 two-byte characters ("あ" and on), line feeds between them.
std::string Page() {
  std::string page;
  for (s32 line = 0; line < kLines; ++line) {
    for (s32 i = 0; i < kPerLine; ++i) {
      page += '\x82';
      page += static_cast<char>(0xA0 + i);
    }
    if (line + 1 < kLines) page += '\n';
  }
  return page;
}

void DrawGlyphTextPage(benchmark::State& state) {
  TextFont font;
  font.platformFont = std::make_unique<HeldGlyphFont>();
  Surface frame;
  (void)frame.Create(640, 480, 32, SurfaceStorage::Memory);
  frame.Fill(40, 60, 80, std::nullopt);
  const std::string page = Page();
  const u32 level = static_cast<u32>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(DrawGlyphText(font, frame, 0, 0, page, level));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPerLine * kLines);
}
BENCHMARK(DrawGlyphTextPage)->Arg(0)->Arg(2)->Arg(3);

// The same 400 placements composited by pixman from a8 masks (65 levels scaled to 0..255).
void PixmanGlyphMasksPage(benchmark::State& state) {
  HeldGlyphFont held;
  const u32 rowBytes = (kGlyphBox + 3) & ~3u;
  std::vector<u8> mask(rowBytes * kGlyphBox);
  for (size_t i = 0; i < mask.size(); ++i)
    mask[i] = static_cast<u8>(std::min(255u, held.Grey65()[i] * 4u));
  pixman_image_t* maskImage = pixman_image_create_bits(
      PIXMAN_a8, kGlyphBox, kGlyphBox, reinterpret_cast<uint32_t*>(mask.data()), rowBytes);
  std::vector<u32> pixels(640 * 480, 0x00283C50);
  pixman_image_t* frame =
      pixman_image_create_bits(PIXMAN_x8r8g8b8, 640, 480, pixels.data(), 640 * 4);
  pixman_color_t white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  pixman_image_t* colour = pixman_image_create_solid_fill(&white);
  for (auto _ : state) {
    for (s32 line = 0; line < kLines; ++line) {
      for (s32 i = 0; i < kPerLine; ++i) {
        pixman_image_composite32(PIXMAN_OP_OVER, colour, maskImage, frame, 0, 0, 0, 0,
                                 i * kSize + 1, line * kSize + 1, kGlyphBox, kGlyphBox);
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPerLine * kLines);
  pixman_image_unref(colour);
  pixman_image_unref(frame);
  pixman_image_unref(maskImage);
}
BENCHMARK(PixmanGlyphMasksPage);

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
